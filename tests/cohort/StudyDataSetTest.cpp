// A replicate's sampled study written as a data set (`tarvex phenotype
// --format`): each row holds its cohort member's own calls, missing ones
// included, at every cohort SNP under its own ID, place and alleles, in each
// format; the field's tools read the formats alike; the bytes do not depend on
// the threads.
#include <gtest/gtest.h>

#include <map>

#include "Cohort.h"
#include "CohortFixture.h"

using namespace tarvex::testing;
using tarvex::cohort::Cohort;
using tarvex::cohort::OpenCohort;

namespace {

const std::string kStudy = "seed = 4\ncases = 120\ncontrols = 180\n[[entry]]\ntype = \"md\"\n"
                           "maf = [[0.25, 0.45], [0.25, 0.45]]\n"
                           "penetrance = [0.02, 0.02, 0.02, 0.02, 0.25, 0.45, 0.02, 0.45, 0.8]\n";

// 1500 members with 3% of their calls missing, made once.
const TempDir& MissingCallsCohort() {
    static const std::unique_ptr<TempDir> dir = [] {
        auto d = std::make_unique<TempDir>();
        MakeCohort(*d, "m", 1500, "plink", "--missing-rate 0.03");
        return d;
    }();
    return *dir;
}

bool Have(const char* tool) { return std::system(fmt::format("command -v {} > /dev/null", tool).c_str()) == 0; }

TEST(StudyDataSet, EveryRowHoldsItsMembersOwnCallsInEachFormat) {
    NEED_SHAPEIT();
    const TempDir& dir = MissingCallsCohort();
    const CommandResult r = Phenotype(dir, "m", kStudy, "--format plink,vcf,bcf,pgen -o ds");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::unique_ptr<Cohort> cohort = OpenCohort(dir.file("m"));
    std::map<std::string, std::size_t> memberOf;
    for (std::size_t i = 0; i < cohort->samples().size(); ++i) memberOf[cohort->samples()[i].iid] = i;
    // the VCF's own .pheno would be ds.pheno: the data set is ds_1
    const auto names = Table(dir.file("ds_1.members"));
    ASSERT_EQ(names.size(), 301u);
    EXPECT_EQ(names[0], (std::vector<std::string>{"NAME", "FID", "IID"}));
    const auto pheno = Table(dir.file("ds.pheno"));
    std::vector<std::size_t> members;
    for (std::size_t row = 1; row < names.size(); ++row) {
        members.push_back(memberOf.at(names[row][2]));
        const bool isCase = row <= 120;
        EXPECT_EQ(names[row][0], fmt::format("{}{}", isCase ? "case" : "control", isCase ? row : row - 120));
        EXPECT_EQ(pheno[members.back() + 1][2], isCase ? "2" : "1") << names[row][0];
    }
    const auto m = static_cast<std::int64_t>(cohort->snps().size());
    std::vector<std::int64_t> all(static_cast<std::size_t>(m));
    for (std::int64_t j = 0; j < m; ++j) all[static_cast<std::size_t>(j)] = j;
    const auto expected = cohort->read(all);
    std::int64_t missing = 0;
    for (const char* layout : {"ds_1.bed", "ds_1.vcf", "ds_1.bcf", "ds_1.pgen"}) {
        SCOPED_TRACE(layout);
        const std::unique_ptr<Cohort> study = OpenCohort(dir.file(layout));
        ASSERT_EQ(study->size(), 300);
        ASSERT_EQ(study->snps().size(), cohort->snps().size());
        const auto calls = study->read(all);
        for (std::size_t j = 0; j < all.size(); ++j) {
            const auto& want = cohort->snps()[j];
            const auto& got = study->snps()[j];
            ASSERT_EQ(std::tie(got.chromosome, got.position, got.id, got.counted, got.other),
                      std::tie(want.chromosome, want.position, want.id, want.counted, want.other));
            for (std::size_t row = 0; row < members.size(); ++row) {
                ASSERT_EQ(calls[j][row], expected[j][members[row]]) << "SNP " << got.id << ", row " << row + 1;
                missing += calls[j][row] == tarvex::cohort::kMissingCall;
            }
        }
    }
    EXPECT_GT(missing, 4 * 300 * m / 100);   // 3% of each format's calls
}

TEST(StudyDataSet, TheFieldsToolsReadTheFormatsAlike) {
    NEED_SHAPEIT();
    if (!Have("plink1.9") || !Have("bcftools")) GTEST_SKIP() << "plink1.9 or bcftools is not installed";
    const TempDir& dir = MissingCallsCohort();
    ASSERT_EQ(Phenotype(dir, "m", kStudy, "--format plink,vcf,bcf -o tools").status, 0);
    // PLINK's additive coding of the .bed and of the VCF: the same counts, the same missing calls
    ASSERT_EQ(RunIn(dir, "plink1.9 --bfile tools_1 --recode A --out from-bed").status, 0);
    ASSERT_EQ(RunIn(dir, "plink1.9 --vcf tools_1.vcf --double-id --recode A --out from-vcf").status, 0);
    const auto calls = [&](const std::string& raw) {
        std::vector<std::string> rows;
        for (const auto& row : Table(dir.file(raw))) {
            std::string line;
            for (std::size_t c = 6; c < row.size(); ++c) line += row[c] + " ";
            rows.push_back(row[1] + ": " + line);
        }
        return rows;
    };
    const auto bed = calls("from-bed.raw");
    ASSERT_EQ(bed.size(), 301u);
    EXPECT_EQ(calls("from-vcf.raw"), bed);
    // bcftools reads the BCF as the VCF, record for record
    const CommandResult bcf = RunIn(dir, "bcftools query -f '%CHROM %POS %ID %REF %ALT[ %GT]\\n' tools_1.bcf");
    const CommandResult vcf = RunIn(dir, "bcftools query -f '%CHROM %POS %ID %REF %ALT[ %GT]\\n' tools_1.vcf");
    ASSERT_EQ(bcf.status, 0) << bcf.err;
    EXPECT_EQ(bcf.out, vcf.out);
    EXPECT_NE(bcf.out.find("./."), std::string::npos);
}

TEST(StudyDataSet, RefusesBeforeAnyFileIsWritten) {
    NEED_SHAPEIT();
    const TempDir& dir = SmallCohort();
    // the cohort with its fifth SNP an indel
    for (const char* ext : {".bed", ".fam"})
        std::filesystem::copy_file(dir.file(std::string("c") + ext), dir.file(std::string("indel") + ext),
                                   std::filesystem::copy_options::skip_existing);
    std::string bim;
    std::ifstream in(dir.file("c.bim"));
    int line = 0;
    for (std::string l; std::getline(in, l);) bim += (++line == 5 ? l.substr(0, l.rfind('\t')) + "\tAT" : l) + "\n";
    WriteFile(dir.file("indel.bim"), bim);
    const struct {
        const char* name;
        std::string cohort, options;
        int status;
        std::vector<std::string> words;
    } cases[] = {
        {"an indel", "indel", "--format vcf", 2, {"alleles", "'AT'", "--snps-only"}},
        // 300 members' calls at some 2800 SNPs are some 210 kB
        {"too little memory", "c", "--format plink --test-available-memory 100000", 4, {"bytes of calls", "smaller study"}},
    };
    for (const auto& c : cases) {
        const CommandResult r = Phenotype(dir, c.cohort, kStudy, c.options + " -o refused");
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        for (const std::string& word : c.words) EXPECT_NE(r.err.find(word), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("refused.pheno"))) << c.name;
    }
    // the .pheno alone needs no alleles
    EXPECT_EQ(Phenotype(dir, "indel", kStudy, "-o kept").status, 0);
}

}  // namespace

namespace {

// The replicates are drawn, the model SNPs read and the data sets written on
// threads of the pool: every file is the same on one thread as on several.
TEST(StudyDataSet, EveryFileIsTheSameOnOneThreadAsOnSeveral) {
    NEED_SHAPEIT();
    const TempDir& dir = MissingCallsCohort();
    const std::string scenario = "seed = 8\nruns = 12\ncases = 50\ncontrols = 200\n[[entry]]\ntype = \"md\"\n"
                                 "maf = [[0.1, 0.45], [0.1, 0.45]]\n"
                                 "penetrance = [0.1, 0.1, 0.1, 0.1, 0.3, 0.5, 0.1, 0.5, 0.8]\n";
    for (const char* threads : {"1", "6"}) {
        std::filesystem::create_directories(dir.file(threads));
        const CommandResult r = Phenotype(dir, "m", scenario,
                                          fmt::format("--threads {} --format plink,vcf.gz,text -o {}/t", threads, threads));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    int compared = 0;
    for (const auto& file : std::filesystem::directory_iterator(dir.file("1"))) {
        const std::string name = file.path().filename().string();
        EXPECT_EQ(ReadFile(file.path().string()), ReadFile(dir.file("6/" + name))) << name;
        ++compared;
    }
    EXPECT_EQ(compared, 2 + 12 * 8);   // .pheno, truth; each replicate's .bed/.bim/.fam, .vcf.gz/.tbi, .txt, .pheno, .members
}

}  // namespace
