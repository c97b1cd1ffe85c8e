#include <gtest/gtest.h>

#include <algorithm>

#include "ExampleScenario.h"
#include "KeyDescriptions.h"
#include "Scenario.h"
#include "ScenarioRun.h"
#include "TempDir.h"

using namespace tarvex::scenario;
using tarvex::cli::kExampleScenario;
using tarvex::testing::TempDir;
using tarvex::testing::WriteFile;

TEST(Scenario, ExampleReadsAsWritten) {
    TempDir dir;
    WriteFile(dir.file("example.toml"), kExampleScenario);
    const Scenario s = ReadScenario(dir.file("example.toml"));
    EXPECT_EQ(s.cases, 1000);
    EXPECT_EQ(s.seed, 2026u);
    EXPECT_FALSE(s.randomState);   // the saved-session keys are shown as comments only
    ASSERT_EQ(s.entries.size(), 4u);
    const auto& md = std::get<MdEntry>(s.entries[0].model);
    EXPECT_EQ(md.mafs, (std::vector<double>{0.3, 0.25}));
    EXPECT_EQ(md.penetranceFile, dir.path() / "pen2way.txt");   // beside the scenario, not the current folder
    const auto& ld = std::get<LdEntry>(s.entries[3].model);
    EXPECT_FALSE(ld.jointly);
    EXPECT_EQ(ld.positions, (std::array<std::int32_t, 2>{60, 61}));
    EXPECT_EQ(s.entries[3].line, 58);
}

TEST(Scenario, NumberedOutputs) {
    const std::pair<std::string, std::string> cases[] = {
        {"Simulation.txt", "Simulation_2.txt"},
        {"runs/data.tsv", "runs/data_2.tsv"},
        {"noextension", "noextension_2"},
        {"a.b/out", "a.b/out_2"},
    };
    for (const auto& [output, numbered] : cases) EXPECT_EQ(NumberedOutput(output, 2), numbered) << output;
}

// Whatever a scenario holds, its written text reads back to the same values,
// doubles to the bit and texts with their quotes and backslashes.
TEST(Scenario, WrittenTextReadsBackExactly) {
    Scenario s;
    s.cases = 7;
    s.controls = 0;
    s.snps = 60000;
    s.mafLow = 0.1 + 0.2;   // 0.30000000000000004
    s.mafHigh = 0.5;
    s.output = "out \"q\" \\ dir/é.txt";
    s.seed = 4294967295u;
    s.runs = 2;
    s.threads = 0;
    s.formats = std::vector<tarvex::FormatKind>{tarvex::FormatKind::Text, tarvex::FormatKind::Vcf};
    s.truth = false;
    s.randomState = 0x89abcdefu;
    s.snpMafs = std::vector<double>{0.0, 1e-05, 0.4999, 0.5, 1.0 / 3, 0, 0, 0, 0, 0, 0.25, 0.125};
    MdEntry md;
    md.mafs = {0.3, 1.0 / 7};
    md.positions = std::vector<std::int32_t>{5, 9};
    md.penetrance = std::vector<double>{0, 1, 0.1, 2.0 / 3, 1e-300, 0.5, 0.05, 0.6, 0.99999999999999989};
    LdEntry jointly{true, std::nullopt, 0.35, 0.4, std::array<std::int32_t, 2>{5, 6}};
    LdEntry lonely{false, 0.2, 0.3, 0.1, std::nullopt};
    s.entries = {{1, 0, md}, {2, 0, jointly}, {3, 0, lonely}};

    TempDir dir;
    const std::string text = WriteScenario(s);
    WriteFile(dir.file("saved.toml"), text);
    const Scenario r = ReadScenario(dir.file("saved.toml"));
    EXPECT_EQ(WriteScenario(r), text);
    EXPECT_EQ(r.mafLow, s.mafLow);
    EXPECT_EQ(r.output, s.output);
    EXPECT_EQ(r.seed, s.seed);
    EXPECT_EQ(r.formats, s.formats);
    EXPECT_EQ(r.truth, false);
    EXPECT_EQ(r.randomState, s.randomState);
    EXPECT_EQ(r.snpMafs, s.snpMafs);
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_EQ(std::get<MdEntry>(r.entries[0].model).penetrance, md.penetrance);
    EXPECT_EQ(std::get<MdEntry>(r.entries[0].model).mafs, md.mafs);
    const auto& ld = std::get<LdEntry>(r.entries[1].model);
    EXPECT_TRUE(ld.jointly);
    EXPECT_FALSE(ld.maf1);
    EXPECT_FALSE(std::get<LdEntry>(r.entries[2].model).positions);
}

// The saved-session keys are held to their ranges like the others.
TEST(Scenario, SavedSessionKeysAreChecked) {
    const std::pair<std::string, std::string> cases[] = {
        {"random_state = -1\n", "random_state = -1 is outside 0 .. 4294967295"},
        {"random_state = 4294967296\n", "is outside 0 .. 4294967295"},
        {"snp_mafs = [0.1, 0.6]\n", "snp_mafs holds 0.6, outside 0 .. 0.5"},
        {"snp_mafs = [0.1, \"x\"]\n", "snp_mafs must be a number"},
        {"snp_mafs = 0.1\n", "snp_mafs must be a list"},
    };
    for (const auto& [text, message] : cases) {
        TempDir dir;
        WriteFile(dir.file("s.toml"), text);
        try {
            ReadScenario(dir.file("s.toml"));
            ADD_FAILURE() << text;
        } catch (const ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

// Every key of the scenario file, laid over a scenario, replaces the one under
// it; a key left out keeps the one under it. The text sets every key the table
// has, so a key added to the table without its overlay fails here.
TEST(Scenario, EveryKeyLaysOverAnother) {
    const std::string every =
        "cases = 0\ncontrols = 12\nsnps = 90\nmaf_low = 0.1\nmaf_high = 0.3\noutput = \"o.txt\"\nseed = 9\nruns = 3\n"
        "threads = 2\nformats = [\"plink\", \"vcf.gz\"]\ncompression_level = 2\ncompressor = \"isa-l\"\ntruth = false\n"
        "generator = \"philox\"\nshard = \"2/3\"\nquiet = true\nlog = \"l.txt\"\nrandom_state = 5\nsnp_mafs = [0.2]\n"
        "missing_rate = 0.1\nerror_rate = 0.01\nmissing_code = \"N\"\nshuffle = true\ncontrols_from = \"unaffected\"\n"
        "trait = \"quantitative\"\nheritability = 0.4\nmean = 3\nsd = 2\nindividuals = 40\n"
        "families = \"sibships\"\nchildren = 3\naffected = 2\nrelatives = 0.2\n"
        "panel = {file = \"p.vcf.gz\", genetic_map = \"m.txt\", region = \"20:1-2\", min_maf = 0.1, ne = 100, "
        "miscopy = 0.01}\n"
        "[[entry]]\ntype = \"md\"\nmaf = [0.3]\npositions = [4]\npenetrance = [0, 0.5, 1]\n"
        "[[population]]\nname = \"A\"\nindividuals = 40\nfst = 0.1\n";
    const Scenario over = ReadScenarioText(every, "every", "/");
    const std::string overText = WriteScenario(over);
    for (const std::string& key : ScenarioKeyNames())
        EXPECT_TRUE(overText.find("\n" + key + " = ") != std::string::npos || overText.starts_with(key + " = ") ||
                    overText.find("[" + key + "]") != std::string::npos)
            << key << " is not set by the test's text";

    Scenario base = ReadScenarioText("cases = 5\nsnps = 7\nshuffle = false\n[[entry]]\ntype = \"md\"\nmaf = [0.2]\n"
                                     "penetrance = [0, 0.1, 0.2]\n", "base", "/");
    OverlayScenario(base, over);
    EXPECT_EQ(WriteScenario(base), overText);

    // what the top does not set stays as it was
    Scenario kept = ReadScenarioText(every, "every", "/");
    OverlayScenario(kept, ReadScenarioText("seed = 4\n", "top", "/"));
    EXPECT_EQ(kept.seed, 4u);
    kept.seed = 9;
    EXPECT_EQ(WriteScenario(kept), overText);
}

// The manual's key reference is made from these descriptions: a key added to
// the key table without one fails here, not in a reader's hands.
TEST(Scenario, EveryKeyIsDescribed) {
    for (const std::string& key : ScenarioKeyNames()) {
        const auto text = KeyDescription(key);
        ASSERT_TRUE(text) << "the key '" << key << "' has no description in scenario/KeyDescriptions.cpp";
        EXPECT_GT(text->size(), 20u) << key;
        EXPECT_EQ(text->find('\t'), std::string_view::npos) << key;   // a tab would split the listing's columns
    }
    EXPECT_FALSE(KeyDescription("no_such_key"));
    const std::vector<std::string> keys = ScenarioKeyNames();
    for (const std::string_view described : DescribedKeys())
        EXPECT_NE(std::find(keys.begin(), keys.end(), described), keys.end())
            << "'" << described << "' is described but is no key of the key table";
}

TEST(Scenario, KeyListingHasALineAKeyWithItsOption) {
    const std::string listing = KeyListing();
    std::vector<std::string> keys;
    for (std::size_t at = 0; at < listing.size();) {
        const std::size_t end = listing.find('\n', at);
        const std::string line = listing.substr(at, end - at);
        keys.push_back(line.substr(0, line.find('\t')));
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
        at = end + 1;
    }
    EXPECT_EQ(keys, ScenarioKeyNames());
    for (const char* line : {"output\t--output FILE\t", "cases\t--cases N\t", "truth\t--no-truth\t",
                             "snp_mafs\t\t", "entry\t\t"})
        EXPECT_NE(("\n" + listing).find(std::string("\n") + line), std::string::npos) << line;
}
