// Which fields the radio buttons and the K-way list open, make read-only, show
// and hide: one table of click sequences and the state they leave.
#include "AppTest.h"

namespace tarvex::app::testing {

namespace {

// The fields whose read-only state the rules change, in the order of the masks below.
const int kRuledFields[] = {IDC_LD_MAF1, IDC_LD_POS1, IDC_LD_POS2, IDC_MD_MAF1, IDC_MD_MAF2, IDC_MD_MAF3, IDC_MD_MAF4, IDC_MD_POS1, IDC_MD_POS2, IDC_MD_POS3, IDC_MD_POS4, IDC_MES, IDC_PREVALENCE};
const int kRadios[] = {IDC_LONELY, IDC_JOINTLY, IDC_LD_RANDOM, IDC_LD_SPECIFY, IDC_MD_RANDOM, IDC_MD_SPECIFY, IDC_DIRECT, IDC_CALCULATE};

const char kFirstView[] = "errrrrrrrrrrr";
const char kFirstChecks[] = "1041 1018 1028 1032";

// e: editable, r: read-only, one letter per ruled field
QString EditableMask(const Session& s) {
    QString mask;
    for (int id : kRuledFields) mask += s.edit(id)->isReadOnly() ? 'r' : 'e';
    return mask;
}

QString CheckedRadios(const Session& s) {
    QStringList ids;
    for (int id : kRadios)
        if (s.button(id)->isChecked()) ids << QString::number(id);
    return ids.join(' ');
}

// A number clicks that radio button; kN moves the K-way list to item N with the
// arrow keys; a key name presses that key on the control that has the focus.
void Play(Session& s, const QString& actions) {
    for (const QString& action : actions.split(' ', Qt::SkipEmptyParts)) {
        if (action.startsWith('k'))
            s.chooseKWay(action.mid(1).toInt());
        else if (action == "Right" || action == "Left" || action == "Down" || action == "Up")
            QTest::keyClick(QApplication::focusWidget(),
                            action == "Right" ? Qt::Key_Right : action == "Left" ? Qt::Key_Left
                                                              : action == "Down" ? Qt::Key_Down : Qt::Key_Up);
        else
            s.click(action.toInt());
    }
}

}  // namespace

class ControlStateTest : public QObject {
    Q_OBJECT

private slots:
    void transitions_data() {
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QString>("editable");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<bool>("calculate");   // "Model" list shown, "Open" hidden
        QTest::addColumn<int>("kWaySel");

        // LD area: (Lonely, Random) -> Jointly -> (Jointly, specify) and back
        QTest::newRow("first view") << "" << kFirstView << kFirstChecks << false << 4;
        QTest::newRow("Jointly selects specify") << "1042" << "reerrrrrrrrrr" << "1042 1019 1028 1032" << false << 4;
        QTest::newRow("LD Random after Jointly selects Lonely") << "1042 1018" << kFirstView << kFirstChecks << false << 4;
        QTest::newRow("Lonely after Jointly keeps specify") << "1042 1041" << "eeerrrrrrrrrr" << "1041 1019 1028 1032" << false << 4;
        QTest::newRow("LD specify") << "1019" << "eeerrrrrrrrrr" << "1041 1019 1028 1032" << false << 4;
        QTest::newRow("LD specify then Random") << "1019 1018" << kFirstView << kFirstChecks << false << 4;
        QTest::newRow("Jointly again changes nothing") << "1042 1042" << "reerrrrrrrrrr" << "1042 1019 1028 1032" << false << 4;
        QTest::newRow("arrow right onto Jointly") << "1041 Right" << "reerrrrrrrrrr" << "1042 1019 1028 1032" << false << 4;
        QTest::newRow("arrow left wraps onto Jointly") << "1041 Left" << "reerrrrrrrrrr" << "1042 1019 1028 1032" << false << 4;
        QTest::newRow("arrow down onto LD specify") << "1018 Down" << "eeerrrrrrrrrr" << "1041 1019 1028 1032" << false << 4;

        // model area: MAF fields follow K-way; positions only in "specify"
        QTest::newRow("3-way in Random") << "k2" << "erreeerrrrrrr" << kFirstChecks << false << 2;
        QTest::newRow("3-way then specify") << "k2 1029" << "erreeereeerrr" << "1041 1018 1029 1032" << false << 2;
        QTest::newRow("specify with select...") << "1029" << kFirstView << "1041 1018 1029 1032" << false << 4;
        QTest::newRow("specify then 1-way") << "1029 k0" << "errerrrerrrrr" << "1041 1018 1029 1032" << false << 0;
        QTest::newRow("4-way then select... in specify") << "1029 k3 k4" << kFirstView << "1041 1018 1029 1032" << false << 4;
        QTest::newRow("model Random closes positions") << "1029 k1 1028" << "erreerrrrrrrr" << kFirstChecks << false << 1;
        QTest::newRow("arrow right onto model specify") << "k3 1028 Right" << "erreeeeeeeerr" << "1041 1018 1029 1032" << false << 3;

        // penetrance source
        QTest::newRow("Calculate") << "1033" << "errrrrrrrrree" << "1041 1018 1028 1033" << true << 4;
        QTest::newRow("Calculate then Direct") << "1033 1032" << kFirstView << kFirstChecks << false << 4;
        QTest::newRow("arrow down onto Calculate") << "1032 Down" << "errrrrrrrrree" << "1041 1018 1028 1033" << true << 4;
    }

    void transitions() {
        QFETCH(QString, actions);
        QFETCH(QString, editable);
        QFETCH(QString, checked);
        QFETCH(bool, calculate);
        QFETCH(int, kWaySel);
        Session s;
        Play(s, actions);
        QCOMPARE(EditableMask(s), editable);
        QCOMPARE(CheckedRadios(s), checked);
        QCOMPARE(s.combo(IDC_MODEL)->isVisible(), calculate);
        QCOMPARE(s.button(IDC_OPEN)->isVisible(), !calculate);
        QCOMPARE(s.dlg.m_kWaySel, kWaySel);
        QVERIFY(!s.button(IDC_CHECK)->isEnabled());   // "Check" waits for "Open" whatever the source
        QVERIFY(s.boxes.isEmpty());
    }

    // While a general field is refused the radio members are not read: a click
    // leaves no trace but the prompt. The K-way rule reads the list itself.
    void refusedFieldStopsRadioEffects() {
        Session s;
        s.type(IDC_CASES, "");
        s.click(IDC_JOINTLY);
        QCOMPARE(s.boxes, QStringList{"Please enter an integer."});
        QCOMPARE(CheckedRadios(s), QString(kFirstChecks));
        QCOMPARE(EditableMask(s), QString(kFirstView));
        QCOMPARE(s.edit(IDC_CASES)->text(), QStringLiteral("2000"));   // the closing write-back

        s.type(IDC_CASES, "");
        s.chooseKWay(3);   // from "select..." one step up
        QCOMPARE(s.boxes.size(), 2);
        QCOMPARE(EditableMask(s), QStringLiteral("erreeeerrrrrr"));
        QCOMPARE(s.dlg.m_kWaySel, 3);
    }

    // Fields that turn read-only or hidden keep their values and are still read back.
    void closedFieldsKeepValues() {
        Session s;
        s.chooseKWay(1);
        s.type(IDC_MD_MAF2, "0.125");
        s.click(IDC_CALCULATE);
        s.type(IDC_MES, "7");
        s.chooseKWay(0);
        s.click(IDC_DIRECT);
        QCOMPARE(s.edit(IDC_MD_MAF2)->text(), QStringLiteral("0.125"));
        QCOMPARE(s.dlg.m_mdMaf[1], 0.125);
        QCOMPARE(s.edit(IDC_MES)->text(), QStringLiteral("7"));
    }
};

TARVEX_TEST_SUITE(ControlStateTest);

}  // namespace tarvex::app::testing

#include "ControlStateTest.moc"
