// Reading the fields back into the members: parse rules, ranges, prompts, the
// focus on a refused field, which members change, and what writing back shows.
#include "AppTest.h"
#include "DataExchange.h"

namespace tarvex::app::testing {

namespace {

// Every value member the exchange reads, as text.
QMap<QString, QString> Members(const CTarvexDlg& d) {
    const auto n = [](double v) { return FormatNumber(v); };
    return {{"m_caseCount", QString::number(d.m_caseCount)}, {"m_controlCount", QString::number(d.m_controlCount)},
            {"m_mafLow", n(d.m_mafLow)}, {"m_mafHigh", n(d.m_mafHigh)}, {"m_snpCount", QString::number(d.m_snpCount)},
            {"m_fileName", QString::fromStdString(d.m_fileName)}, {"m_ldMaf1", n(d.m_ldMaf1)},
            {"m_ldMaf2", n(d.m_ldMaf2)}, {"m_ldR2", n(d.m_ldR2)}, {"m_ldPos1", QString::number(d.m_ldPos1)},
            {"m_ldPos2", QString::number(d.m_ldPos2)}, {"m_mdMaf[0]", n(d.m_mdMaf[0])}};
}

// "name=value;name=value" applied to a set of members
QMap<QString, QString> With(QMap<QString, QString> members, const QString& changes) {
    for (const QString& change : changes.split(';', Qt::SkipEmptyParts)) {
        const QStringList pair = change.split('=');
        members[pair[0]] = pair[1];
    }
    return members;
}

}  // namespace

class ExchangeTest : public QObject {
    Q_OBJECT

private slots:
    // Enter issues OK: a read-back, and the dialog ends only if every field passes.
    // LD "LD:" (a later step than every field tried) is typed as 0.45 first, so
    // a refused field shows whether later members stayed as they were.
    void readBack_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("changes");

        QTest::newRow("MAFhigh above 0.5") << IDC_MAF_HIGH << "0.5000001" << false
                                           << "Please enter a number between 0 and 0.5." << "m_mafHigh=0.5000001";
        QTest::newRow("SNPs above 60000") << IDC_SNPS << "60001" << false
                                          << "Please enter an integer between 0 and 60000." << "m_snpCount=60001";
        QTest::newRow("negative controls") << IDC_CONTROLS << "-3" << true
                                           << "Please enter an integer between 0 and 100000000." << "m_controlCount=-3";
        QTest::newRow("empty cases") << IDC_CASES << "" << false << "Please enter an integer." << "";
        QTest::newRow("MAFlow no number") << IDC_MAF_LOW << "abc" << false << "Please enter a number." << "";
        QTest::newRow("MAFlow comma") << IDC_MAF_LOW << ",25" << false << "Please enter a number." << "";
        QTest::newRow("empty LD MAF2") << IDC_LD_MAF2 << "" << false << "Please enter a number." << "";
        QTest::newRow("LD MAF1 beyond any range is no number") << IDC_LD_MAF1 << "1e999" << false << "Please enter a number." << "";

        QTest::newRow("pasted 12abc reads 12") << IDC_CASES << "12abc" << true << "" << "m_caseCount=12;m_ldR2=0.45";
        QTest::newRow("bounds pass") << IDC_SNPS << "60000" << false << "" << "m_snpCount=60000;m_ldR2=0.45";
        QTest::newRow("100000000 cases pass") << IDC_CASES << "100000000" << false << "" << "m_caseCount=100000000;m_ldR2=0.45";
        QTest::newRow("0.5 passes") << IDC_MAF_HIGH << "0.5" << false << "" << "m_ldR2=0.45";
        QTest::newRow("full stop, blanks and a tail") << IDC_MAF_LOW << " 0.25 per SNP" << false << "" << "m_mafLow=0.25;m_ldR2=0.45";
        QTest::newRow("comma ends the number") << IDC_MAF_LOW << "0,3" << false << "" << "m_mafLow=0;m_ldR2=0.45";
        QTest::newRow("exponent") << IDC_LD_MAF2 << "25e-2" << false << "" << "m_ldMaf2=0.25;m_ldR2=0.45";
        QTest::newRow("file name as typed") << IDC_FILE_NAME << "out put.txt" << false << "" << "m_fileName=out put.txt;m_ldR2=0.45";
    }

    void readBack() {
        QFETCH(int, id);
        QFETCH(QString, text);
        QFETCH(bool, pasted);
        QFETCH(QString, prompt);
        QFETCH(QString, changes);
        Session s;
        s.type(IDC_LD_R2, "0.45");
        const auto before = Members(s.dlg);
        pasted ? s.paste(id, text) : s.type(id, text);
        QTest::keyClick(s.edit(id), Qt::Key_Return);

        QCOMPARE(Members(s.dlg), With(before, changes));
        if (prompt.isEmpty()) {
            QVERIFY(s.boxes.isEmpty());
            QCOMPARE(s.dlg.result(), int(QDialog::Accepted));
            QVERIFY(!s.dlg.isVisible());
        } else {
            QCOMPARE(s.boxes, QStringList{prompt});
            QVERIFY(s.dlg.isVisible());
            QCOMPARE(s.focusId(), id);
            QCOMPARE(s.edit(id)->selectedText(), s.edit(id)->text());
        }
    }

    // After a refused field a handler's write-back shows the members: the old
    // value after a parse failure, the refused value after a range failure, and
    // the old values of every later field.
    void writeBackAfterRefusal() {
        Session s;
        s.type(IDC_LD_MAF2, "");
        s.type(IDC_LD_R2, "0.45");
        s.click(IDC_LONELY);
        QCOMPARE(s.edit(IDC_LD_MAF2)->text(), QStringLiteral("0.3"));
        QCOMPARE(s.edit(IDC_LD_R2)->text(), QStringLiteral("0.5"));

        s.type(IDC_MAF_HIGH, "0.6");
        s.type(IDC_SNPS, "77");
        s.click(IDC_LONELY);
        QCOMPARE(s.edit(IDC_MAF_HIGH)->text(), QStringLiteral("0.6"));
        QCOMPARE(s.edit(IDC_SNPS)->text(), QStringLiteral("100"));
        QCOMPARE(s.boxes.size(), 2);
    }

    void writeBackNormalises() {
        Session s;
        s.type(IDC_MAF_HIGH, "0.50");
        s.type(IDC_SNPS, "007");
        s.type(IDC_LD_MAF2, "3e-1");
        s.click(IDC_LONELY);
        QCOMPARE(s.edit(IDC_MAF_HIGH)->text(), QStringLiteral("0.5"));
        QCOMPARE(s.edit(IDC_SNPS)->text(), QStringLiteral("7"));
        QCOMPARE(s.edit(IDC_LD_MAF2)->text(), QStringLiteral("0.3"));
        QVERIFY(s.boxes.isEmpty());
    }

    // Typed non-digits are refused in digits-only fields; pasted text gets in
    // and meets the parse rules. FileName takes no 21st character.
    void typingLimits() {
        Session s;
        s.type(IDC_CASES, "1a2-3.4 ");
        QCOMPARE(s.edit(IDC_CASES)->text(), QStringLiteral("1234"));
        s.type(IDC_LD_POS1, "x");
        QCOMPARE(s.edit(IDC_LD_POS1)->text(), QStringLiteral("0"));   // read-only besides
        s.paste(IDC_CONTROLS, "12abc");
        QCOMPARE(s.edit(IDC_CONTROLS)->text(), QStringLiteral("12abc"));
        s.type(IDC_MAF_LOW, "0.1x");
        QCOMPARE(s.edit(IDC_MAF_LOW)->text(), QStringLiteral("0.1x"));   // not a digits-only field

        s.type(IDC_FILE_NAME, QString(25, 'n'));
        QCOMPARE(s.edit(IDC_FILE_NAME)->text(), QString(20, 'n'));
    }

    void writtenForms() {
        QCOMPARE(FormatNumber(0.05), QStringLiteral("0.05"));
        QCOMPARE(FormatNumber(0.1 + 0.2), QStringLiteral("0.3"));
        QCOMPARE(FormatNumber(1e-5), QStringLiteral("1e-05"));
        QCOMPARE(FormatNumber(123456789012345678.0), QStringLiteral("1.23456789012346e+17"));
        QCOMPARE(ParseInteger(" +42x"), std::optional<std::int32_t>(42));
        QCOMPARE(ParseInteger("99999999999"), std::optional<std::int32_t>(2147483647));
        QCOMPARE(ParseInteger("+-1"), std::optional<std::int32_t>());
        QCOMPARE(ParseNumber("nan"), std::optional<double>());
        QCOMPARE(ParseNumber("-.5e1"), std::optional<double>(-5.0));
    }
};

TARVEX_TEST_SUITE(ExchangeTest);

}  // namespace tarvex::app::testing

#include "ExchangeTest.moc"
