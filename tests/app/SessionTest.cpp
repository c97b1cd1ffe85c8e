// A whole session through the widgets: check a penetrance file, add a 2-way
// model at typed positions and a "Jointly" LD pair, run. With every position
// typed, the run starts from the generator state the last "Add" seeded from
// the tick count, so the same entries made straight through the model entry
// and the engine, or by the command line with that tick as its seed, must list
// the same lines and write the same file.
#include <QProcess>
#include <QRegularExpression>

#include "DialogRun.h"
#include "FixedTicks.h"
#include "AppTest.h"
#include "ModelEntry.h"
#include "Simulation.h"

namespace tarvex::app::testing {

namespace {

const char kPenetrance[] = "0.05\n0.10\n0.05\n0.10\n0.60\n0.10\n0.05\n0.10\n0.05\n";

// The elapsed time is the one line two runs may differ in.
QStringList WithoutTime(QStringList lines) {
    lines.replaceInStrings(QRegularExpression("^Time : \\d+ ms$"), "Time : _ ms");
    return lines;
}

struct Outcome {
    QStringList lines;
    std::string file;
};

// The same entries, straight through the model entry and the engine.
Outcome Reference(const std::string& penetranceFile, const std::string& outputPath) {
    SimulationState s = DialogStartState();
    LineList out;
    FixedTicks ticks(kTick);
    s.m_kWaySel = 1;
    s.m_penetranceFile = penetranceFile;
    CheckPenetranceFile(s, out);
    s.m_mdPosMode = 1;
    s.m_mdPos = {5, 9, 0, 0};
    s.m_mdMaf = {0.3, 0.25, 0.5, 0.2};
    AddMdModel(s, out, &ticks);
    s.m_ldMode = s.m_ldPosMode = 1;
    s.m_ldPos1 = 5;
    s.m_ldPos2 = 6;
    s.m_ldMaf2 = 0.35;
    s.m_ldR2 = 0.4;
    AddLdModel(s, out, &ticks);
    s.m_caseCount = 40;
    s.m_controlCount = 30;
    s.m_snpCount = 12;
    ProcessClock clock;
    RunContext context(out, clock);
    context.outputPath = outputPath;
    SimulateMembers(s, context);

    Outcome outcome;
    for (const std::string& line : out.lines) outcome.lines << QString::fromStdString(line);
    outcome.file = tarvex::testing::ReadFile(outputPath);
    return outcome;
}

#ifdef TARVEX_CLI
// The same entries as a scenario of the command line, run in a folder of its own.
Outcome CommandLine(const std::string& penetranceFile, const tarvex::testing::TempDir& folder) {
    const std::string scenario = folder.file("scenario.toml");
    tarvex::testing::WriteFile(scenario, "cases = 40\ncontrols = 30\nsnps = 12\n"
                                         "output = \"Simulation.txt\"\nseed = " + std::to_string(kTick) + "\n"
                                         "[[entry]]\ntype = \"md\"\nmaf = [0.3, 0.25]\npositions = [5, 9]\n"
                                         "penetrance_file = \"" + penetranceFile + "\"\n"
                                         "[[entry]]\ntype = \"ld\"\nmode = \"jointly\"\nmaf2 = 0.35\n"
                                         "r2 = 0.4\npositions = [5, 6]\n");
    QProcess cli;
    cli.setWorkingDirectory(QString::fromStdString(folder.path().string()));
    cli.start(QStringLiteral(TARVEX_CLI), {"simulate", QString::fromStdString(scenario)});
    const bool finished = cli.waitForFinished(60000);
    Outcome outcome;
    if (!finished || cli.exitCode() != 0) return outcome;
    outcome.lines = QString::fromUtf8(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    outcome.file = tarvex::testing::ReadFile(folder.file("Simulation.txt"));
    return outcome;
}
#endif

// "Open" a 2-way table written into the session's folder, choose "2-way" and "Check" it.
std::string CheckTwoWayTable(Session& s) {
    const std::string penetrance = s.folder.file("pen2way.txt");
    tarvex::testing::WriteFile(penetrance, kPenetrance);
    s.chosenFile = QString::fromStdString(penetrance);
    s.click(IDC_OPEN);
    s.chooseKWay(1);
    s.click(IDC_CHECK);
    return penetrance;
}

}  // namespace

class SessionTest : public QObject {
    Q_OBJECT

private slots:
    void sessionMatchesModelsAndEngine() {
        Session s;
        const std::string penetrance = CheckTwoWayTable(s);
        s.click(IDC_MD_SPECIFY);   // model positions: specify
        s.type(IDC_MD_POS1, "5");
        s.type(IDC_MD_POS2, "9");
        s.type(IDC_MD_MAF1, "0.3");
        s.type(IDC_MD_MAF2, "0.25");
        s.click(IDC_MD_ADD);   // Add (model)
        s.click(IDC_JOINTLY);   // Jointly, which selects LD specify
        s.type(IDC_LD_POS1, "5");
        s.type(IDC_LD_POS2, "6");
        s.type(IDC_LD_MAF2, "0.35");
        s.type(IDC_LD_R2, "0.4");
        s.click(IDC_LD_ADD);   // Add (LD)
        s.type(IDC_CASES, "40");
        s.type(IDC_CONTROLS, "30");
        s.type(IDC_SNPS, "12");
        s.click(IDC_SIMULATE);   // Simulation

        QVERIFY(s.boxes.isEmpty());
        QCOMPARE(s.dlg.m_mdModelCount, 1);
        QCOMPARE(s.dlg.m_ldModelCount, 1);
        QCOMPARE(s.navLines().first(), QStringLiteral(" Model line in txt: 9"));
        QCOMPARE(s.navLines().at(s.navLines().size() - 2), QStringLiteral("file saved!"));

        const std::string file = tarvex::testing::ReadFile(s.folder.file("Simulation.txt"));
        QCOMPARE(file.size(), std::size_t{70 * (2 * 12 + 3)});

        const Outcome direct = Reference(penetrance, s.folder.file("reference.txt"));
        QCOMPARE(WithoutTime(s.navLines()), WithoutTime(direct.lines));
        QVERIFY(file == direct.file);
#ifdef TARVEX_CLI
        const tarvex::testing::TempDir cliFolder;
        const Outcome cli = CommandLine(penetrance, cliFolder);
        QCOMPARE(WithoutTime(s.navLines()), WithoutTime(cli.lines));
        QVERIFY(file == cli.file);
#endif
    }

#ifdef TARVEX_CLI
    // A session with random positions and a run, saved before its second run:
    // the command line makes that second run's file byte for byte, and lists
    // the same run lines.
    void savedScenarioMakesTheNextRun() {
        Session s;
        CheckTwoWayTable(s);
        s.type(IDC_CASES, "40");
        s.type(IDC_CONTROLS, "30");
        s.type(IDC_SNPS, "25");
        s.type(IDC_MD_MAF1, "0.3");
        s.type(IDC_MD_MAF2, "0.25");
        s.click(IDC_MD_ADD);   // Add (model) at random positions
        s.ticks.value = kTick + 977;
        s.click(IDC_LD_ADD);   // Add (LD): a lonely pair at random positions
        s.click(IDC_SIMULATE);   // the first run draws the background MAFs
        QCOMPARE(s.dlg.m_mdModelCount, 1);
        QCOMPARE(s.dlg.m_ldModelCount, 1);

        s.type(IDC_SNPS, "31");   // six more SNPs, whose MAFs the next run draws
        s.type(IDC_MAF_LOW, "0.1");
        s.type(IDC_FILE_NAME, "second.txt");
        const QString saved = QString::fromStdString(s.folder.file("saved.toml"));
        s.scenarioFile = saved;
        s.windowMenu(CTarvexDlg::IDM_SAVESCENARIO);
        QCOMPARE(s.navLines().last(), QStringLiteral("Scenario saved: %1").arg(saved));
        const qsizetype before = s.navLines().size();
        s.click(IDC_SIMULATE);   // the second run
        QVERIFY(s.boxes.isEmpty());
        const QStringList secondRun = s.navLines().mid(before);
        const std::string file = tarvex::testing::ReadFile(s.folder.file("second.txt"));
        QCOMPARE(file.size(), std::size_t{70 * (2 * 31 + 3)});

        const tarvex::testing::TempDir cliFolder;
        QProcess cli;
        cli.setWorkingDirectory(QString::fromStdString(cliFolder.path().string()));
        cli.start(QStringLiteral(TARVEX_CLI), {"simulate", saved});
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= secondRun.size());
        QCOMPARE(WithoutTime(lines.mid(lines.size() - secondRun.size())), WithoutTime(secondRun));
        QVERIFY(tarvex::testing::ReadFile(cliFolder.file("second.txt")) == file);
    }
#endif

    // Saving reads the fields back first: a refused field gets its prompt and
    // nothing is asked or written; a cancelled chooser writes nothing either.
    void saveScenarioRefusedOrCancelled() {
        Session s;
        s.type(IDC_SNPS, "60001");
        s.windowMenu(CTarvexDlg::IDM_SAVESCENARIO);
        QCOMPARE(s.boxes, QStringList{"Please enter an integer between 0 and 60000."});
        QCOMPARE(s.scenarioChooserCalls, 0);
        s.type(IDC_SNPS, "100");
        s.windowMenu(CTarvexDlg::IDM_SAVESCENARIO);   // answered with a cancel
        QCOMPARE(s.scenarioChooserCalls, 1);
        QVERIFY(s.navLines().isEmpty());
        s.scenarioFile = QString::fromStdString(s.folder.file("no folder/saved.toml"));
        s.windowMenu(CTarvexDlg::IDM_SAVESCENARIO);
        QVERIFY(s.navLines().last().startsWith("Scenario not saved: " + *s.scenarioFile));
        QCOMPARE(QDir(QString::fromStdString(s.folder.path().string())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
    }
};

TARVEX_TEST_SUITE(SessionTest);

}  // namespace tarvex::app::testing

#include "SessionTest.moc"
