// `tarvex report` on data sets made by `tarvex simulate` with fixed seeds: every
// realised figure is within sampling error of the truth, a truth that lies is
// caught, the text file and the PLINK fileset give the same figures, PLINK 1.9
// computes the same p-values, and a browser draws the page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <tuple>

#include "Command.h"
#include "FormatReaders.h"
#include "Penetrance.h"
#include "PlinkTables.h"

using namespace tarvex::testing;
using Json = nlohmann::json;

namespace {

const std::string kTarvex = std::string("'") + TARVEX_CLI + "'";

// A 1-way, a 2-way and a 3-way model, an LD pair anchored at a model SNP and
// one of its own.
const char* const kModels = R"(
cases = 2000
controls = 2000
snps = 400
seed = 11
formats = ["text", "plink"]

[[entry]]
type = "md"
maf = [0.3, 0.25]
positions = [10, 120]
penetrance = [0.05, 0.05, 0.1, 0.05, 0.3, 0.6, 0.1, 0.6, 0.9]

[[entry]]
type = "md"
maf = [0.2, 0.3, 0.35]
positions = [51, 50, 230]
penetrance = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1, 0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7]

[[entry]]
type = "md"
maf = [0.15]
positions = [300]
penetrance = [0.02, 0.1, 0.4]

[[entry]]
type = "ld"
mode = "jointly"
maf2 = 0.3
r2 = 0.6
positions = [10, 101]

[[entry]]
type = "ld"
mode = "lonely"
maf1 = 0.4
maf2 = 0.3
r2 = 0.5
positions = [399, 2]
)";

// A 4-way model of pure epistasis (risk when an odd number of its SNPs are
// heterozygous) with more cases than controls, and a strong LD pair.
std::string FourWay() {
    std::string table;
    for (int c = 0; c < 81; ++c) {
        int hets = 0;
        for (int rest = c, t = 0; t < 4; ++t, rest /= 3) hets += rest % 3 == 1;
        table += (c ? ", " : "") + std::string(hets % 2 ? "0.3" : "0.05");
    }
    return R"(
cases = 3000
controls = 1000
snps = 150
seed = 4242
maf_low = 0.05
maf_high = 0.5
formats = ["text", "plink"]

[[entry]]
type = "md"
maf = [0.4, 0.35, 0.3, 0.45]
positions = [5, 25, 45, 65]
penetrance = [)" + table + R"(]

[[entry]]
type = "ld"
mode = "lonely"
maf1 = 0.3
maf2 = 0.25
r2 = 0.7
positions = [100, 101]
)";
}

struct Made {
    std::string name;
    Json text, plink;   // the report's JSON from each layout
    int textStatus = -1, plinkStatus = -1;
};

class Report : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        s_made = new std::map<std::string, Made>;
        Make("models", kModels);
        Make("fourway", FourWay());
    }
    static void TearDownTestSuite() {
        delete s_made;
        delete s_dir;
    }

    static void Make(const std::string& name, const std::string& scenario) {
        WriteFile(s_dir->file(name + ".toml"), scenario);
        const CommandResult sim = Run(kTarvex + " simulate " + name + ".toml -o " + name + ".txt");
        ASSERT_EQ(sim.status, 0) << sim.err;
        Made made{name, {}, {}};
        const CommandResult text = Run(kTarvex + " report " + name + ".txt --truth " + name + ".truth.json -o " +
                                       name + "-text.html --json " + name + "-text.json");
        const CommandResult plink = Run(kTarvex + " report " + name + " --truth " + name + ".truth.json -o " + name +
                                        "-plink.html --json " + name + "-plink.json");
        made.textStatus = text.status;
        made.plinkStatus = plink.status;
        EXPECT_TRUE(text.err.empty()) << text.err;
        made.text = Json::parse(ReadFile(s_dir->file(name + "-text.json")));
        made.plink = Json::parse(ReadFile(s_dir->file(name + "-plink.json")));
        (*s_made)[name] = std::move(made);
    }

    static CommandResult Run(const std::string& command) { return RunIn(*s_dir, command); }

    // The report of models.txt against its truth altered by `alter`, written as
    // NAME.truth.json; the page goes to NAME.html.
    static CommandResult ReportWithAlteredTruth(void (*alter)(Json&), const std::string& name,
                                                const std::string& more) {
        Json truth = Json::parse(ReadFile(s_dir->file("models.truth.json")));
        alter(truth);
        WriteFile(s_dir->file(name + ".truth.json"), truth.dump());
        return Run(kTarvex + " report models.txt --truth " + name + ".truth.json -o " + name + ".html" + more);
    }
    static bool Have(const std::string& tool) { return Run("command -v " + tool).status == 0; }

    static inline TempDir* s_dir = nullptr;
    static inline std::map<std::string, Made>* s_made = nullptr;
};

TEST_F(Report, EveryRealisedFigureIsWithinSamplingErrorOfTheTruth) {
    for (const auto& [name, made] : *s_made) {
        SCOPED_TRACE(name);
        EXPECT_EQ(made.textStatus, 0);
        const Json& j = made.text;
        // MAF and HWE pooled and at their worst SNP, inflation, the strongest association outside the
        // models, each LD pair, cases and controls of each model
        const std::size_t models = j["disease_models"].size(), pairs = j["ld_pairs"].size();
        EXPECT_EQ(j["verdicts"].size(), 6 + pairs + 2 * models);
        for (const Json& v : j["verdicts"]) EXPECT_TRUE(v["within"].get<bool>()) << v.dump();
        for (const Json& pair : j["ld_pairs"]) {
            const double r2 = pair["r2"], low = pair["ci"][0], high = pair["ci"][1], target = pair["target_r2"];
            EXPECT_LE(low, target);
            EXPECT_GE(high, target);
            EXPECT_LT(high - low, 0.1) << "2000 controls pin r2 down";
            EXPECT_LE(r2, double(pair["max_r2"]) + 1e-12);
        }
        for (const Json& m : j["disease_models"]) {
            std::int64_t cases = 0;
            for (const Json& c : m["case_cells"]) cases += c.get<std::int64_t>();
            EXPECT_EQ(cases, j["cases"].get<std::int64_t>()) << "every case in one cell";
        }
    }
    // the 4-way model is all but pure epistasis: its SNPs leak no marginal effect to speak of, by the truth and in the data
    for (const Json& snp : (*s_made)["fourway"].text["disease_models"][0]["snps"]) {
        EXPECT_NEAR(snp["expected_odds_ratio"].get<double>(), 1, 1e-3);
        EXPECT_GT(snp["p"].get<double>(), 0.001);
    }
    // the 1-way model does: a strong marginal effect, seen where the truth puts it
    const Json& oneWay = (*s_made)["models"].text["disease_models"][2]["snps"][0];
    EXPECT_GT(oneWay["expected_odds_ratio"].get<double>(), 2);
    EXPECT_LT(oneWay["p"].get<double>(), 1e-20);
    EXPECT_NEAR(oneWay["odds_ratio"].get<double>() / oneWay["expected_odds_ratio"].get<double>(), 1, 0.15);
}

TEST_F(Report, TheTextFileAndThePlinkFilesetGiveTheSameFigures) {
    for (auto [name, made] : *s_made) {
        EXPECT_EQ(made.plinkStatus, 0) << name;
        EXPECT_EQ(made.text["kind"], "text file");
        EXPECT_EQ(made.plink["kind"], "PLINK fileset");
        for (const char* key : {"data_set", "kind"}) made.text.erase(key), made.plink.erase(key);
        EXPECT_EQ(made.text, made.plink) << name;
    }
}

// The same data set as VCF and BCF, plain and compressed, with its phenotype
// file beside it, as GAMETES' table, as PLINK 2's fileset and as BGEN (zlib and
// zstd) with its .sample: the figures of the text file, whatever the layout.
TEST_F(Report, TheVcfsBcfsAndGametesTableGiveTheFiguresOfTheTextFile) {
    const CommandResult sim = Run(kTarvex + " simulate models.toml -o v.txt --format vcf,vcf.gz,bcf,bcf-u,gametes,pgen,bgen");
    const CommandResult zstd = Run(kTarvex + " simulate models.toml -o z.txt --format bgen --compressor zstd");
    ASSERT_EQ(zstd.status, 0) << zstd.err;
    ASSERT_EQ(sim.status, 0) << sim.err;
    Json text = (*s_made)["models"].text;
    for (const char* key : {"data_set", "kind", "truth"}) text.erase(key);
    const struct {
        const char *file, *kind;
    } inputs[] = {{"v.vcf", "VCF"}, {"v.vcf.gz", "VCF"}, {"v.bcf", "BCF"}, {"v.u.bcf", "BCF"}, {"v.gametes.tsv", "GAMETES file"},
                  {"v.pgen", "PLINK 2 fileset"}, {"v", "PLINK 2 fileset"}, {"v.bgen", "BGEN file"}, {"z.bgen", "BGEN file"}};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.file);
        const CommandResult r = Run(kTarvex + " report " + input.file + " --truth v.truth.json -o v.html --json v.json");
        EXPECT_EQ(r.status, 0) << r.err;
        Json figures = Json::parse(ReadFile(s_dir->file("v.json")));
        EXPECT_EQ(figures["kind"], input.kind);
        for (const char* key : {"data_set", "kind", "truth"}) figures.erase(key);
        EXPECT_TRUE(figures == text);   // not printed: hundreds of SNPs' figures
    }
    // without its phenotypes a VCF has no cases and no controls: refused, naming the file it looked for
    ASSERT_EQ(Run("cp v.vcf lone.vcf").status, 0);
    const CommandResult lone = Run(kTarvex + " report lone.vcf -o lone.html");
    EXPECT_EQ(lone.status, 2);
    EXPECT_NE(lone.err.find("lone.pheno: no such file; a VCF holds no case or control status"), std::string::npos)
        << lone.err;
    EXPECT_FALSE(std::filesystem::exists(s_dir->file("lone.html")));
}

// PLINK may count the other allele: a fileset remade with G as allele 1 at a
// model SNP, an LD SNP and a background SNP (and wherever PLINK finds A the
// more common) gives the figures of the text file, and says which SNPs it
// turned around.
TEST_F(Report, AFilesetThatCountsTheMajorAlleleIsTurnedAround) {
    if (!Have("plink1.9")) GTEST_SKIP() << "plink1.9 is not installed (scripts/setup installs it)";
    WriteFile(s_dir->file("a1.txt"), "snp10 G\nsnp101 G\nsnp7 G\n");
    const CommandResult remade =
        Run("plink1.9 --bfile models --a1-allele a1.txt 2 1 --make-bed --allow-no-sex --out swapped");
    ASSERT_EQ(remade.status, 0) << remade.out;
    const CommandResult r = Run(kTarvex + " report swapped --truth models.truth.json -o swapped.html --json swapped.json");
    EXPECT_EQ(r.status, 0) << r.out;
    Json figures = Json::parse(ReadFile(s_dir->file("swapped.json")));
    ASSERT_EQ(figures["notes"].size(), 1u);
    // snp65 as well: its A is the more common allele in this sample, and PLINK counts the rarer one
    EXPECT_EQ(figures["notes"][0], "4 of 400 SNPs count the major allele G in the data set's files (snp7, snp10, "
                                   "snp65, snp101): they are turned around, so that every figure counts the minor "
                                   "allele A.");
    Json text = (*s_made)["models"].text;
    for (const char* key : {"data_set", "kind", "notes"}) text.erase(key), figures.erase(key);
    EXPECT_TRUE(figures == text);
}

// Chosen SNPs far apart in a line (a disease model over SNPs 20 and 4990, an LD
// pair between them) are read from the text file as from the fileset.
TEST_F(Report, FarApartModelSnpsReadTheSameFromTheTextFileAndTheFileset) {
    WriteFile(s_dir->file("far.toml"), R"(cases = 150
controls = 150
snps = 5000
seed = 11
formats = ["text", "plink"]

[[entry]]
type = "md"
maf = [0.3, 0.25]
positions = [20, 4990]
penetrance = [0.05, 0.05, 0.1, 0.05, 0.3, 0.6, 0.1, 0.6, 0.9]

[[entry]]
type = "ld"
mode = "lonely"
maf1 = 0.4
maf2 = 0.3
r2 = 0.5
positions = [2500, 2501]
)");
    const CommandResult sim = Run(kTarvex + " simulate far.toml -o far.txt");
    ASSERT_EQ(sim.status, 0) << sim.err;
    Json figures[2];
    for (int k = 0; k < 2; ++k) {
        const std::string input = k == 0 ? "far.txt" : "far";
        Run(kTarvex + " report " + input + " --truth far.truth.json -o far.html --json far.json");
        figures[k] = Json::parse(ReadFile(s_dir->file("far.json")));
        for (const char* key : {"data_set", "kind"}) figures[k].erase(key);
    }
    EXPECT_FALSE(figures[0]["disease_models"].empty());
    EXPECT_EQ(figures[0], figures[1]);
}

// A truth file that does not describe the data: each check that reads the
// altered figure fails, the others hold, and the exit status says so.
TEST_F(Report, ATruthThatLiesIsCaught) {
    struct Lie {
        const char* what;
        void (*alter)(Json&);
        std::vector<std::string> failing;   // the checks that fail, by the start of their names
    };
    const Lie lies[] = {
        {"a wrong target r2", [](Json& t) { t["ld_pairs"][1]["r2"] = 0.4; }, {"LD pair 2"}},
        {"SNP MAFs 0.03 too high",
         [](Json& t) {
             for (Json& s : t["snps"]) s["maf"] = s["maf"].get<double>() + 0.03;
         },
         {"MAF in controls"}},
        {"a penetrance table read backwards (its prevalence and heritability with it)",
         [](Json& t) {
             Json& model = t["disease_models"][0];
             auto& table = model["penetrance"];
             std::reverse(table.begin(), table.end());
             const auto summary = tarvex::SummarizePenetrance(model["mafs"], table);
             model["prevalence"] = summary.prevalence;
             model["heritability"] = *summary.heritability;
         },
         {"Disease model 1: genotypes of cases"}},
        // and its own SNP, left without a model, shows an association nothing explains
        {"a model placed at other SNPs", [](Json& t) { t["disease_models"][2]["positions"][0] = 301; },
         {"Disease model 3: genotypes of cases", "Association of SNPs outside the models"}},
        // a set MAF of 0 allows no copy of the minor allele: the SNP that has them fails alone
        {"a common SNP's MAF set to 0", [](Json& t) { t["snps"][10]["maf"] = 0.0; },
         {"MAF in controls against the set MAF, the SNP furthest off"}},
    };
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.what);
        const CommandResult r = ReportWithAlteredTruth(lie.alter, "lie", " --json lie.json");
        EXPECT_EQ(r.status, 1);
        for (const std::string& failing : lie.failing)
            EXPECT_NE(r.out.find("NOT within sampling error: " + failing), std::string::npos) << r.out;
        const Json j = Json::parse(ReadFile(s_dir->file("lie.json")));
        for (const Json& v : j["verdicts"]) {
            const std::string check = v["check"];
            const bool fails = std::any_of(lie.failing.begin(), lie.failing.end(),
                                           [&](const std::string& f) { return check.rfind(f, 0) == 0; });
            EXPECT_EQ(v["within"].get<bool>(), !fails) << v.dump();
        }
    }
}

// PLINK prints 4 significant digits: agreeing to them is a relative difference under half a unit of the 4th.
void ExpectSameTo4Digits(double ours, const std::string& plink, const std::string& what) {
    const double theirs = std::stod(plink);
    EXPECT_LE(std::fabs(ours - theirs), 5.01e-4 * std::fabs(theirs) + 1e-300) << what << ": ours " << ours << ", PLINK " << plink;
}

TEST_F(Report, HardyWeinbergAndAllelicPValuesAgreeWithPlink19) {
    if (!Have("plink1.9")) GTEST_SKIP() << "plink1.9 is not installed (scripts/setup installs it)";
    for (const auto& [name, made] : *s_made) {
        SCOPED_TRACE(name);
        const CommandResult r = Run("plink1.9 --bfile " + name + " --hardy --assoc --allow-no-sex --out " + name + "-plink");
        ASSERT_EQ(r.status, 0) << r.out;
        const Json& snps = made.plink["per_snp"];
        const Table hwe = ReadTable(s_dir->file(name + "-plink.hwe"));
        std::size_t j = 0;
        for (std::size_t row = 0; row < hwe.rows.size(); ++row) {
            if (hwe.at(row, "TEST") != "UNAFF") continue;
            const std::string& snp = hwe.at(row, "SNP");
            ASSERT_EQ(snp, snps[j]["name"]);
            ExpectSameTo4Digits(snps[j++]["hwe_p"], hwe.at(row, "P"), snp + " HWE");
        }
        EXPECT_EQ(j, snps.size());
        const Table assoc = ReadTable(s_dir->file(name + "-plink.assoc"));
        ASSERT_EQ(assoc.rows.size(), snps.size());
        for (std::size_t row = 0; row < assoc.rows.size(); ++row) {
            const Json& ours = snps[row];
            const std::string& snp = assoc.at(row, "SNP");
            ASSERT_EQ(snp, ours["name"]);
            ExpectSameTo4Digits(ours["chi_square"], assoc.at(row, "CHISQ"), snp + " chi-square");
            ExpectSameTo4Digits(ours["p"], assoc.at(row, "P"), snp + " allelic p");
            // PLINK's OR is of its A1, the allele rarer in the data; ours of the allele the .bim lists first
            const double odds = ours["odds_ratio"];
            ExpectSameTo4Digits(assoc.at(row, "A1") == "A" ? odds : 1 / odds, assoc.at(row, "OR"), snp + " odds ratio");
        }
    }
}

TEST_F(Report, WithoutATruthTheDataAloneIsChecked) {
    const CommandResult r = Run(kTarvex + " report models.txt -o alone.html --json alone.json");
    EXPECT_EQ(r.status, 0) << r.err;
    const Json j = Json::parse(ReadFile(s_dir->file("alone.json")));
    std::vector<std::string> checks;
    for (const Json& v : j["verdicts"]) checks.push_back(v["check"]);
    EXPECT_EQ(checks, (std::vector<std::string>{"Hardy-Weinberg equilibrium in controls",
                                                "Hardy-Weinberg equilibrium in controls, the SNP furthest off",
                                                "Genomic inflation"}));
    EXPECT_TRUE(j["truth"].is_null());
    EXPECT_NE(ReadFile(s_dir->file("alone.html")).find("No truth file"), std::string::npos);
}

// A gross fault at one SNP among hundreds fails a check of its own, which
// names the SNP, and the SNP heads its table of the worst SNPs.
TEST_F(Report, AFaultAtOneSnpFailsItsCheckAndIsNamed) {
    // snp5 out of Hardy-Weinberg in controls: every two heterozygotes made one of each homozygote, the
    // allele counts kept
    std::string text = ReadFile(s_dir->file("models.txt"));
    bool odd = false;
    for (std::size_t line = 0; line < text.size(); line = text.find('\n', line) + 1) {
        const std::size_t status = text.find('\r', line) - 1;
        char& code = text[line + 2 * 4];
        if (text[status] == '2' && code == '2') code = (odd = !odd) ? '1' : '3';
    }
    WriteFile(s_dir->file("damaged.txt"), text);
    struct Fault {
        const char* what;
        std::function<CommandResult()> report;   // writes one.html and one.json
        const char *failing, *figure, *list, *snp;
    };
    const Fault faults[] = {
        {"snp5 out of equilibrium",
         [] { return Run(kTarvex + " report damaged.txt --truth models.truth.json -o one.html --json one.json"); },
         "Hardy-Weinberg equilibrium in controls, the SNP furthest off", "at snp5 (background)", "hwe", "snp5"},
        {"a set MAF 0.2 off",
         [] {
             return ReportWithAlteredTruth(
                 [](Json& t) { t["snps"][7]["maf"] = t["snps"][7]["maf"].get<double>() + 0.2; }, "one", " --json one.json");
         },
         "MAF in controls against the set MAF, the SNP furthest off", "at snp8 (background; set MAF 0.43, in controls 0.2240)", "maf", "snp8"},
        {"a model left out of the truth",
         [] { return ReportWithAlteredTruth([](Json& t) { t["disease_models"].erase(2); }, "one", " --json one.json"); },
         "Association of SNPs outside the models and LD pairs, the strongest", "at snp300", "association", "snp300"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        const CommandResult r = f.report();
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.out.find(std::string("NOT within sampling error: ") + f.failing), std::string::npos) << r.out;
        const Json j = Json::parse(ReadFile(s_dir->file("one.json")));
        std::string figure;
        for (const Json& v : j["verdicts"])
            if (v["check"] == f.failing) figure = v["figure"];
        EXPECT_NE(figure.find(f.figure), std::string::npos) << figure;
        ASSERT_FALSE(j["worst_snps"][f.list].empty());
        EXPECT_EQ(j["worst_snps"][f.list][0]["name"], std::string(f.snp));
        const std::string page = ReadFile(s_dir->file("one.html"));
        EXPECT_NE(page.find("<a href=\"#worst\">"), std::string::npos);
        // a p-value of 1e-100 stays on the QQ plot's edge instead of stretching its axes
        if (std::string(f.list) != "maf") {
            EXPECT_NE(page.find("beyond the axis (1 SNP with p below 1e-10)"), std::string::npos);
        }
    }
}

// A truth at odds with itself is refused before the data is read, naming the
// key: a prevalence or heritability its own table and MAFs do not give, an LD
// ceiling its MAFs do not give, a target r2 above the ceiling.
TEST_F(Report, AnInconsistentTruthIsRefusedNamingItsKey) {
    struct Case {
        const char* what;
        void (*alter)(Json&);
        const char* message;
    };
    const Case cases[] = {
        {"K 0.5 with h2 0.9", [](Json& t) { t["disease_models"][0]["prevalence"] = 0.5, t["disease_models"][0]["heritability"] = 0.9; },
         "disease model 1: \"prevalence\" is 0.5; its penetrance table and MAFs give 0.13"},
        {"another heritability", [](Json& t) { t["disease_models"][1]["heritability"] = 0.2; },
         "disease model 2: \"heritability\" is 0.2; its penetrance table and MAFs give 0.3177"},
        {"a ceiling below the target", [](Json& t) { t["ld_pairs"][0]["max_r2"] = 0.5; },
         "LD pair 1: \"max_r2\" is 0.5; its MAFs give 1"},
        {"a target above the ceiling", [](Json& t) { t["ld_pairs"][1]["r2"] = 0.9; },
         "LD pair 2: \"r2\" is 0.9, above the ceiling max_r2 0.6428"},
        {"a MAF above 1", [](Json& t) { t["snps"][3]["maf"] = 1.7; }, "SNP 4's \"maf\" is 1.7, outside 0 .. 1"},
        {"a MAF below 0", [](Json& t) { t["snps"][3]["maf"] = -0.2; }, "SNP 4's \"maf\" is -0.2, outside 0 .. 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandResult r = ReportWithAlteredTruth(c.alter, "odd", "");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(std::string("odd.truth.json: ") + c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(s_dir->file("odd.html")));
    }
}

TEST_F(Report, BadInputIsRefusedWithItsPlaceAndNothingIsWritten) {
    const std::string good = "1\t2\t3\t1\r\n3\t2\t1\t2\r\n";
    WriteFile(s_dir->file("keep.html"), "an older report");
    struct Bad {
        const char* what;
        std::string file;     // written as bad.txt, unless empty
        std::string arguments;
        std::string message;
    };
    const Bad bads[] = {
        {"a code out of range", "1\t2\t3\t1\r\n3\t4\t1\t2\r\n", "bad.txt", "bad.txt: line 2, SNP 2: '4' is not a genotype code"},
        {"a short line", "1\t2\t3\t1\r\n3\t2\t2\r\n1\t1\t1\t1\r\n", "bad.txt",
         "bad.txt: line 2 holds 5 characters before its end where line 1 holds 7"},
        {"a status other than 1 or 2", "1\t2\t3\t1\r\n3\t2\t1\t0\r\n", "bad.txt", "line 2: the status must be 1 (case) or 2 (control)"},
        {"a last line without its end", good + "1\t1\t1\t2", "bad.txt", "line 3 has no end"},
        {"an empty first line", "\r\n" + good, "bad.txt", "bad.txt: line 1 is empty"},
        {"no such data set", "", "nothing.txt", "nothing.txt: no such file, and no PLINK fileset"},
        {"a truth of another data set", good, "bad.txt --truth models.truth.json",
         "models.truth.json describes 2000 cases, 2000 controls and 400 SNPs; the data set holds 1, 1 and 3"},
        {"a truth that is not JSON", good, "bad.txt --truth bad.txt", "bad.txt:1: not JSON"},
        {"the report over its own data set", good, "bad.txt -o bad.txt", "bad.txt is an input; the report would overwrite it"},
        {"a GAMETES class other than 1 or 0", "snp1\tsnp2\tClass\n0\t1\t1\n2\t1\t2\n", "bad.txt",
         "bad.txt: line 3: class \"2\" is neither 1 nor 0"},
        {"a GAMETES count out of range", "snp1\tsnp2\tClass\n0\t3\t1\n", "bad.txt",
         "bad.txt: line 2, SNP 2: \"3\" is no count 0, 1 or 2"},
        {"a short GAMETES line", "snp1\tsnp2\tClass\n0\t1\n", "bad.txt",
         "bad.txt: line 2 does not hold 2 codes, each with its tab, and a class"},
        {"a GAMETES trait that is no number", "snp1\tTrait\n0\tx\n", "bad.txt", "bad.txt: line 2: trait \"x\" is no number"},
    };
    // every exit status is in the help
    EXPECT_NE(Run(kTarvex + " report --help").out.find("; 4 the report could not be written."), std::string::npos);
    // a file of no lines is no data set, with a truth or without
    WriteFile(s_dir->file("empty.txt"), "");
    for (const std::string truth : {"", " --truth models.truth.json"}) {
        const CommandResult r = Run(kTarvex + " report empty.txt" + truth + " -o keep.html");
        EXPECT_EQ(r.status, 2) << truth;
        EXPECT_NE(r.err.find("empty.txt: empty: a data set holds one line per individual"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(s_dir->file("keep.html")), "an older report");
    }
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.what);
        if (!bad.file.empty()) WriteFile(s_dir->file("bad.txt"), bad.file);
        const std::string output = bad.arguments.find(" -o ") == std::string::npos ? " -o keep.html" : "";
        const CommandResult r = Run(kTarvex + " report " + bad.arguments + output);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(bad.message), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(s_dir->file("keep.html")), "an older report");
        if (!bad.file.empty()) {
            EXPECT_EQ(ReadFile(s_dir->file("bad.txt")), bad.file);
        }
    }
    // a BCF damaged in its first blocks, read on threads: refused, with nothing of htslib's left behind (its
    // thread pool, given before the header failed, lost 32 bytes, which the sanitizer build calls a leak)
    ASSERT_EQ(Run(kTarvex + " simulate --cases 50 --controls 50 --snps 200 --format bcf -o dam.txt --quiet").status, 0);
    std::string bcf = ReadFile(s_dir->file("dam.bcf"));
    bcf.replace(bcf.size() / 2, 200, std::string(200, '\0'));
    WriteFile(s_dir->file("dam.bcf"), bcf);
    const CommandResult damaged = Run(kTarvex + " report dam.bcf --threads 4 -o keep.html");
    EXPECT_EQ(damaged.status, 2) << damaged.err;
    EXPECT_NE(damaged.err.find("dam.bcf: its header cannot be read"), std::string::npos) << damaged.err;
    // files named for a kind they are not read as, or are not
    // a record whose GT htslib holds as of no type: it would end the process in htslib, with no word
    WriteFile(s_dir->file("odd.vcf"), "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\n"
                                      "1\t1\tsnp1\tG\tA\t.\t.\t.\tX:GT\t0/0\n");
    WriteFile(s_dir->file("odd.pheno"), "FID\tIID\tstatus\na\ta\t1\n");
    const CommandResult odd = Run(kTarvex + " report odd.vcf -o keep.html");
    EXPECT_EQ(odd.status, 2) << odd.err;
    EXPECT_NE(odd.err.find("odd.vcf: record 1 (snp1) has no GT"), std::string::npos) << odd.err;
    const std::pair<const char*, const char*> named[] = {
        {"p.ped", "p.ped: a PLINK .ped is not read here; give its fileset (plink --file p --make-bed"},
        {"p.bcf", "p.bcf: neither VCF nor BCF"},
    };
    for (const auto& [file, message] : named) {
        WriteFile(s_dir->file(file), "case1 case1 0 0 0 2 A A G G\n");
        const CommandResult r = Run(kTarvex + " report " + file + " -o keep.html");
        EXPECT_EQ(r.status, 2) << file;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(s_dir->file("keep.html")), "an older report");
    }
    // a .bed of the wrong kind
    WriteFile(s_dir->file("odd.bed"), std::string("\x6c\x1b\x00", 3));
    WriteFile(s_dir->file("odd.bim"), "1\tsnp1\t0\t1\tA\tG\n");
    WriteFile(s_dir->file("odd.fam"), "a a 0 0 0 2\n");
    const CommandResult r = Run(kTarvex + " report odd -o keep.html");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("odd.bed: individual-major"), std::string::npos) << r.err;
}

// PLINK 2's and BGEN's files damaged, or of a kind not read: refused, naming the file and the place.
TEST_F(Report, ABadPgenOrBgenIsRefusedWithItsPlace) {
    ASSERT_EQ(Run(kTarvex + " simulate --cases 5 --controls 4 --snps 6 --format pgen,bgen -o b.txt --quiet").status, 0);
    const std::string pgen = ReadFile(s_dir->file("b.pgen")), psam = ReadFile(s_dir->file("b.psam"));
    const std::string bgen = ReadFile(s_dir->file("b.bgen")), sample = ReadFile(s_dir->file("b.sample"));
    struct Bad {
        const char* what;
        const char* file;   // written with `bytes` in place of the good file, which is put back after
        std::string bytes;
        const char* dataSet;
        std::string message;
    };
    std::string layout1 = bgen;
    layout1[layout1[4] + 4 - 4] = 1 | 1 << 2;   // the flags' first byte: zlib, layout 1
    const Bad bads[] = {
        {"a .pgen of PLINK 2's own compressed mode", "b.pgen", std::string("\x6c\x1b\x10", 3) + pgen.substr(3), "b.pgen",
         "b.pgen: storage mode 0x10; only mode 0x01"},
        {"a .pgen cut short", "b.pgen", pgen.substr(0, pgen.size() - 1), "b", "b.pgen holds 20 bytes; 6 SNPs of 9 individuals take 21"},
        {"a .psam without PHENO1", "b.psam", "#FID\tIID\tSEX\n" + psam.substr(psam.find('\n') + 1), "b.pgen",
         "b.psam: its header line has no PHENO1 column"},
        {"a BGEN cut inside a SNP", "b.bgen", bgen.substr(0, bgen.size() - 10), "b.bgen", "b.bgen: SNP 6: the file ends inside it"},
        {"a BGEN of layout 1", "b.bgen", layout1, "b.bgen", "b.bgen: layout 1; only layout 2"},
        {"a .sample of fewer individuals", "b.sample", sample.substr(0, sample.rfind('\n', sample.size() - 2) + 1), "b.bgen",
         "b.sample lists 8 individuals; b.bgen holds 9"},
        {"a .sample status other than 0 and 1", "b.sample", sample.substr(0, sample.size() - 2) + "2\n", "b.bgen",
         "b.sample: line 11: status '2' of a B column is neither 0, 1 nor NA"},
    };
    WriteFile(s_dir->file("keep.html"), "an older report");
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.what);
        const std::string good = ReadFile(s_dir->file(bad.file));
        WriteFile(s_dir->file(bad.file), bad.bytes);
        const CommandResult r = Run(kTarvex + " report " + bad.dataSet + " -o keep.html");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(bad.message), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(s_dir->file("keep.html")), "an older report");
        WriteFile(s_dir->file(bad.file), good);
    }
}

// A report that cannot take its place is status 4 and leaves neither file:
// the HTML and its JSON are committed together.
TEST_F(Report, AReportThatCannotBeWrittenIsStatus4AndWritesNothing) {
    const struct {
        const char* what;
        std::string outputs;
        std::string missing;   // the file the message names
    } cases[] = {
        {"the HTML in no folder", "-o no/such/r.html", "no/such/r.html"},
        {"the JSON in no folder", "-o written.html --json no/such/r.json", "no/such/r.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandResult r = Run(kTarvex + " report models.txt --truth models.truth.json " + c.outputs);
        EXPECT_EQ(r.status, 4);
        EXPECT_NE(r.err.find("report: Cannot create the result file " + c.missing), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(s_dir->file("written.html")));
    }
}

TEST_F(Report, AFaultDeepInALongTextFileNamesItsFirstLine) {
    // 600 lines of 100 SNPs, read by two threads (lines 1-300 and 301-600): the
    // faults sit within whole 32-code steps of a line, past the 255 lines a
    // byte counter takes, and in both threads' halves
    std::vector<std::string> lines;
    for (int i = 0; i < 600; ++i) {
        std::string line;
        for (int j = 0; j < 100; ++j) line += {static_cast<char>('1' + (i + j) % 3), '\t'};
        lines.push_back(line + (i < 300 ? "1" : "2") + "\r\n");
    }
    const auto at = [](int snp) { return static_cast<std::size_t>(2 * (snp - 1)); };   // SNP's code byte
    struct Fault {
        const char* what;
        std::vector<std::tuple<int, std::size_t, char>> bytes;   // line, offset, byte
        std::string message;
    };
    const Fault faults[] = {
        {"a code out of range", {{400, at(40), '4'}}, "line 400, SNP 40: '4' is not a genotype code"},
        {"a space for a tab", {{280, at(70) + 1, ' '}}, "line 280, after SNP 70: a tab was expected"},
        {"faults in both halves", {{500, at(33) + 1, ' '}, {100, at(90), '0'}},
         "line 100, SNP 90: '0' is not a genotype code"},
        {"a later line's fault in an earlier column", {{450, at(2), '9'}, {420, at(99), '0'}},
         "line 420, SNP 99: '0' is not a genotype code"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        std::vector<std::string> bad = lines;
        for (const auto& [line, offset, byte] : fault.bytes) bad[static_cast<std::size_t>(line - 1)][offset] = byte;
        std::string file;
        for (const std::string& line : bad) file += line;
        WriteFile(s_dir->file("long.txt"), file);
        const CommandResult r = Run(kTarvex + " report long.txt -o long.html --threads 2");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("long.txt: " + fault.message), std::string::npos) << r.err;
    }
}

TEST_F(Report, ChromiumDrawsEveryPlotWithoutScriptErrors) {
    std::string browser;
    for (const char* name : {"chromium", "chromium-browser"})
        if (Have(name)) browser = name;
    if (browser.empty()) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    const std::string flags = " --headless --no-sandbox --disable-gpu --hide-scrollbars --enable-logging=stderr --v=0 ";
    const CommandResult dom = Run(browser + flags + "--dump-dom models-text.html");
    ASSERT_EQ(dom.status, 0) << dom.err;
    // the page's own script counts the plots that have a size on the page
    const std::size_t at = dom.out.find("data-plots-drawn=\"");
    ASSERT_NE(at, std::string::npos) << "the page's script did not run";
    const std::string drawn = dom.out.substr(at + 18, dom.out.find('"', at + 18) - at - 18);
    EXPECT_EQ(drawn, "11 of 11");   // MAF, two QQ, LD, two per model of three, Manhattan
    const CommandResult shot = Run(browser + flags + "--window-size=1100,2400 --screenshot=shot.png models-text.html");
    ASSERT_EQ(shot.status, 0) << shot.err;
    for (const CommandResult* r : {&dom, &shot}) {
        EXPECT_EQ(r->err.find("Uncaught"), std::string::npos) << r->err;
        EXPECT_EQ(r->err.find(":CONSOLE("), std::string::npos) << r->err;
    }
    const std::string png = ReadFile(s_dir->file("shot.png"));
    ASSERT_GT(png.size(), 20000u);
    EXPECT_EQ(png.substr(1, 3), "PNG");

    // the page's own style colours a passing check green and a failing one red
    std::string page = ReadFile(s_dir->file("models-text.html"));
    page.insert(page.rfind("</body>"), R"(<ul class="verdicts"><li class="pass" id="p">a</li><li class="fail" id="f">b</li></ul>
<script>
var colour = function (id) { return getComputedStyle(document.getElementById(id)).borderLeftColor; };
document.body.setAttribute("data-colours", colour("p") + "/" + colour("f"));
</script>
)");
    WriteFile(s_dir->file("colours.html"), page);
    const CommandResult colours = Run(browser + flags + "--dump-dom colours.html");
    const std::size_t found = colours.out.find("data-colours=\"");
    ASSERT_NE(found, std::string::npos) << colours.err;
    EXPECT_EQ(colours.out.substr(found + 14, colours.out.find('"', found + 14) - found - 14),
              "rgb(44, 110, 73)/rgb(176, 58, 46)");

    // on a narrow screen nothing runs off the page: a wide table scrolls inside itself
    page = ReadFile(s_dir->file("models-text.html"));
    page.insert(page.rfind("</body>"), R"(<script>
var e = document.documentElement;
document.body.setAttribute("data-fits", e.scrollWidth <= window.innerWidth ? "yes" : e.scrollWidth + " > " + window.innerWidth);
</script>
)");
    WriteFile(s_dir->file("narrow.html"), page);
    const CommandResult narrow = Run(browser + flags + "--window-size=420,900 --dump-dom narrow.html");
    EXPECT_NE(narrow.out.find("data-fits=\"yes\""), std::string::npos)
        << narrow.out.substr(narrow.out.find("data-fits"), 40);
}

// What the page's geometry says at a window width: the smallest text of a plot as
// drawn, in CSS px; and counts of text running out of its plot's box, of legends
// and names over a frame, of names overlapping one another, and of named points on
// the frame's left edge.
const char* const kGeometry = R"(<script>
document.addEventListener("DOMContentLoaded", function () {
  var least = 1e9, outside = 0, covering = 0, overlapping = 0, onEdge = 0;
  var within = function (a, b) { return a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1; };
  document.querySelectorAll("svg.plot").forEach(function (svg) {
    var box = svg.getBoundingClientRect(), scale = box.width / svg.viewBox.baseVal.width;
    var frameRect = svg.querySelector("rect.frame") || svg.querySelector("rect"), frame = frameRect.getBoundingClientRect();
    svg.querySelectorAll("text").forEach(function (t) {
      least = Math.min(least, parseFloat(t.getAttribute("font-size")) * scale);
      var r = t.getBoundingClientRect();
      if (r.left < box.left - 1 || r.right > box.right + 1 || r.top < box.top - 1 || r.bottom > box.bottom + 1) outside++;
    });
    svg.querySelectorAll("g.legend").forEach(function (g) { if (within(g.getBoundingClientRect(), frame)) covering++; });
    var names = [];
    svg.querySelectorAll("text.pin").forEach(function (name) {
      var r = name.getBoundingClientRect();
      if (within(r, frame)) covering++;
      names.forEach(function (o) { if (within(o, r)) overlapping++; });
      names.push(r);
    });
    svg.querySelectorAll("polyline.pin").forEach(function (line) {
      var dot = line.points.getItem(line.points.numberOfItems - 1);
      if ((dot.x - frameRect.x.baseVal.value) * scale < 3) onEdge++;
    });
  });
  var e = document.documentElement;
  document.body.setAttribute("data-geometry", [least.toFixed(1), outside, covering, overlapping, onEdge,
      e.scrollWidth <= window.innerWidth ? "fits" : "wider"].join(" "));
});
</script>
)";

TEST_F(Report, ThePageReadsAtEveryWidthAndPrintsWithNothingOverItsData) {
    std::string browser;
    for (const char* name : {"chromium", "chromium-browser"})
        if (Have(name)) browser = name;
    if (browser.empty() || !Have("pdftoppm")) GTEST_SKIP() << "chromium or poppler-utils is not installed";
    const std::string flags = " --headless --no-sandbox --disable-gpu --hide-scrollbars ";
    // the page of three models (up to 3-way) and that of a 4-way model, its 81 cells in three plots
    for (const std::string name : {"models-text", "fourway-text"}) {
        std::string page = ReadFile(s_dir->file(name + ".html"));
        page.insert(page.rfind("</body>"), kGeometry);
        WriteFile(s_dir->file("geometry.html"), page);
        // at a wide screen, a phone's width and a printed page's (7.7 inches of letter within its
        // margins: 739 px): text in no plot runs out of it, no legend or name lies over a frame,
        // names of neighbouring SNPs (2 and 10, 50 and 51 of 400) do not overlap, no named SNP is on
        // the frame's edge, and the page fits
        for (const int width : {1400, 420, 739}) {
            const CommandResult r =
                Run(browser + flags + "--window-size=" + std::to_string(width) + ",1200 --dump-dom geometry.html");
            const std::size_t at = r.out.find("data-geometry=\"");
            std::istringstream figures(at == std::string::npos ? std::string()
                                                                : r.out.substr(at + 15, r.out.find('"', at + 15) - at - 15));
            double least = 0;
            int outside = -1, covering = -1, overlapping = -1, onEdge = -1;
            std::string fits;
            figures >> least >> outside >> covering >> overlapping >> onEdge >> fits;
            EXPECT_EQ(outside, 0) << name << " " << width;
            EXPECT_EQ(covering, 0) << name << " " << width;
            EXPECT_EQ(overlapping, 0) << name << " " << width;
            EXPECT_EQ(onEdge, 0) << name << " " << width;
            EXPECT_EQ(fits, "fits") << name << " " << width;
            // printed, the smallest text is 8 pt (10.7 px) or more
            if (width == 739) {
                EXPECT_GE(least, 10.6) << name;
            }
        }
    }
    // printed to PDF, every page renders, and the plots' text is in it as text
    const CommandResult pdf = Run(browser + flags + "--print-to-pdf=printed.pdf models-text.html");
    ASSERT_EQ(pdf.status, 0) << pdf.err;
    const CommandResult png = Run("pdftoppm -r 30 -png printed.pdf printed");
    ASSERT_EQ(png.status, 0) << png.err;
    int pages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(s_dir->path()))
        pages += entry.path().filename().string().starts_with("printed-") && entry.path().extension() == ".png" &&
                 entry.file_size() > 1000;
    EXPECT_GE(pages, 3);
    EXPECT_NE(Run("pdftotext printed.pdf -").out.find("Allelic test, cases against controls"), std::string::npos);
    const CommandResult shot = Run(browser + flags + "--window-size=1400,2400 --screenshot=wide.png models-text.html");
    EXPECT_EQ(shot.status, 0) << shot.err;
}

}  // namespace

// Screened controls are checked against P(g | control) at the models' SNPs, and
// left out of the MAF and Hardy-Weinberg checks there; a truth that says they
// came from the population fails its P(g) check.
TEST(ReportControls, UnaffectedControlsAreJudgedAgainstPOfGGivenControl) {
    TempDir dir;
    WriteFile(dir.file("x.toml"), R"(cases = 3000
controls = 6000
snps = 60
seed = 8
generator = "philox"
controls_from = "unaffected"
formats = ["plink"]
[[entry]]
type = "md"
maf = [0.3, 0.25]
positions = [2, 5]
penetrance = [0.05, 0.6, 0.05, 0.6, 0.05, 0.6, 0.05, 0.6, 0.05]
)");
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate x.toml -o x.txt --quiet").status, 0);
    const CommandResult screened = RunIn(dir, kTarvex + " report x --truth x.truth.json -o x.html");
    EXPECT_EQ(screened.status, 0) << screened.out;
    EXPECT_NE(screened.out.find("within sampling error: Disease model 1: genotypes of controls against P(g | control)"),
              std::string::npos)
        << screened.out;
    Json truth = Json::parse(ReadFile(dir.file("x.truth.json")));
    truth.erase("controls_from");
    WriteFile(dir.file("p.truth.json"), truth.dump());
    const CommandResult population = RunIn(dir, kTarvex + " report x --truth p.truth.json -o p.html");
    EXPECT_EQ(population.status, 1);
    EXPECT_NE(population.out.find("NOT within sampling error: Disease model 1: genotypes of controls against P(g):"),
              std::string::npos)
        << population.out;
}

// Models that share the cases: each model's SNPs in the cases are judged against
// its share's mixture; a truth with the shares swapped, or without them, fails.
TEST(ReportHeterogeneity, CasesAreJudgedAgainstEachModelsShareOfThem) {
    TempDir dir;
    WriteFile(dir.file("h.toml"), R"(cases = 6000
controls = 3000
snps = 30
seed = 3
generator = "philox"
formats = ["plink"]
[[entry]]
type = "md"
maf = [0.3, 0.25]
positions = [2, 5]
penetrance = [0.05, 0.6, 0.05, 0.6, 0.05, 0.6, 0.05, 0.6, 0.05]
share = 0.7
[[entry]]
type = "md"
maf = [0.2]
positions = [9]
penetrance = [0.02, 0.3, 0.9]
share = 0.3
)");
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate h.toml -o h.txt --quiet").status, 0);
    const Json made = Json::parse(ReadFile(dir.file("h.truth.json")));
    const std::pair<const char*, std::function<void(Json&)>> truths[] = {
        {"as made", [](Json&) {}},
        {"the shares swapped",
         [](Json& t) {
             t["disease_models"][0]["share"] = 0.3;
             t["disease_models"][1]["share"] = 0.7;
         }},
        {"no shares",
         [](Json& t) {
             for (Json& m : t["disease_models"]) m.erase("share");
         }},
    };
    for (const auto& [what, alter] : truths) {
        SCOPED_TRACE(what);
        Json truth = made;
        alter(truth);
        WriteFile(dir.file("t.truth.json"), truth.dump());
        const CommandResult r = RunIn(dir, kTarvex + " report h --truth t.truth.json -o t.html");
        const bool asMade = std::string(what) == "as made";
        EXPECT_EQ(r.status, asMade ? 0 : 1) << r.out;
        EXPECT_EQ(r.out.find("NOT within sampling error: Disease model 1: genotypes of cases") == std::string::npos, asMade)
            << r.out;
    }
    // cause by cause, from PREFIX.samples.tsv; with the causes swapped every model's own cases fail
    const CommandResult own = RunIn(dir, kTarvex + " report h --truth h.truth.json -o o.html");
    EXPECT_EQ(own.status, 0) << own.out;
    EXPECT_NE(own.out.find("within sampling error: Disease model 2: the cases it caused against P(g | case)"),
              std::string::npos)
        << own.out;
    std::string swapped;
    for (const std::string& line : tarvex::testing::decoding::Lines(ReadFile(dir.file("h.samples.tsv")), "\n", "samples")) {
        const char last = line.back();
        swapped += line.substr(0, line.size() - 1) + (last == '1' ? '2' : last == '2' ? '1' : last) + "\n";
    }
    WriteFile(dir.file("h.samples.tsv"), swapped);
    const CommandResult wrong = RunIn(dir, kTarvex + " report h --truth h.truth.json -o w.html");
    EXPECT_EQ(wrong.status, 1);
    for (const char* model : {"1", "2"})
        EXPECT_NE(wrong.out.find(std::string("NOT within sampling error: Disease model ") + model +
                                 ": the cases it caused against P(g | case)"),
                  std::string::npos)
            << wrong.out;
}

// Missing calls are counted against the truth's rate: they pass at that rate,
// and fail against another one or a truth that says every call was made.
TEST(ReportCalls, MissingCallsAreJudgedAgainstTheRateOfTheTruth) {
    TempDir dir;
    const CommandResult sim = RunIn(dir, kTarvex + " simulate --generator philox --cases 600 --controls 600 --snps 300 "
                                                   "--seed 4 --missing-rate 0.05 --format plink -o "
                                                   "calls.txt --quiet");
    ASSERT_EQ(sim.status, 0) << sim.err;
    const Json made = Json::parse(ReadFile(dir.file("calls.truth.json")));
    const std::pair<const char*, std::function<void(Json&)>> truths[] = {
        {"as made", [](Json&) {}},
        {"another rate", [](Json& t) { t["calls"]["missing_rate"] = 0.055; }},
        {"every call made", [](Json& t) { t.erase("calls"); }},
    };
    for (const auto& [what, alter] : truths) {
        SCOPED_TRACE(what);
        Json truth = made;
        alter(truth);
        WriteFile(dir.file("t.truth.json"), truth.dump());
        const CommandResult r = RunIn(dir, kTarvex + " report calls --truth t.truth.json -o t.html --json t.json");
        const Json report = Json::parse(ReadFile(dir.file("t.json")));
        const auto verdict = std::find_if(report["verdicts"].begin(), report["verdicts"].end(), [](const Json& v) {
            return v["check"] == "Missing calls against the missing rate";
        });
        ASSERT_NE(verdict, report["verdicts"].end()) << r.out;
        const bool asMade = std::string(what) == "as made";
        EXPECT_EQ((*verdict)["within"].get<bool>(), asMade) << verdict->dump();
        EXPECT_EQ(r.status, asMade ? 0 : 1) << r.out;
    }
}

namespace {

// Two disease models acting on a quantitative trait, in a fileset and a VCF with its .pheno.
constexpr const char* kTrait = R"(generator = "philox"
trait = "quantitative"
heritability = 0.3
mean = 10
sd = 2
individuals = 2000
snps = 30
seed = 5
formats = ["plink", "vcf", "gametes"]
[[entry]]
type = "md"
maf = [0.3, 0.25]
positions = [2, 5]
penetrance = [0, 1, 2, -1, 0.5, 3, 2, -2, 1]
[[entry]]
type = "md"
maf = [0.2]
positions = [9]
penetrance = [0, 1.5, 3]
)";

// Whether two reports' JSON hold the same keys and texts, and numbers within a
// relative 1e-7 of each other: GAMETES' Trait column holds ten digits of each value.
bool NearlyEqual(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) {
        const double x = a.get<double>(), y = b.get<double>();
        return std::abs(x - y) <= 1e-7 * std::max({1.0, std::abs(x), std::abs(y)});
    }
    if (a.type() != b.type() || a.size() != b.size()) return false;
    if (a.is_object()) {
        for (auto it = a.begin(); it != a.end(); ++it)
            if (!b.contains(it.key()) || !NearlyEqual(it.value(), b[it.key()])) return false;
        return true;
    }
    if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!NearlyEqual(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

// The checks of a report's JSON that failed, by name.
std::vector<std::string> Failed(const Json& report) {
    std::vector<std::string> failed;
    for (const Json& v : report["verdicts"])
        if (!v["within"].get<bool>()) failed.push_back(v["check"]);
    return failed;
}

}  // namespace

// A quantitative trait: its regression on the models' values and each model's
// mean per cell pass as made, from the fileset and the VCF alike, over all
// individuals with no case-control check; a truth of another h2 and a trait
// permuted among the individuals fail both, and a truth without the trait is refused.
TEST(ReportTrait, AQuantitativeTraitIsJudgedAgainstItsHeritabilityAndValues) {
    TempDir dir;
    WriteFile(dir.file("q.toml"), kTrait);
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate q.toml -o q.txt --quiet").status, 0);
    const Json made = Json::parse(ReadFile(dir.file("q.truth.json")));
    const std::string h2 = "Quantitative trait: realised heritability against the target h2";
    const std::string cells1 = "Disease model 1: mean trait per genotype cell against its values on the trait's scale";
    const std::string cells2 = "Disease model 2: mean trait per genotype cell against its values on the trait's scale";

    Json fileset;
    for (const char* data : {"q", "q.vcf", "q.gametes.tsv"}) {
        SCOPED_TRACE(data);
        const CommandResult r = RunIn(dir, kTarvex + " report " + data + " --truth q.truth.json -o q.html --json q.json");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        Json report = Json::parse(ReadFile(dir.file("q.json")));
        std::vector<std::string> checks;
        for (const Json& v : report["verdicts"]) checks.push_back(v["check"]);
        const std::vector<std::string> expected = {
            "MAF in all individuals against the set MAF",
            "MAF in all individuals against the set MAF, the SNP furthest off",
            "Hardy-Weinberg equilibrium in all individuals",
            "Hardy-Weinberg equilibrium in all individuals, the SNP furthest off",
            "Disease model 1: genotypes of all individuals against P(g)",
            "Disease model 2: genotypes of all individuals against P(g)",
            h2, cells1, cells2};
        EXPECT_EQ(checks, expected);
        EXPECT_EQ(report["controls"], 2000);
        const Json& trait = report["trait"];
        EXPECT_EQ(trait["individuals"], 2000);
        EXPECT_LE(trait["ci"][0].get<double>(), 0.3);
        EXPECT_GE(trait["ci"][1].get<double>(), 0.3);
        // R2 under its own name; the old one kept for callers, never the truth's variance share
        EXPECT_EQ(trait["r2"], trait["realised_heritability"]);
        EXPECT_NE(trait["r2"], made["trait"]["realised_heritability"]);
        // the 1-way model's cells sit at mean + sd sqrt(h2 / V_G) (value - E[value]) on the trait's scale
        const double scale = 2 * std::sqrt(0.3 / made["trait"]["genetic_variance"].get<double>());
        const double p = 0.2, mean = 2 * p * (1 - p) * 1.5 + p * p * 3;
        const std::vector<double> values = {0, 1.5, 3};
        for (std::size_t g = 0; g < 3; ++g) {
            const Json& cell = trait["models"][1]["cells"][g];
            EXPECT_NEAR(cell["expected"].get<double>(), 10 + scale * (values[g] - mean), 1e-9);
            EXPECT_LT(cell["ci"][0].get<double>(), cell["mean"].get<double>());
            EXPECT_GT(cell["ci"][1].get<double>(), cell["mean"].get<double>());
        }
        const std::string page = ReadFile(dir.file("q.html"));
        EXPECT_NE(page.find("<h2>Quantitative trait</h2>"), std::string::npos);
        EXPECT_NE(page.find("Model 2: mean trait per genotype cell"), std::string::npos);
        EXPECT_EQ(page.find("<h2>Per disease model</h2>"), std::string::npos) << "no case-control tables";
        for (const char* key : {"data_set", "kind"}) report.erase(key);
        if (fileset.is_null()) fileset = report;
        else if (std::string(data) == "q.vcf") EXPECT_EQ(report, fileset) << "the VCF gives the fileset's figures";
        else EXPECT_TRUE(NearlyEqual(report, fileset)) << "GAMETES' Trait column gives the fileset's figures";
    }

    // damaged: the truth's h2 lowered, or the .fam's traits given to other individuals
    Json lower = made;
    lower["trait"]["heritability"] = 0.15;
    WriteFile(dir.file("lower.truth.json"), lower.dump());
    std::vector<std::string> fam = tarvex::testing::decoding::Lines(ReadFile(dir.file("q.fam")), "\n", "q.fam");
    std::string permuted;
    for (std::size_t i = 0; i < fam.size(); ++i) {
        const std::string& other = fam[(i * 7 + 3) % fam.size()];   // 7 is prime to 2000: a permutation
        permuted += fam[i].substr(0, fam[i].rfind(' ')) + other.substr(other.rfind(' ')) + "\n";
    }
    for (const char* file : {"p.bed", "p.bim"}) std::filesystem::copy_file(dir.file(std::string("q") + (file + 1)), dir.file(file));
    WriteFile(dir.file("p.fam"), permuted);
    for (const auto& [what, command] : {std::pair{"h2 lowered", "report q --truth lower.truth.json"},
                                        std::pair{"trait permuted", "report p --truth q.truth.json"}}) {
        SCOPED_TRACE(what);
        const CommandResult r = RunIn(dir, kTarvex + " " + command + " -o d.html --json d.json");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(Failed(Json::parse(ReadFile(dir.file("d.json")))), (std::vector<std::string>{h2, cells1, cells2}))
            << r.out;
    }

    Json caseControl = made;
    caseControl.erase("trait");
    WriteFile(dir.file("cc.truth.json"), caseControl.dump());
    const CommandResult refused = RunIn(dir, kTarvex + " report q --truth cc.truth.json -o cc.html");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("cc.truth.json: disease model 1: no key \"penetrance\""), std::string::npos) << refused.err;
}

// Shuffled rows: the report on a shuffled data set gives, in every layout, the
// figures of the same seed unshuffled (with either generator, with shares,
// screened controls and missing calls, and with a quantitative trait).
TEST(ReportShuffle, AShuffledDataSetGivesTheFiguresOfTheUnshuffledOne) {
    const std::string models = R"(
[[entry]]
type = "md"
maf = [0.3, 0.25]
positions = [2, 5]
penetrance = [0.05, 0.6, 0.05, 0.6, 0.05, 0.6, 0.05, 0.6, 0.05]
)";
    const std::string shares = R"(share = 0.6
[[entry]]
type = "md"
maf = [0.2]
positions = [9]
penetrance = [0.02, 0.3, 0.9]
share = 0.4
)";
    const std::string ld = R"([[entry]]
type = "ld"
maf1 = 0.3
maf2 = 0.25
r2 = 0.7
positions = [20, 21]
)";
    const std::string cc = "cases = 300\ncontrols = 300\nsnps = 30\nseed = 11\n";
    std::string trait = kTrait;
    trait.replace(trait.find("individuals = 2000"), 18, "individuals = 600");
    const struct {
        const char* what;
        std::string scenario;
        std::vector<std::string> layouts;
    } runs[] = {
        {"exact", cc + "formats = [\"text\", \"plink\", \"vcf\"]\n" + models + ld, {"s.txt", "s", "s.vcf"}},
        {"philox, shares, screened controls, missing calls",
         cc + "generator = \"philox\"\ncontrols_from = \"unaffected\"\nmissing_rate = 0.02\nmissing_code = \"N\"\n"
              "formats = [\"text\", \"plink\", \"vcf\"]\n" + models + shares + ld,
         {"s.txt", "s", "s.vcf"}},
        {"quantitative", trait, {"s", "s.vcf"}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.what);
        TempDir dir;
        WriteFile(dir.file("s.toml"), run.scenario);
        std::vector<Json> reports[2];
        for (const int shuffled : {0, 1}) {
            const CommandResult sim =
                RunIn(dir, kTarvex + " simulate s.toml -o s.txt --quiet" + (shuffled ? " --shuffle" : ""));
            ASSERT_EQ(sim.status, 0) << sim.err;
            for (const std::string& data : run.layouts) {
                const CommandResult r = RunIn(dir, kTarvex + " report " + data + " --truth s.truth.json -o s.html --json s.json");
                EXPECT_EQ(r.status, 0) << data << (shuffled ? " shuffled\n" : "\n") << r.out << r.err;
                Json report = Json::parse(ReadFile(dir.file("s.json")));
                reports[shuffled].push_back(std::move(report));
            }
        }
        // the shuffled rows are named ind1 .. indN
        EXPECT_EQ(ReadFile(dir.file("s.fam")).substr(0, 5), "ind1 ");
        for (std::size_t k = 0; k < run.layouts.size(); ++k) {
            const Json differences = Json::diff(reports[0][k], reports[1][k]);
            EXPECT_TRUE(differences.empty()) << run.layouts[k] << ": " << differences.dump();
        }
    }
}

// A text file writes a missing call in the truth's missing code: the report
// reads it so, with the fileset's figures, and without the code names the
// first call it cannot read.
TEST(ReportCalls, ATextFilesMissingCallsAreReadInTheTruthsMissingCode) {
    TempDir dir;
    WriteFile(dir.file("m.toml"), "cases = 300\ncontrols = 300\nsnps = 60\nseed = 2\ngenerator = \"philox\"\n"
                                  "missing_rate = 0.05\nmissing_code = \"-\"\nformats = [\"text\", \"plink\"]\n");
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate m.toml -o m.txt --quiet").status, 0);
    Json figures[2];
    for (const int text : {0, 1}) {
        const CommandResult r = RunIn(dir, kTarvex + " report " + (text ? "m.txt" : "m") +
                                               " --truth m.truth.json -o m.html --json m.json");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        figures[text] = Json::parse(ReadFile(dir.file("m.json")));
        for (const char* key : {"data_set", "kind"}) figures[text].erase(key);
    }
    EXPECT_EQ(figures[1], figures[0]);
    Json truth = Json::parse(ReadFile(dir.file("m.truth.json")));
    ASSERT_EQ(truth["calls"]["missing_code"], "-");
    truth["calls"].erase("missing_code");
    WriteFile(dir.file("n.truth.json"), truth.dump());
    const CommandResult r = RunIn(dir, kTarvex + " report m.txt --truth n.truth.json -o n.html");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("'-' is not a genotype code (1, 2 or 3)"), std::string::npos) << r.err;
}


// The paths a truth file or a scenario names are read only where they are
// allowed: a samples file beside the truth, files on disk and never a FIFO or
// a device. Each is refused before a byte of it is read (a bound on the time
// stands for "before": a FIFO or /dev/zero would be read for ever).
TEST(ReportPaths, APathInsideAFileIsRefusedBeforeItIsRead) {
    TempDir dir;
    WriteFile(dir.file("h.toml"), R"(cases = 60
controls = 40
snps = 12
seed = 4
generator = "philox"
shuffle = true
formats = ["plink"]
[[entry]]
type = "md"
maf = [0.3]
penetrance = [0.1, 0.4, 0.8]
share = 0.5
[[entry]]
type = "md"
maf = [0.2]
penetrance = [0.1, 0.5, 0.9]
share = 0.5
)");
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate h.toml -o h.txt --quiet").status, 0);
    ASSERT_EQ(std::system(("mkfifo '" + dir.file("fifo.samples.tsv") + "' '" + dir.file("fifo.txt") + "'").c_str()), 0);
    using Alter = void (*)(Json&);
    const struct {
        const char* name;
        Alter alter;
        const char* message;
    } cases[] = {
        {"the causes' samples up and out of the folder",
         [](Json& t) { t["heterogeneity"]["samples"] = "../../../../../../dev/zero"; },
         "\"samples\" is \"../../../../../../dev/zero\", not the name of a file beside the truth file"},
        {"the order's samples at a device", [](Json& t) { t["shuffle"]["samples"] = "/dev/zero"; },
         "\"samples\" is \"/dev/zero\", not the name of a file beside the truth file"},
        {"the causes' samples a FIFO beside the truth", [](Json& t) { t["heterogeneity"]["samples"] = "fifo.samples.tsv"; },
         "fifo.samples.tsv: not a regular file"},
    };
    for (const auto& c : cases) {
        Json truth = Json::parse(ReadFile(dir.file("h.truth.json")));
        c.alter(truth);
        WriteFile(dir.file("bad.truth.json"), truth.dump(2));
        const CommandResult r = RunIn(dir, "timeout 20 " + kTarvex + " report h --truth bad.truth.json -o r.html");
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
    // a samples file whose rows or causes are not the data set's
    const std::string samples = ReadFile(dir.file("h.samples.tsv"));
    const std::pair<std::string, std::string> files[] = {
        {samples.substr(0, samples.rfind('\n', samples.size() - 2) + 1), "h.samples.tsv: 99 rows, where the data set has 100"},
        {samples + "ind101\tcase\t1\n", "h.samples.tsv: more rows, where the data set has 100"},
        {std::string(samples).replace(samples.find("\tcase\t") + 6, 1, "x"), "the cause 'x' is no model's number"},
    };
    for (const auto& [text, message] : files) {
        WriteFile(dir.file("h.samples.tsv"), text);
        const CommandResult r = RunIn(dir, "timeout 20 " + kTarvex + " report h --truth h.truth.json -o r.html");
        EXPECT_EQ(r.status, 2) << message << ": " << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    WriteFile(dir.file("h.samples.tsv"), samples);
    // a scenario's penetrance file, and a panel, that are FIFOs
    WriteFile(dir.file("p.toml"), "[[entry]]\ntype = \"md\"\nmaf = [0.3]\npenetrance_file = \"fifo.txt\"\n");
    const CommandResult table = RunIn(dir, "timeout 20 " + kTarvex + " simulate p.toml -o p.txt");
    EXPECT_EQ(table.status, 2) << table.err;
    EXPECT_NE(table.err.find("fifo.txt is not a regular file"), std::string::npos) << table.err;
    const CommandResult panel = RunIn(dir, "timeout 20 " + kTarvex + " simulate --panel fifo.txt -o q.txt");
    EXPECT_EQ(panel.status, 4) << panel.err;
    EXPECT_NE(panel.err.find("fifo.txt is not a regular file"), std::string::npos) << panel.err;
}

// Names in a data set's files, and its own name, may hold bytes that are not
// UTF-8: the report is written all the same, those bytes carried as U+FFFD.
TEST(ReportNames, BytesThatAreNotUtf8AreCarriedNotFatal) {
    TempDir dir;
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate --cases 20 --controls 20 --snps 6 --seed 3 --format plink -o d.txt --quiet").status, 0);
    std::string bim = ReadFile(dir.file("d.bim"));
    bim.replace(bim.find("snp2"), 4, "s\xffp2");
    for (const char* end : {".bed", ".fam"})
        std::filesystem::copy_file(dir.file(std::string("d") + end), dir.file(std::string("d\xff") + end));
    WriteFile(dir.file("d\xff.bim"), bim);
    const CommandResult r = RunIn(dir, kTarvex + " report \"$(printf 'd\\377')\" -o r.html --json r.json");
    EXPECT_LE(r.status, 1) << r.err;
    const Json report = Json::parse(ReadFile(dir.file("r.json")));
    EXPECT_EQ(report.at("data_set").get<std::string>(), "d\xef\xbf\xbd");
    EXPECT_EQ(report.at("per_snp").at(1).at("name").get<std::string>(), "s\xef\xbf\xbdp2");
    EXPECT_TRUE(std::filesystem::exists(dir.file("r.html")));
}

// A check over the SNPs in controls with fewer than five SNPs to judge is not
// judged, and a note says how many it had: a pass would say nothing was wrong.
TEST(ReportFewSnps, AControlsCheckWithTooFewSnpsIsNotJudged) {
    TempDir dir;
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate --cases 200 --controls 200 --snps 4 --seed 3 -o d.txt --quiet").status, 0);
    const CommandResult r = RunIn(dir, kTarvex + " report d.txt --truth d.truth.json -o r.html --json r.json");
    EXPECT_LE(r.status, 1) << r.err;
    const Json report = Json::parse(ReadFile(dir.file("r.json")));
    for (const char* check : {"MAF in controls against the set MAF", "Hardy-Weinberg equilibrium in controls"}) {
        for (const Json& v : report.at("verdicts"))
            EXPECT_NE(v.at("check").get<std::string>().rfind(check, 0), 0u) << v.dump();
        EXPECT_NE(report.at("notes").dump().find(std::string(check) + ": not judged, as only 4 SNPs are left to judge"),
                  std::string::npos)
            << report.at("notes");
    }
}
