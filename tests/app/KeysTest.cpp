// Enter, Escape and the close box: which end the dialog, and with or without
// reading the fields back.
#include <QPushButton>

#include "AppTest.h"

namespace tarvex::app::testing {

class KeysTest : public QObject {
    Q_OBJECT

private slots:
    void enterWithValidFieldsEnds() {
        Session s;
        s.type(IDC_SNPS, "250");
        QTest::keyClick(s.edit(IDC_SNPS), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(s.dlg.result(), int(QDialog::Accepted));
        QVERIFY(!s.dlg.isVisible());
        QCOMPARE(s.dlg.m_snpCount, 250);
    }

    void enterWithRefusedFieldStays() {
        Session s;
        s.type(IDC_SNPS, "60001");
        QTest::keyClick(s.edit(IDC_SNPS), Qt::Key_Return);
        QCOMPARE(s.boxes, QStringList{"Please enter an integer between 0 and 60000."});
        QVERIFY(s.dlg.isVisible());
    }

    // A push button with the focus takes Enter as its click; the dialog stays.
    void enterClicksFocusedButton() {
        Session s;
        s.button(IDC_HELP)->setFocus();
        QTest::keyClick(s.button(IDC_HELP), Qt::Key_Return);
        QCOMPARE(s.navLines(), QStringList{"Help Button!  waiting......"});
        QVERIFY(s.dlg.isVisible());
    }

    // The push button that Enter would press is drawn as the default one: the
    // focused one, from the first view on; with the focus in a field, none is.
    void focusedButtonLooksDefault() {
        Session s;
        auto* simulation = qobject_cast<QPushButton*>(s.button(IDC_SIMULATE));
        auto* help = qobject_cast<QPushButton*>(s.button(IDC_HELP));
        QCOMPARE(s.focusId(), IDC_SIMULATE);
        QVERIFY(simulation->isDefault());
        QVERIFY(s.dlg.testAttribute(Qt::WA_KeyboardFocusChange));   // its focus ring shows
        QTest::keyClick(&s.dlg, Qt::Key_Tab);
        QCOMPARE(s.focusId(), IDC_HELP);
        QVERIFY(help->isDefault());
        QVERIFY(!simulation->isDefault());
        s.edit(IDC_CASES)->setFocus();
        for (QPushButton* button : s.dlg.findChildren<QPushButton*>()) QVERIFY(!button->isDefault());
        QTest::keyClick(s.edit(IDC_CASES), Qt::Key_Return);   // and Enter is OK again
        QCOMPARE(s.dlg.result(), int(QDialog::Accepted));
    }

    // Enter on a control that is no push button is OK, also from the list and a radio button.
    void enterElsewhereIsOk() {
        Session s;
        s.click(IDC_JOINTLY);
        QTest::keyClick(s.button(IDC_JOINTLY), Qt::Key_Return);
        QCOMPARE(s.dlg.result(), int(QDialog::Accepted));
    }

    void escapeEndsWithoutReadBack() {
        Session s;
        s.type(IDC_SNPS, "60001");
        QTest::keyClick(s.edit(IDC_SNPS), Qt::Key_Escape);
        QCOMPARE(s.dlg.result(), int(QDialog::Rejected));
        QVERIFY(!s.dlg.isVisible());
        QVERIFY(s.boxes.isEmpty());
        QCOMPARE(s.dlg.m_snpCount, 100);
    }

    void closeBoxEndsWithoutReadBack() {
        Session s;
        s.type(IDC_CASES, "");
        QVERIFY(s.dlg.close());
        QCOMPARE(s.dlg.result(), int(QDialog::Rejected));
        QVERIFY(s.boxes.isEmpty());
    }
};

TARVEX_TEST_SUITE(KeysTest);

}  // namespace tarvex::app::testing

#include "KeysTest.moc"
