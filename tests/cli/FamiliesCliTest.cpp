// Families as the field's tools see them: PLINK 1.9 finds no Mendelian error,
// its PI_HAT puts parent and child (and full sibs) at 1/2 and unrelated
// individuals near 0, PLINK 2's KING-robust kinship infers first degree for
// every parent-child pair, and the TDT of 2000 trios ranks the model's SNP
// first with the chi-square its table and MAF imply. The same bytes for any
// number of threads and ranks; every bad family key refused with its line.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "Command.h"
#include "PlinkTables.h"

using namespace tarvex::testing;

namespace {

const std::string kTarvex = std::string("'") + TARVEX_CLI + "'";

constexpr double kMaf = 0.3;
const double kTable[3] = {0.05, 0.2, 0.6};

// 2000 trios at 10000 SNPs (KING-robust's noise over 18 million pairs stays
// below the second degree), a 1-way model at SNP 1000.
const char* const kTrios = R"(generator = "philox"
seed = 43
families = "trios"
cases = 2000
snps = 10000
maf_low = 0.1
maf_high = 0.5
formats = ["plink", "vcf.gz"]
output = "trios.txt"

[[entry]]
type = "md"
maf = [0.3]
positions = [1000]
penetrance = [0.05, 0.2, 0.6]
)";

// 600 families of two sibs and no model: the sibs' sharing is Mendel's alone.
const char* const kSibs = R"(generator = "philox"
seed = 44
families = "sibships"
children = 2
affected = 0
cases = 600
snps = 2000
formats = ["plink"]
output = "sibs.txt"
)";

bool HavePlink() { return std::system("command -v plink1.9 > /dev/null && command -v plink2 > /dev/null") == 0; }

class FamiliesCli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        WriteFile(s_dir->file("trios.toml"), kTrios);
        WriteFile(s_dir->file("sibs.toml"), kSibs);
        for (const char* scenario : {"trios.toml", "sibs.toml"}) {
            const CommandResult made = RunIn(*s_dir, kTarvex + " simulate --quiet " + scenario);
            ASSERT_EQ(made.status, 0) << made.err;
        }
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        if (!HavePlink()) GTEST_SKIP() << "plink1.9 and plink2 are not installed";
    }
    static Table Plink(const std::string& command, const std::string& table) {
        const CommandResult run = RunIn(*s_dir, command + " > /dev/null");
        EXPECT_EQ(run.status, 0) << command << "\n" << run.err;
        return ReadTable(s_dir->file(table));
    }
    static TempDir* s_dir;
};

TempDir* FamiliesCli::s_dir = nullptr;

// "fam12.child1" -> "child"
std::string RoleOf(const std::string& id) {
    const std::string role = id.substr(id.find('.') + 1);
    return role.rfind("child", 0) == 0 ? "child" : role;
}

struct Mean {
    double sum = 0, squares = 0;
    int n = 0;
    void add(double x) { sum += x, squares += x * x, ++n; }
    double mean() const { return sum / n; }
    double error() const { return std::sqrt((squares / n - mean() * mean()) / n); }
};

}  // namespace

TEST_F(FamiliesCli, PlinkFindsNoMendelianError) {
    for (const std::string set : {"trios", "sibs"}) {
        const Table families = Plink("plink1.9 --bfile " + set + " --mendel --out " + set + "-mendel", set + "-mendel.fmendel");
        ASSERT_EQ(std::ssize(families.rows), set == "trios" ? 2000 : 600) << set;
        for (std::size_t r = 0; r < families.rows.size(); ++r) ASSERT_EQ(families.at(r, "N"), "0") << set << " family " << r + 1;
    }
}

// PI_HAT of relatives within their families (rel-check), and of every pair of the first 150 trios' members.
TEST_F(FamiliesCli, PiHatIsOneHalfForFirstDegreeRelativesAndNearZeroForOthers) {
    std::map<std::string, Mean> byKind;
    for (const std::string set : {"trios", "sibs"}) {
        const Table genome = Plink("plink1.9 --bfile " + set + " --genome rel-check --out " + set + "-rel", set + "-rel.genome");
        for (std::size_t r = 0; r < genome.rows.size(); ++r) {
            const std::string a = RoleOf(genome.at(r, "IID1")), b = RoleOf(genome.at(r, "IID2"));
            const std::string kind = a == "child" && b == "child" ? "sibs" : a == "child" || b == "child" ? "parent-child" : "spouses";
            byKind[kind].add(std::stod(genome.at(r, "PI_HAT")));
        }
    }
    EXPECT_EQ(byKind["parent-child"].n, 2 * 2000 + 4 * 600);
    EXPECT_EQ(byKind["sibs"].n, 600);
    for (const auto& [kind, expected] : {std::pair{"parent-child", 0.5}, std::pair{"sibs", 0.5}}) {
        const Mean& m = byKind[kind];
        EXPECT_NEAR(m.mean(), expected, 4 * m.error() + 0.01) << kind;
    }
    EXPECT_LT(byKind["spouses"].mean(), 0.05);

    WriteFile(s_dir->file("first.txt"), [] {
        std::string text;
        for (int f = 1; f <= 150; ++f) text += "fam" + std::to_string(f) + "\n";
        return text;
    }());
    const Table all = Plink("plink1.9 --bfile trios --keep-fam first.txt --genome full --out first", "first.genome");
    Mean unrelated;
    for (std::size_t r = 0; r < all.rows.size(); ++r)
        if (all.at(r, "FID1") != all.at(r, "FID2")) unrelated.add(std::stod(all.at(r, "PI_HAT")));
    EXPECT_EQ(unrelated.n, 450 * 449 / 2 - 150 * 3);
    EXPECT_LT(unrelated.mean(), 0.05);
}

// KING's robust kinship (PLINK 2's --make-king-table; Debian's `king` is another program):
// every parent-child pair first degree (0.177 .. 0.354), no other pair above 0.0884 (second degree).
TEST_F(FamiliesCli, KingRobustKinshipInfersFirstDegreeForParentsAndChildrenOnly) {
    const Table king = Plink("plink2 --bfile trios --make-king-table --king-table-filter 0.0884 --out trios-king",
                             "trios-king.kin0");
    int firstDegree = 0;
    for (std::size_t r = 0; r < king.rows.size(); ++r) {
        const std::string a = king.at(r, "IID1"), b = king.at(r, "IID2");
        ASSERT_EQ(king.at(r, "#FID1"), king.at(r, "FID2")) << a << " and " << b << " are of two families";
        ASSERT_TRUE(RoleOf(a) == "child" || RoleOf(b) == "child") << a << " and " << b << " are spouses";
        const double kinship = std::stod(king.at(r, "KINSHIP"));
        EXPECT_GT(kinship, 0.177) << a << " " << b;
        EXPECT_LT(kinship, 0.354) << a << " " << b;
        ++firstDegree;
    }
    EXPECT_EQ(firstDegree, 2 * 2000);
}

// The expected transmissions of the minor allele by heterozygous parents of an
// affected child, per trio: T and U, from the table and the MAF.
std::pair<double, double> ExpectedTransmissions() {
    const double p = kMaf, hw[3] = {(1 - p) * (1 - p), 2 * p * (1 - p), p * p};
    double t = 0, u = 0, total = 0;
    for (int gf = 0; gf < 3; ++gf)
        for (int gm = 0; gm < 3; ++gm)
            for (int af = 0; af < 2; ++af)
                for (int am = 0; am < 2; ++am) {
                    const double pf = af ? gf / 2.0 : 1 - gf / 2.0, pm = am ? gm / 2.0 : 1 - gm / 2.0;
                    const double w = hw[gf] * hw[gm] * pf * pm * kTable[af + am];
                    total += w;
                    t += w * ((gf == 1 && af == 1) + (gm == 1 && am == 1));
                    u += w * ((gf == 1 && af == 0) + (gm == 1 && am == 0));
                }
    return {t / total, u / total};
}

TEST_F(FamiliesCli, TdtRanksTheModelSnpFirstWithTheExpectedChiSquare) {
    const Table tdt = Plink("plink1.9 --bfile trios --tdt --out trios-tdt", "trios-tdt.tdt");
    ASSERT_EQ(std::ssize(tdt.rows), 10000);
    std::size_t best = 0;
    for (std::size_t r = 1; r < tdt.rows.size(); ++r)
        if (std::stod(tdt.at(r, "CHISQ")) > std::stod(tdt.at(best, "CHISQ"))) best = r;
    EXPECT_EQ(tdt.at(best, "SNP"), "snp1000");

    const auto [t, u] = ExpectedTransmissions();
    const double trios = 2000, rate = t / (t + u);
    const double T = std::stod(tdt.at(999, "T")), U = std::stod(tdt.at(999, "U"));
    EXPECT_NEAR(T / (T + U), rate, 4 * std::sqrt(rate * (1 - rate) / (T + U))) << "the minor allele's transmission rate";
    EXPECT_NEAR(T + U, trios * (t + u), 4 * std::sqrt(trios * (t + u))) << "heterozygous parents";
    const double lambda = trios * (t - u) * (t - u) / (t + u);   // noncentral: mean 1 + lambda, variance 2 (1 + 2 lambda)
    EXPECT_NEAR(std::stod(tdt.at(999, "CHISQ")), 1 + lambda, 4 * std::sqrt(2 * (1 + 2 * lambda)));
}

// The report judges the families from the fileset: no Mendelian error, KING-robust
// kinship at the pedigree's degree, and the TDT with PLINK's own counts.
TEST_F(FamiliesCli, TheReportJudgesMendelKinshipAndTheTdtAsPlinkCounts) {
    const CommandResult report = RunIn(*s_dir, kTarvex + " report trios --truth trios.truth.json -o trios.html --json trios.json");
    ASSERT_EQ(report.status, 0) << report.err << report.out;
    const nlohmann::json json = nlohmann::json::parse(ReadFile(s_dir->file("trios.json")));
    std::vector<std::string> checks;
    for (const auto& v : json["verdicts"]) {
        const std::string check = v["check"];
        if (check.rfind("Families: ", 0) != 0) continue;
        checks.push_back(check);
        EXPECT_TRUE(v["within"].get<bool>()) << check << ": " << v["figure"];
    }
    EXPECT_EQ(checks, (std::vector<std::string>{"Families: no Mendelian error",
                                                "Families: KING-robust kinship of parents and children (pedigree 0.25)",
                                                "Families: KING-robust kinship of the two parents (pedigree 0)",
                                                "Families: TDT at model 1 SNP 1 (snp1000)"}));
    const Table tdt = Plink("plink1.9 --bfile trios --tdt --out trios-report-tdt", "trios-report-tdt.tdt");
    const std::string counts = "T " + tdt.at(999, "T") + " U " + tdt.at(999, "U") + ",";
    EXPECT_NE(json["verdicts"].back()["figure"].get<std::string>().find(counts), std::string::npos)
        << json["verdicts"].back()["figure"] << " against PLINK's " << counts;
}

// One thread, four threads and three ranks write the same bytes, and so does the truth file's recipe.
TEST(FamiliesBytes, SameBytesForAnyThreadsAndRanks) {
    TempDir dir;
    WriteFile(dir.file("trios.toml"), kTrios);
    const std::string small = " --cases 300 --snps 1500 --missing-rate 0.01 --error-rate 0.005 --format plink,vcf.gz,ped";
    std::vector<std::string> runs = {" --threads 1 -o one.txt", " --threads 4 -o four.txt"};
    for (const std::string& run : runs) {
        const CommandResult made = RunIn(dir, kTarvex + " simulate --quiet trios.toml" + small + run);
        ASSERT_EQ(made.status, 0) << made.err;
    }
    std::vector<std::string> names = {"one", "four"};
#ifdef TARVEX_MPIEXEC
    const CommandResult ranks = RunIn(dir, OnRanksLine(3, kTarvex + " simulate --quiet trios.toml" + small + " --threads 2 -o ranks.txt"));
    ASSERT_EQ(ranks.status, 0) << ranks.err;
    names.push_back("ranks");
#endif
    // and the truth file's recipe makes them again
    std::filesystem::create_directory(dir.file("again"));
    std::filesystem::copy_file(dir.file("one.truth.json"), dir.file("again/one.truth.json"));
    const CommandResult again = RunIn(dir, "cd again && " + kTarvex + " simulate --quiet --from-truth one.truth.json");
    ASSERT_EQ(again.status, 0) << again.err;
    names.push_back("again/one");
    for (const char* ext : {".bed", ".bim", ".fam", ".vcf.gz", ".ped", ".pedigree.tsv"})
        for (std::size_t n = 1; n < names.size(); ++n)
            EXPECT_EQ(ReadFile(dir.file(names[n] + ext)), ReadFile(dir.file("one" + std::string(ext))))
                << names[n] << ext;
}

// A seed names a families data set for good: trios with missing and wrong
// calls, sibships of three (two affected) and hidden relatives in a
// case-control sample, each in the .bed (blocks made row by row), the .ped
// (whole rows) and the VCF (blocks made SNP by SNP), and the families' truth
// files, keep these SHA-256s.
// Family counts and SNPs that no block size divides, so that blocks cut
// families and words of SNPs apart.
TEST(FamiliesBytes, ASeedKeepsItsFamiliesBytes) {
    struct Pinned {
        const char* name;
        const char* keys;
        std::map<std::string, std::string> hashes;   // file -> SHA-256
    };
    const char* const model = "\n[[entry]]\ntype = \"md\"\nmaf = [0.3, 0.2]\npositions = [70, 201]\n"
                              "penetrance = [0.02, 0.05, 0.1, 0.05, 0.3, 0.5, 0.1, 0.5, 0.9]\n";
    const Pinned sets[] = {
        {"trios", "families = \"trios\"\ncases = 37\nsnps = 333\nmissing_rate = 0.02\nerror_rate = 0.01\n",
         {{"trios.bed", "4cf3cc0aa2a04dd827af75ec4d2eeac220dc294ba5e47147b4ccf31c184e3019"},
          {"trios.fam", "67857c7bd9e2dda9de158e4acf71dc15eea95c9cc3a8e6576c9b15b23a4781ea"},
          {"trios.ped", "ba1ab73762cfa9d6480dbd34fb49acac458f1170833ce31fbfe50527bc659c5b"},
          {"trios.vcf", "a45f2a4099eab75ba3cfe2e544e4b39ad02172a320f6a8e94b59f139be9a5495"},
          {"trios.pedigree.tsv", "a4b2769c552640a772c0d3434d973ad03b5696d168a90b3869fb40b530359305"},
          {"trios.truth.json", "86eea7b7be7c38c7c8cd9d4a05bef0afbf24d0e668633be5e423b4147e32c8a5"}}},
        {"sibs", "families = \"sibships\"\nchildren = 3\naffected = 2\ncases = 23\nsnps = 250\nmissing_rate = 0.01\n",
         {{"sibs.bed", "83031f3b530eb7561bbd94292d01d8efd9ef27d6a0c6b0775b4e8b46deb979d0"},
          {"sibs.fam", "928e68ddf38642c42f91d9eff86fc24b9be6fc094787f2a5b27795e88ecf6d2e"},
          {"sibs.ped", "27997c2f5537fdaa510eb9297387140c1b9d99146d232a5c6ce9e628ad367baa"},
          {"sibs.vcf", "085412f4e3113f365ded7faf167901febe3c49342b7abc69fd7d4f247aaefed3"},
          {"sibs.pedigree.tsv", "d0ceec51956ee8e3fefa006981239379b38d0449a268fea9e977ec36c898648b"},
          {"sibs.truth.json", "b52916ddd1bd8b2e60c1013db6804978bf405d165958f7ea3716fa6101859f1c"}}},
        {"rel", "cases = 61\ncontrols = 50\nrelatives = 0.3\nsnps = 277\nmissing_rate = 0.01\nerror_rate = 0.005\n",
         {{"rel.bed", "91c2bd0d01321d93fd0f61120aff6368eae1e542ff88968c3443333277a84c5f"},
          {"rel.fam", "38469f40608f3fdefe1302b98713a16dc1bf0c8e3d2f995b02d83fd50e1bb341"},
          {"rel.ped", "6c666d132d12c5ca104e2e183540991c3434220c716c4ccb470e97f2954de9da"},
          {"rel.vcf", "fd88f13c83f43f78153fe58d224ecc2920c0a77dfb9822981566014eddcdb783"}}},
    };
    for (const Pinned& set : sets) {
        TempDir dir;
        WriteFile(dir.file("set.toml"), std::string("generator = \"philox\"\nseed = 4343\nmaf_low = 0.05\n"
                                                    "formats = [\"plink\", \"ped\", \"vcf\"]\n") +
                                            set.keys + "output = \"" + set.name + ".txt\"\n" + model);
        const CommandResult made = RunIn(dir, kTarvex + " simulate --quiet set.toml --threads 3");
        ASSERT_EQ(made.status, 0) << set.name << "\n" << made.err;
        for (const auto& [file, hash] : set.hashes) {
            const CommandResult sum = RunIn(dir, "sha256sum " + file);
            ASSERT_EQ(sum.status, 0) << file;
            EXPECT_EQ(sum.out.substr(0, 64), hash) << file;
        }
        // the families' object laid out as JSON's own writer lays out the rest of the file
        const std::string truth = ReadFile(dir.file(std::string(set.name) + ".truth.json"));
        const nlohmann::ordered_json json = nlohmann::ordered_json::parse(truth);
        if (!json.contains("families")) continue;
        std::string expected = "  \"families\": ";
        for (const char c : json["families"].dump(2)) expected += c == '\n' ? std::string("\n  ") : std::string(1, c);
        EXPECT_NE(truth.find(expected + (json.back() == json["families"] ? "\n}" : ",\n")), std::string::npos) << set.name;
    }
}

// The .ped holds the .fam's fields and the .bed's codes: PLINK 1.9 makes the one from the other.
TEST(FamiliesBytes, PedHoldsTheFamsFieldsAndTheBedsCodes) {
    if (!HavePlink()) GTEST_SKIP() << "plink1.9 is not installed";
    TempDir dir;
    WriteFile(dir.file("trios.toml"), kTrios);
    const CommandResult made = RunIn(dir, kTarvex + " simulate --quiet trios.toml --cases 200 --snps 1100 --format plink,ped");
    ASSERT_EQ(made.status, 0) << made.err;
    const CommandResult plink = RunIn(dir, "plink1.9 --file trios --a1-allele trios.bim 5 2 --make-bed --out from-ped");
    ASSERT_EQ(plink.status, 0) << plink.out;
    for (const char* ext : {".bed", ".fam"}) EXPECT_EQ(ReadFile(dir.file(std::string("from-ped") + ext)), ReadFile(dir.file(std::string("trios") + ext))) << ext;
}

// Hidden relatives: 20% of 1000 cases and of 1000 controls in pairs of full
// sibs. PI_HAT of the controls' pairs (the population's sibs) is 1/2, of the
// cases' pairs (affected sib pairs, which share the model's SNP more often)
// no less; every other pair near 0. The truth file lists the pairs.
TEST(FamiliesRelatives, PiHatFindsThePairsOfSibsAndNoOthers) {
    if (!HavePlink()) GTEST_SKIP() << "plink1.9 is not installed";
    TempDir dir;
    WriteFile(dir.file("rel.toml"), R"(generator = "philox"
seed = 3
cases = 1000
controls = 1000
snps = 5000
relatives = 0.2
formats = ["plink"]
output = "rel.txt"

[[entry]]
type = "md"
maf = [0.3]
positions = [100]
penetrance = [0.05, 0.2, 0.6]
)");
    const CommandResult made = RunIn(dir, kTarvex + " simulate --quiet rel.toml");
    ASSERT_EQ(made.status, 0) << made.err;
    const CommandResult plink = RunIn(dir, "plink1.9 --bfile rel --genome full --out rel");
    ASSERT_EQ(plink.status, 0) << plink.out;
    const Table genome = ReadTable(dir.file("rel.genome"));
    const nlohmann::json truth = nlohmann::json::parse(ReadFile(dir.file("rel.truth.json")));
    std::map<std::pair<std::string, std::string>, bool> pairs;
    for (const auto& p : truth["relatives"]["pairs"]) pairs[{p[0], p[1]}] = true;
    ASSERT_EQ(pairs.size(), 200u);
    Mean cases, controls, unrelated;
    for (std::size_t r = 0; r < genome.rows.size(); ++r) {
        const double pihat = std::stod(genome.at(r, "PI_HAT"));
        const std::string a = genome.at(r, "IID1"), b = genome.at(r, "IID2");
        if (!pairs.count({a, b})) unrelated.add(pihat);
        else (a.rfind("case", 0) == 0 ? cases : controls).add(pihat);
    }
    EXPECT_EQ(cases.n + controls.n, 200);
    EXPECT_NEAR(controls.mean(), 0.5, 4 * controls.error() + 0.01);
    EXPECT_GT(cases.mean(), 0.5 - 4 * cases.error());
    EXPECT_LT(unrelated.mean(), 0.03);
}

// Every bad family key is refused with the file, its line and the key.
TEST(FamiliesKeys, BadValuesAreRefusedWithTheirKeyAndLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"generator = \"philox\"\nformats = [\"plink\"]\nfamilies = \"quads\"\n", "bad.toml:3: families 'quads' must be"},
        {"formats = [\"plink\"]\nfamilies = \"trios\"\n", "bad.toml:2: families change the draws"},
        {"generator = \"philox\"\nfamilies = \"trios\"\n", "bad.toml:2: the text layout holds no pedigree"},
        {"generator = \"philox\"\nformats = [\"plink\"]\ncontrols = 10\nfamilies = \"trios\"\n", "bad.toml:4: families take no controls"},
        {"generator = \"philox\"\nformats = [\"plink\"]\nfamilies = \"trios\"\nchildren = 2\n", "bad.toml:3: a trio has one child"},
        {"generator = \"philox\"\nformats = [\"plink\"]\nfamilies = \"trios\"\n[[population]]\nname = \"A\"\ncases = 5\n"
         "controls = 5\nfst = 0.1\n",
         "bad.toml:4: population \"A\": families take no controls: a population's cases = N are its N families"},
        {"generator = \"philox\"\ncases = 10\nrelatives = 0.2\n[[population]]\nname = \"A\"\ncases = 10\nfst = 0.1\n",
         "bad.toml:3: relatives are drawn from one population"},
        {"generator = \"philox\"\nformats = [\"plink\"]\nfamilies = \"sibships\"\nchildren = 2\naffected = 3\n",
         "bad.toml:3: affected = 3 must lie within 0 .. children = 2"},
        {"generator = \"philox\"\nformats = [\"plink\"]\nchildren = 2\n", "children and affected belong to families"},
        {"formats = [\"plink\"]\nrelatives = 0.1\n", "bad.toml:2: relatives change the draws"},
        {"generator = \"philox\"\nrelatives = 1.5\n", "bad.toml:2: relatives"},
        {"generator = \"philox\"\nshuffle = true\nrelatives = 0.1\n", "bad.toml:3: a pair of relatives stays together"},
        {"generator = \"philox\"\nformats = [\"plink\"]\nfamilies = \"trios\"\n[[entry]]\ntype = \"ld\"\nmode = \"jointly\"\n"
         "maf2 = 0.3\nr2 = 0.5\npositions = [1, 2]\n",
         "bad.toml:4: entry 1: families take no LD pairs"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        WriteFile(dir.file("bad.toml"), c.text);
        const CommandResult run = RunIn(dir, kTarvex + " simulate --quiet bad.toml");
        EXPECT_EQ(run.status, 2) << c.text;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.text << "\n" << run.err;
    }
}
