/*
 * Runs whole simulations through SimulateMembers and checks the listing, the result file, the MAFs
 * and the generator's state afterwards. The generator and the drawn MAFs live in the
 * SimulationState, so a second run on one state continues the first, while a run on a copy starts
 * from the same point; several tests rest on that. Runs expected to save go through Simulated;
 * those expected to throw keep their own LineList, which outlives the exception. Failures come
 * from an engine whose code source throws or from a tiny tmpfs, and the previous result must
 * survive both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <sys/mount.h>

#include "DialogRun.h"
#include "FixedTicks.h"
#include "Errors.h"
#include "ReferenceEngine.h"
#include "Simulation.h"
#include "Registering.h"
#include "ResultLines.h"
#include "TempDir.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

struct RunResult {
    LineList lines;
    RunOutcome outcome{};
    std::string file;
};

// Runs on the caller's own state, which keeps the advanced generator and the MAFs for later checks
// or a further run. The file is read back at once, so a second run may overwrite it without harm
// to this result.
RunResult Simulated(SimulationState& s, GenotypeEngine* engine = nullptr) {
    RunResult run;
    FixedTicks clock(5000);
    run.outcome = SimulateMembers(s, RunContext(run.lines, clock, engine));
    run.file = ReadFile(s.m_fileName);
    return run;
}

// What a saved run lists after its parameters, compared character by character, leading spaces
// included. The time is 0 ms because the clock is a FixedTicks.
const std::vector<std::string> kPhaseLines = {
    "  -------Random SNP Simulation", "  Random SNPs OK!",
    "  -------Caustative SNP Simulation", " MD Ok!",
    "  -------LD SNP Simulation", " LD ok!", "file saved!", "Time : 0 ms"};

class SimulationTest : public ::testing::Test {
protected:
    SimulationState state = DialogStartState();
    TempDir dir;
    void SetUp() override { state.m_fileName = dir.file("Simulation.txt"); }
};

}  // namespace

TEST_F(SimulationTest, DefaultRunListsEveryLineAndWritesCasesFirst) {
    const RunResult run = Simulated(state);
    ASSERT_EQ(run.outcome, RunOutcome::Saved);
    std::vector<std::string> expected = {
        "================================",
        "The simulation parameters are shown below:",
        "======== General Parameters ========",
        "The case size is: 2000",
        "The control size is: 2000",
        "The SNP number is: 100",
        "The minimal MAF of random SNPs is: 0.050000",
        "The maximal MAF of random SNPs is: 0.500000",
        "File Name of the result is: " + state.m_fileName,
        "========== LD Parameters ==========",
        "========== MD Parameters ========="};
    expected.insert(expected.end(), kPhaseLines.begin(), kPhaseLines.end());
    EXPECT_EQ(run.lines.lines, expected);

    const auto lines = ResultLines(run.file);
    ASSERT_EQ(lines.size(), 4000u);
    // A line is 100 codes of one digit and a tab each, the status digit and CR LF: 200 + 1 + 2 =
    // 203 bytes. ResultLines gives it without the line end, hence 201 below.
    EXPECT_EQ(run.file.size(), 4000u * 203u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), 201u);
        // The status is 1 for a case and 2 for a control, and the cases come first.
        ASSERT_EQ(lines[i].back(), i < 2000 ? '1' : '2');
        for (std::size_t j = 0; j < 100; ++j) {
            ASSERT_TRUE(lines[i][2 * j] >= '1' && lines[i][2 * j] <= '3');
            ASSERT_EQ(lines[i][2 * j + 1], '\t');
        }
    }
}

TEST_F(SimulationTest, SmallRunValueByValue) {
    state.m_caseCount = 2;
    state.m_controlCount = 1;
    state.m_snpCount = 2;
    ReferenceEngine reference;   // the one engine that keeps the matrix
    const RunResult run = Simulated(state, &reference);
    // 100 MAFs are filled in first (elements 1..100 are zero), then SNP 1, then SNP 2
    EXPECT_EQ(state.m_snpMaf.at(1), 0.1647);
    EXPECT_EQ(state.m_snpMaf.at(2), 0.15);
    // The run has two SNPs, yet element 3 holds a drawn MAF too, since 100 are filled whatever the
    // count.
    EXPECT_EQ(state.m_snpMaf.at(3), 0.3856);
    EXPECT_EQ(run.file, "2\t1\t1\r\n"
                        "1\t2\t1\r\n"
                        "2\t1\t2\r\n");
    // Element 0 is unused. Elements 1 to 3 are SNP 1 of the three individuals (2, 1, 2) and 4 to 6
    // are SNP 2 (1, 2, 1), while the file has them individual by individual: its first line takes
    // elements 1 and 4.
    const std::uint8_t matrix[] = {0, 2, 1, 2, 1, 2, 1};   // SNP by SNP
    for (int e = 0; e < 7; ++e) EXPECT_EQ(reference.genotypes().at(e), matrix[e]) << e;
}

TEST_F(SimulationTest, LaterRunsContinueTheSequenceAndKeepTheirMafs) {
    state.m_snpCount = 20;
    const RunResult first = Simulated(state);
    std::vector<double> mafs;
    for (int j = 1; j <= 20; ++j) mafs.push_back(state.m_snpMaf.at(j));
    state.m_mafLow = 0.3;   // drawn MAFs stay whatever the range now says
    state.m_mafHigh = 0.31;
    // The same state again: the generator goes on from where the first run left it, so the codes
    // differ, while the size depends on the counts alone.
    const RunResult second = Simulated(state);
    EXPECT_NE(first.file, second.file);
    EXPECT_EQ(first.file.size(), second.file.size());
    for (int j = 1; j <= 20; ++j) EXPECT_EQ(state.m_snpMaf.at(j), mafs[static_cast<std::size_t>(j - 1)]);
    EXPECT_GE(state.m_snpMaf.at(21), 0.3);   // element S + 1 is drawn anew every run
}

TEST_F(SimulationTest, EmptyDimensions) {
    struct Case { int cases, controls, snps; std::string bytes; };
    const Case cases[] = {
        {0, 0, 5, ""},
        {2, 1, 0, "1\r\n1\r\n2\r\n"},
        {0, 2, 1, "1\t2\r\n2\t2\r\n"},
        {2, 0, 1, "1\t1\r\n2\t1\r\n"},
    };
    for (const Case& c : cases) {
        SimulationState s = DialogStartState();
        s.m_fileName = dir.file("empty.txt");
        s.m_caseCount = c.cases;
        s.m_controlCount = c.controls;
        s.m_snpCount = c.snps;
        s.m_random.srand(3);   // codes 1 and 2 below come from this seed
        const RunResult run = Simulated(s);
        EXPECT_EQ(run.outcome, RunOutcome::Saved);
        EXPECT_EQ(run.lines.lines.back(), "Time : 0 ms");
        // Without individuals the file is empty, and without SNPs each line is its status alone,
        // so the bytes are known whatever is drawn. The other cases hold drawn codes, so there
        // only the length and the last status are compared.
        if (c.snps == 0 || c.cases + c.controls == 0) {
            EXPECT_EQ(run.file, c.bytes);
        } else {
            EXPECT_EQ(run.file.size(), c.bytes.size());
            EXPECT_EQ(run.file[run.file.size() - 3], c.bytes[c.bytes.size() - 3]);   // the status
        }
    }
}

TEST_F(SimulationTest, FourWayModelSetsEveryCaseAndLeavesControls) {
    state.m_caseCount = 300;
    state.m_controlCount = 200;
    state.m_snpCount = 30;
    const std::vector<std::int32_t> snps = {4, 9, 17, 25};
    // Copied before the model is registered, so both runs start from the same generator state and
    // differ only in the 81 cells. What the model should leave alone can then be compared code by
    // code.
    SimulationState inert = state;
    RegisterMd(inert, snps, {0.1, 0.2, 0.3, 0.4}, std::vector<double>(81, 0.0));
    std::vector<double> block(81, 0.0);
    // The cells count in base 3 with the first SNP as the highest digit: 0 * 27 + 1 * 9 + 2 * 3 +
    // 2 = 17 for the codes 1, 2, 3, 3. As every other cell is 0, each case must take this one.
    block[17] = 1;   // cell 18 = (1, 2, 3, 3)
    RegisterMd(state, snps, {0.1, 0.2, 0.3, 0.4}, block);

    const auto background = ResultLines(Simulated(inert).file);
    const auto modelled = ResultLines(Simulated(state).file);
    ASSERT_EQ(modelled.size(), 500u);
    for (int i = 1; i <= 500; ++i)
        for (int j = 1; j <= 30; ++j) {
            // In a case, a SNP of the model must hold its digit of the cell; every other code, and
            // every code of a control, must equal the inert run's.
            const auto at = std::find(snps.begin(), snps.end(), j);
            if (i <= 300 && at != snps.end()) {
                const int expected[] = {1, 2, 3, 3};
                ASSERT_EQ(CodeAt(modelled, i, j), expected[at - snps.begin()]) << i << "," << j;
            } else {
                ASSERT_EQ(CodeAt(modelled, i, j), CodeAt(background, i, j)) << i << "," << j;
            }
        }
}

TEST_F(SimulationTest, SummaryListsModelsInOrder) {
    state.m_snpCount = 10;
    RegisterLd(state, 2, 6, 0.4, 0.3, 0.5);
    RegisterMd(state, {5, 9}, {0.25, 0.125}, {0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1});
    const RunResult run = Simulated(state);
    // The first 10 lines are the general parameters and the LD heading. Then come 7 lines for the
    // pair, 1 for the MD heading and 15 for the model: separator, number, position and MAF of 2
    // SNPs, and 9 prevalences.
    const std::vector<std::string> models(run.lines.lines.begin() + 10, run.lines.lines.begin() + 10 + 7 + 1 + 15);
    const std::vector<std::string> expected = {
        "----------", "Number of LD model: 1 ", "MAF1: 0.400000 ", "MAF2: 0.300000 ", "LD (r^2): 0.500000 ",
        "Position 1: 2 ", "Position 2: 6 ",
        "========== MD Parameters =========",
        "----------", "Number of MD model: 1 ",
        "Position : 5 ", "MAF : 0.250000 ", "Position : 9 ", "MAF : 0.125000 ",
        "1 prevalence: 0.000000  ", "1 prevalence: 0.125000  ", "1 prevalence: 0.250000  ",
        "1 prevalence: 0.375000  ", "1 prevalence: 0.500000  ", "1 prevalence: 0.625000  ",
        "1 prevalence: 0.750000  ", "1 prevalence: 0.875000  ", "1 prevalence: 1.000000  "};
    EXPECT_EQ(models, expected);
}

TEST_F(SimulationTest, LdPairReachesItsR2AndKeepsThePartnerMaf) {
    // a Jointly-style pair: anchored on a 1-way MD SNP, partner redrawn for everyone
    state.m_caseCount = 20000;
    state.m_controlCount = 20000;
    state.m_snpCount = 4;
    RegisterMd(state, {2}, {0.4}, {1, 1, 1});
    RegisterLd(state, 2, 3, 0, 0.3, 0.5);
    const auto lines = ResultLines(Simulated(state).file);
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    const double n = static_cast<double>(lines.size());
    for (int i = 1; i <= static_cast<int>(lines.size()); ++i) {
        // A code less 1 is the count of minor alleles, 0 to 2, so half the mean of y is the
        // partner's MAF.
        const double x = CodeAt(lines, i, 2) - 1, y = CodeAt(lines, i, 3) - 1;
        sx += x; sy += y; sxx += x * x; syy += y * y; sxy += x * y;
    }
    const double cov = sxy / n - sx / n * sy / n;
    // Squared correlation of the allele counts: covariance squared over the product of the
    // variances. With 40000 individuals the sampling error is far below the tolerances; fewer
    // individuals would need wider ones.
    const double r2 = cov * cov / ((sxx / n - sx / n * sx / n) * (syy / n - sy / n * sy / n));
    EXPECT_NEAR(sy / n / 2, 0.3, 0.01);   // partner MAF
    EXPECT_NEAR(r2, 0.5, 0.03);
}

TEST_F(SimulationTest, RefusalsListOneLineAndDrawNothing) {
    // setUp changes a fresh state. Where a model is involved it is registered first and the SNP
    // count lowered afterwards, which puts a position out of range: 80 of 50, or 70 of 60.
    struct Case { std::string name; std::function<void(SimulationState&)> setUp; std::string line; };
    const std::vector<Case> cases = {
        {"LD position above the SNP count",
         [](SimulationState& s) { RegisterLd(s, 80, 90, 0.4, 0.3, 0.5); s.m_snpCount = 50; },
         "LD model 1: position 80 lies outside the 50 SNPs; the run is stopped."},
        {"MD position above the SNP count",
         [](SimulationState& s) { RegisterMd(s, {3, 70}, {0.2, 0.3}, std::vector<double>(9, 1.0)); s.m_snpCount = 60; },
         "MD model 1: position 70 lies outside the 60 SNPs; the run is stopped."},
        {"MAF bounds reversed",
         [](SimulationState& s) { s.m_mafLow = 0.4; s.m_mafHigh = 0.2; },
         "The minimal MAF 0.400000 is above the maximal MAF 0.200000; the run is stopped."},
        {"negative count",
         [](SimulationState& s) { s.m_caseCount = -5; },
         "The case size, the control size and the SNP number must not be negative; the run is stopped."},
        {"data set larger than the disk",
         [](SimulationState& s) { s.m_caseCount = s.m_controlCount = 100000000; s.m_snpCount = 60000; },
         ""},
    };
    for (const Case& c : cases) {
        SimulationState s = DialogStartState();
        s.m_fileName = dir.file("refused.txt");
        c.setUp(s);
        // Taken after setUp, so that a difference at the end can only come from the run itself.
        const std::uint32_t generator = s.m_random.state();
        LineList lines;
        FixedTicks clock(0);
        EXPECT_EQ(SimulateMembers(s, RunContext(lines, clock, nullptr)), RunOutcome::Refused) << c.name;
        // 11 parameter lines and the refusal make 12, with no phase line among them. An LD pair
        // adds 7 and the two-way MD model 15, so the LD case lists 19 and the MD case 27.
        ASSERT_EQ(lines.lines.size(), 12u + 7u * s.m_ldModelCount + (s.m_mdModelCount ? 15u : 0u)) << c.name;
        // The disk case leaves its line empty and its message unchecked. Its 200000000 lines of
        // 120003 bytes come to about 24 TB.
        if (!c.line.empty()) {
            EXPECT_EQ(lines.lines.back(), c.line) << c.name;
        }
        EXPECT_EQ(s.m_random.state(), generator) << c.name;
        EXPECT_FALSE(std::filesystem::exists(s.m_fileName)) << c.name;
        // Nothing else was put in the folder, so this also shows that no temporary file stays
        // behind.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.name;
    }
}

TEST_F(SimulationTest, ZeroWidthMafRangeGivesThatValue) {
    state.m_mafLow = state.m_mafHigh = 0.3;
    state.m_snpCount = 3;
    state.m_caseCount = state.m_controlCount = 1;
    Simulated(state);
    for (int j = 1; j <= 100; ++j) EXPECT_EQ(state.m_snpMaf.at(j), 0.3);
    CRandom expected;   // 100 MAFs and 2 x 3 codes, two calls each
    // A MAF uses up its two calls even when the range has no width, and all 100 are drawn for only
    // 3 SNPs. With 3 codes for each of 2 individuals that makes 2 * 106 = 212 calls.
    expected.discard(2 * (100 + 6));
    EXPECT_EQ(state.m_random.state(), expected.state());
}

TEST_F(SimulationTest, UncreatableFileIsNamedAndNotReportedSaved) {
    state.m_fileName = dir.file("no-such-folder/result.txt");
    // Declared outside the try block, as the error must be both thrown and listed, and the list is
    // read after the catch.
    LineList lines;
    FixedTicks clock(0);
    try {
        SimulateMembers(state, RunContext(lines, clock, nullptr));
        FAIL() << "expected a file error";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create the result file " + state.m_fileName + ": No such file or directory.");
    }
    EXPECT_EQ(lines.lines.back(), "Cannot create the result file " + state.m_fileName + ": No such file or directory.");
    EXPECT_EQ(std::count(lines.lines.begin(), lines.lines.end(), "file saved!"), 0);
}

namespace {
// Makes the first block of codes, then fails as a full disk would.
class FailingEngine : public ReferenceEngine {
public:
    explicit FailingEngine(std::string path) : m_path(std::move(path)) {}
    // Wraps the real engine's source: the first block passes through unchanged, so the run has
    // work behind it when the error comes.
    std::unique_ptr<CodeSource> codeSource() override {
        struct Failing : CodeSource {
            std::unique_ptr<CodeSource> codes;
            std::string path;
            // Counted per source, so the failure needs one source to be asked for a second block.
            int blocks = 0;
            void fill(CodeBlock& block) override {
                if (blocks++ > 0) throw FileError(path, "Disk full while accessing " + path + ".");
                codes->fill(block);
            }
        };
        auto failing = std::make_unique<Failing>();
        failing->codes = ReferenceEngine::codeSource();
        failing->path = m_path;
        return failing;
    }

private:
    std::string m_path;
};
}  // namespace

TEST_F(SimulationTest, FailedWriteKeepsThePreviousFileAndLeavesNoRest) {
    WriteFile(state.m_fileName, "the previous data set\r\n");
    FailingEngine engine(state.m_fileName);
    LineList lines;
    FixedTicks clock(0);
    RunContext context(lines, clock, &engine);
    // One thread over 100 tiles, so that the one source is asked for more than one block.
    context.schedule = {1, 100};
    EXPECT_THROW(SimulateMembers(state, context), FileError);
    EXPECT_EQ(lines.lines.back(), "Disk full while accessing " + state.m_fileName + ".");
    EXPECT_EQ(ReadFile(state.m_fileName), "the previous data set\r\n");
    // A single entry is the old result itself; a temporary file left by the failed run would make
    // two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(SimulationTest, ReplacesALongerOldFileWholly) {
    WriteFile(state.m_fileName, std::string(2000000, 'x'));
    state.m_caseCount = state.m_controlCount = 1;
    state.m_snpCount = 1;
    // Two lines such as 1, tab, 1, CR, LF. Writing over the old file without cutting it would
    // leave its 2000000 bytes.
    EXPECT_EQ(Simulated(state).file.size(), 2u * 5u);
}

// A file system of 256 KiB of our own, in `folder`, unmounted at the end.
struct SmallDisk {
    explicit SmallDisk(std::string folder) : path(std::move(folder)) {
        std::filesystem::create_directory(path);
        // Mounting needs privileges the test may not have. A failure is only noted here, and the
        // tests that use the disk skip themselves.
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=256k") == 0;
    }
    ~SmallDisk() {
        // The disk is a local of the test body, so it is unmounted before the fixture's TempDir is
        // destroyed. Without a mount of our own there is nothing to undo.
        if (mounted) umount(path.c_str());
    }
    std::string path;
    bool mounted = false;
};

TEST_F(SimulationTest, FullDiskIsNamedAndLeavesThePreviousFile) {
    // a small file system of our own, filled up once the run has checked its free space
    const SmallDisk small(dir.file("disk"));
    if (!small.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string& disk = small.path;

    state.m_fileName = disk + "/data.txt";
    WriteFile(state.m_fileName, "the previous data set\r\n");
    state.m_caseCount = state.m_controlCount = 100;
    state.m_snpCount = 200;   // 200 x 403 bytes: fits the free space when checked
    LineList lines;
    FixedTicks clock(0);
    RunContext context(lines, clock);
    // The filler takes 204800 of the 262144 bytes, leaving at most 57344, less than the 80600 the
    // result needs. Written before the run, it would make the space check refuse, and the failing
    // write would not be reached.
    context.writeBack = [&] { WriteFile(disk + "/filler", std::string(200 * 1024, 'x')); };
    EXPECT_THROW(SimulateMembers(state, context), FileError);
    EXPECT_EQ(lines.lines.back(), "Disk full while accessing " + state.m_fileName + ".");
    EXPECT_EQ(std::count(lines.lines.begin(), lines.lines.end(), "file saved!"), 0);
    EXPECT_EQ(ReadFile(state.m_fileName), "the previous data set\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk), {}), 2);   // the old file and the filler
}

TEST_F(SimulationTest, TheFreeSpaceCheckTellsOfTheResultItReplaces) {
    const SmallDisk small(dir.file("disk"));
    if (!small.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string& disk = small.path;

    state.m_fileName = disk + "/data.txt";
    // 120000 bytes take up 30 * 4096 = 122880, the figure the message names, and leave 139264 of
    // the 262144 free.
    const std::string previous(120000, 'p');   // 30 of the 64 blocks
    WriteFile(state.m_fileName, previous);
    state.m_caseCount = state.m_controlCount = 100;
    struct Case {
        std::int32_t snps;
        std::string says;
    };
    // 160600 bytes fit only in place of the previous result, 280600 not even there
    for (const Case& c : {Case{400, "the 122880 bytes of the result it replaces are freed only once the new one is "
                                    "complete, so remove the old result first. The run is stopped."},
                          Case{700, "free, 262144 with the result it replaces; the run is stopped."}}) {
        // With 100 cases and 100 controls the result has 200 lines of 2 * snps + 3 bytes: 200 *
        // 803 = 160600 for 400 SNPs and 200 * 1403 = 280600 for 700.
        state.m_snpCount = c.snps;
        LineList lines;
        FixedTicks clock(0);
        EXPECT_EQ(SimulateMembers(state, RunContext(lines, clock)), RunOutcome::Refused);
        ASSERT_FALSE(lines.lines.empty());
        EXPECT_NE(lines.lines.back().find(c.says), std::string::npos) << lines.lines.back();
        // The refusal must come before the first phase starts, not during the writing.
        EXPECT_EQ(std::count(lines.lines.begin(), lines.lines.end(), "  -------Random SNP Simulation"), 0);
        EXPECT_EQ(ReadFile(state.m_fileName), previous);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk), {}), 1);
    }
}
