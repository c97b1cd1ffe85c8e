// The reference panel and the copying engine: what is read and refused, and
// the data sets' LD, MAFs, case genotypes and tags against the panel's, with the
// same codes whatever the tiling. The real panel is the shapeit4-example one,
// found at configure time; its tests are skipped without it.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ChiSquare.h"
#include "Panel.h"
#include "PanelEngine.h"
#include "Penetrance.h"
#include "SimulationState.h"
#include "TempDir.h"
#include "ThreadPool.h"

namespace tarvex {
namespace {

using testing::TempDir;
using testing::ReadFile;
using testing::WriteFile;
using testing::ChiSquareP;

const std::string kHeader =
    "##fileformat=VCFv4.2\n##contig=<ID=20>\n##INFO=<ID=CM,Number=1,Type=Float,Description=\"cM\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\n";

// The header without its CM line.
std::string PlainHeader() {
    std::string header = kHeader;
    const auto at = header.find("##INFO");
    return header.erase(at, header.find('\n', at) + 1 - at);
}

Panel ReadText(const TempDir& dir, const std::string& records, const std::string& map = "", bool withCm = true) {
    WriteFile(dir.file("p.vcf"), (withCm ? kHeader : PlainHeader()) + records);
    PanelOptions options;
    options.file = dir.file("p.vcf");
    if (!map.empty()) {
        WriteFile(dir.file("p.map"), map);
        options.geneticMap = dir.file("p.map");
    }
    return ReadPanel(options);
}

// The VCF `from` as BCF (htslib's writer, not the panel's reader); false where htslib refuses it.
bool ToBcf(const std::string& from, const std::string& to, bool index = false) {
    htsFile* in = hts_open(from.c_str(), "r");
    bcf_hdr_t* header = in ? bcf_hdr_read(in) : nullptr;
    htsFile* out = hts_open(to.c_str(), "wb");
    bcf1_t* record = bcf_init();
    bool fine = header && out && bcf_hdr_write(out, header) == 0;
    int r = 0;
    while (fine && (r = bcf_read(in, header, record)) == 0) fine = bcf_write(out, header, record) == 0;
    fine = fine && r == -1;
    bcf_destroy(record);
    if (out) hts_close(out);
    if (header) bcf_hdr_destroy(header);
    if (in) hts_close(in);
    return fine && (!index || bcf_index_build(to.c_str(), 14) == 0);
}

// The text `vcf` bgzipped to `to`, with its .tbi.
void ToIndexedVcf(const std::string& vcf, const std::string& to) {
    BGZF* out = bgzf_open(to.c_str(), "w");
    ASSERT_TRUE(out);
    ASSERT_EQ(bgzf_write(out, vcf.data(), vcf.size()), static_cast<ssize_t>(vcf.size()));
    ASSERT_EQ(bgzf_close(out), 0);
    ASSERT_EQ(tbx_index_build(to.c_str(), 0, &tbx_conf_vcf), 0);
}

// The panel of a file, or of its region.
Panel PanelOf(const std::string& file, const std::string& region = "") {
    PanelOptions options;
    options.file = file;
    options.region = region;
    return ReadPanel(options);
}

// Two panels alike in every SNP, bit and count.
void ExpectSamePanel(const Panel& a, const Panel& b, const std::string& what) {
    EXPECT_EQ(a.chromosomes, b.chromosomes) << what;
    EXPECT_EQ(a.samples, b.samples) << what;
    EXPECT_EQ(a.haplotypes, b.haplotypes) << what;
    EXPECT_EQ(a.skippedNonSnps, b.skippedNonSnps) << what;
    EXPECT_EQ(a.skippedRare, b.skippedRare) << what;
    EXPECT_EQ(a.mapSource, b.mapSource) << what;
    ASSERT_EQ(a.snpCount(), b.snpCount()) << what;
    for (std::size_t s = 0; s < a.snps.size(); ++s) {
        const PanelSnp &x = a.snps[s], &y = b.snps[s];
        EXPECT_TRUE(x.chromosome == y.chromosome && x.position == y.position && x.id == y.id && x.minor == y.minor &&
                    x.major == y.major && x.minorIsAlt == y.minorIsAlt && x.maf == y.maf && x.cM == y.cM)
            << what << ": SNP " << s;
    }
    EXPECT_TRUE(a.bits == b.bits) << what;
}

TEST(Panel, ReadsSnpsMinorAllelesAndTheCmField) {
    const TempDir dir;
    const Panel panel = ReadText(dir,
                                 "20\t100\trs1\tA\tG\t.\t.\tCM=0.5\tGT\t0|1\t0|0\n"
                                 "20\t150\trs2\tA\tAT\t.\t.\tCM=0.6\tGT\t0|1\t0|0\n"    // an indel: left out
                                 "20\t200\trs3\tC\tT\t.\t.\tCM=0.7\tGT\t1|1\t1|0\n"     // ALT common: C is minor
                                 "20\t300\trs4\tC\tT\t.\t.\tCM=0.8\tGT\t0|0\t0/0\n");   // monomorphic
    ASSERT_EQ(panel.snpCount(), 2);
    EXPECT_EQ(panel.haplotypes, 4);
    EXPECT_EQ(panel.skippedNonSnps, 1);
    EXPECT_EQ(panel.skippedRare, 1);
    EXPECT_EQ(panel.mapSource, MapSource::InfoCm);
    const PanelSnp& flipped = panel.snps[1];
    EXPECT_EQ(flipped.id, "rs3");
    EXPECT_EQ(flipped.minor, 'C');
    EXPECT_EQ(flipped.major, 'T');
    EXPECT_FALSE(flipped.minorIsAlt);
    EXPECT_DOUBLE_EQ(flipped.maf, 0.25);
    EXPECT_NEAR(flipped.cM, 0.7, 1e-6);   // a Float of the VCF
    // haplotype by haplotype, 1 = the minor allele: b's second haplotype alone carries C
    for (int h = 0; h < 4; ++h) EXPECT_EQ(panel.allele(h, 1), h == 3) << h;
    for (int h = 0; h < 4; ++h) EXPECT_EQ(panel.allele(h, 0), h == 1) << h;
    EXPECT_EQ(panel.find("rs3"), 1);
    EXPECT_EQ(panel.find("chr20:100"), 0);
    EXPECT_EQ(panel.find("20:150"), std::nullopt);
}

TEST(Panel, RefusesWhatItCannotCopy) {
    const struct {
        const char* what;
        std::string records;
        const char* message;
        bool withCm = false;
        bool textOnly = false;   // htslib writes a BCF of it that is sound
    } cases[] = {
        {"unphased", "20\t100\trs1\tA\tG\t.\t.\t.\tGT\t0/1\t0|0\n", "is not phased: a is an unphased heterozygote at 20:100 (rs1)"},
        {"multiallelic", "20\t100\trs1\tA\tG,T\t.\t.\t.\tGT\t0|1\t2|0\n", "record of 3 alleles at 20:100"},
        {"missing", "20\t100\trs1\tA\tG\t.\t.\t.\tGT\t0|1\t.|.\n", "missing call of b"},
        {"haploid", "20\t100\trs1\tA\tG\t.\t.\t.\tGT\t0\t1\n", "diploid"},
        {"unsorted", "20\t200\trs1\tA\tG\t.\t.\t.\tGT\t0|1\t0|0\n20\t100\trs2\tA\tG\t.\t.\t.\tGT\t0|1\t0|0\n",
         "not sorted"},
        {"empty", "20\t100\trs1\tA\tG\t.\t.\t.\tGT\t0|0\t0|0\n", "holds no biallelic SNP"},
        {"no CM", "20\t100\trs1\tA\tG\t.\t.\t.\tGT\t0|1\t0|0\n", "no CM value at 20:100", true},
        {"an ID not UTF-8", "20\t100\trs\xff\tA\tG\t.\t.\t.\tGT\t0|1\t0|0\n", "bytes that are not UTF-8 at 20:100"},
        {"a CM that is no number", "20\t100\trs1\tA\tG\t.\t.\tCM=nan\tGT\t0|1\t0|0\n", "CM nan at 20:100", true},
        {"a CM that decreases",
         "20\t100\trs1\tA\tG\t.\t.\tCM=0.5\tGT\t0|1\t0|0\n20\t200\trs2\tA\tG\t.\t.\tCM=0.4\tGT\t0|1\t0|0\n",
         "its CM must not decrease", true},
        {"a sample short", "20\t100\trs1\tA\tG\t.\t.\t.\tGT\t0|1\n", "sample columns are not its header's 2"},
        {"a sample more", "20\t100\trs1\tA\tG\t.\t.\t.\tGT\t0|1\t0|0\t1|1\n", "sample columns are not its header's 2",
         false, true},
        {"no GT", "20\t100\trs1\tA\tG\t.\t.\t.\tDS\t0.1\t0.2\n", "no diploid GT at 20:100"},
        {"triploid", "20\t100\trs1\tA\tG\t.\t.\t.\tGT\t0|1|1\t0|0|0\n", "no diploid GT at 20:100"},
        {"unphased after another field", "20\t100\trs1\tA\tG\t.\t.\t.\tDS:GT\t1:0|1\t1:1/0\n",
         "b is an unphased heterozygote at 20:100"},
        {"an allele it lacks", "20\t100\trs1\tA\tG\t.\t.\t.\tGT\t0|1\t2|0\n", "naming an allele the record does not have"},
    };
    // the same refusals from a BCF of the same records, wherever htslib writes one (it
    // refuses some itself)
    for (const auto& c : cases)
        for (const bool bcf : {false, true}) {
            const TempDir dir;
            const std::string what = fmt::format("{}{}", c.what, bcf ? " (BCF)" : "");
            try {
                if (!bcf) {
                    ReadText(dir, c.records, "", c.withCm);
                } else {
                    WriteFile(dir.file("p.vcf"), (c.withCm ? kHeader : PlainHeader()) + c.records);
                    if (c.textOnly || !ToBcf(dir.file("p.vcf"), dir.file("p.bcf"))) continue;
                    PanelOf(dir.file("p.bcf"));
                }
                ADD_FAILURE() << what << ": read";
            } catch (const PanelError& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << what << ": " << e.what();
            }
        }
    PanelOptions missing;
    missing.file = "no-such-panel.vcf.gz";
    EXPECT_THROW(ReadPanel(missing), PanelError);
}

// A VCF's text, bgzipped and indexed, and a BCF of it, with or without a region,
// give the same panel: GT behind another FORMAT key, IDs, two chromosomes, a flipped
// minor allele, records left out, a CM field.
TEST(Panel, ReadsTheSameFromVcfTextBgzfBcfAndTheirIndexes) {
    const TempDir dir;
    const std::string header = "##fileformat=VCFv4.2\n##contig=<ID=20>\n##contig=<ID=21>\n"
                               "##INFO=<ID=CM,Number=1,Type=Float,Description=\"cM\">\n"
                               "##INFO=<ID=AF,Number=A,Type=Float,Description=\"AF\">\n"
                               "##FORMAT=<ID=DS,Number=1,Type=Float,Description=\"Dosage\">\n"
                               "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\tc\n";
    const std::string records =
        "20\t100\trs1\tA\tG\t50\tPASS\tAF=0.3;CM=0.25\tDS:GT\t1:0|1\t0:0|0\t1:1|0\n"
        "20\t150\t.\tA\tAT\t.\t.\tCM=0.3\tDS:GT\t1:0|1\t0:0|0\t0:0|0\n"
        "20\t200\trs3\tc\tt\t.\t.\tCM=0.5\tDS:GT\t1:1|1\t1:1|0\t2:1|1\n"
        "20\t250\trs4\tC\tT\t.\t.\tCM=0.6\tDS:GT\t0:0/0\t0:0|0\t0:0|0\n"
        "20\t300\t.\tG\tC\t.\t.\tCM=0.75\tDS:GT\t1:0|1\t1:1|0\t0:0/0\n"
        "21\t100\trs6\tT\tA\t.\t.\tCM=0.1\tDS:GT\t0:0|0\t1:0|1\t2:1|1\n"
        "21\t180\trs7\tT\t.\t.\t.\tCM=0.2\tDS:GT\t0:0|0\t0:0|0\t0:0|0\n"
        "21\t200\trs8\tG\tA\t.\t.\tCM=0.3\tDS:GT\t1:1|0\t0:0|0\t0:0|0\n";
    WriteFile(dir.file("p.vcf"), header + records);
    ToIndexedVcf(header + records, dir.file("p.vcf.gz"));
    ASSERT_TRUE(ToBcf(dir.file("p.vcf"), dir.file("p.bcf"), true));
    const Panel text = PanelOf(dir.file("p.vcf"));
    ASSERT_EQ(text.snpCount(), 5);
    EXPECT_EQ(text.skippedNonSnps, 1);
    EXPECT_EQ(text.skippedRare, 2);
    EXPECT_EQ(text.snps[1].minor, 'C');   // rs3: ALT common, lowercase REF
    EXPECT_EQ(text.snps[2].id, ".");
    EXPECT_DOUBLE_EQ(text.snps[0].cM, static_cast<double>(0.25f));
    for (int h = 0; h < 6; ++h) EXPECT_EQ(text.allele(h, 1), h == 3) << h;
    for (int h = 0; h < 6; ++h) EXPECT_EQ(text.allele(h, 4), h == 0) << h;
    ExpectSamePanel(text, PanelOf(dir.file("p.vcf.gz")), "bgzipped");
    ExpectSamePanel(text, PanelOf(dir.file("p.bcf")), "BCF");
    for (const std::string region : {"21", "20:150-300", "20:300", "21:1-200"}) {
        const Panel part = PanelOf(dir.file("p.vcf.gz"), region);
        ExpectSamePanel(part, PanelOf(dir.file("p.bcf"), region), region);
        EXPECT_EQ(part.snpCount(), region == "21" || region == "20:150-300" || region == "21:1-200" ? 2 : 1) << region;
        EXPECT_EQ(part.snps.front().position, region == "21" ? 100 : region == "20:150-300" ? 200 : region == "20:300" ? 300 : 100)
            << region;
    }
    // a region of a chromosome the panel lacks holds nothing; a region needs an index
    for (const std::string file : {"p.vcf.gz", "p.bcf"})
        EXPECT_THROW(PanelOf(dir.file(file), "22"), PanelError) << file;
    EXPECT_THROW(PanelOf(dir.file("p.vcf"), "20"), PanelError);
    EXPECT_THROW(PanelOf(dir.file("p.vcf.gz"), "20:x-"), PanelError);
}

// A long panel is read ahead while it is parsed: a fault near its start, near its
// end, or a file cut short is still reported, and nothing is left running.
TEST(Panel, ReportsAFaultAnywhereInALongPanel) {
    const TempDir dir;
    std::string records;
    for (int i = 1; i <= 20000; ++i) records += fmt::format("20\t{}\t.\tA\tG\t.\t.\tCM=0.1\tGT\t0|1\t1|0\n", 100 * i);
    const std::string bad = "20\t{}\t.\tA\tG\t.\t.\tCM=0.1\tGT\t0|1\t1/0\n";
    for (const int at : {3, 19999}) {
        std::string text = records;
        const std::string line = fmt::format("20\t{}\t.\tA\tG\t.\t.\tCM=0.1\tGT\t0|1\t1|0\n", 100 * at);
        text.replace(text.find(line), line.size(), fmt::vformat(bad, fmt::make_format_args(100 * at)));
        ToIndexedVcf(kHeader + text, dir.file("p.vcf.gz"));
        try {
            PanelOf(dir.file("p.vcf.gz"));
            ADD_FAILURE() << at << ": read";
        } catch (const PanelError& e) {
            EXPECT_NE(std::string(e.what()).find(fmt::format("unphased heterozygote at 20:{}", 100 * at)), std::string::npos)
                << e.what();
        }
    }
    ToIndexedVcf(kHeader + records, dir.file("p.vcf.gz"));
    EXPECT_EQ(PanelOf(dir.file("p.vcf.gz")).snpCount(), 20000);
    // cut inside a block, and at a block's end (which reads as a shorter file)
    const std::string bytes = ReadFile(dir.file("p.vcf.gz"));
    // a BGZF block's size less one is the 16-bit BSIZE at bytes 16 and 17
    const std::size_t firstBlock = 1 + static_cast<unsigned char>(bytes[16]) + 256 * static_cast<unsigned char>(bytes[17]);
    for (const std::size_t size : {bytes.size() / 2, firstBlock}) {
        WriteFile(dir.file("cut.vcf.gz"), bytes.substr(0, size));
        try {
            PanelOf(dir.file("cut.vcf.gz"));
            ADD_FAILURE() << size << ": read";
        } catch (const PanelError& e) {
            EXPECT_NE(std::string(e.what()).find("is truncated"), std::string::npos) << e.what();
        }
    }
    // damaged in the middle: the reading thread's fault reaches the caller
    std::string damaged = bytes;
    std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2),
              damaged.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2 + 200), 'x');
    WriteFile(dir.file("damaged.vcf.gz"), damaged);
    try {
        PanelOf(dir.file("damaged.vcf.gz"));
        ADD_FAILURE() << "damaged: read";
    } catch (const PanelError& e) {
        EXPECT_NE(std::string(e.what()).find("truncated or corrupt"), std::string::npos) << e.what();
    }
}

TEST(Panel, MapsPositionsLinearlyAndFlatBeyondTheEnds) {
    const TempDir dir;
    const std::string map = "pos chr cM\n1000 chr20 1.0\n2000 chr20 3.0\n1500 21 9.0\n4000 20 4.0\n";
    WriteFile(dir.file("m.txt"), map);
    const std::vector<double> cM = MapPositions(dir.file("m.txt"), "20", {500, 1000, 1250, 2000, 3000, 5000});
    const std::vector<double> want{1.0, 1.0, 1.5, 3.0, 3.5, 4.0};
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(cM[i], want[i]) << i;
    EXPECT_THROW(MapPositions(dir.file("m.txt"), "22", {1}), PanelError);
    WriteFile(dir.file("bad.txt"), "pos chr cM\n1000 20\n");
    EXPECT_THROW(MapPositions(dir.file("bad.txt"), "20", {1}), PanelError);
    // a fault on another chromosome does not spoil this one's
    WriteFile(dir.file("other.txt"), "1000 20 1.0\n500 21 5.0\n400 21 4.0\n2000 chr20 2.0\n");
    EXPECT_DOUBLE_EQ(MapPositions(dir.file("other.txt"), "20", {1500}).front(), 1.5);
    EXPECT_THROW(MapPositions(dir.file("other.txt"), "21", {1}), PanelError);
    // a map file takes the place of the CM field; it is read beside the panel, and its faults still tell
    const Panel panel = ReadText(dir, "20\t1500\trs1\tA\tG\t.\t.\tCM=7\tGT\t0|1\t0|0\n", map);
    EXPECT_EQ(panel.mapSource, MapSource::File);
    EXPECT_DOUBLE_EQ(panel.snps[0].cM, 2.0);
    for (const std::string bad : {"pos chr cM\n1000 20\n", "1000 21 1.0\n", "1000 20 nan\n", "1000 20 1.0\n2000 20 inf\n"})
        EXPECT_THROW(ReadText(dir, "20\t1500\trs1\tA\tG\t.\t.\tCM=7\tGT\t0|1\t0|0\n", bad), PanelError) << bad;
}

// The reader of a VCF's lines and the map's reader are threads of the process's
// pool: a series of panels read makes no more threads than one read uses at once.
TEST(Panel, ReadsOnThePoolsThreads) {
    const TempDir dir;
    const std::string record = "20\t1500\trs1\tA\tG\t.\t.\tCM=7\tGT\t0|1\t0|0\n";
    const std::string map = "1000 20 1.0\n2000 20 3.0\n";
    const std::int64_t before = PoolThreadsMade();
    ReadText(dir, record, map);
    EXPECT_GT(PoolThreadsMade(), 0);   // the pool's, not threads of the reader's own (ctest: a process each test)
    for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(ReadText(dir, record, map).snps[0].cM, 2.0);
    EXPECT_THROW(ReadText(dir, record, "1000 20 nan\n"), PanelError);   // a refused map leaves its thread to the pool
    EXPECT_LE(PoolThreadsMade(), before + 2);   // the lines' reader and the map's, whichever overlap
}

#ifndef TARVEX_SHAPEIT_PANEL
#define TARVEX_SHAPEIT_PANEL ""
#define TARVEX_SHAPEIT_MAP ""
#endif

std::shared_ptr<const Panel> Shapeit() {
    static const std::shared_ptr<const Panel> panel = [] {
        if (std::string(TARVEX_SHAPEIT_PANEL).empty()) return std::shared_ptr<const Panel>();
        return std::make_shared<const Panel>(ReadPanel({.file = TARVEX_SHAPEIT_PANEL,
                                                        .geneticMap = TARVEX_SHAPEIT_MAP,
                                                        .region = "20:1000000-1600000",
                                                        .minMaf = 0.05}));
    }();
    return panel;
}

#define NEED_SHAPEIT()                                                          \
    if (!Shapeit()) GTEST_SKIP() << "the shapeit4-example panel is not installed"

// A run on a panel, its blocks made on demand.
struct PanelRun {
    PanelRun(std::shared_ptr<const Panel> panel, int cases, int controls, std::vector<DiseaseModelSpec> models = {},
             std::uint32_t seed = 1, bool unaffectedControls = false)
        : engine(seed, CopyingModel{}) {
        study.panel = panel;
        study.cases = cases;
        study.controls = controls;
        study.snps = static_cast<std::int32_t>(panel->snpCount());
        at.snpMafs.setGrow(study.snps + 1, 0.0);
        run.cases = cases;
        run.controls = controls;
        run.snps = study.snps;
        run.panel = panel;
        run.models = std::move(models);
        run.design.unaffectedControls = unaffectedControls;
        engine.fillInMafs(study, at, 1);
        run.useMafs(at.snpMafs);
        engine.background(at, run);
        engine.diseaseModels(at, run);
        source = engine.codeSource();
    }
    // individuals first .. first + rows - 1 at SNPs snp .. snp + snps - 1, row by row
    CodeBlock block(std::int64_t first, std::int64_t rows, std::int64_t snp, std::int64_t snps, bool bySnp = false) {
        CodeBlock b;
        b.bySnp = bySnp;
        b.shape(first, rows, snp, snps);
        source->fill(b);
        return b;
    }
    Study study;
    GeneratorPosition at;
    RunDescription run;
    PanelEngine engine;
    std::unique_ptr<CodeSource> source;
};

DiseaseModelSpec Model(int number, std::vector<std::int32_t> positions, std::vector<double> penetrance) {
    DiseaseModelSpec model;
    model.number = number;
    model.positions = std::move(positions);
    model.mafs.assign(model.positions.size(), 0);
    model.penetrance = std::move(penetrance);
    return model;
}

// r² of two columns of minor-allele counts (0, 1, 2).
double R2(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    const double mx = std::accumulate(x.begin(), x.end(), 0.0) / n, my = std::accumulate(y.begin(), y.end(), 0.0) / n;
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxx > 0 && syy > 0 ? sxy * sxy / (sxx * syy) : 0;
}

double Pearson(const std::vector<double>& x, const std::vector<double>& y) { return std::sqrt(R2(x, y)); }

TEST(PanelEngine, KeepsThePanelsLdAndMafs) {
    NEED_SHAPEIT();
    const Panel& panel = *Shapeit();
    const std::int64_t n = 5000, s = panel.snpCount();
    PanelRun made(Shapeit(), 0, static_cast<int>(n));
    const CodeBlock codes = made.block(1, n, 1, s, true);
    std::vector<std::vector<double>> data(static_cast<std::size_t>(s)), reference(static_cast<std::size_t>(s));
    for (std::int64_t j = 0; j < s; ++j) {
        for (std::int64_t i = 0; i < n; ++i) data[static_cast<std::size_t>(j)].push_back(codes.column(j)[i] - 1);
        for (std::int64_t i = 0; i < panel.haplotypes / 2; ++i)
            reference[static_cast<std::size_t>(j)].push_back(panel.allele(2 * i, j) + panel.allele(2 * i + 1, j));
        // MAFs within sampling error: 5 standard errors of 2n alleles
        const double p = panel.snps[static_cast<std::size_t>(j)].maf;
        const double seen = std::accumulate(data[static_cast<std::size_t>(j)].begin(), data[static_cast<std::size_t>(j)].end(), 0.0) / (2.0 * n);
        EXPECT_NEAR(seen, p, 5 * std::sqrt(p * (1 - p) / (2.0 * n))) << "SNP " << j;
    }
    std::vector<double> ours, theirs;
    for (std::int64_t a = 0; a < s; a += 3)
        for (std::int64_t b = a + 1; b < s && panel.snps[static_cast<std::size_t>(b)].position -
                                                      panel.snps[static_cast<std::size_t>(a)].position <= 100000;
             b += 3) {
            ours.push_back(R2(data[static_cast<std::size_t>(a)], data[static_cast<std::size_t>(b)]));
            theirs.push_back(R2(reference[static_cast<std::size_t>(a)], reference[static_cast<std::size_t>(b)]));
        }
    ASSERT_GT(ours.size(), 10000u);
    double difference = 0;
    for (std::size_t k = 0; k < ours.size(); ++k) difference += std::abs(ours[k] - theirs[k]);
    EXPECT_GE(Pearson(ours, theirs), 0.95);
    EXPECT_LE(difference / static_cast<double>(ours.size()), 0.02);
}

// The codes of one block whatever the tiling: rows or SNPs first, tiles across
// the engine's blocks of SNPs, cases with models and controls.
TEST(PanelEngine, MakesTheSameCodesForAnyTiling) {
    NEED_SHAPEIT();
    const Panel& panel = *Shapeit();
    const std::int64_t s = panel.snpCount();
    const auto model = [&] {
        return std::vector<DiseaseModelSpec>{Model(1, {1000}, {0.05, 0.3, 0.9}),
                                             Model(2, {1030, 1032}, {0, 0.1, 0.2, 0.1, 0.2, 0.5, 0.2, 0.5, 0.9})};
    };
    PanelRun made(Shapeit(), 20, 17, model(), 9);
    const CodeBlock whole = made.block(1, 37, 1, s);
    PanelRun again(Shapeit(), 20, 17, model(), 9);   // another engine, another source
    for (const auto& [first, rows, snp, snps, bySnp] :
         std::vector<std::tuple<int, int, int, int, bool>>{{1, 37, 1, static_cast<int>(s), true},
                                                           {5, 3, 1020, 30, false},
                                                           {19, 4, 990, 60, true},
                                                           {30, 8, 1, 1, false},
                                                           {1, 1, static_cast<int>(s), 1, false}}) {
        const CodeBlock part = again.block(first, rows, snp, snps, bySnp);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < snps; ++c)
                ASSERT_EQ(part.at(r, c), whole.at(first - 1 + r, snp - 1 + c))
                    << "block " << first << "+" << rows << " x " << snp << "+" << snps << " at " << r << "," << c;
    }
    // stripes side by side, as the layout makes them, forwards then backwards: a row
    // mostly copies on from where the stripe before left it, across switches and miscopies
    for (const int width : {7, 64}) {
        PanelRun striped(Shapeit(), 20, 17, model(), 9);
        const int stripes = static_cast<int>((s + width - 1) / width);
        for (int k = 0; k < 2 * stripes; ++k) {
            const int snp = 1 + width * (k < stripes ? k : 2 * stripes - 1 - k);
            const int snps = std::min<int>(width, static_cast<int>(s) - snp + 1);
            const CodeBlock part = striped.block(1, 37, snp, snps, k % 3 == 0);
            for (int r = 0; r < 37; ++r)
                for (int c = 0; c < snps; ++c)
                    ASSERT_EQ(part.at(r, c), whole.at(r, snp - 1 + c)) << "stripe of " << width << " at " << snp << ": " << r << "," << c;
        }
    }
    PanelRun other(Shapeit(), 20, 17, model(), 10);
    const CodeBlock otherSeed = other.block(1, 37, 1, s);
    EXPECT_FALSE(std::equal(whole.codes.begin(), whole.codes.begin() + 37 * s, otherSeed.codes.begin()));
}

// Two chromosomes: the copying starts afresh on the second, and a tile across
// the border, or inside either, makes the same codes as the whole.
TEST(PanelEngine, CopiesEachChromosomeOnItsOwn) {
    const TempDir dir;
    std::string vcf =
        "##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=2>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\tc\td\n";
    std::uint32_t bits = 12345;
    for (int chromosome = 1; chromosome <= 2; ++chromosome)
        for (int s = 0; s < 1500; ++s) {
            vcf += fmt::format("{}\t{}\t.\tA\tG\t.\t.\t.\tGT", chromosome, 1000 + 700 * s);
            for (int i = 0; i < 4; ++i) {
                bits = bits * 1103515245 + 12345;
                vcf += fmt::format("\t{}|{}", (bits >> 16) & 1, (bits >> 17) & 1);
            }
            vcf += "\n";
        }
    WriteFile(dir.file("two.vcf"), vcf);
    PanelOptions options;
    options.file = dir.file("two.vcf");
    const auto panel = std::make_shared<const Panel>(ReadPanel(options));
    ASSERT_EQ(panel->chromosomes, (std::vector<std::string>{"1", "2"}));
    const std::int64_t s = panel->snpCount(), border = std::find_if(panel->snps.begin(), panel->snps.end(), [](const PanelSnp& snp) {
                                                          return snp.chromosome == 1;
                                                      }) - panel->snps.begin() + 1;   // the second's first SNP, 1-based
    const auto models = [&] { return std::vector<DiseaseModelSpec>{Model(1, {static_cast<std::int32_t>(border)}, {0.1, 0.5, 0.9})}; };
    PanelRun made(panel, 6, 5, models(), 2);
    const CodeBlock whole = made.block(1, 11, 1, s);
    PanelRun again(panel, 6, 5, models(), 2);
    for (const auto& [first, snp, snps] : std::vector<std::tuple<int, std::int64_t, std::int64_t>>{
             {1, border - 3, 6}, {4, border, 1}, {2, border - 1, 1}, {1, s - 10, 10}, {3, 1, border - 1}}) {
        const CodeBlock part = again.block(first, 11 - first + 1, snp, snps);
        for (int r = 0; r < part.rows; ++r)
            for (std::int64_t c = 0; c < snps; ++c)
                ASSERT_EQ(part.at(r, c), whole.at(first - 1 + r, snp - 1 + c)) << first << " " << snp << " " << c;
    }
}

// A model's case genotypes follow P(g | case), one SNP or two close together
// (then one copied segment often holds both).
TEST(PanelEngine, CasesFitTheModel) {
    NEED_SHAPEIT();
    const Panel& panel = *Shapeit();
    const struct {
        std::vector<std::int32_t> positions;
        std::vector<double> penetrance;
    } models[] = {{{700}, {0.05, 0.3, 0.9}}, {{1030, 1031}, {0.01, 0.1, 0.3, 0.1, 0.02, 0.5, 0.3, 0.5, 0.9}}};
    for (const auto& m : models) {
        const int cases = 3000;
        PanelRun made(Shapeit(), cases, 10, {Model(1, m.positions, m.penetrance)}, 3);
        const int k = static_cast<int>(m.positions.size());
        const int first = m.positions.front(), span = m.positions.back() - first + 1;
        const CodeBlock codes = made.block(1, cases, first, span);
        std::vector<double> count(m.penetrance.size(), 0), expected(m.penetrance.size(), 0);
        for (int i = 0; i < cases; ++i) {
            int cell = 0;
            for (int t = 0; t < k; ++t) cell = 3 * cell + codes.at(i, m.positions[static_cast<std::size_t>(t)] - first) - 1;
            ++count[static_cast<std::size_t>(cell)];
        }
        double total = 0;
        for (std::size_t c = 0; c < expected.size(); ++c) {
            double f = m.penetrance[c];
            for (int t = 0, rest = static_cast<int>(c); t < k; ++t, rest /= 3) {
                const double p = panel.snps[static_cast<std::size_t>(m.positions[static_cast<std::size_t>(k - 1 - t)] - 1)].maf;
                const int g = rest % 3;
                f *= g == 0 ? (1 - p) * (1 - p) : g == 1 ? 2 * p * (1 - p) : p * p;
            }
            expected[c] = f;
            total += f;
        }
        double chi2 = 0;
        for (std::size_t c = 0; c < expected.size(); ++c) {
            const double e = expected[c] / total * cases;
            if (e > 0) chi2 += (count[c] - e) * (count[c] - e) / e;
            else EXPECT_EQ(count[c], 0);
        }
        // p = 0.001 for 2 and 8 degrees of freedom
        EXPECT_LT(chi2, k == 1 ? 13.82 : 26.12) << "model at " << first;
    }
}

// Screened controls follow each model's P(g | control) at its SNPs, population
// controls P(g) (the panel's): an xor table (whose P(g | control) is far from P(g)) and a
// strong 1-way model, 20000 controls. The cases are the same either way.
TEST(PanelEngine, ScreenedControlsFitPOfGGivenControlAndPopulationOnesPOfG) {
    NEED_SHAPEIT();
    const Panel& panel = *Shapeit();
    const auto common = [&](std::int64_t from) {   // a common SNP from `from` on, 1-based
        while (panel.snps[static_cast<std::size_t>(from - 1)].maf < 0.25) ++from;
        return static_cast<std::int32_t>(from);
    };
    const std::int32_t a = common(300), b = common(1100), c = common(700);
    const std::vector<double> xorTable = {0.05, 0.6, 0.05, 0.6, 0.05, 0.6, 0.05, 0.6, 0.05};
    const std::vector<double> oneWay = {0.02, 0.3, 0.9};
    const auto models = [&] { return std::vector<DiseaseModelSpec>{Model(1, {a, b}, xorTable), Model(2, {c}, oneWay)}; };
    const int cases = 200, controls = 20000;
    PanelRun screenedRun(Shapeit(), cases, controls, models(), 6, true), populationRun(Shapeit(), cases, controls, models(), 6);
    const CodeBlock screened = screenedRun.block(1, cases + controls, a, b - a + 1, true);
    const CodeBlock population = populationRun.block(1, cases + controls, a, b - a + 1, true);
    const auto mafOf = [&](std::int32_t j) { return panel.snps[static_cast<std::size_t>(j - 1)].maf; };
    for (const auto& [positions, table] : {std::pair{std::vector<std::int32_t>{a, b}, xorTable},
                                           std::pair{std::vector<std::int32_t>{c}, oneWay}}) {
        std::vector<double> mafs;
        for (const std::int32_t j : positions) mafs.push_back(mafOf(j));
        const CaseControlDistributions d = GenotypeDistributions(mafs, table);
        // P(g) as two random panel haplotypes give it: the panel's own LD between distant SNPs
        // is small but not nothing, and 20000 controls see it
        std::vector<double> random(d.controls.size(), 0);
        const auto h = static_cast<std::size_t>(panel.haplotypes);
        for (std::size_t x = 0; x < h; ++x)
            for (std::size_t y = 0; y < h; ++y) {
                std::size_t cell = 0;
                for (const std::int32_t j : positions)
                    cell = 3 * cell + panel.allele(static_cast<std::int64_t>(x), j - 1) + panel.allele(static_cast<std::int64_t>(y), j - 1);
                random[cell] += 1.0 / static_cast<double>(h * h);
            }
        const auto cells = [&](const CodeBlock& block) {
            std::vector<double> observed(d.controls.size(), 0);
            for (std::int64_t r = cases; r < cases + controls; ++r) {
                std::size_t cell = 0;
                for (const std::int32_t j : positions) cell = 3 * cell + block.at(r, j - a) - 1u;
                ++observed[cell];
            }
            return observed;
        };
        const auto scaled = [&](std::vector<double> p) {
            for (double& x : p) x *= controls;
            return p;
        };
        const std::string where = std::to_string(positions.size()) + "-way model";
        EXPECT_GT(ChiSquareP(cells(screened), scaled(d.controls)), 0.001) << where;
        EXPECT_LT(ChiSquareP(cells(screened), scaled(random)), 1e-6) << where;
        EXPECT_GT(ChiSquareP(cells(population), scaled(random)), 0.001) << where;
        EXPECT_LT(ChiSquareP(cells(population), scaled(d.controls)), 1e-6) << where;
    }
    for (std::int64_t r = 0; r < cases; ++r)
        for (std::int64_t k = 0; k < screened.snps; ++k) ASSERT_EQ(screened.at(r, k), population.at(r, k)) << r << " " << k;
}

double AllelicChi2(const CodeBlock& codes, std::int64_t column, std::int64_t cases) {
    double a[2][2] = {{0, 0}, {0, 0}};   // case/control x minor/major alleles
    for (std::int64_t i = 0; i < codes.rows; ++i) {
        const int minors = codes.at(i, column) - 1;
        a[i >= cases][0] += minors;
        a[i >= cases][1] += 2 - minors;
    }
    double chi2 = 0;
    const double n = a[0][0] + a[0][1] + a[1][0] + a[1][1];
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) {
            const double e = (a[r][0] + a[r][1]) * (a[0][c] + a[1][c]) / n;
            chi2 += (a[r][c] - e) * (a[r][c] - e) / e;
        }
    return chi2;
}

// The model SNP's neighbours are associated through the panel's LD: a tag's
// allelic chi² is close to r² times the model SNP's.
TEST(PanelEngine, TagsCarryTheAssociation) {
    NEED_SHAPEIT();
    const Panel& panel = *Shapeit();
    // a common model SNP and its nearest tag of r² 0.5 .. 0.9
    std::int64_t model = -1, tag = -1;
    double r2 = 0;
    for (std::int64_t s = 400; s < panel.snpCount() && tag < 0; ++s) {
        if (panel.snps[static_cast<std::size_t>(s)].maf < 0.2) continue;
        for (const Tag& t : TagsOf(panel, s, 0.5, 20000))
            if (t.r2 <= 0.9) {
                model = s, tag = t.snp, r2 = t.r2;
                break;
            }
    }
    ASSERT_GE(tag, 0);
    const int n = 5000;
    PanelRun made(Shapeit(), n, n, {Model(1, {static_cast<std::int32_t>(model + 1)}, {0.02, 0.04, 0.08})}, 5);
    const std::int64_t first = std::min(model, tag);
    const CodeBlock codes = made.block(1, 2 * n, first + 1, std::abs(model - tag) + 1);
    const double atModel = AllelicChi2(codes, model - first, n), atTag = AllelicChi2(codes, tag - first, n);
    ASSERT_GT(atModel, 100);
    EXPECT_NEAR(atTag / (r2 * atModel), 1.0, 0.2) << "model " << atModel << ", tag " << atTag << ", r2 " << r2;
}

}  // namespace
}  // namespace tarvex
