// A whole session through the widgets: check a penetrance file, add a 2-way
// model at typed positions and a "Jointly" LD pair, run. With every position
// typed, the run starts from the generator state the last "Add" seeded from
// the tick count, so the same entries made straight through the model entry
// and the engine, or by the command line with that tick as its seed, must list
// the same lines and write the same file.
#include <QProcess>
#include <QRegularExpression>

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
    Simulate(s, context);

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

}  // namespace

class SessionTest : public QObject {
    Q_OBJECT

private slots:
    void sessionMatchesModelsAndEngine() {
        Session s;
        const std::string penetrance = s.folder.file("pen2way.txt");
        tarvex::testing::WriteFile(penetrance, kPenetrance);

        s.chosenFile = QString::fromStdString(penetrance);
        s.click(1034);                // Open
        s.chooseKWay(1);              // 2-way
        s.click(1038);                // Check
        s.click(1029);                // model positions: specify
        s.type(1026, "5");
        s.type(1027, "9");
        s.type(1022, "0.3");
        s.type(1023, "0.25");
        s.click(1039);                // Add (model)
        s.click(1042);                // Jointly, which selects LD specify
        s.type(1015, "5");
        s.type(1016, "6");
        s.type(1014, "0.35");
        s.type(1017, "0.4");
        s.click(1020);                // Add (LD)
        s.type(1006, "40");
        s.type(1007, "30");
        s.type(1005, "12");
        s.click(1004);                // Simulation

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
};

TARVEX_TEST_SUITE(SessionTest);

}  // namespace tarvex::app::testing

#include "SessionTest.moc"
