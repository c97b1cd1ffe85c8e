// A replicate's sampled study written as a data set (`tarvex phenotype
// --format`): its rows are the sampled members in the cohort's order, under
// their own names, each holding its own calls, missing ones included, at every
// cohort SNP under its own ID, place and alleles, in each format; a PLINK
// fileset's bytes are those the command has always written; the field's tools
// read the formats alike; the bytes do not depend on the threads.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

// SNP j's (1 .. 6) allele 1 (the counted one) and allele 2 at [j - 1].
constexpr const char* kNamedAlleles[6][2] = {{"A", "G"}, {"C", "T"}, {"G", "A"}, {"T", "C"}, {"A", "C"}, {"G", "T"}};

// Member k's (1 .. 24) copies of allele 1 at SNP j (1 .. 6); 3 missing, about one call in eleven.
int NamedCall(int k, int j) {
    const int v = (k * k + 3 * j + k * j) % 11;
    return v == 10 ? 3 : v < 4 ? 0 : v < 7 ? 1 : 2;
}

// A cohort of 24 members at six SNPs written by hand, with names of its own:
// members k and k + 1 of a family (fam1 ind1, fam1 ind2, ...) or, with
// `repeatedIids`, IIDs p1 .. p12 met twice, in two families each; as a PLINK
// fileset PREFIX.bed/.bim/.fam, or a VCF (`vcf`: PREFIX.vcf, its samples the
// IIDs, its fourth SNP's ID ".").
void WriteNamedCohort(const TempDir& dir, const std::string& prefix, bool repeatedIids = false, bool vcf = false) {
    constexpr int kMembers = 24, kSnps = 6;
    const auto& alleles = kNamedAlleles;
    const auto iid = [&](int k) { return repeatedIids ? fmt::format("p{}", (k - 1) % 12 + 1) : fmt::format("ind{}", k); };
    if (vcf) {
        std::string text = "##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
        for (int k = 1; k <= kMembers; ++k) text.append("\t").append(iid(k));
        const char* genotypes[4] = {"0/0", "0/1", "1/1", "./."};
        for (int j = 1; j <= kSnps; ++j) {   // ALT the counted allele, as a .bim's allele 1
            const std::string id = j == 4 ? "." : fmt::format("rs{}", j);   // one SNP without an ID
            text += fmt::format("\n1\t{}\t{}\t{}\t{}\t.\t.\t.\tGT", 1000 * j, id, alleles[j - 1][1], alleles[j - 1][0]);
            for (int k = 1; k <= kMembers; ++k) text += std::string("\t") + genotypes[NamedCall(k, j)];
        }
        WriteFile(dir.file(prefix + ".vcf"), text + "\n");
        return;
    }
    std::string fam, bim, bed = {'\x6c', '\x1b', '\x01'};
    for (int k = 1; k <= kMembers; ++k) fam += fmt::format("fam{} {} 0 0 0 -9\n", (k + 1) / 2, iid(k));
    constexpr unsigned char kBits[4] = {0b11, 0b10, 0b00, 0b01};   // 0, 1, 2 copies of allele 1; missing
    for (int j = 1; j <= kSnps; ++j) {
        bim += fmt::format("1\trs{}\t0\t{}\t{}\t{}\n", j, 1000 * j, alleles[j - 1][0], alleles[j - 1][1]);
        std::string record((kMembers + 3) / 4, '\0');
        for (int k = 0; k < kMembers; ++k) record[k / 4] = static_cast<char>(record[k / 4] | kBits[NamedCall(k + 1, j)] << (2 * (k % 4)));
        bed += record;
    }
    WriteFile(dir.file(prefix + ".fam"), fam);
    WriteFile(dir.file(prefix + ".bim"), bim);
    WriteFile(dir.file(prefix + ".bed"), bed);
}

// 6 cases and 8 controls of the 20 members with calls at rs1 and rs2, and a trait at rs3 and rs5.
const std::string kNamedStudy = "seed = 3\ncases = 6\ncontrols = 8\n[[entry]]\ntype = \"md\"\npositions = [\"rs1\", \"rs2\"]\n"
                                "penetrance = [0.1, 0.3, 0.5, 0.3, 0.6, 0.9, 0.5, 0.9, 1.0]\n";
const std::string kNamedTrait = "seed = 5\ntrait = \"quantitative\"\nheritability = 0.4\n[[entry]]\ntype = \"md\"\n"
                                "positions = [\"rs3\", \"rs5\"]\npenetrance = [0.0, 0.1, 0.2, 0.1, 0.4, 0.8, 0.2, 0.8, 1.0]\n";

// A --format plink study is the fileset the command wrote before its data sets went through the
// formats' writers (and that a user joins back to the cohort): `FID IID 0 0 0 STATUS` of the
// cohort's own members in its order, the cohort's .bim, their calls; a trait as the .pheno has it.
// A VCF cohort's members have their sample name as FID and IID, its SNPs their IDs, "." too.
TEST(StudyDataSet, APlinkStudyKeepsTheCohortsNamesOrderAndBytes) {
    const TempDir dir;
    WriteNamedCohort(dir, "c");
    WriteNamedCohort(dir, "c", false, true);
    const struct {
        const char *name, *cohort;
        const std::string& scenario;
        const char *fam, *bim, *bed;
    } cases[] = {
        {"case-control", "c", kNamedStudy, "a2ce798f6d41d1c70b03a5ad5411e5d4bbec6c3720e1b65a697da2f43af6f253",
         "b6a28d0cb8f487755d74afb699bfdb31cb81ffb393a93dad908a4ff58ca55d23",
         "6397a7a0560ee4481c11e0ee79259f953be1d79cc745ccc6e799e61e6a2302b8"},
        {"quantitative", "c", kNamedTrait, "3b32902ef6c361591b17336082b29d88f0796538e7b077e83b16d6bb60a1a68a",
         "b6a28d0cb8f487755d74afb699bfdb31cb81ffb393a93dad908a4ff58ca55d23",
         "95915ba365bdf100ab8d501a2aa73d8b3d56d466cab4207a0cf282475af98156"},
        {"vcf", "c.vcf", kNamedStudy, "1094f78efe83e884f7a4cb4fa4bee20452eb5049cbed7cba2d4eda102eef1b92",
         "9f248ffac93b07e487de8d5d3b91254276cef526762405154027fa87eb7199a3",
         "6397a7a0560ee4481c11e0ee79259f953be1d79cc745ccc6e799e61e6a2302b8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = std::string("s-") + c.name;
        const CommandResult r = Phenotype(dir, c.cohort, c.scenario, "--format plink -o " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tarvex::cohort::FileSha256(dir.file(out + ".fam")), c.fam) << ReadFile(dir.file(out + ".fam"));
        EXPECT_EQ(tarvex::cohort::FileSha256(dir.file(out + ".bim")), c.bim) << ReadFile(dir.file(out + ".bim"));
        EXPECT_EQ(tarvex::cohort::FileSha256(dir.file(out + ".bed")), c.bed);
        // the truth lists the files made: no file beside the fileset to map its rows back
        EXPECT_EQ(ReadJson(dir.file(out + ".truth.json"))["files"],
                  nlohmann::json::array({out + ".pheno", out + ".bed", out + ".bim", out + ".fam", out + ".truth.json"}));
    }
}

// A data set's rows as its files name them: FID, IID and status (2 case, 1 control) or the one sample name.
struct NamedRow {
    std::string fid, iid, status;
    bool operator==(const NamedRow&) const = default;
};
std::ostream& operator<<(std::ostream& out, const NamedRow& row) {
    return out << row.fid << " " << row.iid << " " << row.status;
}

// The rows of a two-ID file: `skip` header lines, then FID and IID in fields 1 and 2 and the
// status in field `status` (1-based), split at `separator`; a .sample's 1/0 read as 2/1.
std::vector<NamedRow> TwoIdRows(const std::string& path, int skip, std::size_t status, char separator = ' ') {
    std::vector<NamedRow> rows;
    std::ifstream in(path);
    int line = 0;
    for (std::string l; std::getline(in, l);) {
        if (line++ < skip) continue;
        std::vector<std::string> f;
        std::stringstream fields(l);
        for (std::string w; std::getline(fields, w, separator);) f.push_back(w);
        EXPECT_GE(f.size(), status) << path << ":" << line;
        if (f.size() < status) break;
        const bool sample = path.ends_with(".sample");
        rows.push_back({f[0], f[1], sample ? (f[status - 1] == "1" ? "2" : "1") : f[status - 1]});
    }
    return rows;
}

// A BGEN's own sample names (its sample identifier block).
std::vector<std::string> BgenSamples(const std::string& path) {
    const std::string bytes = ReadFile(path);
    const auto little = [&](std::size_t at, int size) {
        std::uint32_t v = 0;
        for (int b = size - 1; b >= 0; --b) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(b)]);
        return v;
    };
    const std::size_t block = 4 + little(4, 4);   // after the header
    std::vector<std::string> names;
    std::size_t at = block + 8;
    for (std::uint32_t i = 0; i < little(block + 4, 4); ++i) {
        const std::size_t length = little(at, 2);
        names.push_back(bytes.substr(at + 2, length));
        at += 2 + length;
    }
    return names;
}

// Every format names each row after its cohort member, in the cohort's order: the two-ID files
// by the member's FID and IID, the VCF, BCF and BGEN samples by its IID, or FID_IID where the
// cohort's IIDs repeat; a VCF cohort's members have their sample name for both.
TEST(StudyDataSet, EveryFormatNamesTheCohortsMembersInItsOrder) {
    const TempDir dir;
    WriteNamedCohort(dir, "unique");
    WriteNamedCohort(dir, "repeated", true);
    WriteNamedCohort(dir, "sampled", false, true);
    const struct {
        const char* cohort;
        bool pastes;   // the samples FID_IID
    } cases[] = {{"unique", false}, {"repeated", true}, {"sampled.vcf", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cohort);
        const std::string out = std::string("n-") + c.cohort;
        const CommandResult r = Phenotype(dir, c.cohort, kNamedStudy, "--format plink,ped,pgen,vcf,bcf,bgen -o " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<NamedRow> expected;   // the .pheno's sampled members, in the cohort's order
        std::vector<std::string> samples;
        int cases = 0;
        for (const NamedRow& row : TwoIdRows(dir.file(out + ".pheno"), 1, 3))
            if (row.status != "-9") {
                expected.push_back(row);
                samples.push_back(c.pastes ? row.fid + "_" + row.iid : row.iid);
                cases += row.status == "2";
            }
        ASSERT_EQ(expected.size(), 14u);
        ASSERT_EQ(cases, 6);
        if (std::string(c.cohort).ends_with(".vcf")) {
            for (const NamedRow& row : expected) EXPECT_EQ(row.fid, row.iid);
        }
        const std::string study = dir.file(out + "_1");   // the VCF's own .pheno would be PREFIX.pheno
        EXPECT_EQ(TwoIdRows(study + ".fam", 0, 6), expected);
        EXPECT_EQ(TwoIdRows(study + ".ped", 0, 6), expected);
        EXPECT_EQ(TwoIdRows(study + ".psam", 1, 4, '\t'), expected);
        EXPECT_EQ(TwoIdRows(study + ".sample", 2, 4), expected);
        EXPECT_EQ(BgenSamples(study + ".bgen"), samples);
        for (const char* layout : {".vcf", ".bcf"}) {
            std::vector<std::string> names;
            const auto cohort = OpenCohort(study + layout);   // held: a range-for keeps no temporary but its range alive
            for (const auto& sample : cohort->samples()) names.push_back(sample.iid);
            EXPECT_EQ(names, samples) << layout;
        }
        // the VCF's status beside it, under its sample names as plink1.9 --double-id reads them
        std::vector<NamedRow> vcfPheno;
        for (std::size_t row = 0; row < expected.size(); ++row)
            vcfPheno.push_back({samples[row], samples[row], expected[row].status});
        EXPECT_EQ(TwoIdRows(study + ".pheno", 1, 3, '\t'), vcfPheno);
        EXPECT_FALSE(std::filesystem::exists(study + ".members"));
    }
    // a .ped alone places its rows itself, from the individuals in the engine's order (the cases,
    // then the controls): each row still holds its own member's calls
    ASSERT_EQ(Phenotype(dir, "unique", kNamedStudy, "--format ped -o alone").status, 0);
    std::ifstream ped(dir.file("alone.ped"));
    int rows = 0;
    for (std::string line; std::getline(ped, line); ++rows) {
        std::stringstream fields(line);
        std::string fid, iid, father, mother, sex, status;
        fields >> fid >> iid >> father >> mother >> sex >> status;
        const int k = std::stoi(iid.substr(3));   // ind<k>
        for (int j = 1; j <= 6; ++j) {
            std::string a, b;
            fields >> a >> b;
            const int copies = a == "0" ? 3 : (a == kNamedAlleles[j - 1][0]) + (b == kNamedAlleles[j - 1][0]);
            EXPECT_EQ(copies, NamedCall(k, j)) << iid << " at rs" << j;
        }
    }
    EXPECT_EQ(rows, 14);
}

TEST(StudyDataSet, EveryRowHoldsItsMembersOwnCallsInEachFormat) {
    NEED_SHAPEIT();
    const TempDir& dir = MissingCallsCohort();
    const CommandResult r = Phenotype(dir, "m", kStudy, "--format plink,vcf,bcf,pgen -o ds");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::unique_ptr<Cohort> cohort = OpenCohort(dir.file("m"));
    // the VCF's own .pheno would be ds.pheno: the data set is ds_1; its rows the sampled members in the cohort's order
    std::vector<std::size_t> members;
    const auto pheno = Table(dir.file("ds.pheno"));
    for (std::size_t row = 1; row < pheno.size(); ++row)
        if (pheno[row][2] != "-9") members.push_back(row - 1);
    ASSERT_EQ(members.size(), 300u);
    const auto m = static_cast<std::int64_t>(cohort->snps().size());
    std::vector<std::int64_t> all(static_cast<std::size_t>(m));
    for (std::int64_t j = 0; j < m; ++j) all[static_cast<std::size_t>(j)] = j;
    const auto expected = cohort->read(all);
    std::int64_t missing = 0;
    for (const char* layout : {"ds_1.bed", "ds_1.vcf", "ds_1.bcf", "ds_1.pgen"}) {
        SCOPED_TRACE(layout);
        const std::unique_ptr<Cohort> study = OpenCohort(dir.file(layout));
        ASSERT_EQ(study->size(), 300);
        for (std::size_t row = 0; row < members.size(); ++row)
            ASSERT_EQ(study->samples()[row].iid, cohort->samples()[members[row]].iid) << "row " << row + 1;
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
    EXPECT_EQ(compared, 2 + 12 * 7);   // .pheno, truth; each replicate's .bed/.bim/.fam, .vcf.gz/.tbi, .txt, .pheno
}

}  // namespace
