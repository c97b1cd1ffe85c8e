// Where families take their founders from: the bytes of families of
// independent SNPs stay as they were, and families drawn from populations
// and from a reference panel, as the field's tools see them.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Command.h"
#include "FormatReaders.h"
#include "PlinkTables.h"
#include "ScrmPanel.h"

using namespace tarvex::testing;

namespace {

const std::string kTarvex = std::string("'") + TARVEX_CLI + "'";

// SHA-256 of each named file that `tarvex simulate SCENARIO` makes in a folder of its own.
std::map<std::string, std::string> HashesOf(const std::string& scenario, const std::string& text) {
    TempDir dir;
    WriteFile(dir.file(scenario + ".toml"), text);
    const CommandResult made = RunIn(dir, kTarvex + " simulate --quiet --threads 2 " + scenario + ".toml");
    EXPECT_EQ(made.status, 0) << made.err;
    const CommandResult sums = RunIn(dir, "sha256sum -- " + scenario + ".*");
    std::map<std::string, std::string> hashes;
    std::istringstream lines(sums.out);
    for (std::string hash, name; lines >> hash >> name;) hashes[name] = hash;
    return hashes;
}

bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " > /dev/null").c_str()) == 0; }

// The minor-allele frequency of the parents of trios with an affected child, at
// a 1-way model of MAF p and table f: P(F) P(M) P(affected | F, M), the child
// taking each parent's minor allele with probability g / 2.
double AscertainedParentsMaf(double p, const std::vector<double>& f) {
    const double hw[3] = {(1 - p) * (1 - p), 2 * p * (1 - p), p * p};
    double weight = 0, minor = 0;
    for (int gf = 0; gf < 3; ++gf)
        for (int gm = 0; gm < 3; ++gm) {
            double affected = 0;
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b)
                    affected += (a ? gf / 2.0 : 1 - gf / 2.0) * (b ? gm / 2.0 : 1 - gm / 2.0) * f[static_cast<std::size_t>(a + b)];
            const double w = hw[gf] * hw[gm] * affected;
            weight += w;
            minor += w * (gf + gm) / 4.0;
        }
    return minor / weight;
}

// The codes (1 + minor alleles, 0 missing) of SNP `snp` (1-based) of `n` individuals in PREFIX.bed.
std::vector<int> BedColumn(const std::string& prefix, std::size_t n, std::size_t snp) {
    const std::string bed = ReadFile(prefix + ".bed");
    const std::size_t stride = (n + 3) / 4;
    static const int kCode[4] = {3, 0, 2, 1};
    std::vector<int> codes(n);
    for (std::size_t i = 0; i < n; ++i)
        codes[i] = kCode[static_cast<std::uint8_t>(bed[3 + (snp - 1) * stride + i / 4]) >> (2 * (i % 4)) & 3];
    return codes;
}

// The mean r² of PLINK 1.9's pairs of SNPs within 5 kb among the individuals of `keep` (their own founders).
double MeanR2(const TempDir& dir, const std::string& keep) {
    const CommandResult ld = RunIn(dir, "plink1.9 --bfile f --keep " + keep + " --make-founders --r2 --ld-window-kb 5 "
                                        "--ld-window 10 --ld-window-r2 0 --out " + keep + " > /dev/null");
    EXPECT_EQ(ld.status, 0) << ld.err;
    const Table pairs = ReadTable(dir.file(keep + ".ld"));
    double sum = 0;
    for (std::size_t r = 0; r < pairs.rows.size(); ++r) sum += std::stod(pairs.at(r, "R2"));
    return pairs.rows.empty() ? 0 : sum / static_cast<double>(pairs.rows.size());
}

// Trios of two populations of F = 0.2 and one admixed from them, a 1-way model at SNP 500.
const char* const kPopulationTrios = R"(generator = "philox"
seed = 11
families = "trios"
snps = 3000
formats = ["plink"]
output = "d.txt"

[[entry]]
type = "md"
maf = [0.3]
positions = [500]
penetrance = [0.05, 0.2, 0.6]

[[population]]
name = "A"
cases = 600
fst = 0.2

[[population]]
name = "B"
cases = 600
fst = 0.2

[[population]]
name = "M"
cases = 200
ancestry = { A = 0.5, B = 0.5 }
ancestry_sd = 0.1
)";

}  // namespace

// Families of independent SNPs (trios at a 2-way model, sibships with missing
// calls and errors, hidden relatives) keep the bytes they were first made with.
TEST(FamilyFounders, FamiliesOfIndependentSnpsKeepTheirBytes) {
    struct Pinned {
        const char* name;
        const char* scenario;
        std::map<std::string, std::string> hashes;
    };
    const Pinned pinned[] = {
        {"trios", R"(generator = "philox"
seed = 7
families = "trios"
cases = 300
snps = 1500
maf_low = 0.1
maf_high = 0.5
formats = ["plink", "ped", "vcf.gz"]
output = "trios.txt"

[[entry]]
type = "md"
maf = [0.3, 0.2]
positions = [200, 900]
penetrance = [0.02, 0.05, 0.1, 0.05, 0.3, 0.5, 0.1, 0.5, 0.9]
)",
         {{"trios.bed", "4f742cf860aac47a2239bff6053bcd30cc23807338a60d5e1043286b6c1b7673"},
          {"trios.fam", "7a7baf41052d5717332bc7cab25c1b64349a2a701309c5abd326bae6e510e718"},
          {"trios.ped", "fb4009e1ada13f84db5c4326f06a94cca86396542a126eeead03962e5d919223"},
          {"trios.vcf.gz", "972ae49cbb8a329795909060aaa35890d50f84c8547f256d707cd07ba062481d"},
          {"trios.pedigree.tsv", "14b26c65cd23ac266ee9accaa280e0ec682fdcaa8b0bab0a7537be3275af8e2c"},
          {"trios.truth.json", "56ad85bac42550a414b1485b6fcf546b0442f50e1081453eca79e3d3706168d6"}}},
        {"sibs", R"(generator = "philox"
seed = 8
families = "sibships"
children = 3
affected = 2
cases = 100
snps = 700
missing_rate = 0.01
error_rate = 0.005
formats = ["plink"]
output = "sibs.txt"

[[entry]]
type = "md"
maf = [0.25]
positions = [300]
penetrance = [0.05, 0.2, 0.6]
)",
         {{"sibs.bed", "51bfeab7c78afda7df6e766154b727a697cc280cee5c32ddb72138b6c8fdca78"},
          {"sibs.fam", "c05085d5ddc761059af8b2009ac2502f276cf11940b2208b54ba4be9af1a05eb"},
          {"sibs.pedigree.tsv", "0aac0233572cc9df1281382b349a2021e40e78082afd8059c3db1a9312d04409"},
          {"sibs.truth.json", "23c4fb6bb9f2308c484a31ae24382605d3fedbf29b4854c9bca24995f2cb8c6e"}}},
        {"rel", R"(generator = "philox"
seed = 9
cases = 100
controls = 100
snps = 800
relatives = 0.2
formats = ["plink"]
output = "rel.txt"

[[entry]]
type = "md"
maf = [0.3]
positions = [100]
penetrance = [0.05, 0.2, 0.6]
)",
         {{"rel.bed", "cf8f53e1f5fcda29eec7a6e594f18bcf0af540c744431326299d3229b0ccecf6"},
          {"rel.fam", "15cd94babf49bacf431360a106f9d72812a9a7040c37ffb181b8dfd8e9647f4c"},
          {"rel.truth.json", "47b519fd8f0edf9661c0edf0ac46ace7d095cee3acffecc6e2499c7efe4b2d91"}}},
    };
    for (const Pinned& p : pinned) {
        const auto made = HashesOf(p.name, p.scenario);
        for (const auto& [file, hash] : p.hashes) {
            const auto found = made.find(file);
            ASSERT_NE(found, made.end()) << "no " << file;
            EXPECT_EQ(found->second, hash) << file;
        }
    }
}

// Trios with [[population]] tables: each population's cases count its
// families, a family's founders come from its population. The parents' MAF at
// the model's SNP is the ascertained one at their population's own MAF (the
// truth file's), not the ancestral 0.3; PLINK 2's Hudson Fst between A's and
// B's founders is their F; a child's ancestry is its parents' mean; the
// truth file and the report read it back; PLINK finds no Mendelian error;
// the same bytes on 1 and 4 threads and on 3 ranks.
TEST(FamilyFounders, EachFamilysFoundersComeFromItsPopulation) {
    TempDir dir;
    WriteFile(dir.file("p.toml"), kPopulationTrios);
    for (const char* run : {" --threads 1", " --threads 4 -o four.txt"}) {
        const CommandResult made = RunIn(dir, kTarvex + " simulate --quiet p.toml" + run);
        ASSERT_EQ(made.status, 0) << made.err;
    }
    EXPECT_EQ(ReadFile(dir.file("four.bed")), ReadFile(dir.file("d.bed")));
#ifdef TARVEX_MPIEXEC
    const CommandResult ranks = RunIn(dir, OnRanksLine(3, kTarvex + " simulate --quiet p.toml --threads 2 -o ranks.txt"));
    ASSERT_EQ(ranks.status, 0) << ranks.err;
    EXPECT_EQ(ReadFile(dir.file("ranks.bed")), ReadFile(dir.file("d.bed")));
#endif
    const std::vector<int> model = BedColumn(dir.file("d"), 3 * 1400, 500);
    const nlohmann::json truth = nlohmann::json::parse(ReadFile(dir.file("d.truth.json")));
    const auto& own = truth["disease_models"][0]["populations"];
    const std::vector<double> table = {0.05, 0.2, 0.6};
    const struct {
        int population, first, families;
    } parts[] = {{0, 0, 600}, {1, 600, 600}};
    ASSERT_GT(std::abs(own[0]["mafs"][0].get<double>() - own[1]["mafs"][0].get<double>()), 0.1)
        << "the seed should part the populations' MAFs at the model's SNP";
    for (const auto& part : parts) {
        double minor = 0;
        for (int f = part.first; f < part.first + part.families; ++f)
            for (int p = 0; p < 2; ++p) minor += model[static_cast<std::size_t>(3 * f + p)] - 1;
        const double observed = minor / (4.0 * part.families);
        const double expected = AscertainedParentsMaf(own[part.population]["mafs"][0].get<double>(), table);
        EXPECT_NEAR(observed, expected, 4 * std::sqrt(expected * (1 - expected) / (4.0 * part.families)))
            << "population " << part.population;
    }
    EXPECT_EQ(truth["populations"][0]["cases"], 600);
    EXPECT_EQ(truth["populations"][0]["individuals"], 1800);
    // the report reads it back, judging the families and leaving the structure's checks to unrelated individuals
    const CommandResult report = RunIn(dir, kTarvex + " report d --truth d.truth.json -o d.html --json d.json");
    ASSERT_LT(report.status, 2) << report.err;
    EXPECT_NE(ReadFile(dir.file("d.json")).find("Families: no Mendelian error"), std::string::npos);
    // the ancestry file: founders of A wholly A, a child of M its parents' mean
    const auto lines = decoding::Lines(ReadFile(dir.file("d.ancestry.tsv")), "\n", "d.ancestry.tsv");
    ASSERT_EQ(lines.size(), 1u + 3 * 1400);
    EXPECT_EQ(lines[1], "fam1.father\tA\t1\t0\t0");
    for (std::size_t f = 1200; f < 1400; f += 37) {
        std::vector<std::vector<std::string>> member;
        for (std::size_t r = 0; r < 3; ++r) member.push_back(decoding::Fields(lines[1 + 3 * f + r], '\t'));
        EXPECT_EQ(member[2][1], "M");
        for (std::size_t c = 2; c < 5; ++c)
            EXPECT_NEAR(std::stod(member[2][c]), (std::stod(member[0][c]) + std::stod(member[1][c])) / 2, 1e-12);
    }
    if (!Have("plink1.9") || !Have("plink2")) GTEST_SKIP() << "plink1.9 and plink2 are not installed";
    ASSERT_EQ(RunIn(dir, "plink1.9 --bfile d --mendel --out m > /dev/null").status, 0);
    EXPECT_EQ(ReadTable(dir.file("m.mendel")).rows.size(), 0u);
    std::string founders = "#FID\tIID\tPOP\n";
    for (int f = 1; f <= 1200; ++f)
        for (const char* role : {"father", "mother"})
            founders += fmt::format("fam{0}\tfam{0}.{1}\t{2}\n", f, role, f <= 600 ? "A" : "B");
    WriteFile(dir.file("founders.pop"), founders);
    ASSERT_EQ(RunIn(dir, "plink2 --bfile d --pheno founders.pop --keep founders.pop --fst POP method=hudson --out f > /dev/null").status, 0);
    const Table fst = ReadTable(dir.file("f.fst.summary"));
    ASSERT_EQ(fst.rows.size(), 1u);
    EXPECT_NEAR(std::stod(fst.at(0, "HUDSON_FST")), 0.2, 0.02);
}

// 1000 trios whose founders copy a panel of 200 samples (scrm, 1 Mb of 4 N r
// = 600) on a map of 100 cM: the children keep the founders' LD (their phase
// is the panel's, not drawn), the parents' MAF at the model's SNP is the
// ascertained one at the panel's MAF, and PLINK finds no Mendelian error; the
// report judges Mendel and the TDT, and notes KING's kinship, which LD loosens;
// the same bytes on 1 and 4 threads and on 3 ranks.
TEST(FamilyFounders, FoundersCopyThePanelAndChildrenKeepItsLd) {
    TempDir dir;
    if (!Have("scrm") || !Have("plink1.9")) GTEST_SKIP() << "scrm and plink1.9 are not installed";
    const ScrmPanel panel = MakeScrmPanel(dir, 1, 400, 0, 600, 600, 5);
    ASSERT_FALSE(panel.haplotypes.empty());
    WriteScrmPanel(dir, panel, {"A"});
    std::size_t model = 0;   // a SNP of MAF 0.2 .. 0.4 in the panel's middle
    for (std::size_t j = panel.haplotypes[0].size() / 2; model == 0; ++j) {
        double minor = 0;
        for (const auto& h : panel.haplotypes) minor += h[j];
        if (minor / 400 > 0.2 && minor / 400 < 0.4) model = j + 1;
    }
    WriteFile(dir.file("map.txt"), fmt::format("pos chr cM\n1 1 0\n{} 1 100\n", 1000 * panel.haplotypes[0].size() + 1));
    WriteFile(dir.file("f.toml"), fmt::format(R"(generator = "philox"
seed = 5
families = "trios"
cases = 1000
formats = ["plink"]
output = "f.txt"

[panel]
file = "panel.vcf"
genetic_map = "map.txt"
min_maf = 0.05

[[entry]]
type = "md"
positions = ["v{}"]
penetrance = [0.05, 0.2, 0.6]
)", model));
    for (const char* run : {" --threads 1", " --threads 4 -o four.txt"}) {
        const CommandResult made = RunIn(dir, kTarvex + " simulate --quiet f.toml" + run);
        ASSERT_EQ(made.status, 0) << made.err;
    }
    EXPECT_EQ(ReadFile(dir.file("four.bed")), ReadFile(dir.file("f.bed")));
#ifdef TARVEX_MPIEXEC
    const CommandResult ranks = RunIn(dir, OnRanksLine(3, kTarvex + " simulate --quiet f.toml --threads 2 -o ranks.txt"));
    ASSERT_EQ(ranks.status, 0) << ranks.err;
    EXPECT_EQ(ReadFile(dir.file("ranks.bed")), ReadFile(dir.file("f.bed")));
#endif
    ASSERT_EQ(RunIn(dir, "plink1.9 --bfile f --mendel --out m > /dev/null").status, 0);
    EXPECT_EQ(ReadTable(dir.file("m.mendel")).rows.size(), 0u);

    std::string founders, children;
    for (int f = 1; f <= 1000; ++f) {
        founders += fmt::format("fam{0} fam{0}.father\nfam{0} fam{0}.mother\n", f);
        children += fmt::format("fam{0} fam{0}.child1\n", f);
    }
    WriteFile(dir.file("founders"), founders);
    WriteFile(dir.file("children"), children);
    const double inFounders = MeanR2(dir, "founders"), inChildren = MeanR2(dir, "children");
    EXPECT_GT(inFounders, 0.1);
    EXPECT_NEAR(inChildren, inFounders, 0.05 * inFounders);

    const nlohmann::json truth = nlohmann::json::parse(ReadFile(dir.file("f.truth.json")));
    const std::int32_t column = truth["disease_models"][0]["positions"][0];
    const std::vector<int> codes = BedColumn(dir.file("f"), 3000, static_cast<std::size_t>(column));
    double minor = 0;
    for (int f = 0; f < 1000; ++f) minor += codes[static_cast<std::size_t>(3 * f)] + codes[static_cast<std::size_t>(3 * f + 1)] - 2;
    const double expected = AscertainedParentsMaf(truth["disease_models"][0]["mafs"][0].get<double>(), {0.05, 0.2, 0.6});
    EXPECT_NEAR(minor / 4000, expected, 4 * std::sqrt(expected * (1 - expected) / 4000));

    // the report judges Mendel and the TDT; KING's kinship on the panel's SNPs in LD it only notes
    const CommandResult report = RunIn(dir, kTarvex + " report f --truth f.truth.json -o f.html --json f.json");
    ASSERT_LT(report.status, 2) << report.err;
    const nlohmann::json json = nlohmann::json::parse(ReadFile(dir.file("f.json")));
    std::vector<std::string> families;
    for (const auto& v : json["verdicts"])
        if (v["check"].get<std::string>().starts_with("Families: ")) {
            families.push_back(v["check"]);
            EXPECT_TRUE(v["within"].get<bool>()) << v["check"] << ": " << v["figure"];
        }
    EXPECT_EQ(families.size(), 2u);   // Mendel's and the TDT
    int kinship = 0;
    for (const auto& note : json["notes"]) kinship += note.get<std::string>().starts_with("Families: KING-robust kinship");
    EXPECT_EQ(kinship, 2);
}

// Hidden relatives with a panel: 40 % of 500 cases and of 500 controls in
// pairs of sibs. PLINK 1.9's PI_HAT of the pairs is 1/2 above the panel's own
// sharing (that of the unrelated pairs, which copy the same 200 samples), and
// every row outside the pairs holds the codes it holds without relatives.
TEST(FamilyFounders, HiddenRelativesCopyThePanelToo) {
    TempDir dir;
    if (!Have("scrm") || !Have("plink1.9")) GTEST_SKIP() << "scrm and plink1.9 are not installed";
    const ScrmPanel panel = MakeScrmPanel(dir, 1, 400, 0, 600, 600, 5);
    ASSERT_FALSE(panel.haplotypes.empty());
    WriteScrmPanel(dir, panel, {"A"});
    const std::string scenario = R"(generator = "philox"
seed = 5
cases = 500
controls = 500
formats = ["plink"]

[panel]
file = "panel.vcf"
min_maf = 0.05
)";
    WriteFile(dir.file("r.toml"), scenario);
    for (const char* run : {" --relatives 0.4 -o rel.txt", " -o none.txt"}) {
        const CommandResult made = RunIn(dir, kTarvex + " simulate --quiet r.toml" + run);
        ASSERT_EQ(made.status, 0) << made.err;
    }
    ASSERT_EQ(RunIn(dir, "plink1.9 --bfile rel --genome --out rel > /dev/null").status, 0);
    const Table genome = ReadTable(dir.file("rel.genome"));
    const nlohmann::json truth = nlohmann::json::parse(ReadFile(dir.file("rel.truth.json")));
    std::set<std::pair<std::string, std::string>> pairs;
    for (const auto& p : truth["relatives"]["pairs"]) pairs.emplace(p[0].get<std::string>(), p[1].get<std::string>());
    ASSERT_EQ(pairs.size(), 200u);
    double sibs = 0, unrelated = 0;
    std::size_t n = 0;
    for (std::size_t r = 0; r < genome.rows.size(); ++r) {
        const double pihat = std::stod(genome.at(r, "PI_HAT"));
        if (pairs.count({genome.at(r, "IID1"), genome.at(r, "IID2")})) sibs += pihat, ++n;
        else unrelated += pihat;
    }
    ASSERT_EQ(n, 200u);
    unrelated /= static_cast<double>(genome.rows.size() - n);
    EXPECT_LT(unrelated, 0.1);
    EXPECT_NEAR(sibs / 200, 0.5 + unrelated / 2, 0.04);
    // rows 201 .. 500 (cases) and 701 .. 1000 (controls) are outside the pairs
    for (std::size_t snp = 1; snp <= 400; snp += 7) {
        const std::vector<int> with = BedColumn(dir.file("rel"), 1000, snp), without = BedColumn(dir.file("none"), 1000, snp);
        for (std::size_t i = 0; i < 1000; ++i)
            if ((i >= 200 && i < 500) || i >= 700) ASSERT_EQ(with[i], without[i]) << "row " << i + 1 << " SNP " << snp;
    }
}
