// The report's checks of families and hidden relatives: a data set of
// families in VCF or BCF is judged as its PLINK fileset is, its samples found
// by the pedigree's names in any order; the planted pairs of sibs of hidden
// relatives are judged against 1/4 and the unrelated pairs near 0, and pairs
// that are not sibs fail; the TDT of families from populations expects the
// rate of their mixture.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Command.h"

using namespace tarvex::testing;

namespace {

const std::string kTarvex = std::string("'") + TARVEX_CLI + "'";

bool Have(const char* tool) { return std::system((std::string("command -v ") + tool + " > /dev/null").c_str()) == 0; }

// The report's verdicts (check -> within, figure) whose check starts with `prefix`, and its notes.
struct Verdicts {
    std::map<std::string, std::pair<bool, std::string>> checks;
    std::vector<std::string> notes;
};
Verdicts Report(const TempDir& dir, const std::string& dataSet, const std::string& truth, const std::string& prefix) {
    const CommandResult report = RunIn(dir, kTarvex + " report " + dataSet + " --truth " + truth + " -o r.html --json r.json");
    EXPECT_LT(report.status, 2) << dataSet << ": " << report.err;
    const nlohmann::json json = nlohmann::json::parse(ReadFile(dir.file("r.json")));
    Verdicts out;
    for (const auto& v : json["verdicts"])
        if (v["check"].get<std::string>().starts_with(prefix)) out.checks[v["check"]] = {v["within"], v["figure"]};
    for (const auto& note : json["notes"])
        if (note.get<std::string>().starts_with(prefix)) out.notes.push_back(note);
    return out;
}

// The expected rate of the minor allele's transmission by heterozygous parents to an affected child, at a
// 1-way table f and MAF p.
double TransmissionRate(const double f[3], double p) {
    const double hw[3] = {(1 - p) * (1 - p), 2 * p * (1 - p), p * p};
    double t = 0, u = 0;
    for (int gf = 0; gf < 3; ++gf)
        for (int gm = 0; gm < 3; ++gm)
            for (int af = 0; af < 2; ++af)
                for (int am = 0; am < 2; ++am) {
                    const double w = hw[gf] * hw[gm] * (af ? gf / 2.0 : 1 - gf / 2.0) * (am ? gm / 2.0 : 1 - gm / 2.0) * f[af + am];
                    t += w * ((gf == 1 && af == 1) + (gm == 1 && am == 1));
                    u += w * ((gf == 1 && af == 0) + (gm == 1 && am == 0));
                }
    return t / (t + u);
}

}  // namespace

// 400 sibships of three children, two affected, at 2000 SNPs: the .bed, the
// .vcf.gz, the .bcf and a VCF of the samples in reverse order give the same
// verdicts; the sibs are judged by their mean (concordant no less than 1/4,
// discordant no more); a VCF whose member is named otherwise is not judged, and says so.
TEST(FamilyReport, AVcfOfFamiliesIsJudgedAsItsPlinkFileset) {
    TempDir dir;
    WriteFile(dir.file("s.toml"), R"(generator = "philox"
seed = 44
families = "sibships"
children = 3
affected = 2
cases = 400
snps = 2000
formats = ["plink", "vcf.gz", "bcf"]
output = "s.txt"

[[entry]]
type = "md"
maf = [0.3]
positions = [700]
penetrance = [0.05, 0.2, 0.6]
)");
    const CommandResult made = RunIn(dir, kTarvex + " simulate --quiet s.toml");
    ASSERT_EQ(made.status, 0) << made.err;
    const Verdicts bed = Report(dir, "s", "s.truth.json", "Families: ");
    ASSERT_EQ(bed.checks.size(), 6u);
    for (const char* check : {"Families: no Mendelian error",
                              "Families: KING-robust kinship of parents and children (pedigree 0.25)",
                              "Families: KING-robust kinship of the two parents (pedigree 0)",
                              "Families: TDT at model 1 SNP 1 (snp700)"})
        ASSERT_TRUE(bed.checks.count(check)) << check;
    for (const auto& [check, verdict] : bed.checks) {
        EXPECT_TRUE(verdict.first) << check << ": " << verdict.second;
        if (check.find("full sibs") != std::string::npos)
            EXPECT_NE(check.find(check.find("discordant") != std::string::npos ? "no more than" : "no less than"),
                      std::string::npos) << check;
    }
    std::vector<std::string> sets = {"s.vcf.gz", "s.bcf"};
    if (Have("bcftools")) {
        const CommandResult reversed = RunIn(dir, "bcftools query -l s.vcf.gz | tac > order && bcftools view -S order "
                                                  "-Oz -o reversed.vcf.gz s.vcf.gz && cp s.pheno reversed.pheno");
        ASSERT_EQ(reversed.status, 0) << reversed.err;
        sets.push_back("reversed.vcf.gz");
    }
    for (const std::string& set : sets) {
        const Verdicts vcf = Report(dir, set, "s.truth.json", "Families: ");
        EXPECT_EQ(vcf.checks, bed.checks) << set;
    }
    if (!Have("bcftools")) return;
    const CommandResult renamed = RunIn(dir, "sed 's/fam9.child2/someone/g' s.pheno > renamed.pheno && "
                                             "bcftools query -l s.vcf.gz | sed 's/^fam9.child2$/someone/' > names && "
                                             "bcftools reheader -s names -o renamed.vcf.gz s.vcf.gz");
    ASSERT_EQ(renamed.status, 0) << renamed.err;
    const Verdicts other = Report(dir, "renamed.vcf.gz", "s.truth.json", "Families: ");
    EXPECT_TRUE(other.checks.empty());
    ASSERT_EQ(other.notes.size(), 1u);
    EXPECT_EQ(other.notes[0], "Families: the data set has no sample 'fam9.child2'; not judged");
}

// Hidden relatives, 20 % of 1000 cases and of 1000 controls in pairs of sibs
// at 5000 SNPs, in PLINK and VCF alike: the unrelated pairs near 0, the
// controls' pairs at 1/4, the cases' (affected sib pairs) no less. A truth
// whose pairs are shifted by one row (no pair of sibs in them) fails both.
TEST(FamilyReport, HiddenRelativesAreJudgedByTheirKinship) {
    TempDir dir;
    WriteFile(dir.file("r.toml"), R"(generator = "philox"
seed = 3
cases = 1000
controls = 1000
snps = 5000
relatives = 0.2
formats = ["plink", "vcf.gz"]
output = "r.txt"

[[entry]]
type = "md"
maf = [0.3]
positions = [100]
penetrance = [0.05, 0.2, 0.6]
)");
    const CommandResult made = RunIn(dir, kTarvex + " simulate --quiet r.toml");
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string unrelated = "Relatives: KING-robust kinship of unrelated pairs";
    const std::string cases = "Relatives: KING-robust kinship of the cases' pairs of sibs (no less than ";
    const std::string controls = "Relatives: KING-robust kinship of the controls' pairs of sibs (expected ";
    for (const char* set : {"r", "r.vcf.gz"}) {
        const Verdicts v = Report(dir, set, "r.truth.json", "Relatives: ");
        ASSERT_EQ(v.checks.size(), 3u) << set;
        for (const auto& [check, verdict] : v.checks) {
            EXPECT_TRUE(verdict.first) << set << ": " << check << ": " << verdict.second;
            EXPECT_TRUE(check == unrelated || check.starts_with(cases) || check.starts_with(controls)) << check;
        }
    }
    // case2 and case3, case4 and case5 ...: pairs of unrelated individuals
    nlohmann::json truth = nlohmann::json::parse(ReadFile(dir.file("r.truth.json")));
    for (auto& pair : truth["relatives"]["pairs"]) {
        const std::string first = pair[0], second = pair[1];
        const auto digits = second.find_first_of("0123456789");
        pair[0] = second;
        pair[1] = second.substr(0, digits) + std::to_string(std::stoi(second.substr(digits)) + 1);
    }
    WriteFile(dir.file("shifted.truth.json"), truth.dump());
    const Verdicts shifted = Report(dir, "r", "shifted.truth.json", "Relatives: ");
    ASSERT_EQ(shifted.checks.size(), 3u);
    for (const auto& [check, verdict] : shifted.checks)
        if (check != unrelated) EXPECT_FALSE(verdict.first) << check << ": " << verdict.second;
}

// 5000 trios from each of two populations of F = 0.4 at a recessive model:
// the TDT's transmission rate is the populations' mixture (their MAFs at the
// model's SNP drifted to 0.63 and 0.08), which the report expects and finds;
// the rate the ancestral MAF 0.3 implies lies many standard errors off.
TEST(FamilyReport, TheTdtOfFamiliesFromPopulationsExpectsTheirMixture) {
    TempDir dir;
    WriteFile(dir.file("q.toml"), R"(generator = "philox"
seed = 4
families = "trios"
snps = 1000
formats = ["plink"]
output = "q.txt"

[[entry]]
type = "md"
maf = [0.3]
positions = [500]
penetrance = [0.02, 0.02, 0.6]

[[population]]
name = "A"
cases = 5000
fst = 0.4

[[population]]
name = "B"
cases = 5000
fst = 0.4
)");
    const CommandResult made = RunIn(dir, kTarvex + " simulate --quiet q.toml");
    ASSERT_EQ(made.status, 0) << made.err;
    const Verdicts v = Report(dir, "q", "q.truth.json", "Families: TDT");
    ASSERT_EQ(v.checks.size(), 1u);
    const auto& [within, figure] = v.checks.begin()->second;
    EXPECT_TRUE(within) << figure;
    // "... transmission rate R against E"
    const double observed = std::stod(figure.substr(figure.find("transmission rate ") + 18));
    const double expected = std::stod(figure.substr(figure.find(" against ") + 9));
    const std::int64_t t = std::stoll(figure.substr(2)), u = std::stoll(figure.substr(figure.find(" U ") + 3));
    const double table[3] = {0.02, 0.02, 0.6};
    const double ancestral = TransmissionRate(table, 0.3);
    const double se = std::sqrt(ancestral * (1 - ancestral) / static_cast<double>(t + u));
    EXPECT_GT(std::abs(observed - ancestral), 5 * se) << "the populations should part the rate from the ancestral one";
    EXPECT_LT(std::abs(observed - expected), 4 * se) << figure;
}

// 1000 trios at 3000 SNPs: KING's robust estimate of an unrelated pair has a
// spread of some 0.02 there, so among 1000 pairs of parents a few lie past
// KING's boundary of the third degree (0.0442) by noise alone; the parents are
// judged unrelated all the same, at seeds where some pair crossed it.
TEST(FamilyReport, ManyParentsOnFewSnpsAreUnrelatedDespiteTheEstimatesNoise) {
    for (const int seed : {1, 5}) {
        TempDir dir;
        WriteFile(dir.file("t.toml"), fmt::format("generator = \"philox\"\nseed = {}\nfamilies = \"trios\"\ncases = 1000\n"
                                                  "snps = 3000\nformats = [\"plink\"]\noutput = \"t.txt\"\n",
                                                  seed));
        ASSERT_EQ(RunIn(dir, kTarvex + " simulate --quiet t.toml").status, 0);
        const Verdicts verdicts = Report(dir, "t", "t.truth.json", "Families: KING-robust kinship of the two parents");
        ASSERT_EQ(verdicts.checks.size(), 1u);
        EXPECT_TRUE(verdicts.checks.begin()->second.first) << seed << ": " << verdicts.checks.begin()->second.second;
    }
    // the noise widens nothing that is plainly wrong: every child moved to the next family
    TempDir dir;
    WriteFile(dir.file("t.toml"), "generator = \"philox\"\nseed = 1\nfamilies = \"trios\"\ncases = 1000\nsnps = 3000\n"
                                  "formats = [\"plink\"]\noutput = \"t.txt\"\n");
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate --quiet t.toml").status, 0);
    std::string bed = ReadFile(dir.file("t.bed"));
    const std::size_t n = 3000, width = (n + 3) / 4;
    ASSERT_EQ(bed.size(), 3 + 3000 * width);
    const auto code = [&](std::size_t record, std::size_t i) { return (bed[3 + record * width + i / 4] >> (2 * (i % 4))) & 3; };
    for (std::size_t record = 0; record < 3000; ++record) {
        std::vector<int> children;
        for (std::size_t f = 0; f < 1000; ++f) children.push_back(code(record, 3 * f + 2));
        for (std::size_t f = 0; f < 1000; ++f) {
            const std::size_t i = 3 * f + 2, at = 3 + record * width + i / 4;
            bed[at] = static_cast<char>((bed[at] & ~(3 << (2 * (i % 4)))) | children[(f + 1) % 1000] << (2 * (i % 4)));
        }
    }
    WriteFile(dir.file("t.bed"), bed);
    const Verdicts moved = Report(dir, "t", "t.truth.json", "Families: KING-robust kinship of parents and children");
    ASSERT_EQ(moved.checks.size(), 1u);
    EXPECT_FALSE(moved.checks.begin()->second.first) << moved.checks.begin()->second.second;
}
