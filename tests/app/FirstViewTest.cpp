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
            {IDC_CASES, "2000", false}, {IDC_CONTROLS, "2000", false}, {IDC_MAF_LOW, "0.05", false}, {IDC_MAF_HIGH, "0.5", false},
            {IDC_SNPS, "100", false}, {IDC_FILE_NAME, "Simulation.txt", false},
            {IDC_LD_MAF1, "0.4", false}, {IDC_LD_MAF2, "0.3", false}, {IDC_LD_R2, "0.5", false},
            {IDC_LD_POS1, "0", true}, {IDC_LD_POS2, "0", true},
            {IDC_MD_MAF1, "0.4", true}, {IDC_MD_MAF2, "0.3", true}, {IDC_MD_MAF3, "0.5", true}, {IDC_MD_MAF4, "0.2", true},
            {IDC_MD_POS1, "0", true}, {IDC_MD_POS2, "0", true}, {IDC_MD_POS3, "0", true}, {IDC_MD_POS4, "0", true},
            {IDC_PENETRANCE_FILE, "", true}, {IDC_MES, "", true}, {IDC_PREVALENCE, "", true},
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
        for (int id : {IDC_LONELY, IDC_LD_RANDOM, IDC_MD_RANDOM, IDC_DIRECT}) QVERIFY2(s.button(id)->isChecked(), qPrintable(QString::number(id)));
        for (int id : {IDC_JOINTLY, IDC_LD_SPECIFY, IDC_MD_SPECIFY, IDC_CALCULATE}) QVERIFY2(!s.button(id)->isChecked(), qPrintable(QString::number(id)));

        const QStringList kWayItems = {"1-way", "2-way", "3-way", "4-way", "select..."};
        const QStringList modelItems = {"Model 1", "Model 2", "Model 3", "Model 4", "select..."};
        QCOMPARE(Items(s.combo(IDC_K_WAY)), kWayItems);
        QCOMPARE(s.combo(IDC_K_WAY)->currentText(), QStringLiteral("select..."));
        QCOMPARE(Items(s.combo(IDC_MODEL)), modelItems);
        QCOMPARE(s.combo(IDC_MODEL)->currentText(), QStringLiteral("select..."));
        QVERIFY(!s.combo(IDC_MODEL)->isVisible());

        QVERIFY(s.button(IDC_OPEN)->isVisible());
        QVERIFY(!s.button(IDC_CHECK)->isEnabled());
        QCOMPARE(s.navList()->count(), 0);
        QCOMPARE(s.focusId(), IDC_SIMULATE);
        QCOMPARE(s.dlg.GetDlgItem(IDC_BANNER)->property("text").toString(), QStringLiteral("Tarvex"));

        // the template marks no push button default: the one drawn so is the
        // one Enter presses, "Simulation" with the focus
        for (auto* push : s.dlg.findChildren<QPushButton*>()) {
            QVERIFY(!push->autoDefault());
            QCOMPARE(push->isDefault(), push == s.button(IDC_SIMULATE));
        }

        QCOMPARE(s.dlg.m_kWaySel, 4);
        QCOMPARE(s.dlg.m_snpMaf.size(), 101);
        QCOMPARE(s.dlg.m_filePenetrance.size(), 0);
        QCOMPARE(s.dlg.m_ldModelCount + s.dlg.m_mdModelCount, 0);
    }

    // Tab walks the tab stops in template order, passing over the disabled
    // "Check" and the hidden "Model" list, and comes round to the start.
    void tabOrder() {
        Session s;
        const QList<int> expected = {IDC_HELP, IDC_CASES, IDC_CONTROLS, IDC_MAF_LOW, IDC_MAF_HIGH, IDC_SNPS, IDC_FILE_NAME, IDC_LD_MAF1, IDC_LD_MAF2, IDC_LD_R2, IDC_LD_POS1, IDC_LD_POS2,
                                     IDC_K_WAY, IDC_MD_MAF1, IDC_MD_MAF2, IDC_MD_MAF3, IDC_MD_MAF4, IDC_MD_POS1, IDC_MD_POS2, IDC_MD_POS3, IDC_MD_POS4, IDC_OPEN, IDC_PENETRANCE_FILE,
                                     IDC_MES, IDC_PREVALENCE, IDC_MD_ADD, IDC_LD_ADD, IDC_SIMULATE};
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
        const QFontInfo banner(s.dlg.GetDlgItem(IDC_BANNER)->font());
        QVERIFY(banner.bold());
        QVERIFY2(banner.family() == "Arial" || banner.family() == "Liberation Sans", qPrintable(banner.family()));
        QCOMPARE(QFontMetrics(s.dlg.GetDlgItem(IDC_BANNER)->font()).height(), 25);

        // controls sit where the template puts them, in the dialog's units
        QCOMPARE(s.dlg.GetDlgItem(IDC_NAV_LIST)->geometry(), s.dlg.MapDialogRect(QRect(429, 74, 155, 298)));
        QCOMPARE(s.edit(IDC_PENETRANCE_FILE)->geometry(), s.dlg.MapDialogRect(QRect(116, 329, 230, 14)));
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
