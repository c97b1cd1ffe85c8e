// The cohort room: one cohort's SNPs and calls alike from every layout it is
// read from, and the files it refuses, with their reason.
#include "Cohort.h"

#include <gtest/gtest.h>

#include "CohortFixture.h"

using namespace tarvex::testing;
using namespace tarvex::cohort;

namespace {

// The bare prefix c is the reference, and the other layouts must agree with it at the same five
// indexes. Calls are compared after MinorOf, so a layout may count either allele in its raw calls
// and still pass.
TEST(CohortReading, EveryLayoutGivesTheSameSnpsAndMinorCalls) {
    NEED_SHAPEIT();
    const TempDir& dir = SmallCohort();
    const std::unique_ptr<Cohort> reference = OpenCohort(dir.file("c"));
    ASSERT_GT(reference->snps().size(), 500u);
    const auto m = static_cast<std::int64_t>(reference->snps().size());
    const std::vector<std::int64_t> asked{m - 1, 0, 17, m / 2, 17};   // out of order, one twice
    const auto expected = reference->read(asked);
    for (const char* layout : {"c.bed", "c1.pgen", "c2.pgen", "c.vcf", "c.vcf.gz", "c.bcf"}) {
        SCOPED_TRACE(layout);
        const std::unique_ptr<Cohort> cohort = OpenCohort(dir.file(layout));
        ASSERT_EQ(cohort->size(), reference->size());
        ASSERT_EQ(cohort->snps().size(), reference->snps().size());
        EXPECT_EQ(cohort->samples().back().iid, reference->samples().back().iid);
        // The answers must come in the order asked, with an entry for the repeated index too,
        // since calls[w] is paired with asked[w].
        const auto calls = cohort->read(asked);
        for (std::size_t w = 0; w < asked.size(); ++w) {
            const CohortSnp& snp = cohort->snps()[static_cast<std::size_t>(asked[w])];
            EXPECT_EQ(cohort->find(snp.id), asked[w]);
            EXPECT_EQ(cohort->find(snp.place()), asked[w]);
            const MinorCalls minor = MinorOf(snp, calls[w]);
            const MinorCalls want = MinorOf(reference->snps()[static_cast<std::size_t>(asked[w])], expected[w]);
            EXPECT_EQ(minor.calls, want.calls) << "SNP " << asked[w];
            EXPECT_EQ(minor.minorAllele, want.minorAllele);
            EXPECT_DOUBLE_EQ(minor.maf, want.maf);
        }
    }
}

// Missing calls count in neither sum: 0, 1, missing, 0 has one G among six alleles, so G is minor
// at 1/6. In 2, 1, 2 G has five of six, so A is minor and each call c turns into 2 - c, giving 0,
// 1, 0. With no call at all the counted allele stays and the frequency is 0.
TEST(CohortReading, MinorAlleleByFrequencyThenByName) {
    const CohortSnp snp{"1", 10, "rs1", "G", "A"};   // the calls count G
    const struct {
        std::vector<std::uint8_t> calls;
        const char* minor;
        double maf;
        std::vector<std::uint8_t> minorCalls;
    } cases[] = {
        {{0, 1, kMissingCall, 0}, "G", 1.0 / 6, {0, 1, kMissingCall, 0}},
        {{2, 1, 2}, "A", 1.0 / 6, {0, 1, 0}},
        {{1, 1}, "A", 0.5, {1, 1}},             // a tie: A sorts first
        {{2, 0}, "A", 0.5, {0, 2}},
        {{kMissingCall}, "G", 0, {kMissingCall}},
    };
    for (const auto& c : cases) {
        const MinorCalls minor = MinorOf(snp, c.calls);
        EXPECT_EQ(minor.minorAllele, c.minor);
        EXPECT_DOUBLE_EQ(minor.maf, c.maf);
        EXPECT_EQ(minor.calls, c.minorCalls);
    }
}

TEST(CohortReading, FindsSnpsByIdThenPlaceAndCountsRepeatedIds) {
    const TempDir dir;
    WriteFile(dir.file("r.bim"), "1\trs1\t0\t100\tA\tG\n1\trs2\t0\t200\tA\tG\n2\trs1\t0\t100\tC\tT\n");
    WriteFile(dir.file("r.fam"), "f i 0 0 0 -9\n");
    // The length is given because the literal holds zero bytes, at which a plain C string would
    // end. After the three header bytes comes one byte per SNP, enough for up to four samples.
    WriteFile(dir.file("r.bed"), std::string("\x6c\x1b\x01\x00\x00\x00", 6));
    const std::unique_ptr<Cohort> cohort = OpenCohort(dir.file("r"));
    EXPECT_EQ(cohort->idCount("rs1"), 2);
    EXPECT_EQ(cohort->idCount("rs2"), 1);
    EXPECT_EQ(cohort->idCount("rs3"), 0);
    EXPECT_EQ(cohort->find("rs2"), 1);
    // The ID rs1 is repeated, but the chromosome in the place tells index 2 from index 0, which is
    // also at position 100.
    EXPECT_EQ(cohort->find("2:100"), 2);
    EXPECT_EQ(cohort->find("1:300"), std::nullopt);
}

TEST(CohortReading, RefusesFilesThatAreNotOneCohort) {
    NEED_SHAPEIT();
    const TempDir& source = SmallCohort();
    const TempDir dir;
    for (const char* ext : {".bed", ".bim", ".fam"}) {
        std::filesystem::copy_file(source.file(std::string("c") + ext), dir.file(std::string("long") + ext));
        std::filesystem::copy_file(source.file(std::string("c") + ext), dir.file(std::string("bad") + ext));
    }
    // A .bed packs four samples to a byte, so 4000 samples take 1000 bytes per SNP and 4001 would
    // take 1001: the .bed no longer fits this .fam.
    std::ofstream(dir.file("long.fam"), std::ios::app) << "extra extra 0 0 0 -9\n";
    std::ofstream(dir.file("bad.bim"), std::ios::app) << "20 rsX 0 notanumber A C\n";
    std::string pgen = ReadFile(source.file("c2.pgen"));
    // Only the third byte, the storage mode, changes; the header's counts and the calls stay those
    // of c2.pgen.
    WriteFile(dir.file("packed.pgen"), std::string("\x6c\x1b\x10", 3) + pgen.substr(3));
    WriteFile(dir.file("dosage.pgen"), std::string("\x6c\x1b\x03", 3) + pgen.substr(3));
    for (const char* side : {".pvar", ".psam"}) {
        std::filesystem::copy_file(source.file(std::string("c2") + side), dir.file(std::string("packed") + side));
        std::filesystem::copy_file(source.file(std::string("c2") + side), dir.file(std::string("dosage") + side));
    }
    WriteFile(dir.file("major.bed"), std::string("\x6c\x1b\x00", 3));
    WriteFile(dir.file("major.bim"), "");
    WriteFile(dir.file("major.fam"), "");
    // A path is repeated where its one message must hold several pieces, as each row looks for one
    // piece.
    const struct {
        const char* path;
        const char* message;
    } cases[] = {
        {"long", "long.fam holds 4001 samples"},
        {"long", "the files are not of one fileset"},
        {"bad.bed", "bad.bim:"},
        {"bad.bed", "'notanumber' is not a position"},
        {"packed.pgen", "plink2 --pfile"},
        {"packed.pgen", "--make-bed"},
        {"packed.pgen", "storage mode 0x10"},
        {"dosage.pgen", "with dosages"},
        {"major", "individual-major"},
        {"none", "no cohort there"},
    };
    // Only a CohortError is caught, so another exception type fails the test. ADD_FAILURE lets the
    // remaining rows run.
    for (const auto& c : cases) {
        try {
            OpenCohort(dir.file(c.path));
            ADD_FAILURE() << c.path << " was read";
        } catch (const CohortError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.path << ": " << e.what();
        }
    }
}

}  // namespace
