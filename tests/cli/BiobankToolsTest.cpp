// The biobank tools read what `tarvex simulate --format pgen,bgen` writes:
// PLINK 2 counts the text file's minor alleles, missing calls and statuses in
// the PLINK 2 fileset and in BGEN at every compression; BOLT-LMM tests the BGEN
// file's SNPs as it tests the .bed's; bgenix's index finds every SNP where its
// block starts; a reference panel's places and alleles reach the .pvar and
// the index as the .bim has them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <numeric>

#include "Command.h"
#include "FormatReaders.h"
#include "PlinkTables.h"

using namespace tarvex::testing;
using tarvex::testing::decoding::Words;

namespace {

const std::string kTarvex = std::string("'") + TARVEX_CLI + "'";

// Two disease models and an LD pair, 1001 individuals (the last .pgen byte not
// full) at 300 SNPs, 3% of the calls missing.
const char* const kScenario = R"(
cases = 501
controls = 500
snps = 300
seed = 2029
generator = "philox"
missing_rate = 0.03
missing_code = "N"

[[entry]]
type = "md"
maf = [0.3, 0.25]
positions = [10, 120]
penetrance = [0.05, 0.05, 0.1, 0.05, 0.3, 0.6, 0.1, 0.6, 0.9]

[[entry]]
type = "ld"
mode = "jointly"
maf2 = 0.3
r2 = 0.6
positions = [10, 101]
)";

bool Have(const TempDir& dir, const std::string& tool) { return RunIn(dir, "command -v " + tool).status == 0; }

// Per SNP: the minor alleles and the calls made, as the text file has them; each individual's status.
struct Counts {
    std::vector<int> minor, called;
    std::vector<bool> isCase;
};

Counts CountsOf(const DataSet& text) {
    Counts counts{std::vector<int>(static_cast<std::size_t>(text.snps)), std::vector<int>(static_cast<std::size_t>(text.snps)),
                  text.isCase};
    for (const auto& row : text.codes)
        for (std::size_t j = 0; j < row.size(); ++j)
            if (row[j] != 0) counts.minor[j] += row[j] - 1, ++counts.called[j];
    return counts;
}

// PLINK 2's allele counts, missing calls and phenotypes of a data set it reads with `input`.
void ExpectPlink2Reads(const TempDir& dir, const std::string& input, const Counts& counts, const std::string& where) {
    const CommandResult r = RunIn(dir, "plink2 " + input + " --freq counts --missing --make-just-psam --out p2");
    ASSERT_EQ(r.status, 0) << where << ": " << r.out << r.err;
    const Table acount = ReadTable(dir.file("p2.acount")), vmiss = ReadTable(dir.file("p2.vmiss"));
    ASSERT_EQ(acount.rows.size(), counts.minor.size()) << where;
    ASSERT_EQ(vmiss.rows.size(), counts.minor.size()) << where;
    for (std::size_t j = 0; j < counts.minor.size(); ++j) {
        const std::string snp = "snp" + std::to_string(j + 1);
        ASSERT_EQ(acount.at(j, "ID"), snp) << where;
        ASSERT_EQ(acount.at(j, "REF") + acount.at(j, "ALT"), "GA") << where << ", " << snp;
        ASSERT_EQ(std::stoi(acount.at(j, "ALT_CTS")), counts.minor[j]) << where << ", " << snp;
        ASSERT_EQ(std::stoi(acount.at(j, "OBS_CT")), 2 * counts.called[j]) << where << ", " << snp;
        ASSERT_EQ(std::stoi(vmiss.at(j, "MISSING_CT")), std::ssize(counts.isCase) - counts.called[j]) << where << ", " << snp;
    }
    // the phenotype is PHENO1 of the .psam, "status" of the .sample
    const Table psam = ReadTable(dir.file("p2.psam"));
    ASSERT_EQ(psam.rows.size(), counts.isCase.size()) << where;
    for (std::size_t i = 0; i < psam.rows.size(); ++i)
        ASSERT_EQ(psam.rows[i].back(), counts.isCase[i] ? "2" : "1") << where << ", individual " << i + 1;
}

// The index's rows in file order.
struct IndexRow {
    std::string chromosome, rsid, allele1, allele2;
    std::int64_t position, alleles, at, size;
};
struct Index {
    std::vector<IndexRow> rows;
    std::string file;
    std::int64_t fileSize = 0;
    std::string first;   // first_1000_bytes
};

Index ReadIndex(const std::string& path) {
    Index index;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << path;
    const auto text = [](sqlite3_stmt* s, int c) {
        const auto* t = sqlite3_column_text(s, c);
        return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(s, c))) : "";
    };
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT chromosome, position, rsid, number_of_alleles, allele1, allele2, "
                                 "file_start_position, size_in_bytes FROM Variant ORDER BY file_start_position",
                                 -1, &s, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    while (s && sqlite3_step(s) == SQLITE_ROW)
        index.rows.push_back({text(s, 0), text(s, 2), text(s, 4), text(s, 5), sqlite3_column_int64(s, 1),
                              sqlite3_column_int64(s, 3), sqlite3_column_int64(s, 6), sqlite3_column_int64(s, 7)});
    sqlite3_finalize(s);
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT filename, file_size, first_1000_bytes FROM Metadata", -1, &s, nullptr), SQLITE_OK);
    if (s && sqlite3_step(s) == SQLITE_ROW) {
        index.file = text(s, 0);
        index.fileSize = sqlite3_column_int64(s, 1);
        index.first.assign(static_cast<const char*>(sqlite3_column_blob(s, 2)), static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return index;
}

std::string LengthAndText(const std::string& text, int lengthBytes) {
    std::string bytes;
    for (int b = 0; b < lengthBytes; ++b) bytes.push_back(static_cast<char>(text.size() >> (8 * b) & 0xff));
    return bytes + text;
}

// Each row's block starts with its SNP's identifiers, place and alleles, and
// the blocks follow one another from the end of the samples to the file's end.
void ExpectIndexFindsEachBlock(const std::string& bgenPath, const Index& index, const std::string& where) {
    const std::string bgen = ReadFile(bgenPath);
    ASSERT_FALSE(index.rows.empty()) << where;
    EXPECT_EQ(index.file, bgenPath.substr(bgenPath.rfind('/') + 1)) << where;
    EXPECT_EQ(index.fileSize, std::ssize(bgen)) << where;
    EXPECT_TRUE(index.first == bgen.substr(0, 1000)) << where;
    std::int64_t next = 4 + decoding::Little(bgen, 0, 4);
    for (const IndexRow& row : index.rows) {
        const std::string at = where + ", " + row.rsid;
        ASSERT_EQ(row.at, next) << at;
        ASSERT_EQ(row.alleles, 2) << at;
        std::string place;
        for (int b = 0; b < 4; ++b) place.push_back(static_cast<char>(row.position >> (8 * b) & 0xff));
        const std::string head = LengthAndText(row.rsid, 2) + LengthAndText(row.rsid, 2) + LengthAndText(row.chromosome, 2) +
                                 place + std::string("\x02\x00", 2) + LengthAndText(row.allele1, 4) +
                                 LengthAndText(row.allele2, 4);
        ASSERT_TRUE(bgen.compare(static_cast<std::size_t>(row.at), head.size(), head) == 0) << at;
        next = row.at + row.size;
    }
    EXPECT_EQ(next, std::ssize(bgen)) << where;
}

}  // namespace

TEST(BiobankTools, Plink2CountsTheTextFilesAllelesMissingCallsAndStatusInThePgenAndEveryBgen) {
    TempDir dir;
    if (!Have(dir, "plink2")) GTEST_SKIP() << "plink2 is not installed (scripts/setup installs it)";
    WriteFile(dir.file("s.toml"), kScenario);
    const CommandResult made = RunIn(dir, kTarvex + " simulate s.toml --format text,pgen,bgen -o r.txt --quiet");
    ASSERT_EQ(made.status, 0) << made.err;
    const Counts counts = CountsOf(ReadTextFile(dir.file("r.txt"), 300, 'N'));
    ASSERT_GT(std::ssize(counts.isCase) * 300 - std::accumulate(counts.called.begin(), counts.called.end(), 0), 5000);
    ExpectPlink2Reads(dir, "--pfile r", counts, "pgen");
    ExpectPlink2Reads(dir, "--bgen r.bgen ref-first --sample r.sample", counts, "bgen");
    for (const std::string compression : {"--compression-level 0", "--compression-level 6", "--compression-level 9",
                                          "--compressor isa-l", "--compressor isa-l --compression-level 3",
                                          "--compressor zstd", "--compressor zstd --compression-level 9"}) {
        const CommandResult c = RunIn(dir, kTarvex + " simulate s.toml --format bgen -o c.txt --quiet " + compression);
        ASSERT_EQ(c.status, 0) << compression << ": " << c.err;
        ExpectPlink2Reads(dir, "--bgen c.bgen ref-first --sample c.sample", counts, compression);
        ExpectIndexFindsEachBlock(dir.file("c.bgen"), ReadIndex(dir.file("c.bgen.bgi")), compression);
    }
}

TEST(BiobankTools, TheIndexFindsEachSnpWhereItsBlockStarts) {
    TempDir dir;
    WriteFile(dir.file("s.toml"), kScenario);
    for (const std::string compressor : {"libdeflate", "zstd"}) {
        const CommandResult made =
            RunIn(dir, kTarvex + " simulate s.toml --format bgen -o r.txt --quiet --threads 3 --compressor " + compressor);
        ASSERT_EQ(made.status, 0) << made.err;
        const Index index = ReadIndex(dir.file("r.bgen.bgi"));
        ASSERT_EQ(index.rows.size(), 300u) << compressor;
        for (std::size_t j = 0; j < 300; ++j) {
            const IndexRow& row = index.rows[j];
            EXPECT_EQ(row.rsid, "snp" + std::to_string(j + 1)) << compressor;
            EXPECT_EQ(row.chromosome + ":" + std::to_string(row.position), "1:" + std::to_string(j + 1)) << compressor;
            EXPECT_EQ(row.allele1 + row.allele2, "GA") << compressor;
        }
        ExpectIndexFindsEachBlock(dir.file("r.bgen"), index, compressor);
        // a region's query, as bgenix makes it, finds exactly its SNPs
        const CommandResult region = RunIn(
            dir, "sqlite3 r.bgen.bgi \"SELECT rsid FROM Variant WHERE chromosome = '1' AND position BETWEEN 101 AND 103\"");
        if (region.status == 0) EXPECT_EQ(region.out, "snp101\nsnp102\nsnp103\n") << compressor;
    }
}

// BOLT-LMM fits its model on a .bed (its SNPs on two chromosomes, so that it
// leaves one out) and tests the BGEN file's SNPs: those it leaves out with the
// .bed's give the .bed's statistics, the BGEN's first allele (G) as its ALLELE1.
TEST(BiobankTools, BoltTestsTheBgenFilesSnpsAsTheBeds) {
    TempDir dir;
    if (!Have(dir, "bolt")) GTEST_SKIP() << "bolt (bolt-lmm) is not installed (scripts/setup installs it)";
    WriteFile(dir.file("q.toml"), R"(generator = "philox"
trait = "quantitative"
heritability = 0.6
individuals = 1000
snps = 400
seed = 5
missing_rate = 0.01
[[entry]]
type = "md"
maf = [0.3]
positions = [20]
penetrance = [0, 1, 2]
[[entry]]
type = "md"
maf = [0.4]
positions = [320]
penetrance = [0, 1, 2]
)");
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate q.toml --format plink,bgen -o q.txt --quiet").status, 0);
    ASSERT_EQ(RunIn(dir, "awk 'BEGIN { OFS = \"\\t\" } { if (NR > 200) $1 = 2; print }' q.bim > m.bim && "
                         "cp q.bed m.bed && cp q.fam m.fam").status,
              0);
    const CommandResult bolt = RunIn(dir, "bolt --bfile m --phenoUseFam --lmmInfOnly --LDscoresUseChip --noMapCheck "
                                          "--bgenFile q.bgen --sampleFile q.sample --statsFile bed.stats "
                                          "--statsFileBgenSnps bgen.stats --numThreads 1");
    ASSERT_EQ(bolt.status, 0) << bolt.out << bolt.err;
    const Table bed = ReadTable(dir.file("bed.stats")), bgen = ReadTable(dir.file("bgen.stats"));
    ASSERT_EQ(bgen.rows.size(), 400u);
    ASSERT_EQ(bed.rows.size(), 400u);
    for (std::size_t j = 0; j < 200; ++j) {   // chromosome 1 of the model: left out alike
        const std::string snp = "snp" + std::to_string(j + 1);
        ASSERT_EQ(bgen.at(j, "SNP"), snp);
        ASSERT_EQ(bgen.at(j, "ALLELE1") + bgen.at(j, "ALLELE0"), "GA") << snp;
        EXPECT_NEAR(std::stod(bgen.at(j, "A1FREQ")), 1 - std::stod(bed.at(j, "A1FREQ")), 1e-5) << snp;
        EXPECT_NEAR(std::stod(bgen.at(j, "BETA")), -std::stod(bed.at(j, "BETA")), 1e-5) << snp;
        EXPECT_EQ(bgen.at(j, "P_BOLT_LMM_INF"), bed.at(j, "P_BOLT_LMM_INF")) << snp;
    }
    EXPECT_LT(std::stod(bgen.at(19, "P_BOLT_LMM_INF")), 1e-20);   // the model's SNP
}

#ifdef TARVEX_SHAPEIT_PANEL
// With a reference panel: the .pvar has the .bim's chromosomes, places, IDs,
// alleles (REF the .bim's A2) and genetic positions, the index the same, and
// PLINK 2 counts alike in the .pgen and the .bed.
TEST(BiobankTools, APanelsPlacesAndAllelesReachThePvarAndTheIndexAsTheBimHasThem) {
    if (std::string(TARVEX_SHAPEIT_PANEL).empty()) GTEST_SKIP() << "the shapeit4-example panel is not installed";
    TempDir dir;
    ASSERT_EQ(RunIn(dir, kTarvex + " simulate --panel '" + TARVEX_SHAPEIT_PANEL +
                             "' --region 20:1000000-1200000 --cases 40 --controls 40 --seed 3 --format plink,pgen,bgen "
                             "-o out.txt --quiet")
                  .status,
              0);
    const std::vector<std::string> bim = decoding::Lines(ReadFile(dir.file("out.bim")), "\n", "out.bim");
    std::vector<std::string> pvar = decoding::Lines(ReadFile(dir.file("out.pvar")), "\n", "out.pvar");
    std::erase_if(pvar, [](const std::string& line) { return line.starts_with("##"); });
    ASSERT_EQ(pvar.size(), bim.size() + 1);
    ASSERT_FALSE(bim.empty());
    EXPECT_EQ(pvar[0], "#CHROM\tPOS\tID\tREF\tALT\tCM");
    const Index index = ReadIndex(dir.file("out.bgen.bgi"));
    ASSERT_EQ(index.rows.size(), bim.size());
    for (std::size_t j = 0; j < bim.size(); ++j) {
        const auto b = decoding::Fields(bim[j], '\t');   // chromosome, ID, cM, place, A1 (minor), A2
        EXPECT_EQ(pvar[j + 1], b[0] + "\t" + b[3] + "\t" + b[1] + "\t" + b[5] + "\t" + b[4] + "\t" + b[2]);
        const IndexRow& row = index.rows[j];
        EXPECT_EQ(row.chromosome + " " + std::to_string(row.position) + " " + row.rsid + " " + row.allele1 + " " + row.allele2,
                  b[0] + " " + b[3] + " " + b[1] + " " + b[5] + " " + b[4]);
    }
    ExpectIndexFindsEachBlock(dir.file("out.bgen"), index, "panel");
    if (!Have(dir, "plink2")) return;
    ASSERT_EQ(RunIn(dir, "plink2 --pfile out --freq counts --out p && plink2 --bfile out --freq counts --out b").status, 0);
    EXPECT_EQ(ReadFile(dir.file("p.acount")), ReadFile(dir.file("b.acount")));
}
#endif
