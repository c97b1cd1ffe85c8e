// The built `tarvex` program, run as a user would.
#include <gtest/gtest.h>

#include <filesystem>

#include "DialogRun.h"
#include "ExampleScenario.h"
#include "FixedTicks.h"
#include "Command.h"
#include "ModelEntry.h"
#include "Simulation.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

const std::string kTarvex = std::string("'") + TARVEX_CLI + "'";

// The lines a run lists, with the elapsed time (which no two runs share) left out.
std::vector<std::string> WithoutTimes(std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& l) { return l.rfind("Time : ", 0) == 0; });
    return lines;
}

const char* const kNineLines = "0\n0\n0.1\n0\n0.2\n0.4\n0.1\n0.4\n0.9\n";

// A scenario holding every kind of entry.
const char* const kEveryEntry = R"(
cases = 150
controls = 120
snps = 40
maf_low = 0.1
maf_high = 0.45
output = "out.txt"
seed = 4242

[[entry]]
type = "md"
maf = [0.25, 0.35]
positions = [5, 9]
penetrance_file = "pen9.txt"

[[entry]]
type = "md"
maf = [0.2, 0.3, 0.4]
penetrance = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1, 0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7]

[[entry]]
type = "ld"
mode = "jointly"
maf2 = 0.2
r2 = 0.3
positions = [5, 12]

[[entry]]
type = "ld"
mode = "lonely"
maf1 = 0.3
maf2 = 0.35
r2 = 0.4
positions = [20, 30]

[[entry]]
type = "ld"
maf1 = 0.45
maf2 = 0.4
r2 = 0.2
)";

// The same entries, made through the entry commands with the generator seeded once.
std::vector<std::string> SameEntriesByHand(const TempDir& dir, const std::string& output) {
    SimulationState s = DialogStartState();
    LineList lines;
    s.m_caseCount = 150;
    s.m_controlCount = 120;
    s.m_snpCount = 40;
    s.m_mafLow = 0.1;
    s.m_mafHigh = 0.45;
    s.m_fileName = "out.txt";
    s.m_random.srand(4242);

    s.m_kWaySel = 1;
    s.m_penetranceFile = dir.file("pen9.txt");
    CheckPenetranceFile(s, lines);
    s.m_mdMaf = {0.25, 0.35, 0.5, 0.2};
    s.m_mdPosMode = 1;
    s.m_mdPos = {5, 9, 0, 0};
    EXPECT_EQ(AddMdModel(s, lines, nullptr), EntryOutcome::Added);

    s.m_kWaySel = 2;
    WriteFile(dir.file("pen27.txt"), "0.1\n0.2\n0.3\n0.4\n0.5\n0.6\n0.7\n0.8\n0.9\n1\n0.9\n0.8\n0.7\n0.6\n"
                                     "0.5\n0.4\n0.3\n0.2\n0.1\n0\n0.1\n0.2\n0.3\n0.4\n0.5\n0.6\n0.7\n");
    s.m_penetranceFile = dir.file("pen27.txt");
    CheckPenetranceFile(s, lines);
    s.m_mdMaf = {0.2, 0.3, 0.4, 0.2};
    s.m_mdPosMode = 0;
    EXPECT_EQ(AddMdModel(s, lines, nullptr), EntryOutcome::Added);

    s.m_ldMode = 1;
    s.m_ldPosMode = 1;
    s.m_ldMaf2 = 0.2;
    s.m_ldR2 = 0.3;
    s.m_ldPos1 = 5;
    s.m_ldPos2 = 12;
    EXPECT_EQ(AddLdModel(s, lines, nullptr), EntryOutcome::Added);

    s.m_ldMode = 0;
    s.m_ldMaf1 = 0.3;
    s.m_ldMaf2 = 0.35;
    s.m_ldR2 = 0.4;
    s.m_ldPos1 = 20;
    s.m_ldPos2 = 30;
    EXPECT_EQ(AddLdModel(s, lines, nullptr), EntryOutcome::Added);

    s.m_ldPosMode = 0;
    s.m_ldMaf1 = 0.45;
    s.m_ldMaf2 = 0.4;
    s.m_ldR2 = 0.2;
    EXPECT_EQ(AddLdModel(s, lines, nullptr), EntryOutcome::Added);

    FixedTicks clock(0);
    RunContext context(lines, clock);
    context.outputPath = output;
    EXPECT_EQ(SimulateMembers(s, context), RunOutcome::Saved);
    return lines.lines;
}

}  // namespace

TEST(Cli, ScenarioEqualsTheSameEntriesMadeByHand) {
    TempDir dir;
    WriteFile(dir.file("pen9.txt"), kNineLines);
    WriteFile(dir.file("scenario.toml"), kEveryEntry);
    const CommandResult cli = RunIn(dir, kTarvex + " simulate scenario.toml");
    ASSERT_EQ(cli.status, 0) << cli.err;
    EXPECT_EQ(cli.err, "tarvex: seed 4242\n");

    const auto byHand = SameEntriesByHand(dir, dir.file("by-hand.txt"));
    EXPECT_EQ(WithoutTimes(cli.outLines()), WithoutTimes(byHand));
    EXPECT_EQ(ReadFile(dir.file("out.txt")), ReadFile(dir.file("by-hand.txt")));
    EXPECT_EQ(cli.outLines().back().rfind("Time : ", 0), 0u);
}

TEST(Cli, NoArgumentsMakeTheDialogsFirstRun) {
    TempDir dir;
    const CommandResult cli = RunIn(dir, kTarvex + " simulate");
    ASSERT_EQ(cli.status, 0) << cli.err;

    SimulationState s = DialogStartState();
    LineList lines;
    FixedTicks clock(0);
    RunContext context(lines, clock);
    context.outputPath = dir.file("engine.txt");
    ASSERT_EQ(SimulateMembers(s, context), RunOutcome::Saved);
    EXPECT_EQ(WithoutTimes(cli.outLines()), WithoutTimes(lines.lines));
    const std::string file = ReadFile(dir.file("Simulation.txt"));
    EXPECT_EQ(file.size(), 4000u * 203u);
    EXPECT_EQ(file, ReadFile(dir.file("engine.txt")));
}

TEST(Cli, ErrorsGiveTheirStatusAndNameTheProblem) {
    struct Case {
        std::string name, scenario, arguments;
        int status;
        std::string err;         // part of standard error
        std::string lastLine;    // last navigation line, if any
    };
    const std::vector<Case> cases = {
        {"unknown key", "cases = 10\nsnip = 5\n", "", 2, "scenario.toml:2: unknown key 'snip'", ""},
        {"misspelt key", "cases = 10\ncnotrols = 5\n", "", 2,
         "scenario.toml:2: unknown key 'cnotrols'; did you mean 'controls'?", ""},
        {"wrong type", "snps = \"many\"\n", "", 2, "scenario.toml:1: snps must be a whole number", ""},
        {"out of range", "cases = 1\nsnps = 10000001\n", "", 2, "scenario.toml:2: snps = 10000001 is outside 0 .. 10000000", ""},
        {"beyond the exact generator", "cases = 1\nsnps = 60001\n", "", 2,
         "scenario.toml: 60001 SNPs is above the 60000 the exact generator makes; --generator philox", ""},
        {"unknown generator", "generator = \"fast\"\n", "", 2, "scenario.toml:1: unknown generator 'fast'", ""},
        {"a raw state for the philox generator", "random_state = 12345\n", "--generator philox", 2,
         "scenario.toml: random_state is the exact generator's state, and the philox generator has none", ""},
        {"unknown entry key", "[[entry]]\ntype = \"ld\"\nrr = 0.5\n", "", 2, "scenario.toml:3: unknown key 'rr' (entry 1)", ""},
        {"jointly without positions", "[[entry]]\ntype = \"ld\"\nmode = \"jointly\"\n", "", 2, "scenario.toml:1: a jointly pair needs positions", ""},
        {"not TOML", "cases = = 3\n", "", 2, "scenario.toml:1:", ""},
        {"option out of range", "", "--snps 10000001", 2, "--snps", ""},
        {"option beyond the exact generator", "", "--snps 70000", 2, "70000 SNPs is above the 60000", ""},
        {"NaN MAF", "", "--maf-low nan", 2, "--maf-low: 'nan' is not a finite number", ""},
        {"infinite MAF", "", "--maf-high -inf", 2, "--maf-high: '-inf' is not a finite number", ""},
        {"count with an exponent", "", "--cases 1e3", 2, "--cases: '1e3' is not a whole number", ""},
        {"count with letters after it", "", "--snps 5abc", 2, "--snps: '5abc' is not a whole number", ""},
        {"hexadecimal count", "", "--controls 0x10", 2, "--controls: '0x10' is not a whole number", ""},
        {"fractional threads", "", "--threads 1.5", 2, "--threads: '1.5' is not a whole number", ""},
        {"scenario not UTF-8", "cases = 5\n# caf\xe9\n", "", 2, "scenario.toml:2: the text is not UTF-8", ""},
        {"overlong UTF-8", "output = \"\xc0\xaf\"\n", "", 2, "scenario.toml:1: the text is not UTF-8", ""},
        {"r2 above its bound", "[[entry]]\ntype = \"ld\"\nr2 = 0.7\n", "", 3, "scenario.toml:1: entry 1 was rejected",
         "LD setting error!  LD should <= 0.642857"},
        {"penetrance out of range", "[[entry]]\ntype = \"md\"\nmaf = [0.3]\npenetrance = [0.5, 1.5, 0]\n", "", 3,
         "entry 1 was rejected", "parameter error,line: 2, error: 1.500000"},
        {"table of the wrong order", "[[entry]]\ntype = \"md\"\nmaf = [0.3, 0.2]\npenetrance = [0.5, 1, 0]\n", "", 3,
         "entry 1 was rejected; nothing was written: Error! Model line in txt error. (3 values; a 2-way model, one MAF "
         "a SNP, takes 3^2 = 9)", "Error! Model line in txt error."},
        {"MAF bounds reversed", "maf_low = 0.4\nmaf_high = 0.2\n", "", 4, "run 1 was not made",
         "The minimal MAF 0.400000 is above the maximal MAF 0.200000; the run is stopped."},
        {"folder missing", "", "-o no/such/folder.txt", 4, "run 1 failed: Cannot create the result file", ""},
        {"unknown format", "", "--format text,bed", 2,
         "--format: unknown format 'bed'; the formats are text, plink, ped, vcf, vcf.gz, bcf, bcf-u, gametes, pgen, bgen", ""},
        {"format named twice", "", "--format plink,vcf.gz,plink", 2, "--format: format 'plink' is named twice", ""},
        {"format without a name", "", "--format vcf,,text", 2, "--format: unknown format ''", ""},
        {"no format", "", "--format ''", 2, "--format: formats must name at least one format", ""},
        {"trailing comma", "", "--format text,", 2, "--format: unknown format ''", ""},
        {"unknown format in the scenario", "snps = 5\nformats = [\"text\", \"VCF\"]\n", "", 2,
         "scenario.toml:2: unknown format 'VCF'", ""},
        {"format named twice in the scenario", "formats = [\"gametes\", \"ped\", \"gametes\"]\n", "", 2,
         "scenario.toml:1: format 'gametes' is named twice", ""},
        {"no format in the scenario", "formats = []\n", "", 2, "scenario.toml:1: formats must name at least one format", ""},
        {"shard zero", "", "--shard 0/3", 2, "--shard: shard '0/3' must be I/N with whole numbers 1 <= I <= N", ""},
        {"shard past its count", "", "--shard 4/3", 2, "--shard: shard '4/3' must be I/N", ""},
        {"shard without a count", "", "--shard 3", 2, "--shard: shard '3' must be I/N", ""},
        {"shard of no shards", "", "--shard 1/0", 2, "--shard: shard '1/0' must be I/N", ""},
        {"shard not a number in the scenario", "shard = \"2/x\"\n", "", 2, "scenario.toml:1: shard '2/x' must be I/N", ""},
        {"log in a missing folder", "", "--log no/such/folder.log", 2, "cannot write the log file no/such/folder.log", ""},
        {"missing calls with the exact generator", "missing_rate = 0.1\nformats = [\"plink\"]\n", "", 2,
         "scenario.toml: missing_rate (--missing-rate) changes the draws, and the exact generator stays the dialog's, "
         "byte for byte; it needs --generator philox", ""},
        {"errors with the exact generator", "", "--error-rate 0.01", 2, "error_rate (--error-rate) changes the draws", ""},
        {"missing calls in the text file without a code", "", "--generator philox --missing-rate 0.1", 2,
         "the text layout has no way of its own to write a missing call; give one character for it with missing_code",
         ""},
        {"missing calls in GAMETES without a code", "", "--generator philox --missing-rate 0.1 --format plink,gametes", 2,
         "the gametes layout has no way of its own", ""},
        {"a missing code that is a code", "missing_code = \"3\"\n", "", 2,
         "scenario.toml:1: missing code '3' must be one printable character other than 0, 1, 2 and 3", ""},
        {"a missing code of two characters", "", "--missing-code NA", 2, "--missing-code: missing code 'NA' must be one", ""},
        {"a rate above 1", "error_rate = 1.5\n", "", 2, "scenario.toml:1: error_rate = 1.5 is outside 0 .. 1", ""},
        {"a rate below 0", "", "--missing-rate -0.1", 2, "--missing-rate", ""},
        {"unaffected controls with the exact generator", "controls_from = \"unaffected\"\n", "", 2,
         "scenario.toml: controls_from = \"unaffected\" (--controls-from unaffected) changes the draws", ""},
        {"shares with the exact generator", "[[entry]]\ntype = \"md\"\nmaf = [0.3]\npenetrance = [0.1, 0.2, 0.3]\nshare = 1\n", "", 2, "share (heterogeneity) changes the draws", ""},
        {"a share left out", "[[entry]]\ntype = \"md\"\nmaf = [0.3]\npenetrance = [0.1, 0.2, 0.3]\nshare = 0.5\n[[entry]]\ntype = \"md\"\nmaf = [0.3]\npenetrance = [0.1, 0.2, 0.3]\n", "--generator philox", 2,
         "1 of the 2 md entries have a share; give every md entry its share of the cases, or none", ""},
        {"shares that do not sum to 1", "[[entry]]\ntype = \"md\"\nmaf = [0.3]\npenetrance = [0.1, 0.2, 0.3]\nshare = 0.5\n[[entry]]\ntype = \"md\"\nmaf = [0.3]\npenetrance = [0.1, 0.2, 0.3]\nshare = 0.4\n", "--generator philox", 2,
         "the md entries' shares sum to 0.9, not 1", ""},
        {"a quantitative trait with the exact generator", "trait = \"quantitative\"\nheritability = 0.2\n", "", 2,
         "trait = \"quantitative\" (--trait quantitative) changes the draws", ""},
        {"a quantitative trait in the text file", "", "--generator philox --trait quantitative --heritability 0.2", 2,
         "the text layout holds a status, not a real number", ""},
        {"a quantitative trait in the ped", "", "--generator philox --trait quantitative --heritability 0.2 --format ped", 2,
         "the ped layout holds a status", ""},
        {"a quantitative trait without its heritability", "", "--generator philox --trait quantitative --format plink", 2,
         "a quantitative trait needs its heritability", ""},
        {"a quantitative trait with cases", "", "--generator philox --trait quantitative --heritability 0.1 --cases 5 --format plink", 2,
         "a quantitative trait has no cases and controls; give individuals = N", ""},
        {"a heritability for cases and controls", "", "--generator philox --heritability 0.1", 2,
         "heritability, mean, sd and individuals belong to trait = \"quantitative\"", ""},
        {"a heritability that values of no variance cannot give", "[[entry]]\ntype = \"md\"\nmaf = [0.3]\npenetrance = [0, 0, 0]\n", "--generator philox --trait quantitative --heritability 0.1 --format plink", 4,
         "run 1 was not made", "The models' values give a quantitative trait no genetic variance, so it cannot have the heritability 0.100000; the run is stopped."},
        {"controls from nowhere known", "", "--controls-from screened", 2,
         "--controls-from: controls_from 'screened' must be \"population\" (the dialog's draw, P(g)) or \"unaffected\"", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string command = kTarvex + " simulate";
        if (!c.scenario.empty()) {
            WriteFile(dir.file("scenario.toml"), c.scenario);
            command += " scenario.toml";
        }
        const CommandResult r = RunIn(dir, command + " " + c.arguments);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
        if (!c.lastLine.empty()) {
            ASSERT_FALSE(r.outLines().empty()) << c.name;
            EXPECT_EQ(r.outLines().back(), c.lastLine) << c.name;
        }
        // nothing written: no data set, no truth file, no temporary file
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename(), "scenario.toml") << c.name;
    }
}

TEST(Cli, SeveralRunsWriteNumberedFilesAndContinueTheSequence) {
    TempDir dir;
    const CommandResult r = RunIn(dir, kTarvex + " simulate --runs 3 --snps 10 --cases 20 --controls 20 -o data.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("data.txt")));
    const std::string first = ReadFile(dir.file("data_1.txt"));
    const std::string second = ReadFile(dir.file("data_2.txt"));
    const std::string third = ReadFile(dir.file("data_3.txt"));
    EXPECT_EQ(first.size(), 40u * 23u);
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    const auto lines = r.outLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "File Name of the result is: data.txt"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "file saved!"), 3);
}

// The counter-based generator: random positions anywhere in 1 .. S, the same
// files for any thread count, and beyond 60000 SNPs.
TEST(Cli, PhiloxGeneratorMakesTheSameFilesOnAnyThreadsAndRecordsItself) {
    TempDir dir;
    WriteFile(dir.file("scenario.toml"), R"(
cases = 24
controls = 20
snps = 70000
seed = 8
generator = "philox"
formats = ["text", "plink"]

[[entry]]
type = "md"
maf = [0.25, 0.35]
penetrance = [0, 0, 0.1, 0, 0.2, 0.4, 0.1, 0.4, 0.9]

[[entry]]
type = "ld"
mode = "lonely"
maf1 = 0.3
maf2 = 0.35
r2 = 0.4
)");
    for (const std::string threads : {"1", "2"}) {
        const CommandResult r = RunIn(dir, kTarvex + " simulate scenario.toml --runs 2 --threads " + threads + " -o t" + threads + ".txt");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (const std::string file : {"_1.txt", "_2.txt", "_1.bed", "_2.bed"})
        EXPECT_EQ(ReadFile(dir.file("t1" + file)), ReadFile(dir.file("t2" + file))) << file;
    EXPECT_NE(ReadFile(dir.file("t1_1.txt")), ReadFile(dir.file("t1_2.txt")));
    EXPECT_NE(ReadFile(dir.file("t1_1.truth.json")).find("\"generator\": \"philox\""), std::string::npos);
}

TEST(Cli, AllZeroTableIsListedAndTheModelStillAdded) {
    TempDir dir;
    WriteFile(dir.file("scenario.toml"), "snps = 10\n[[entry]]\ntype = \"md\"\nmaf = [0.3]\npositions = [4]\n"
                                         "penetrance = [0, 0, 0]\n");
    const CommandResult r = RunIn(dir, kTarvex + " simulate scenario.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = r.outLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Error! all=0.");
    EXPECT_EQ(lines[1], "Number of MD model: 1 ");
}

TEST(Cli, OptionsOverrideTheScenarioAndTheSeedIsReported) {
    TempDir dir;
    WriteFile(dir.file("scenario.toml"), "snps = 10\ncases = 5\ncontrols = 5\nseed = 9\n");
    const CommandResult fixed = RunIn(dir, kTarvex + " simulate scenario.toml --snps 3 --seed 77 -o a.txt");
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_EQ(fixed.err, "tarvex: seed 77\n");
    EXPECT_EQ(ReadFile(dir.file("a.txt")).size(), 10u * 9u);

    const CommandResult clock = RunIn(dir, kTarvex + " simulate scenario.toml --random-seed -o b.txt");
    ASSERT_EQ(clock.status, 0) << clock.err;
    const std::string reported = std::to_string(std::stoul(clock.err.substr(clock.err.find("seed ") + 5)));
    const CommandResult again = RunIn(dir, kTarvex + " simulate scenario.toml --seed " + reported + " -o c.txt");
    EXPECT_EQ(ReadFile(dir.file("b.txt")), ReadFile(dir.file("c.txt")));
}

// A large study on the exact generator it did not choose is told of the
// grid once; one that chose a generator, or is small, is not; the bytes are
// those of the same run that chose it.
TEST(Cli, TheDefaultGeneratorsGridIsToldOnceAtSizesWhereItShows) {
    TempDir dir;
    struct Case {
        const char* options;
        bool told;
    };
    const Case cases[] = {
        {"--cases 5000 --controls 5000", true},
        {"--cases 5000 --controls 4999", false},
        {"--cases 5000 --controls 5000 --generator exact", false},
        {"--cases 5000 --controls 5000 --generator philox", false},
        {"--cases 5000 --controls 5000 --runs 2", true},
    };
    for (const Case& c : cases) {
        const CommandResult run = RunIn(dir, kTarvex + " simulate --snps 2 --seed 3 -o grid.txt " + c.options);
        ASSERT_EQ(run.status, 0) << c.options << ": " << run.err;
        const std::size_t at = run.err.find("0.0001 grid");
        EXPECT_EQ(at != std::string::npos, c.told) << c.options << ": " << run.err;
        if (c.told) {
            EXPECT_EQ(run.err.find("0.0001 grid", at + 1), std::string::npos) << "told more than once: " << run.err;
            EXPECT_NE(run.err.find("--generator philox"), std::string::npos) << run.err;
        }
    }
    RunIn(dir, kTarvex + " simulate --snps 2 --seed 3 --cases 5000 --controls 5000 -o untold.txt");
    RunIn(dir, kTarvex + " simulate --snps 2 --seed 3 --cases 5000 --controls 5000 --generator exact -o chosen.txt");
    EXPECT_EQ(ReadFile(dir.file("untold.txt")), ReadFile(dir.file("chosen.txt")));
    EXPECT_EQ(RunIn(dir, kTarvex + " simulate --snps 2 --seed 3 --cases 5000 --controls 5000 --quiet -o q.txt").err, "");
}

TEST(Cli, CheckPenetranceListsItsLines) {
    TempDir dir;
    WriteFile(dir.file("pen.txt"), kNineLines);
    const CommandResult passed = RunIn(dir, kTarvex + " check-penetrance pen.txt --k 2");
    EXPECT_EQ(passed.status, 0);
    EXPECT_EQ(passed.out, " Model line in txt: 9\n");
    const CommandResult wrong = RunIn(dir, kTarvex + " check-penetrance pen.txt --k 3");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out, "Error! Model line in txt error.\n");
}

// Each --help tells what concerns its own command: the example scenario, the
// one in examples/, goes with simulate alone.
TEST(Cli, HelpOfEachCommandShowsItsOwnAndVersionAnswers) {
    TempDir dir;
    struct Case { std::string arguments; std::vector<std::string> shown, notShown; };
    const Case cases[] = {
        {"--help", {"simulate", "check-penetrance"}, {"[[entry]]", "Exit status"}},
        {"simulate --help", {tarvex::cli::kExampleScenario, "--maf-low", "3 an entry was rejected"}, {"1 it did not", "--k"}},
        {"check-penetrance --help", {"--k", "1 it did not"}, {"[[entry]]", "--maf-low", "3 an entry"}},
    };
    for (const Case& c : cases) {
        const CommandResult help = RunIn(dir, kTarvex + " " + c.arguments);
        EXPECT_EQ(help.status, 0) << c.arguments;
        for (const std::string& text : c.shown) EXPECT_NE(help.out.find(text), std::string::npos) << c.arguments << ": " << text;
        for (const std::string& text : c.notShown) EXPECT_EQ(help.out.find(text), std::string::npos) << c.arguments << ": " << text;
    }
    const CommandResult version = RunIn(dir, kTarvex + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.substr(0, version.out.find('\n')), "tarvex 1.0");
    EXPECT_NE(version.out.find("\ncommit "), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("\ngenerators: exact"), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("philox"), std::string::npos) << version.out;
}

// Every help page names what an option takes (N, X, FILE, LIST, NAME) and its
// range in words; none shows CLI11's type names or validator texts, nor an
// option left unnamed (VALUE).
TEST(Cli, HelpNamesValuesInWords) {
    TempDir dir;
    const std::vector<std::string> pages = {"",  "simulate", "check-penetrance", "penetrance", "penetrance describe",
                                            "penetrance make", "penetrance import", "penetrance export", "report"};
    for (const std::string& page : pages) {
        const CommandResult help = RunIn(dir, kTarvex + " " + page + " --help");
        ASSERT_EQ(help.status, 0) << page;
        for (const char* typeName : {"INT", "UINT", "FLOAT", "TEXT", "VALUE", "in [", ":FILE"})
            EXPECT_EQ(help.out.find(typeName), std::string::npos) << "tarvex " << page << " --help: " << typeName
                                                                   << "\n" << help.out;
    }
    const std::pair<std::string, std::string> named[] = {
        {"simulate", "--cases N (0 to 100000000)"},   {"simulate", "--maf-low X (0 to 0.5)"},
        {"simulate", "scenario FILE"},                {"simulate", "--format LIST"},
        {"simulate", "--generator NAME"},             {"simulate", "--shard I/N"},
        {"check-penetrance", "--k N (1 to 4) REQUIRED"}, {"penetrance make", "--maf LIST REQUIRED"},
        {"report", "--threads N (0 to "},
    };
    for (const auto& [page, text] : named) {
        const CommandResult help = RunIn(dir, kTarvex + " " + page + " --help");
        EXPECT_NE(help.out.find(text), std::string::npos) << page << ": " << text << "\n" << help.out;
    }
}
