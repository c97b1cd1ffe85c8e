// `tarvex simulate` with a reference panel: what it refuses, and the same
// bytes for one thread, two threads, two ranks and the truth file's recipe.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <random>
#include <sstream>

#include "Command.h"
#include "FormatReaders.h"

using namespace tarvex::testing;
using Json = nlohmann::json;

namespace {

const std::string kTarvex = std::string("'") + TARVEX_CLI + "'";

#ifndef TARVEX_SHAPEIT_PANEL
#define TARVEX_SHAPEIT_PANEL ""
#define TARVEX_SHAPEIT_MAP ""
#endif

std::string PanelScenario(const std::string& more = "", const std::string& entries = "") {
    return std::string("cases = 60\ncontrols = 50\nseed = 4\noutput = \"out.txt\"\n") + more + "\n[panel]\nfile = \"" +
           TARVEX_SHAPEIT_PANEL + "\"\ngenetic_map = \"" + TARVEX_SHAPEIT_MAP +
           "\"\nregion = \"20:1000000-1300000\"\nmin_maf = 0.05\n" + entries;
}

const std::string kModel = "\n[[entry]]\ntype = \"md\"\nmaf = [[0.2, 0.4]]\npenetrance = [0.05, 0.2, 0.6]\n"
                           "\n[[entry]]\ntype = \"md\"\nmaf = [0, 0]\npositions = [\"rs4816142\", \"20:1001135\"]\n"
                           "penetrance = [0.1, 0.1, 0.1, 0.1, 0.3, 0.3, 0.1, 0.3, 0.5]\n";

#define NEED_SHAPEIT()                          \
    if (std::string(TARVEX_SHAPEIT_PANEL).empty()) GTEST_SKIP() << "the shapeit4-example panel is not installed"

TEST(PanelCli, RefusesWhatAPanelCannotTake) {
    NEED_SHAPEIT();
    const struct {
        const char* name;
        std::string scenario;
        std::string options;
        const char* message;
    } cases[] = {
        {"ld pair", PanelScenario("", "\n[[entry]]\ntype = \"ld\"\nmaf1 = 0.2\nmaf2 = 0.3\nr2 = 0.5\n"), "",
         "LD pairs cannot be added with a reference panel"},
        {"exact", PanelScenario("generator = \"exact\"\n"), "", "needs --generator philox"},
        {"exact option", PanelScenario(), "--generator exact", "needs --generator philox"},
        {"snps", PanelScenario("snps = 100\n"), "", "the SNPs are the panel's"},
        {"unknown ID", PanelScenario("", "\n[[entry]]\ntype = \"md\"\nmaf = [0]\npositions = [\"rs0\"]\npenetrance = [0, 0.5, 1]\n"),
         "", "the panel has no SNP 'rs0'"},
        {"empty band", PanelScenario("", "\n[[entry]]\ntype = \"md\"\nmaf = [[0.01, 0.02]]\npenetrance = [0, 0.5, 1]\n"),
         "", "no unused SNP with a MAF in [0.01, 0.02]"},
        {"numbered positions", PanelScenario("", "\n[[entry]]\ntype = \"md\"\nmaf = [0.3]\npositions = [4]\npenetrance = [0, 0.5, 1]\n"),
         "", "positions name panel SNPs by ID"},
        {"no panel file", "[panel]\nfile = \"none.vcf.gz\"\n", "", "The panel "},
        {"map without panel", "cases = 1\n", "--region 20:1-2", "give --panel"},
        {"band without panel", "[[entry]]\ntype = \"md\"\nmaf = [[0.1, 0.2]]\npenetrance = [0, 0.5, 1]\n", "",
         "MAF bands name a reference panel's SNPs"},
        {"ID without panel", "[[entry]]\ntype = \"md\"\nmaf = [0.1]\npositions = [\"rs1\"]\npenetrance = [0, 0.5, 1]\n", "",
         "positions by ID or chr:pos name a reference panel's SNPs"},
    };
    for (const auto& c : cases) {
        const TempDir dir;
        WriteFile(dir.file("s.toml"), c.scenario);
        const CommandResult r = RunIn(dir, kTarvex + " simulate s.toml --quiet " + c.options);
        EXPECT_NE(r.status, 0) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.txt"))) << c.name;
    }
}

const std::string kShared = "out.bed out.bim out.vcf out.gametes.tsv out.txt out.map out.ped";

std::string Sums(const TempDir& dir, const std::string& folder,
                 const std::string& files = kShared + " out.vcf.gz out.vcf.gz.tbi out.bcf out.bcf.csi") {
    return RunIn(dir, "cd " + folder + " && sha256sum " + files).out;
}

TEST(PanelCli, SameBytesForThreadsRanksAndTheRecipe) {
    NEED_SHAPEIT();
    const TempDir dir;
    WriteFile(dir.file("s.toml"), PanelScenario("formats = [\"plink\", \"vcf\", \"gametes\", \"text\", \"ped\", "
                                                "\"vcf.gz\", \"bcf\"]\n",
                                                kModel));
    for (const char* folder : {"one", "two", "again"}) std::filesystem::create_directory(dir.file(folder));
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate s.toml --quiet --threads 1 -o one/out.txt").status, 0);
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate s.toml --quiet --threads 2 -o two/out.txt").status, 0);
    const std::string one = Sums(dir, "one");
    ASSERT_NE(one.find("out.bcf.csi"), std::string::npos) << one;
    // the compressed VCF and the BCF hold the VCF's records, indexed at the panel's places
    EXPECT_EQ(RunIn(dir, "cd one && bash -c \"zcat out.vcf.gz | cmp - out.vcf && bcftools view out.bcf | grep -v '^##' | "
                         "cmp - <(grep -v '^##' out.vcf)\" && echo same").out, "same\n");
    const std::string region = "20:1100000-1101000";
    const auto query = [&](const std::string& file) {   // no pipe: RunIn's < /dev/null would feed its last command
        return RunIn(dir, "cd one && bcftools query -r " + region + " -f '%CHROM\\t%POS\\t%ID\\t%REF\\t%ALT\\n' " + file).out;
    };
    const std::string records = query("out.vcf.gz");
    EXPECT_NE(records.find("20\t1100085\trs55761410\t"), std::string::npos) << records;
    EXPECT_EQ(query("out.bcf"), records);
    EXPECT_EQ(one, Sums(dir, "two"));
    const CommandResult again = RunIn(dir, kTarvex + " simulate --quiet --from-truth one/out.truth.json -o again/out.txt");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(one, Sums(dir, "again"));
#ifdef TARVEX_MPIEXEC
    std::filesystem::create_directory(dir.file("ranks"));
    const CommandResult ranks =
        RunIn(dir, OnRanksLine(2, kTarvex + " simulate s.toml --quiet -o ranks/out.txt"));
    ASSERT_EQ(ranks.status, 0) << ranks.err;
    EXPECT_EQ(one, Sums(dir, "ranks"));   // the compressed files and their indexes too
#endif

    // the truth file names the panel beside it and the model SNPs' tags
    const Json truth = Json::parse(ReadFile(dir.file("one/out.truth.json")));
    const Json& panel = truth.at("panel");
    EXPECT_TRUE(std::filesystem::equivalent(dir.path() / "one" / panel.at("file").get<std::string>(), TARVEX_SHAPEIT_PANEL));
    EXPECT_EQ(RunIn(dir, std::string("sha256sum ") + TARVEX_SHAPEIT_PANEL).out.substr(0, 64), panel.at("sha256"));
    EXPECT_EQ(panel.at("region"), "20:1000000-1300000");
    const Json& model = truth.at("disease_models").at(1);
    EXPECT_EQ(model.at("panel_snps").at(0).at("id"), "rs4816142");
    for (const Json& tag : model.at("panel_snps").at(0).at("tags")) {
        EXPECT_GE(tag.at("r2").get<double>(), 0.5);
        EXPECT_LE(std::abs(tag.at("distance").get<long>()), 500000);
    }
    const Json& snp = truth.at("snps").at(0);
    EXPECT_EQ(snp.at("id"), "rs7273237");
    EXPECT_EQ(snp.at("bp"), 1001135);
    EXPECT_EQ(snp.at("role").at(0), "model 2 SNP 2");
}

// A panel named relative to the working folder is named from the truth
// file's folder in its recipe, so that --from-truth finds it from there.
// The .ped spells each SNP's genotypes in the panel's alleles, as the .bim names them
// (it wrote G and A, the letters of SNPs without a panel, whatever the panel had).
TEST(PanelCli, ThePedHasThePanelsAllelesOfTheBim) {
    NEED_SHAPEIT();
    const TempDir dir;
    WriteFile(dir.file("s.toml"), PanelScenario("formats = [\"plink\", \"ped\"]\n", kModel));
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate s.toml --quiet").status, 0);
    std::vector<std::pair<char, char>> alleles;   // A1 (minor), A2 (major) of each SNP
    for (const std::string& line : tarvex::testing::decoding::Lines(ReadFile(dir.file("out.bim")), "\n", "out.bim")) {
        std::istringstream fields(line);
        std::string chr, id, cm, bp, a1, a2;
        fields >> chr >> id >> cm >> bp >> a1 >> a2;
        alleles.emplace_back(a1[0], a2[0]);
    }
    ASSERT_GT(std::count_if(alleles.begin(), alleles.end(), [](auto a) { return a.first != 'A' || a.second != 'G'; }), 10);
    for (const std::string& line : tarvex::testing::decoding::Lines(ReadFile(dir.file("out.ped")), "\n", "out.ped")) {
        std::istringstream fields(line);
        std::string skip;
        for (int f = 0; f < 6; ++f) fields >> skip;
        for (const auto& [minor, major] : alleles) {
            std::string first, second;
            fields >> first >> second;
            // minor-allele counts 0, 1, 2: major major, minor major, minor minor
            ASSERT_TRUE((first[0] == major && second[0] == major) || (first[0] == minor && second[0] == major) ||
                        (first[0] == minor && second[0] == minor))
                << first << " " << second << " for alleles " << minor << "/" << major;
        }
    }
}

TEST(PanelCli, TheRecipeNamesThePanelFromTheTruthFile) {
    NEED_SHAPEIT();
    const TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    for (const std::string end : {"", ".csi"})
        std::filesystem::copy_file(TARVEX_SHAPEIT_PANEL + end, dir.file("panel.vcf.gz" + end));
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate --panel panel.vcf.gz --region 20:1000000-1100000 --cases 5 --controls 5 "
                                   "-o sub/x.txt --quiet").status, 0);
    const Json truth = Json::parse(ReadFile(dir.file("sub/x.truth.json")));
    EXPECT_EQ(truth.at("panel").at("file"), "../panel.vcf.gz");
    const CommandResult again = RunIn(dir, "cd sub && " + kTarvex + " simulate --from-truth x.truth.json -o y.txt --quiet");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadFile(dir.file("sub/x.txt")), ReadFile(dir.file("sub/y.txt")));
}

// `tarvex report` on a panel's data set: the panel's alleles are read as
// written (a SNP of minor allele G and major A is not turned around), and a
// model SNP's tags carry about r² of its chi-square.
TEST(PanelCli, ReportShowsTheTagsAssociation) {
    NEED_SHAPEIT();
    const TempDir dir;
    WriteFile(dir.file("s.toml"),
              "cases = 1500\ncontrols = 1500\nseed = 8\noutput = \"out.txt\"\nformats = [\"plink\"]\n\n[panel]\nfile = \"" +
                  std::string(TARVEX_SHAPEIT_PANEL) + "\"\ngenetic_map = \"" + TARVEX_SHAPEIT_MAP +
                  "\"\nregion = \"20:1000000-1300000\"\nmin_maf = 0.05\n\n[[entry]]\ntype = \"md\"\nmaf = [0]\n"
                  "positions = [\"rs6077653\"]\npenetrance = [0.05, 0.15, 0.45]\n");
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate s.toml --quiet").status, 0);
    ASSERT_NE(ReadFile(dir.file("out.bim")).find("\tG\tA\n"), std::string::npos);   // a SNP the old rule turned around
    const CommandResult r = RunIn(dir, kTarvex + " report out --truth out.truth.json -o r.html --json r.json");
    const Json report = Json::parse(ReadFile(dir.file("r.json")));
    // a correct data set passes: the model's neighbours are no background SNPs, and lambda
    // (whose law takes independent SNPs) is shown, not judged
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const Json& verdict : report.at("verdicts")) {
        EXPECT_TRUE(verdict.at("within")) << verdict;
        EXPECT_NE(verdict.at("check").get<std::string>().rfind("Genomic inflation", 0), 0u) << verdict;
    }
    const Json& snp = report.at("disease_models").at(0).at("snps").at(0);
    ASSERT_GT(snp.at("chi_square").get<double>(), 100);
    const Json& tags = snp.at("tags");
    ASSERT_FALSE(tags.empty());
    for (const Json& tag : tags)
        if (tag.at("r2").get<double>() >= 0.9)
            EXPECT_NEAR(tag.at("chi_square").get<double>() / tag.at("expected_chi_square").get<double>(), 1, 0.3) << tag;
    EXPECT_NE(ReadFile(dir.file("r.html")).find("Tags of model SNP 1"), std::string::npos);
    // LD decay: the data set's r² beside the panel's, falling with distance
    const Json& decay = report.at("ld_decay");
    EXPECT_GT(decay.at("pairs_within_100kb").get<int>(), 1000);
    EXPECT_GE(decay.at("pearson").get<double>(), 0.9);
    EXPECT_LE(decay.at("mean_abs_difference").get<double>(), 0.03);
    const Json& bins = decay.at("bins");
    EXPECT_GT(bins.front().at("data_r2").get<double>(), 3 * bins.back().at("data_r2").get<double>());
    EXPECT_NE(ReadFile(dir.file("r.html")).find("LD decay against the reference panel"), std::string::npos);
}

}  // namespace

namespace {

// A panel scenario of `n` cases and `n` controls, over 20:1.0-2.0 Mb (1927 SNPs) unless told.
std::string StudyScenario(const std::string& keys, const std::string& entries, int n = 800,
                          const std::string& region = "20:1000000-2000000") {
    return fmt::format("cases = {0}\ncontrols = {0}\nseed = 9\noutput = \"out.txt\"\nformats = [\"plink\"]\n", n) +
           keys + "\n[panel]\nfile = \"" + TARVEX_SHAPEIT_PANEL + "\"\ngenetic_map = \"" + TARVEX_SHAPEIT_MAP +
           "\"\nregion = \"" + region + "\"\nmin_maf = 0.05\n" + entries;
}

const std::string kStrongModel = "\n[[entry]]\ntype = \"md\"\nmaf = [[0.2, 0.4]]\npenetrance = [0.05, 0.3, 0.9]\n";
const std::string kTwoCauses = "\n[[entry]]\ntype = \"md\"\nmaf = [[0.2, 0.4]]\nshare = 0.6\npenetrance = [0.05, 0.3, 0.9]\n"
                               "\n[[entry]]\ntype = \"md\"\nmaf = [[0.2, 0.4]]\nshare = 0.4\npenetrance = [0.05, 0.3, 0.9]\n";
const std::string kSmall = "20:1000000-1300000";

}  // namespace

// Screened controls, causes and calls as a study makes them, with a panel:
// `tarvex report` judges the controls against P(g | control) and each cause's
// cases against its model, and every verdict passes; the missing calls are the
// rate's, PLINK counts them as the .bed holds them, and the calls that are
// neither missing nor wrong are the clean run's.
TEST(PanelCli, StudiesAsTheyAreRunWithAPanel) {
    NEED_SHAPEIT();
    const TempDir dir;
    for (const auto& [name, keys, entries, verdict] :
         {std::tuple<std::string, std::string, std::string, std::string>{
              "screened", "controls_from = \"unaffected\"\n", kStrongModel,
              "Disease model 1: genotypes of controls against P(g | control)"},
          {"causes", "controls_from = \"unaffected\"\n", kTwoCauses, "Disease model 2: the cases it caused against P(g | case)"},
          {"missing", "missing_rate = 0.03\n", kStrongModel, "Missing calls against the missing rate"}}) {
        std::filesystem::create_directory(dir.file(name));
        WriteFile(dir.file(name + "/s.toml"), StudyScenario(keys, entries, 400, kSmall));
        const CommandResult made = RunIn(dir, "cd " + name + " && " + kTarvex + " simulate s.toml --quiet");
        ASSERT_EQ(made.status, 0) << name << ": " << made.err;
        const CommandResult r = RunIn(dir, "cd " + name + " && " + kTarvex + " report out --truth out.truth.json -o r.html --json r.json");
        EXPECT_EQ(r.status, 0) << name << ": " << r.out << r.err;
        const Json report = Json::parse(ReadFile(dir.file(name + "/r.json")));
        bool found = false;
        for (const Json& v : report.at("verdicts")) {
            EXPECT_TRUE(v.at("within")) << name << ": " << v;
            found |= v.at("check") == verdict;
        }
        EXPECT_TRUE(found) << name << ": no verdict '" << verdict << "'";
    }
    // the missing calls as PLINK counts them, SNP by SNP
    const DataSet bed = ReadBed(dir.file("missing/out"), true);
    const std::size_t snps = bed.codes.front().size();
    std::vector<int> missing(snps, 0);
    for (const auto& row : bed.codes)
        for (std::size_t j = 0; j < snps; ++j) missing[j] += row[j] == 0;
    const double calls = static_cast<double>(bed.codes.size() * snps);
    const int total = std::accumulate(missing.begin(), missing.end(), 0);
    EXPECT_LT(std::abs(total - 0.03 * calls), 4 * std::sqrt(calls * 0.03 * 0.97)) << total;
    if (RunIn(dir, "command -v plink1.9").status == 0) {
        const CommandResult r = RunIn(dir, "cd missing && plink1.9 --bfile out --allow-no-sex --missing --out b");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string lmiss = ReadFile(dir.file("missing/b.lmiss"));
        std::istringstream lines(lmiss);
        std::string line;
        std::getline(lines, line);   // CHR SNP N_MISS N_GENO F_MISS
        for (std::size_t j = 0; j < snps && std::getline(lines, line); ++j) {
            std::istringstream fields(line);
            std::string chr, id;
            int count = -1;
            fields >> chr >> id >> count;
            ASSERT_EQ(count, missing[j]) << "SNP " << j + 1;
        }
    }
    // errors: missing calls at the rate, a made call wrong at the error rate, and every other
    // call the clean one (the run without missing calls or errors)
    WriteFile(dir.file("missing/e.toml"), StudyScenario("missing_rate = 0.03\nerror_rate = 0.02\n", kStrongModel, 400, kSmall));
    WriteFile(dir.file("missing/c.toml"), StudyScenario("", kStrongModel, 400, kSmall));
    ASSERT_EQ(RunIn(dir, "cd missing && " + kTarvex + " simulate e.toml -o e.txt --quiet").status, 0);
    ASSERT_EQ(RunIn(dir, "cd missing && " + kTarvex + " simulate c.toml -o c.txt --quiet").status, 0);
    const DataSet wrong = ReadBed(dir.file("missing/e"), true);
    const DataSet clean = ReadBed(dir.file("missing/c"), true);
    double made = 0, differ = 0, gone = 0;
    for (std::size_t i = 0; i < clean.codes.size(); ++i)
        for (std::size_t j = 0; j < snps; ++j) {
            ASSERT_NE(clean.codes[i][j], 0) << i << " " << j;
            if (wrong.codes[i][j] == 0) {
                ++gone;
                continue;
            }
            ++made;
            differ += wrong.codes[i][j] != clean.codes[i][j];
        }
    EXPECT_LT(std::abs(gone - 0.03 * calls), 4 * std::sqrt(calls * 0.03 * 0.97)) << gone;
    EXPECT_LT(std::abs(differ - 0.02 * made), 4 * std::sqrt(made * 0.02 * 0.98)) << differ << " of " << made;
}

// Every study key at once on a panel: the same bytes for 1 and 3 threads and 2 ranks.
TEST(PanelCli, StudyKeysGiveTheSameBytesForThreadsAndRanks) {
    NEED_SHAPEIT();
    const TempDir dir;
    WriteFile(dir.file("all.toml"),
              StudyScenario("controls_from = \"unaffected\"\nmissing_rate = 0.03\nerror_rate = 0.02\n", kTwoCauses, 400, kSmall));
    for (const char* threads : {"1", "3"}) {
        std::filesystem::create_directory(dir.file(std::string("t") + threads));
        ASSERT_EQ(RunIn(dir, kTarvex + " simulate all.toml --quiet --format plink,vcf --threads " + threads + " -o t" +
                                 threads + "/out.txt").status,
                  0);
    }
#ifdef TARVEX_MPIEXEC
    std::filesystem::create_directory(dir.file("ranks"));
    const CommandResult ranks =
        RunIn(dir, OnRanksLine(2, kTarvex + " simulate all.toml --quiet --format plink,vcf -o ranks/out.txt"));
    ASSERT_EQ(ranks.status, 0) << ranks.err;
#endif
    for (const char* file : {"out.bed", "out.vcf", "out.samples.tsv"}) {
        EXPECT_EQ(ReadFile(dir.file(std::string("t1/") + file)), ReadFile(dir.file(std::string("t3/") + file))) << file;
#ifdef TARVEX_MPIEXEC
        EXPECT_EQ(ReadFile(dir.file(std::string("t1/") + file)), ReadFile(dir.file(std::string("ranks/") + file))) << file;
#endif
    }
}

// The recipe of a panel study with keys of its design makes it again: the
// design's keys are not read as the [panel] table's.
TEST(PanelCli, TheRecipeOfAPanelStudyWithItsDesignMakesItAgain) {
    NEED_SHAPEIT();
    const TempDir dir;
    WriteFile(dir.file("all.toml"),
              StudyScenario("controls_from = \"unaffected\"\nmissing_rate = 0.03\nerror_rate = 0.02\n", kTwoCauses, 400, kSmall));
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate all.toml --quiet --format plink -o out.txt").status, 0);
    const CommandResult again = RunIn(dir, kTarvex + " simulate --quiet --from-truth out.truth.json -o again.txt");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadFile(dir.file("out.bed")), ReadFile(dir.file("again.bed")));
}

// A quantitative trait drawn on a panel's genotypes: the report finds its h² and the model's cell means.
TEST(PanelCli, AQuantitativeTraitOnAPanel) {
    NEED_SHAPEIT();
    const TempDir dir;
    WriteFile(dir.file("q.toml"), "seed = 8\noutput = \"q.txt\"\nformats = [\"plink\"]\ntrait = \"quantitative\"\n"
                                  "individuals = 2000\nheritability = 0.2\n\n[panel]\nfile = \"" +
                                      std::string(TARVEX_SHAPEIT_PANEL) + "\"\ngenetic_map = \"" + TARVEX_SHAPEIT_MAP +
                                      "\"\nregion = \"20:1000000-2000000\"\nmin_maf = 0.05\n" + kStrongModel);
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate q.toml --quiet").status, 0);
    const CommandResult r = RunIn(dir, kTarvex + " report q --truth q.truth.json -o q.html --json q.json");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const Json report = Json::parse(ReadFile(dir.file("q.json")));
    ASSERT_TRUE(report.contains("trait")) << report.dump().substr(0, 400);
    for (const Json& v : report.at("verdicts")) EXPECT_TRUE(v.at("within")) << v;
}

// A correct panel data set passes its report whatever the seed (these two seeds
// failed): the pooled MAF and Hardy-Weinberg checks take independent SNPs, and
// with the panel's LD their terms move together in blocks (sums of z² 2793 and
// 2538 over 1963 SNPs at seeds 9 and 12, where independent SNPs give 1963 +- 63),
// so they are shown, not judged.
TEST(PanelCli, ACorrectDataSetPassesItsReportWhateverTheSeed) {
    NEED_SHAPEIT();
    const TempDir dir;
    for (const int seed : {9, 12}) {
        std::string scenario = StudyScenario("", kStrongModel);
        scenario.replace(scenario.find("seed = 9"), 8, "seed = " + std::to_string(seed));
        WriteFile(dir.file("s.toml"), scenario);
        ASSERT_EQ(RunIn(dir, kTarvex + " simulate s.toml --quiet").status, 0);
        const CommandResult r = RunIn(dir, kTarvex + " report out --truth out.truth.json -o r.html --json r.json");
        EXPECT_EQ(r.status, 0) << "seed " << seed << ": " << r.out;
        const Json report = Json::parse(ReadFile(dir.file("r.json")));
        for (const Json& v : report.at("verdicts")) EXPECT_TRUE(v.at("within")) << "seed " << seed << ": " << v;
        EXPECT_NE(report.at("notes").dump().find("sum of squared z"), std::string::npos) << "seed " << seed;
    }
}

// The LD-decay verdict: a data set copied as its truth says passes, at the
// default Ne and at Ne = 2e6 (whose switches the truth's panel gives); broken
// LD fails: the Ne = 2e6 data set under a truth of the default Ne, or under one
// of the first truth format (which gave no Ne: the default is taken), and the
// controls' genotypes shuffled SNP by SNP (independent SNPs of the panel's MAFs).
// A truth whose panel is a device or a FIFO: the report says so and goes on,
// and reads no byte of it (a bound on the time stands for that).
TEST(PanelCli, APanelThatIsNoFileIsNotReadByTheReport) {
    NEED_SHAPEIT();
    const TempDir dir;
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate --panel '" + TARVEX_SHAPEIT_PANEL +
                             "' --region 20:1000000-1100000 --cases 30 --controls 30 --seed 3 --format plink "
                             "-o out.txt --quiet").status,
              0);
    ASSERT_EQ(std::system(("mkfifo '" + dir.file("panel.fifo") + "'").c_str()), 0);
    for (const std::string panel : {"/dev/zero", "panel.fifo"}) {
        Json truth = Json::parse(ReadFile(dir.file("out.truth.json")));
        truth["panel"]["file"] = panel;
        WriteFile(dir.file("t.truth.json"), truth.dump(2));
        const CommandResult r = RunIn(dir, "timeout 20 " + kTarvex + " report out --truth t.truth.json -o r.html --json r.json");
        EXPECT_LE(r.status, 1) << panel << ": " << r.err;
        const Json report = Json::parse(ReadFile(dir.file("r.json")));
        EXPECT_NE(report.at("notes").dump().find("is not a regular file"), std::string::npos) << panel << ": " << report.at("notes");
    }
}

TEST(PanelCli, TheLdDecayVerdictPassesCopiedLdAndFailsBrokenLd) {
    NEED_SHAPEIT();
    const auto shuffleControls = [](const std::string& path, std::size_t individuals, std::size_t cases) {
        std::string bed = ReadFile(path);
        const std::size_t stride = (individuals + 3) / 4;
        std::mt19937 random(5);
        for (std::size_t at = 3; at < bed.size(); at += stride) {
            std::vector<int> codes(individuals);
            for (std::size_t i = 0; i < individuals; ++i) codes[i] = (bed[at + i / 4] >> (2 * (i % 4))) & 3;
            std::shuffle(codes.begin() + static_cast<std::ptrdiff_t>(cases), codes.end(), random);
            for (std::size_t b = 0; b < stride; ++b) {
                int byte = 0;
                for (std::size_t k = 0; k < 4 && 4 * b + k < individuals; ++k) byte |= codes[4 * b + k] << (2 * k);
                bed[at + b] = static_cast<char>(byte);
            }
        }
        WriteFile(path, bed);
    };
    using Alter = void (*)(Json&);
    const Alter asMade = [](Json&) {};
    const struct {
        const char* name;
        const char* ne;
        Alter alter;
        bool shuffled, within;
    } cases[] = {
        {"copied", "11418", asMade, false, true},
        {"copied at Ne 2e6", "2000000", asMade, false, true},
        {"Ne 2e6 under the default's truth", "2000000", [](Json& t) { t["panel"]["ne"] = 11418; }, false, false},
        // a file of format 1.0 holds its Ne in the recipe alone, and is judged at it
        {"Ne 2e6 under a truth of format 1.0",
         "2000000",
         [](Json& t) {
             t.erase("format_version");
             for (const char* key : {"ne", "miscopy"}) t["panel"].erase(key);
         },
         false, true},
        {"independent SNPs", "11418", asMade, true, false},
    };
    for (const auto& c : cases) {
        const TempDir dir;
        const CommandResult made = RunIn(dir, kTarvex + " simulate --panel '" + TARVEX_SHAPEIT_PANEL + "' --genetic-map '" +
                                                  TARVEX_SHAPEIT_MAP + "' --region 20:1000000-1300000 --min-maf 0.05 "
                                                  "--cases 100 --controls 300 --seed 3 --format plink -o out.txt --quiet --ne " +
                                                  c.ne);
        ASSERT_EQ(made.status, 0) << c.name << ": " << made.err;
        Json truth = Json::parse(ReadFile(dir.file("out.truth.json")));
        c.alter(truth);
        WriteFile(dir.file("out.truth.json"), truth.dump());
        if (c.shuffled) shuffleControls(dir.file("out.bed"), 400, 100);
        const CommandResult r = RunIn(dir, kTarvex + " report out --truth out.truth.json -o r.html --json r.json");
        const Json report = Json::parse(ReadFile(dir.file("r.json")));
        const auto verdict = std::find_if(report.at("verdicts").begin(), report.at("verdicts").end(), [](const Json& v) {
            return v.at("check").get<std::string>().starts_with("LD of SNP pairs within 100 kb");
        });
        ASSERT_NE(verdict, report.at("verdicts").end()) << c.name;
        EXPECT_EQ(verdict->at("within").get<bool>(), c.within) << c.name << ": " << *verdict;
        EXPECT_EQ(r.status, c.within ? 0 : 1) << c.name << ": " << r.out;
        const double kept = report.at("ld_decay").at("kept").get<double>();
        if (c.within) EXPECT_NEAR(kept, 1, 0.1) << c.name;
        else EXPECT_LT(kept, 0.5) << c.name;
    }
}
