// The field's own tools read what `tarvex simulate` writes: PLINK 1.9 and
// PLINK 2 count the same minor alleles as the text file holds, bcftools reads
// both VCFs and both BCFs and finds regions through the tabix and CSI indexes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <numeric>

#include "Command.h"
#include "FormatReaders.h"
#include "PlinkTables.h"

using namespace tarvex::testing;
using tarvex::testing::decoding::Words;

namespace {

const std::string kTarvex = std::string("'") + TARVEX_CLI + "'";
const char* const kFormats = " --format text,plink,ped,vcf,vcf.gz,bcf,bcf-u";

// Two disease models and an LD pair of each mode, 1001 individuals (not a
// multiple of four) at 400 SNPs: the VCF spans several tiles and BGZF blocks.
const char* const kModels = R"(
cases = 501
controls = 500
snps = 400
seed = 2027
threads = 2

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

struct Made {
    std::string name;
    std::int64_t cases, controls, snps;
    DataSet text;
    std::vector<int> minor, caseMinor;   // A alleles per SNP: all individuals, cases only
};

// Of two alleles and the first one's count out of `total`, the count of A.
int CountOfA(const std::string& a1, const std::string& a2, int firstCount, int total) {
    return a1 == "A" ? firstCount : a2 == "A" ? total - firstCount : 0;
}

class FieldTools : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        WriteFile(s_dir->file("models.toml"), kModels);
        s_made = new std::vector<Made>{Make("null", " --cases 37 --controls 30 --snps 50 --seed 5", 37, 30, 50),
                                       Make("models", " models.toml", 501, 500, 400)};
    }
    static void TearDownTestSuite() {
        delete s_made;
        delete s_dir;
    }

    static Made Make(const std::string& name, const std::string& arguments, std::int64_t cases, std::int64_t controls,
                     std::int64_t snps) {
        const CommandResult r = RunIn(*s_dir, kTarvex + " simulate" + arguments + kFormats + " -o " + name + ".txt");
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        Made made{name, cases, controls, snps, ReadTextFile(s_dir->file(name + ".txt"), snps), {}, {}};
        made.minor.assign(static_cast<std::size_t>(snps), 0);
        made.caseMinor.assign(static_cast<std::size_t>(snps), 0);
        for (std::size_t i = 0; i < made.text.codes.size(); ++i)
            for (std::size_t j = 0; j < static_cast<std::size_t>(snps); ++j) {
                made.minor[j] += made.text.codes[i][j] - 1;
                if (made.text.isCase[i]) made.caseMinor[j] += made.text.codes[i][j] - 1;
            }
        return made;
    }

    // Why these tools cannot be used, or "" if they can.
    static std::string Missing(const std::vector<std::string>& tools) {
        for (const std::string& tool : tools)
            if (RunIn(*s_dir, "command -v " + tool).status != 0) return tool + " is not installed (scripts/setup installs it)";
        return "";
    }

    static CommandResult Run(const std::string& command) { return RunIn(*s_dir, command); }

    static inline TempDir* s_dir = nullptr;
    static inline std::vector<Made>* s_made = nullptr;
};

}  // namespace

TEST_F(FieldTools, Plink19CountsTheTextFilesMinorAllelesInBothFilesets) {
    if (const std::string missing = Missing({"plink1.9"}); !missing.empty()) GTEST_SKIP() << missing;
    for (const Made& d : *s_made)
        for (const std::string input : {"--bfile", "--file"}) {
            const std::string where = d.name + " " + input;
            const std::string out = d.name + (input == "--file" ? "-ped" : "-bed");
            const CommandResult r = Run("plink1.9 " + input + " " + d.name +
                                        " --freq counts --assoc counts --keep-allele-order --allow-no-sex --out " + out);
            ASSERT_EQ(r.status, 0) << where << "\n" << r.out << r.err;
            EXPECT_NE(r.out.find("Among remaining phenotypes, " + std::to_string(d.cases) + " are cases and " +
                                 std::to_string(d.controls) + " are controls."),
                      std::string::npos)
                << where << "\n" << r.out;

            const Table freq = ReadTable(s_dir->file(out + ".frq.counts"));
            const Table assoc = ReadTable(s_dir->file(out + ".assoc"));
            ASSERT_EQ(freq.rows.size(), static_cast<std::size_t>(d.snps)) << where;
            ASSERT_EQ(assoc.rows.size(), static_cast<std::size_t>(d.snps)) << where;
            const int alleles = static_cast<int>(2 * (d.cases + d.controls));
            for (std::size_t j = 0; j < freq.rows.size(); ++j) {
                const std::string snp = "snp" + std::to_string(j + 1);
                ASSERT_EQ(freq.at(j, "SNP"), snp) << where;
                const int c1 = std::stoi(freq.at(j, "C1")), c2 = std::stoi(freq.at(j, "C2"));
                EXPECT_EQ(c1 + c2, alleles) << where << " " << snp;
                EXPECT_EQ(CountOfA(freq.at(j, "A1"), freq.at(j, "A2"), c1, alleles), d.minor[j]) << where << " " << snp;
                ASSERT_EQ(assoc.at(j, "SNP"), snp) << where;
                EXPECT_EQ(CountOfA(assoc.at(j, "A1"), assoc.at(j, "A2"), std::stoi(assoc.at(j, "C_A")),
                                   static_cast<int>(2 * d.cases)),
                          d.caseMinor[j])
                    << where << " " << snp;
            }
        }
}

TEST_F(FieldTools, Plink2CountsTheMinorAllelesOfTheBedAndTheVcfWithItsPhenotypes) {
    if (const std::string missing = Missing({"plink2"}); !missing.empty()) GTEST_SKIP() << missing;
    for (const Made& d : *s_made)
        for (const std::string& input : {"--bfile " + d.name, "--vcf " + d.name + ".vcf.gz --double-id --pheno " + d.name + ".pheno",
                                         "--bcf " + d.name + ".bcf --double-id --pheno " + d.name + ".pheno"}) {
            const std::string where = d.name + " " + input;
            const CommandResult r = Run("plink2 " + input + " --freq counts --out " + d.name + "-plink2");
            ASSERT_EQ(r.status, 0) << where << "\n" << r.out << r.err;
            EXPECT_NE(r.out.find("1 binary phenotype loaded (" + std::to_string(d.cases) + " cases, " +
                                 std::to_string(d.controls) + " controls)"),
                      std::string::npos)
                << where << "\n" << r.out;
            const Table counts = ReadTable(s_dir->file(d.name + "-plink2.acount"));
            ASSERT_EQ(counts.rows.size(), static_cast<std::size_t>(d.snps)) << where;
            for (std::size_t j = 0; j < counts.rows.size(); ++j) {
                const std::string snp = "snp" + std::to_string(j + 1);
                EXPECT_EQ(counts.at(j, "ID"), snp) << where;
                EXPECT_EQ(counts.at(j, "REF") + counts.at(j, "ALT"), "GA") << where << " " << snp;
                EXPECT_EQ(std::stoi(counts.at(j, "ALT_CTS")), d.minor[j]) << where << " " << snp;
                EXPECT_EQ(std::stoll(counts.at(j, "OBS_CT")), 2 * (d.cases + d.controls)) << where << " " << snp;
            }
        }
}

TEST_F(FieldTools, BcftoolsReadsThePlainAndTheCompressedVcfAndBothBcfs) {
    if (const std::string missing = Missing({"bcftools"}); !missing.empty()) GTEST_SKIP() << missing;
    for (const Made& d : *s_made)
        for (const std::string& file : {d.name + ".vcf", d.name + ".vcf.gz", d.name + ".bcf", d.name + ".u.bcf"}) {
            const CommandResult records = Run("bcftools view -H " + file);
            ASSERT_EQ(records.status, 0) << file << "\n" << records.err;
            EXPECT_EQ(records.err, "") << file;   // no warning about the header or the records
            EXPECT_EQ(records.outLines().size(), static_cast<std::size_t>(d.snps)) << file;

            const CommandResult samples = Run("bcftools query -l " + file);
            EXPECT_EQ(samples.outLines(), d.text.ids) << file;

            const CommandResult genotypes = Run("bcftools query -f '%POS[\\t%GT]\\n' " + file);
            ASSERT_EQ(genotypes.status, 0) << file << "\n" << genotypes.err;
            const auto lines = genotypes.outLines();
            ASSERT_EQ(lines.size(), static_cast<std::size_t>(d.snps)) << file;
            for (std::size_t j = 0; j < lines.size(); ++j) {
                const auto fields = tarvex::testing::decoding::Fields(lines[j], '\t');
                ASSERT_EQ(fields.size(), 1 + d.text.ids.size()) << file << " SNP " << j + 1;
                EXPECT_EQ(fields[0], std::to_string(j + 1)) << file;
                for (std::size_t i = 0; i < d.text.ids.size(); ++i) {
                    static const char* const kGenotype[] = {"", "0/0", "0/1", "1/1"};
                    if (fields[i + 1] != kGenotype[d.text.codes[i][j]]) {
                        ADD_FAILURE() << file << " SNP " << j + 1 << " " << d.text.ids[i] << ": " << fields[i + 1]
                                      << ", the text file has code " << int{d.text.codes[i][j]};
                        break;
                    }
                }
            }
        }
}

TEST_F(FieldTools, RegionsFoundThroughTheIndexHoldExactlyTheirSnps) {
    if (const std::string missing = Missing({"bcftools", "tabix"}); !missing.empty()) GTEST_SKIP() << missing;
    const Made& d = s_made->back();
    const std::string file = d.name + ".vcf.gz";
    const std::vector<std::string> all = Run("bcftools view -H " + file).outLines();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(d.snps));
    EXPECT_EQ(Run("tabix -l " + file).out, "1\n");
    struct Region { std::int64_t first, last; };
    // single SNPs at the ends and at a tile's edge, runs across tiles, past the end, beyond it
    const Region regions[] = {{1, 1}, {50, 51}, {45, 130}, {99, 102}, {400, 400}, {395, 1000}, {1, 400}, {401, 500}};
    for (const Region& region : regions) {
        const std::string range = "1:" + std::to_string(region.first) + "-" + std::to_string(region.last);
        std::vector<std::string> expected;
        for (std::int64_t j = region.first; j <= std::min(region.last, d.snps); ++j)
            expected.push_back(all[static_cast<std::size_t>(j - 1)]);
        const CommandResult viewed = Run("bcftools view -H -r " + range + " " + file);
        EXPECT_EQ(viewed.status, 0) << range << "\n" << viewed.err;
        EXPECT_TRUE(viewed.outLines() == expected) << range << ": " << viewed.outLines().size() << " records";
        const CommandResult tabix = Run("tabix " + file + " " + range);
        EXPECT_TRUE(tabix.outLines() == expected) << range << " (tabix): " << tabix.outLines().size() << " records";
        const CommandResult bcf = Run("bcftools view -H -r " + range + " " + d.name + ".bcf");
        EXPECT_TRUE(bcf.outLines() == expected) << range << " (bcf): " << bcf.outLines().size() << " records";
    }
    // the index is the one tabix itself makes of the file, byte for byte
    ASSERT_EQ(Run("cp " + file + " by-tabix.vcf.gz && tabix -f -p vcf by-tabix.vcf.gz").status, 0);
    EXPECT_TRUE(ReadFile(s_dir->file("by-tabix.vcf.gz.tbi")) == ReadFile(s_dir->file(file + ".tbi")));
}

// The index of a VCF of no SNPs names no sequence, as one with no records must:
// a region query finds nothing and `index -s` lists nothing.
TEST_F(FieldTools, TheIndexOfAVcfOfNoSnpsCanBeQueried) {
    if (const std::string missing = Missing({"bcftools"}); !missing.empty()) GTEST_SKIP() << missing;
    const CommandResult made = Run(kTarvex + " simulate --snps 0 --cases 3 --controls 2 --format vcf.gz -o empty.txt");
    ASSERT_EQ(made.status, 0) << made.err;
    const CommandResult region = Run("bcftools view -H -r 1:1-10 empty.vcf.gz");
    EXPECT_EQ(region.status, 0) << region.err;
    EXPECT_EQ(region.out, "");
    EXPECT_EQ(Run("bcftools index -s empty.vcf.gz").status, 0);
}

// Both compressors, their lowest and highest levels, at a size whose tiles
// once cut BGZF blocks differently on one thread and on two; the BCF at the
// same levels (htslib's libdeflate whatever the compressor).
TEST_F(FieldTools, EveryCompressorLevelMakesBgzfOfThePlainTextWhateverTheThreads) {
    if (const std::string missing = Missing({"bcftools", "tabix"}); !missing.empty()) GTEST_SKIP() << missing;
    TempDir dir;
    const std::string size = " --cases 3000 --controls 3000 --snps 50 --seed 11 --no-truth --quiet";
    for (const std::string choice : {"--compressor libdeflate --compression-level 0", "--compression-level 9",
                                     "--compressor isa-l --compression-level 0", "--compressor isa-l",
                                     "--compressor isa-l --compression-level 3"}) {
        for (const std::string threads : {"1", "2"}) {
            const CommandResult made = RunIn(dir, kTarvex + " simulate" + size + " --format vcf,vcf.gz,bcf " + choice +
                                                      " --threads " + threads + " -o t" + threads + ".txt");
            ASSERT_EQ(made.status, 0) << choice << "\n" << made.err;
        }
        EXPECT_TRUE(ReadFile(dir.file("t1.vcf.gz")) == ReadFile(dir.file("t2.vcf.gz"))) << choice;
        EXPECT_TRUE(ReadFile(dir.file("t1.vcf.gz.tbi")) == ReadFile(dir.file("t2.vcf.gz.tbi"))) << choice;
        EXPECT_TRUE(ReadFile(dir.file("t1.bcf")) == ReadFile(dir.file("t2.bcf"))) << choice;
        EXPECT_TRUE(ReadFile(dir.file("t1.bcf.csi")) == ReadFile(dir.file("t2.bcf.csi"))) << choice;
        EXPECT_EQ(RunIn(dir, "gzip -dc t1.vcf.gz > plain.vcf && cmp plain.vcf t1.vcf").status, 0) << choice;
        const CommandResult region = RunIn(dir, "bcftools query -r 1:20-24 -f '%ID\\n' t1.vcf.gz");
        EXPECT_EQ(region.out, "snp20\nsnp21\nsnp22\nsnp23\nsnp24\n") << choice << "\n" << region.err;
        ASSERT_EQ(RunIn(dir, "cp t1.vcf.gz tabix.vcf.gz && tabix -f -p vcf tabix.vcf.gz").status, 0);
        EXPECT_TRUE(ReadFile(dir.file("tabix.vcf.gz.tbi")) == ReadFile(dir.file("t1.vcf.gz.tbi"))) << choice;
    }
}

namespace {

TEST(Compressors, ALevelTheCompressorLacksOrAnUnknownOneIsRefused) {
    TempDir dir;
    const struct {
        std::string arguments, message;
    } cases[] = {
        {"--format vcf.gz --compressor isa-l --compression-level 4", "compression level 4 is above the 3 the isa-l compressor has"},
        {"--format vcf.gz --compressor brotli", "--compressor: unknown compressor 'brotli'; the compressors are libdeflate, isa-l, zstd"},
        {"--format vcf.gz --compressor zstd", "the zstd compressor makes BGEN's blocks only; vcf.gz and bcf are BGZF"},
        {"--format bgen --compressor isa-l --compression-level 4", "compression level 4 is above the 3 the isa-l compressor has"},
    };
    for (const auto& c : cases) {
        const CommandResult r = RunIn(dir, kTarvex + " simulate -o t.txt " + c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.vcf.gz")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.bgen")));
}

}  // namespace

// Missing calls: PLINK 1.9 counts in both filesets, and PLINK 2 in the VCF, the
// missing calls of each SNP as the .bed holds them, near the rate asked for.
TEST(FieldToolsMissing, PlinkCountsTheMissingCallsOfEverySnp) {
    TempDir dir;
    for (const char* tool : {"plink1.9", "plink2"})
        if (RunIn(dir, std::string("command -v ") + tool).status != 0) GTEST_SKIP() << tool << " is not installed";
    const CommandResult made =
        RunIn(dir, kTarvex + " simulate --generator philox --cases 301 --controls 300 --snps 80 --seed 12 "
                             "--missing-rate 0.08 --error-rate 0.01 --format plink,ped,vcf -o calls.txt --quiet");
    ASSERT_EQ(made.status, 0) << made.err;
    const DataSet bed = ReadBed(dir.file("calls"));
    std::vector<int> missing(80, 0);
    for (const auto& row : bed.codes)
        for (std::size_t j = 0; j < 80; ++j) missing[j] += row[j] == 0;
    const int total = std::accumulate(missing.begin(), missing.end(), 0);
    EXPECT_LT(std::abs(total - 0.08 * 601 * 80), 4 * std::sqrt(601 * 80 * 0.08 * 0.92)) << total;
    const std::pair<std::string, std::string> runs[] = {
        {"plink1.9 --bfile calls --allow-no-sex --missing --out b", "b.lmiss"},
        {"plink1.9 --file calls --allow-no-sex --missing --out p", "p.lmiss"},
        {"plink2 --vcf calls.vcf --missing --out v", "v.vmiss"}};
    for (const auto& [command, file] : runs) {
        const CommandResult r = RunIn(dir, command);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
        const Table table = ReadTable(dir.file(file));
        ASSERT_EQ(table.rows.size(), 80u) << command;
        const char* count = file.ends_with(".lmiss") ? "N_MISS" : "MISSING_CT";
        for (std::size_t j = 0; j < 80; ++j) EXPECT_EQ(std::stoi(table.at(j, count)), missing[j]) << command << " SNP " << j + 1;
    }
}

// A quantitative trait: its realised heritability near the target, each
// genotype's mean trait near the table's value on the trait's scale, the same
// values in the .fam, the .pheno and GAMETES' Trait column, and PLINK 1.9 and
// PLINK 2 run their quantitative tests on it.
TEST(FieldToolsTrait, AQuantitativeTraitIsAsSetAndPlinkTestsIt) {
    TempDir dir;
    for (const char* tool : {"plink1.9", "plink2"})
        if (RunIn(dir, std::string("command -v ") + tool).status != 0) GTEST_SKIP() << tool << " is not installed";
    WriteFile(dir.file("q.toml"), R"(generator = "philox"
trait = "quantitative"
heritability = 0.3
mean = 10
sd = 2
individuals = 20000
snps = 40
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
)");
    for (const std::string shuffle : {"", " --shuffle"}) {
        SCOPED_TRACE(shuffle);
        const CommandResult made = RunIn(dir, kTarvex + " simulate q.toml -o q.txt --quiet" + shuffle);
        ASSERT_EQ(made.status, 0) << made.err;
        const nlohmann::json truth = nlohmann::json::parse(ReadFile(dir.file("q.truth.json")))["trait"];
        EXPECT_NEAR(truth["realised_heritability"].get<double>(), 0.3, 0.02) << truth.dump();
        const double scale = 2 * std::sqrt(0.3 / truth["genetic_variance"].get<double>());

        // GAMETES: minor-allele counts, then the trait; the .fam and the .pheno hold the same values
        const auto gametes = tarvex::testing::decoding::Lines(ReadFile(dir.file("q.gametes.tsv")), "\n", "q.gametes.tsv");
        const auto fam = tarvex::testing::decoding::Lines(ReadFile(dir.file("q.fam")), "\n", "q.fam");
        const auto pheno = tarvex::testing::decoding::Lines(ReadFile(dir.file("q.pheno")), "\n", "q.pheno");
        ASSERT_EQ(gametes.size(), 20001u);
        ASSERT_EQ(fam.size(), 20000u);
        ASSERT_EQ(pheno.size(), 20001u);
        EXPECT_TRUE(gametes[0].ends_with("\tTrait"));
        EXPECT_EQ(pheno[0], "FID\tIID\ttrait");
        std::vector<double> sum(3, 0), squares(3, 0), count(3, 0);
        for (std::size_t i = 1; i <= 20000; ++i) {
            const auto fields = tarvex::testing::decoding::Fields(gametes[i], '\t');
            const double trait = std::stod(fields.back());
            const auto w = Words(fam[i - 1]);
            ASSERT_EQ(w[1], "ind" + std::to_string(i));
            ASSERT_NEAR(std::stod(w[5]), trait, 1e-8 * std::fabs(trait) + 1e-12) << "individual " << i;
            ASSERT_EQ(Words(pheno[i]).at(2), w[5]) << "individual " << i;
            const auto g = static_cast<std::size_t>(std::stoi(fields[8]));   // SNP 9, the 1-way model's
            sum[g] += trait, squares[g] += trait * trait, ++count[g];
        }
        const double p = 0.2, expected = (2 * p * (1 - p)) * 1.5 + p * p * 3;   // E of the 1-way model's value
        const std::vector<double> values = {0, 1.5, 3};
        for (std::size_t g = 0; g < 3; ++g) {
            const double mean = sum[g] / count[g], variance = squares[g] / count[g] - mean * mean;
            EXPECT_LT(std::fabs(mean - (10 + scale * (values[g] - expected))), 4 * std::sqrt(variance / count[g]))
                << "genotype " << g << ": mean " << mean << " of " << count[g];
        }

        const CommandResult assoc = RunIn(dir, "plink1.9 --bfile q --assoc --allow-no-sex --out qa");
        ASSERT_EQ(assoc.status, 0) << assoc.out << assoc.err;
        const Table qassoc = ReadTable(dir.file("qa.qassoc"));
        ASSERT_EQ(qassoc.rows.size(), 40u);
        EXPECT_LT(std::strtod(qassoc.at(8, "P").c_str(), nullptr), 1e-100) << "snp9";   // strtod: PLINK 2 writes p below the doubles
        const CommandResult glm = RunIn(dir, "plink2 --vcf q.vcf --double-id --pheno q.pheno --glm allow-no-covars --out qv");
        ASSERT_EQ(glm.status, 0) << glm.out << glm.err;
        const Table linear = ReadTable(dir.file("qv.trait.glm.linear"));
        ASSERT_EQ(linear.rows.size(), 40u);
        EXPECT_EQ(linear.at(8, "ID"), "snp9");
        EXPECT_LT(std::strtod(linear.at(8, "P").c_str(), nullptr), 1e-100);
    }
}
