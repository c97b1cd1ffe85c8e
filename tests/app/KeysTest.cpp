// Enter, Escape and the close box: which end the dialog, and with or without
// reading the fields back.
#include "AppTest.h"

namespace tarvex::app::testing {

class KeysTest : public QObject {
    Q_OBJECT

private slots:
    void enterWithValidFieldsEnds() {
        Session s;
        s.type(1005, "250");
        QTest::keyClick(s.edit(1005), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(s.dlg.result(), int(QDialog::Accepted));
        QVERIFY(!s.dlg.isVisible());
        QCOMPARE(s.dlg.m_snpCount, 250);
    }

    void enterWithRefusedFieldStays() {
        Session s;
        s.type(1005, "60001");
        QTest::keyClick(s.edit(1005), Qt::Key_Return);
        QCOMPARE(s.boxes, QStringList{"Please enter an integer between 0 and 60000."});
        QVERIFY(s.dlg.isVisible());
    }

    // A push button with the focus takes Enter as its click; the dialog stays.
    void enterClicksFocusedButton() {
        Session s;
        s.button(1003)->setFocus();
        QTest::keyClick(s.button(1003), Qt::Key_Return);
        QCOMPARE(s.navLines(), QStringList{"Help Button!  waiting......"});
        QVERIFY(s.dlg.isVisible());
    }

    // Enter on a control that is no push button is OK, also from the list and a radio button.
    void enterElsewhereIsOk() {
        Session s;
        s.click(1042);
        QTest::keyClick(s.button(1042), Qt::Key_Return);
        QCOMPARE(s.dlg.result(), int(QDialog::Accepted));
    }

    void escapeEndsWithoutReadBack() {
        Session s;
        s.type(1005, "60001");
        QTest::keyClick(s.edit(1005), Qt::Key_Escape);
        QCOMPARE(s.dlg.result(), int(QDialog::Rejected));
        QVERIFY(!s.dlg.isVisible());
        QVERIFY(s.boxes.isEmpty());
        QCOMPARE(s.dlg.m_snpCount, 100);
    }

    void closeBoxEndsWithoutReadBack() {
        Session s;
        s.type(1006, "");
        QVERIFY(s.dlg.close());
        QCOMPARE(s.dlg.result(), int(QDialog::Rejected));
        QVERIFY(s.boxes.isEmpty());
    }
};

TARVEX_TEST_SUITE(KeysTest);

}  // namespace tarvex::app::testing

#include "KeysTest.moc"
