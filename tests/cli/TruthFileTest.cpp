// PREFIX.truth.json beside a data set made by `tarvex simulate`: what the run
// was made of, the same for the same scenario and seed.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "Command.h"
#include "TruthSchema.h"

using namespace tarvex::testing;
using Json = nlohmann::json;

namespace {

const std::string kTarvex = std::string("'") + TARVEX_CLI + "'";

#ifndef TARVEX_SHAPEIT_PANEL
#define TARVEX_SHAPEIT_PANEL ""
#define TARVEX_SHAPEIT_MAP ""
#endif

// Tables of SNP 1 outermost: cell (g1, g2) at 3 (g1 - 1) + g2 - 1. Not symmetric,
// so that a table read in the other order has another prevalence.
const char* const kTwoWayTable = "0\n0.05\n0.4\n0.1\n0.2\n0.7\n0.15\n0.3\n0.9\n";

// A model of each kind, a 2-way one at positions the run draws (entered last,
// so that it takes none the others name), and an LD pair of each mode.
const char* const kScenario = R"(
cases = 40
controls = 30
snps = 30
maf_low = 0.1
maf_high = 0.4
seed = 77
output = "out.txt"
formats = ["text", "plink"]

[[entry]]
type = "md"
maf = [0.3]
positions = [4]
penetrance = [0.1, 0.5, 0.9]

[[entry]]
type = "md"
maf = [0.3]
positions = [7]
penetrance = [0, 0, 0]

[[entry]]
type = "md"
maf = [0.2]
positions = [8]
penetrance = [1, 1, 1]

[[entry]]
type = "ld"
mode = "jointly"
maf2 = 0.2
r2 = 0.3
positions = [4, 12]

[[entry]]
type = "ld"
mode = "lonely"
maf1 = 0.3
maf2 = 0.35
r2 = 0.4
positions = [20, 25]

[[entry]]
type = "md"
maf = [0.25, 0.35]
penetrance_file = "pen9.txt"
)";

CommandResult Simulate(const TempDir& dir, const std::string& arguments = "") {
    WriteFile(dir.file("pen9.txt"), kTwoWayTable);
    WriteFile(dir.file("scenario.toml"), kScenario);
    return RunIn(dir, kTarvex + " simulate scenario.toml " + arguments);
}

// The values the run's summary lists after `label` for MD model m.
std::vector<double> Listed(const std::vector<std::string>& lines, int m, const std::string& label) {
    auto n = std::find(lines.begin(), lines.end(), "========== MD Parameters =========");
    n = std::find(n, lines.end(), "Number of MD model: " + std::to_string(m) + " ");
    std::vector<double> values;
    for (; n != lines.end() && *n != "----------" && n->rfind("  -------", 0) != 0; ++n)
        if (n->rfind(label, 0) == 0) values.push_back(std::stod(n->substr(label.size())));
    return values;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; ++at) ++count;
    return count;
}

}  // namespace

TEST(TruthFile, SameScenarioAndSeedGiveTheSameBytes) {
    TempDir first, second;
    ASSERT_EQ(Simulate(first).status, 0);
    ASSERT_EQ(Simulate(second, "--threads 1").status, 0);
    const std::string truth = ReadFile(first.file("out.truth.json"));
    ASSERT_FALSE(truth.empty());
    EXPECT_EQ(truth, ReadFile(second.file("out.truth.json")));
}

// Names beside the truth file, not as typed: the same scenario and seed give the
// same truth file in any folder, and no path of the machine goes into it.
// Each file's length is given, for a later run to tell a whole set from a cut one.
TEST(TruthFile, NamesItsFilesBesideItWithTheirLengths) {
    TempDir here, there;
    ASSERT_EQ(Simulate(here, "--format text,plink,ped,vcf,vcf.gz,gametes").status, 0);
    std::filesystem::create_directories(there.file("deep/down"));
    const CommandResult away = Simulate(there, "--format text,plink,ped,vcf,vcf.gz,gametes -o " +
                                                   there.file("deep/down/out.txt"));
    ASSERT_EQ(away.status, 0) << away.err;
    const std::string truth = ReadFile(here.file("out.truth.json"));
    EXPECT_EQ(ReadFile(there.file("deep/down/out.truth.json")), truth);
    EXPECT_EQ(truth.find(there.path().string()), std::string::npos);

    const Json json = Json::parse(truth);
    EXPECT_EQ(json["scenario"]["output"], "out.txt");
    for (const Json& file : json["files"]) {
        const std::string name = file.get<std::string>();
        EXPECT_EQ(json["file_bytes"][name].get<std::uintmax_t>(), std::filesystem::file_size(here.file(name))) << name;
    }
    EXPECT_EQ(json["file_bytes"].size(), json["files"].size());
}

// The recipe holds the scenario resolved: every general value, the table of a
// penetrance file inline, and nothing of where or how the run was made.
TEST(TruthFile, HoldsTheScenarioAsItsRecipe) {
    TempDir dir;
    ASSERT_EQ(Simulate(dir, "--threads 1 --runs 2 --log run.log").status, 0);
    const Json truth = Json::parse(ReadFile(dir.file("out_2.truth.json")));
    std::string recipe;
    for (const Json& line : truth["recipe"])
        recipe += line.get<std::string>() + "\n";
    for (const char* line : {"cases = 40\n", "maf_low = 0.1\n", "seed = 77\n", "runs = 2\n",
                             "formats = [\"text\", \"plink\"]\n", "generator = \"exact\"\n",
                             "penetrance = [0, 0.05, 0.4, 0.1, 0.2, 0.7, 0.15, 0.3, 0.9]\n"})
        EXPECT_NE(recipe.find(line), std::string::npos) << line << "\n" << recipe;
    for (const char* key : {"output", "threads", "log", "shard", "penetrance_file", "truth"})
        EXPECT_EQ(recipe.find(std::string("\n") + key + " ="), std::string::npos) << key << "\n" << recipe;
    EXPECT_EQ(Count(recipe, "[[entry]]\n"), 6u);
}

TEST(TruthFile, DescribesTheModelsPairsAndSnpsOfItsRun) {
    TempDir dir;
    const CommandResult run = Simulate(dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const Json truth = Json::parse(ReadFile(dir.file("out.truth.json")));

    EXPECT_EQ(truth["seed"], 77);
    EXPECT_EQ(truth["generator"], "exact");
    EXPECT_EQ(truth["scenario"]["cases"], 40);
    EXPECT_EQ(truth["scenario"]["controls"], 30);
    EXPECT_EQ(truth["scenario"]["snps"], 30);
    EXPECT_EQ(truth["scenario"]["formats"], Json({"text", "plink"}));
    for (const Json& file : truth["files"])
        EXPECT_TRUE(std::filesystem::exists(dir.file(file.get<std::string>()))) << file;

    // The last model's positions are drawn: the summary lists them.
    const auto lines = run.outLines();
    const std::vector<double> drawn = Listed(lines, 4, "Position : ");
    ASSERT_EQ(drawn.size(), 2u);

    struct Model {
        std::vector<int> positions;
        std::vector<double> mafs, penetrance;
        double prevalence;
        std::optional<double> heritability;
    };
    const std::vector<Model> models = {
        // P(g) = 0.49, 0.42, 0.09; K = 0.049 + 0.21 + 0.081 = 0.34;
        // h2 = (0.49 * 0.24^2 + 0.42 * 0.16^2 + 0.09 * 0.56^2) / (0.34 * 0.66) = 0.0672 / 0.2244
        {{4}, {0.3}, {0.1, 0.5, 0.9}, 0.34, 0.0672 / 0.2244},
        {{7}, {0.3}, {0, 0, 0}, 0, std::nullopt},
        {{8}, {0.2}, {1, 1, 1}, 1, std::nullopt},
        // P(g1) = 0.5625, 0.375, 0.0625 and P(g2) = 0.4225, 0.455, 0.1225 give
        // K = 0.1418671875 and h2 = 0.26131214704315...
        {{static_cast<int>(drawn[0]), static_cast<int>(drawn[1])},
         {0.25, 0.35},
         {0, 0.05, 0.4, 0.1, 0.2, 0.7, 0.15, 0.3, 0.9},
         0.1418671875,
         0.2613121470431526},
    };
    const Json& mds = truth["disease_models"];
    ASSERT_EQ(mds.size(), models.size());
    for (std::size_t m = 0; m < models.size(); ++m) {
        const Json& md = mds[m];
        const Model& want = models[m];
        EXPECT_EQ(md["model"], m + 1);
        EXPECT_EQ(md["positions"].get<std::vector<int>>(), want.positions) << m + 1;
        EXPECT_EQ(md["mafs"].get<std::vector<double>>(), want.mafs) << m + 1;
        EXPECT_EQ(md["penetrance"].get<std::vector<double>>(), want.penetrance) << m + 1;
        EXPECT_NEAR(md["prevalence"].get<double>(), want.prevalence, 1e-12) << m + 1;
        if (want.heritability) {
            EXPECT_NEAR(md["heritability"].get<double>(), *want.heritability, 1e-12) << m + 1;
        } else {
            EXPECT_TRUE(md["heritability"].is_null()) << m + 1;
            EXPECT_NE(md["heritability_note"].get<std::string>().find("prevalence is " + std::to_string(int(want.prevalence))),
                      std::string::npos)
                << md["heritability_note"];
        }
    }

    struct Pair {
        int anchor, partner;
        double anchorMaf, partnerMaf, r2, maxR2;
    };
    // max r^2 = p1 (1 - p2) / (p2 (1 - p1)) for p1 < p2, the MAFs swapped otherwise
    const std::vector<Pair> pairs = {{4, 12, 0.3, 0.2, 0.3, 0.2 * 0.7 / (0.3 * 0.8)},
                                     {20, 25, 0.3, 0.35, 0.4, 0.3 * 0.65 / (0.35 * 0.7)}};
    const Json& lds = truth["ld_pairs"];
    ASSERT_EQ(lds.size(), pairs.size());
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        const Json& ld = lds[p];
        EXPECT_EQ(ld["pair"], p + 1);
        EXPECT_EQ(ld["anchor"], pairs[p].anchor);
        EXPECT_EQ(ld["partner"], pairs[p].partner);
        EXPECT_EQ(ld["anchor_maf"], pairs[p].anchorMaf);
        EXPECT_EQ(ld["partner_maf"], pairs[p].partnerMaf);
        EXPECT_EQ(ld["r2"], pairs[p].r2);
        EXPECT_NEAR(ld["max_r2"].get<double>(), pairs[p].maxR2, 1e-12) << p + 1;
    }

    // Every SNP's MAF: the models' and pairs' own, the summary's, and the others drawn in range.
    std::map<int, std::vector<std::string>> roles;
    std::map<int, double> mafs;
    for (std::size_t m = 0; m < models.size(); ++m)
        for (std::size_t t = 0; t < models[m].positions.size(); ++t) {
            roles[models[m].positions[t]].push_back("model " + std::to_string(m + 1) + " SNP " + std::to_string(t + 1));
            mafs[models[m].positions[t]] = models[m].mafs[t];
        }
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        roles[pairs[p].anchor].push_back("LD anchor of pair " + std::to_string(p + 1));
        roles[pairs[p].partner].push_back("LD partner of pair " + std::to_string(p + 1));
        mafs[pairs[p].anchor] = pairs[p].anchorMaf;
        mafs[pairs[p].partner] = pairs[p].partnerMaf;
    }
    const Json& snps = truth["snps"];
    ASSERT_EQ(snps.size(), 30u);
    for (int j = 1; j <= 30; ++j) {
        const Json& snp = snps[static_cast<std::size_t>(j - 1)];
        EXPECT_EQ(snp["position"], j);
        auto role = snp["role"].get<std::vector<std::string>>();
        std::sort(role.begin(), role.end());
        auto want = roles.count(j) ? roles[j] : std::vector<std::string>{"background"};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(role, want) << "SNP " << j;
        const double maf = snp["maf"].get<double>();
        if (mafs.count(j)) EXPECT_EQ(maf, mafs[j]) << "SNP " << j;
        else EXPECT_TRUE(maf >= 0.1 && maf <= 0.4) << "SNP " << j << ": " << maf;
    }
    for (std::size_t m = 0; m < models.size(); ++m) {
        const auto summary = Listed(lines, static_cast<int>(m + 1), "MAF : ");
        ASSERT_EQ(summary.size(), models[m].positions.size()) << m + 1;
        for (std::size_t t = 0; t < summary.size(); ++t)
            EXPECT_NEAR(snps[static_cast<std::size_t>(models[m].positions[t] - 1)]["maf"].get<double>(), summary[t], 5e-7)
                << "model " << m + 1;
    }
}

TEST(TruthFile, IsWrittenUnlessTheRunSaysNo) {
    struct Case {
        std::string name, arguments, scenarioLine;
        bool truth;
    };
    const std::vector<Case> cases = {
        {"by default", "", "", true},
        {"--no-truth", "--no-truth", "", false},
        {"truth = false", "", "truth = false\n", false},
        {"truth = true", "", "truth = true\n", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteFile(dir.file("scenario.toml"), c.scenarioLine + "snps = 5\ncases = 3\ncontrols = 2\n");
        const CommandResult r = RunIn(dir, kTarvex + " simulate scenario.toml -o run.txt " + c.arguments);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_TRUE(std::filesystem::exists(dir.file("run.txt"))) << c.name;
        EXPECT_EQ(std::filesystem::exists(dir.file("run.truth.json")), c.truth) << c.name;
    }
}

// A truth file is a recipe: alone, in another folder, it makes its run again,
// byte for byte, with either generator, for any run of a series.
TEST(TruthFile, MakesItsRunAgainByteForByte) {
    struct Case {
        std::string name, lines, arguments;
    };
    const std::vector<Case> cases = {
        {"exact, a generator state and MAFs carried over", "random_state = 123456789\nsnp_mafs = [0, 0.25, 0, 0.125]\n",
         ""},
        {"philox, MAFs carried over", "snp_mafs = [0, 0.25, 0, 0.125]\n", "--generator philox"},
        {"exact, vcf.gz at another compression level", "compression_level = 3\n", ""},
        {"exact, vcf.gz by the other compressor", "compressor = \"isa-l\"\n", ""},
        {"exact, shuffled", "shuffle = true\n", ""},
        {"philox, unaffected controls", "controls_from = \"unaffected\"\n", "--generator philox"},
        {"philox, missing calls and errors", "missing_rate = 0.1\nerror_rate = 0.02\nmissing_code = \"9\"\n",
         "--generator philox"},
    };
    for (const Case& c : cases) {
        TempDir series;
        WriteFile(series.file("pen9.txt"), kTwoWayTable);
        WriteFile(series.file("scenario.toml"), c.lines + kScenario);
        const CommandResult made = RunIn(series, kTarvex + " simulate scenario.toml --runs 2 " + c.arguments +
                                                     " --format text,plink,ped,vcf,vcf.gz,gametes");
        ASSERT_EQ(made.status, 0) << c.name << "\n" << made.err;
        for (const std::string run : {"1", "2"}) {
            TempDir again;
            const std::string truth = "out_" + run + ".truth.json";
            std::filesystem::copy_file(series.file(truth), again.file(truth));
            const CommandResult r = RunIn(again, kTarvex + " simulate --from-truth " + truth);
            ASSERT_EQ(r.status, 0) << c.name << ", run " << run << "\n" << r.err;
            std::size_t files = 0;
            for (const auto& entry : std::filesystem::directory_iterator(series.path())) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("out_" + run + ".", 0) != 0) continue;
                ++files;
                EXPECT_TRUE(ReadFile(again.file(name)) == ReadFile(series.file(name))) << c.name << ": " << name;
            }
            // every format's, and the truth file (and a shuffled run's samples)
            EXPECT_EQ(files, c.lines.starts_with("shuffle") ? 13u : 12u) << c.name;
            if (!c.lines.starts_with("compression_level")) continue;
            // another level: the same records, and the recipe says which level
            EXPECT_NE(ReadFile(series.file("out_" + run + ".truth.json")).find("\"compression_level = 3\""),
                      std::string::npos);
            EXPECT_EQ(RunIn(again, "gzip -dc out_" + run + ".vcf.gz > plain.vcf && cmp plain.vcf out_" + run + ".vcf").status, 0);
        }
    }
}

// A truth file laid out anew (indented by 4, as a JSON tool may leave it) is
// the same truth: its run is made again and its report read, no key missed.
TEST(TruthFile, ATruthLaidOutAnewReadsTheSame) {
    TempDir dir;
    WriteFile(dir.file("pen9.txt"), kTwoWayTable);
    WriteFile(dir.file("scenario.toml"), kScenario);
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate scenario.toml --format text --quiet").status, 0);
    WriteFile(dir.file("wide.truth.json"), Json::parse(ReadFile(dir.file("out.truth.json"))).dump(4));
    TempDir again;
    std::filesystem::copy_file(dir.file("wide.truth.json"), again.file("out.truth.json"));
    const CommandResult made = RunIn(again, kTarvex + " simulate --from-truth out.truth.json --quiet");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(ReadFile(again.file("out.txt")) == ReadFile(dir.file("out.txt")));
    const CommandResult report = RunIn(dir, kTarvex + " report out.txt --truth wide.truth.json -o r.html");
    EXPECT_LE(report.status, 1) << report.err;
    EXPECT_EQ(report.err.find("no key"), std::string::npos) << report.err;
}

// A truth file that is damaged, or that another version wrote, is refused
// with its line and key before anything is drawn.
TEST(TruthFile, ADamagedOneOrOneOfAnotherVersionIsRefusedWithItsLineAndKey) {
    TempDir dir;
    ASSERT_EQ(Simulate(dir).status, 0);
    const std::string truth = ReadFile(dir.file("out.truth.json"));
    const std::string data = ReadFile(dir.file("out.txt"));
    const struct {
        std::string name, from, to, message;
    } cases[] = {
        {"another version", "\"version\": \"", "\"version\": \"0.", "bad.truth.json:4: version: written by Tarvex 0."},
        {"a value out of range", "\"cases = 40\"", "\"cases = -4\"", "bad.truth.json:10: cases = -4 is outside"},
        {"where the run goes", "\"cases = 40\"", "\"output = \\\"elsewhere.txt\\\"\"",
         "bad.truth.json:10: recipe: it names where or how its run is made"},
        {"runs that disagree", "\"runs = 1\"", "\"runs = 2\"",
         "bad.truth.json:10: recipe: runs = 2, but the truth file is of run 1 of 1"},
        {"no recipe", "\"recipe\": [", "\"recipes\": [", "bad.truth.json: no key \"recipe\""},
        {"cut short", "\"snps\": [", "\"snps\": [{\"position\": 1.", "bad.truth.json:"},
    };
    for (const auto& c : cases) {
        std::string bad = truth;
        const std::size_t at = bad.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.name;
        bad.replace(at, c.from.size(), c.to);
        if (c.name == "cut short") bad.resize(at + c.to.size() + 3);
        WriteFile(dir.file("bad.truth.json"), bad);
        const CommandResult r = RunIn(dir, kTarvex + " simulate --from-truth bad.truth.json");
        EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out.find("Random SNP Simulation"), std::string::npos) << c.name;
        EXPECT_EQ(ReadFile(dir.file("out.txt")), data) << c.name;
    }
    EXPECT_NE(RunIn(dir, kTarvex + " simulate --from-truth out.truth.json --seed 3").err.find(
                  "--seed excludes --from-truth"),
              std::string::npos);
}

// The truth file's own format: a reader takes its own major at any minor (a
// file without format_version is of 1.0, as Tarvex 1.0 wrote them), and refuses
// another major as written by a newer or an older version, before anything is
// drawn. The report and --from-truth read it alike.
TEST(TruthFile, ItsFormatVersionDecidesWhetherItIsRead) {
    TempDir dir;
    ASSERT_EQ(Simulate(dir).status, 0);
    const std::string truth = ReadFile(dir.file("out.truth.json"));
    const std::string line = fmt::format("  \"format_version\": \"{}\",\n", tarvex::TruthFormatText(tarvex::kTruthFormat));
    ASSERT_EQ(truth.find(line), truth.find("\n  \"tool\": \"Tarvex\",\n") + 21) << "the line after the tool's";
    const struct {
        std::string name, line, refusal;   // refusal "": read
    } cases[] = {
        {"this format", line, ""},
        {"none: the first format", "", ""},
        {"a newer minor", "  \"format_version\": \"1.9\",\n", ""},
        {"a newer major", "  \"format_version\": \"2.0\",\n",
         "bad.truth.json:3: format_version: written by a newer version of Tarvex (truth format 2.0; this version reads "
         "up to 1.1)"},
        {"an older major", "  \"format_version\": \"0.7\",\n",
         "bad.truth.json:3: format_version: written by an older version of Tarvex (truth format 0.7; this version "
         "reads 1.0 to 1.1)"},
        {"no MAJOR.MINOR", "  \"format_version\": \"1\",\n",
         "bad.truth.json:3: format_version: \"1\" is not a format \"MAJOR.MINOR\""},
        {"a number", "  \"format_version\": 1.1,\n", "bad.truth.json:3: format_version: 1.1 is not a format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = truth;
        bad.replace(bad.find(line), line.size(), c.line);
        WriteFile(dir.file("bad.truth.json"), bad);
        if (c.refusal.empty()) {
            EXPECT_EQ(tarvex::ReadTruth(dir.file("bad.truth.json")).models.size(), 4u);
        } else {
            try {
                tarvex::ReadTruth(dir.file("bad.truth.json"));
                ADD_FAILURE() << "read";
            } catch (const tarvex::TruthError& e) {
                EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            }
        }
        const CommandResult again = RunIn(dir, kTarvex + " simulate --from-truth bad.truth.json -o again.txt --quiet");
        if (c.refusal.empty()) {
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(ReadFile(dir.file("again.txt")), ReadFile(dir.file("out.txt")));
        } else {
            EXPECT_EQ(again.status, 2) << again.err;
            EXPECT_NE(again.err.find(c.refusal), std::string::npos) << again.err;
        }
        std::filesystem::remove(dir.file("again.txt"));
    }
}

// A panel's truth holds the copying model the run drew with, its defaults
// resolved: Ne and the miscopy rate as given, or 11418 and Li and Stephens'
// rate for the panel's haplotypes.
TEST(TruthFile, APanelsTruthHoldsItsCopyingModel) {
    if (std::string(TARVEX_SHAPEIT_PANEL).empty()) GTEST_SKIP() << "the shapeit4-example panel is not installed";
    const struct {
        std::string name, options;
        std::optional<double> ne, miscopy;   // nullopt: the default
    } cases[] = {
        {"the defaults", "", std::nullopt, std::nullopt},
        {"--ne 2e6", "--ne 2e6", 2e6, std::nullopt},
        {"--ne 5000 --miscopy 0.01", "--ne 5000 --miscopy 0.01", 5000, 0.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const CommandResult made =
            RunIn(dir, kTarvex + " simulate --panel '" + TARVEX_SHAPEIT_PANEL + "' --genetic-map '" + TARVEX_SHAPEIT_MAP +
                           "' --region 20:1000000-1100000 --cases 10 --controls 10 --seed 3 -o out.txt --quiet " + c.options);
        ASSERT_EQ(made.status, 0) << made.err;
        const tarvex::Truth truth = tarvex::ReadTruth(dir.file("out.truth.json"));
        ASSERT_TRUE(truth.panel);
        const double h = static_cast<double>(truth.panel->haplotypes);
        double harmonic = 0;
        for (int i = 1; i < truth.panel->haplotypes; ++i) harmonic += 1.0 / i;
        const double theta = 1 / harmonic;
        EXPECT_EQ(truth.panel->ne, c.ne.value_or(11418));
        EXPECT_NEAR(truth.panel->miscopy, c.miscopy.value_or(theta / (2 * (theta + h))), 1e-15);
        // and the file says so in the panel's own keys
        const Json panel = Json::parse(ReadFile(dir.file("out.truth.json")))["panel"];
        EXPECT_EQ(panel["ne"].get<double>(), truth.panel->ne);
        EXPECT_EQ(panel["miscopy"].get<double>(), truth.panel->miscopy);
    }
}
