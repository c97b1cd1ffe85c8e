// The dialog as it opens: values, read-only and hidden controls, the lists,
// the focus, the tab order, the fonts and the window's proportions.
#include <QFontInfo>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "AppTest.h"

namespace tarvex::app::testing {

class FirstViewTest : public QObject {
    Q_OBJECT

private slots:
    void field_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("readOnly");
        const struct { int id; const char* text; bool readOnly; } fields[] = {
            {1006, "2000", false}, {1007, "2000", false}, {1008, "0.05", false}, {1009, "0.5", false},
            {1005, "100", false}, {1010, "Simulation.txt", false},
            {1013, "0.4", false}, {1014, "0.3", false}, {1017, "0.5", false},
            {1015, "0", true}, {1016, "0", true},
            {1022, "0.4", true}, {1023, "0.3", true}, {1024, "0.5", true}, {1025, "0.2", true},
            {1026, "0", true}, {1027, "0", true}, {1030, "0", true}, {1031, "0", true},
            {1037, "", true}, {1035, "", true}, {1036, "", true},
        };
        for (const auto& f : fields) QTest::addRow("%d", f.id) << f.id << f.text << f.readOnly;
    }

    void field() {
        QFETCH(int, id);
        QFETCH(QString, text);
        QFETCH(bool, readOnly);
        Session s;
        QCOMPARE(s.edit(id)->text(), text);
        QCOMPARE(s.edit(id)->isReadOnly(), readOnly);
        QVERIFY(s.edit(id)->isVisible());
    }

    void controls() {
        Session s;
        QCOMPARE(s.dlg.windowTitle(), QStringLiteral("Tarvex"));
        for (int id : {1041, 1018, 1028, 1032}) QVERIFY2(s.button(id)->isChecked(), qPrintable(QString::number(id)));
        for (int id : {1042, 1019, 1029, 1033}) QVERIFY2(!s.button(id)->isChecked(), qPrintable(QString::number(id)));

        const QStringList kWayItems = {"1-way", "2-way", "3-way", "4-way", "select..."};
        const QStringList modelItems = {"Model 1", "Model 2", "Model 3", "Model 4", "select..."};
        QCOMPARE(Items(s.combo(1021)), kWayItems);
        QCOMPARE(s.combo(1021)->currentText(), QStringLiteral("select..."));
        QCOMPARE(Items(s.combo(1040)), modelItems);
        QCOMPARE(s.combo(1040)->currentText(), QStringLiteral("select..."));
        QVERIFY(!s.combo(1040)->isVisible());

        QVERIFY(s.button(1034)->isVisible());
        QVERIFY(!s.button(1038)->isEnabled());
        QCOMPARE(s.navList()->count(), 0);
        QCOMPARE(s.focusId(), 1004);
        QCOMPARE(s.dlg.GetDlgItem(1000)->property("text").toString(), QStringLiteral("Tarvex"));

        // no push button is the default one
        for (auto* push : s.dlg.findChildren<QPushButton*>()) QVERIFY(!push->isDefault() && !push->autoDefault());

        QCOMPARE(s.dlg.m_kWaySel, 4);
        QCOMPARE(s.dlg.m_snpMaf.size(), 101);
        QCOMPARE(s.dlg.m_filePenetrance.size(), 0);
        QCOMPARE(s.dlg.m_ldModelCount + s.dlg.m_mdModelCount, 0);
    }

    // Tab walks the tab stops in template order, passing over the disabled
    // "Check" and the hidden "Model" list, and comes round to the start.
    void tabOrder() {
        Session s;
        const QList<int> expected = {1003, 1006, 1007, 1008, 1009, 1005, 1010, 1013, 1014, 1017, 1015, 1016,
                                     1021, 1022, 1023, 1024, 1025, 1026, 1027, 1030, 1031, 1034, 1037,
                                     1035, 1036, 1039, 1020, 1004};
        QList<int> walked;
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked << s.focusId();
        }
        QCOMPARE(walked, expected);
    }

    void windowAndFonts() {
        Session s;
        QCOMPARE(s.dlg.minimumSize(), s.dlg.maximumSize());   // fixed size
        QCOMPARE(s.dlg.size(), s.dlg.MapDialogRect(QRect(0, 0, 591, 379)).size());
        const Qt::WindowFlags flags = s.dlg.windowFlags();
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);   // a window of its own, with a taskbar entry
        QVERIFY(!s.dlg.windowIcon().isNull());

        // Times New Roman, or the face with its metrics; the banner bold and sans-serif
        const QString face = QFontInfo(s.dlg.font()).family();
        QVERIFY2(face == "Times New Roman" || face == "Liberation Serif", qPrintable(face));
        const QFontInfo banner(s.dlg.GetDlgItem(1000)->font());
        QVERIFY(banner.bold());
        QVERIFY2(banner.family() == "Arial" || banner.family() == "Liberation Sans", qPrintable(banner.family()));
        QCOMPARE(QFontMetrics(s.dlg.GetDlgItem(1000)->font()).height(), 25);

        // controls sit where the template puts them, in the dialog's units
        QCOMPARE(s.dlg.GetDlgItem(1001)->geometry(), s.dlg.MapDialogRect(QRect(429, 74, 155, 298)));
        QCOMPARE(s.edit(1037)->geometry(), s.dlg.MapDialogRect(QRect(116, 329, 230, 14)));
    }

private:
    static QStringList Items(const QComboBox* combo) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
        return items;
    }
};

TARVEX_TEST_SUITE(FirstViewTest);

}  // namespace tarvex::app::testing

#include "FirstViewTest.moc"
