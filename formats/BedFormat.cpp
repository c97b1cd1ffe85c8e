// PLINK's binary fileset: the .bed SNP by SNP, each tile one stretch of it.
// PLINK 2's .pgen (PgenFormat.cpp) is the same body with other files beside it.
#include <algorithm>

#include "BedCodes.h"
#include "CodeKernels.h"
#include "FormatFiles.h"
#include "FormatOpeners.h"
#include "LayoutKernels.h"
#include "ThreadPool.h"

namespace tarvex {

namespace {

// A .bed body (SNP-major, four individuals a byte) and its two side files:
// PLINK 1's .bim and .fam, or PLINK 2's .pvar and .psam.
class BedFormat : public FormatWriter {
public:
    static constexpr std::int64_t kSideLinesOnThread = 10'000;

    BedFormat(const std::string& bed, const std::string& bim, const std::string& fam, const RunDescription& run,
              BedSideFiles writeSideFiles)
        : m_run(run), m_bed(bed), m_bim(bim), m_fam(fam), m_stride((run.individuals() + 3) / 4),
          m_writeSideFiles(writeSideFiles) {}

    void start() override {
        m_bed.setLength(expectedBytes());
        m_bed.writeAt(0, reinterpret_cast<const char*>(kBedMagic.data()), kBedMagic.size());
        // the .bim and the .fam need no codes: written while the tiles are made, on a thread of the
        // pool where they are lines enough to pay for the handing over (a series of small runs hands none)
        if (m_run.snps + m_run.individuals() < kSideLinesOnThread) m_writeSideFiles(m_run, m_bim, m_fam);
        else m_sideFiles = StartOnPool([this] { m_writeSideFiles(m_run, m_bim, m_fam); });
    }
    // four individuals a byte; blocks made row by row are packed four rows at a time, then turned
    LayoutNeeds layoutNeeds() const override {
        return {.order = LayoutOrder::Snps, .bytesPerCode = 0.25, .takesRows = true};
    }
    std::int64_t expectedBytes() const override { return std::ssize(kBedMagic) + m_run.snps * m_stride; }
    std::unique_ptr<TileWriter> tileWriter() override { return std::make_unique<Writer>(*this); }

    void finish() override {
        if (m_sideFiles.valid()) m_sideFiles.wait();
    }

    std::vector<ResultFile*> files() override { return {&m_bed, &m_bim, &m_fam}; }

private:
    // A tile is a run of SNPs over all individuals, its bytes one stretch of the
    // file, or over a stripe of them, a stretch of each SNP's bytes.
    class Writer : public TileWriter {
    public:
        explicit Writer(BedFormat& format) : m_format(format) {}
        void begin(const TileSpan& span) override {
            m_span = span;
            m_stride = (span.rows + 3) / 4;
            // a stripe's SNPs lie this far apart in memory: a power of two (as a stripe
            // of 2^19 individuals makes) would put them all in one set of the cache
            m_pitch = m_stride % 1024 == 0 ? m_stride + 64 : m_stride;
            m_bytes.resize(static_cast<std::size_t>(span.snps * m_pitch));
        }
        void add(const CodeBlock& block) override {
            // blocks start at individuals 1, 5, 9, ...: a byte holds four of them
            const std::int64_t at = (block.firstRow - m_span.firstRow) / 4;
            std::uint8_t* const first = m_bytes.data() + (block.firstSnp - m_span.firstSnp) * m_pitch + at;
            if (block.bySnp) {
                for (std::int64_t c = 0; c < block.snps; ++c)
                    PackBedColumn(block.column(c), static_cast<std::size_t>(block.rows), first + c * m_pitch);
                return;
            }
            // four rows to a row of bytes, then the bytes turned into columns
            const auto snps = static_cast<std::size_t>(block.snps);
            const std::int64_t quads = (block.rows + 3) / 4;
            m_packed.resize(static_cast<std::size_t>(quads) * snps);
            for (std::int64_t q = 0; q < quads; ++q) {
                const std::uint8_t* rows[4] = {};
                const std::int64_t count = std::min<std::int64_t>(4, block.rows - 4 * q);
                for (std::int64_t r = 0; r < count; ++r) rows[r] = block.row(4 * q + r);
                PackBedRows(rows, static_cast<std::size_t>(count), snps, m_packed.data() + q * snps);
            }
            TransposeBytes(m_packed.data(), static_cast<std::size_t>(quads), snps, snps, first,
                           static_cast<std::size_t>(m_pitch));
        }
        void end() override {
            const std::int64_t snpBytes = m_format.m_stride;
            const std::int64_t first = std::ssize(kBedMagic) + (m_span.firstSnp - 1) * snpBytes;
            if (m_stride == snpBytes && m_pitch == m_stride) {   // all individuals: one stretch
                m_format.m_bed.writeAt(first, reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
                return;
            }
            for (std::int64_t c = 0; c < m_span.snps; ++c)
                m_format.m_bed.writeAt(first + c * snpBytes + (m_span.firstRow - 1) / 4,
                                       reinterpret_cast<const char*>(m_bytes.data() + c * m_pitch),
                                       static_cast<std::size_t>(m_stride));
        }

    private:
        BedFormat& m_format;
        TileSpan m_span;
        std::int64_t m_stride = 0;           // bytes per SNP of the tile
        std::int64_t m_pitch = 0;            // and from one SNP's to the next in m_bytes
        HugeVector<std::uint8_t> m_bytes;
        HugeVector<std::uint8_t> m_packed;   // a block's bytes, four individuals to a row
    };

    const RunDescription& m_run;
    ResultFile m_bed, m_bim, m_fam;
    std::int64_t m_stride;   // bytes per SNP
    BedSideFiles m_writeSideFiles;
    PoolTask m_sideFiles;   // waited for before the files close, also when the run fails
};

// PLINK 1's side files: a .bim line per SNP, a .fam line per individual.
void WriteBimAndFam(const RunDescription& run, ResultFile& bimFile, ResultFile& famFile) {
    Appender bim(bimFile);
    if (const Panel* panel = run.panel.get())   // A1 the minor allele, as the codes count it
        for (std::int32_t j = 1; j <= run.snps; ++j) {
            const PanelSnp& snp = panel->snps[static_cast<std::size_t>(j - 1)];
            bim.format("{}\t{}\t{}\t{}\t{}\t{}\n", PanelChromosome(*panel, j), PanelSnpName(*panel, j), snp.cM,
                       snp.position, snp.minor, snp.major);
        }
    else
        for (std::int32_t j = 1; j <= run.snps; ++j) bim.format("1\t{}\t0\t{}\tA\tG\n", SnpName{j}, j);
    bim.flush();
    Appender fam(famFile);
    for (std::int64_t i = 1; i <= run.individuals(); ++i) {
        const IndividualName name = run.nameOf(i);
        if (name.inFamily()) {
            std::string line;
            PedigreeFields(std::back_inserter(line), run, name);
            fam.add(line);
        } else if (run.design.quantitative) fam.format(kFamilyFields, FamilyId(name), IndividualId(name), run.traitOf(i));
        else fam.format(kFamilyFields, FamilyId(name), IndividualId(name), name.status());
        fam.add("\n");
    }
    fam.flush();
}

}  // namespace

std::unique_ptr<FormatWriter> OpenBed(const std::string& bed, const std::string& bim, const std::string& fam,
                                      const RunDescription& run) {
    return std::make_unique<BedFormat>(bed, bim, fam, run, WriteBimAndFam);
}

std::unique_ptr<FormatWriter> OpenBedBody(const std::string& body, const std::string& variants,
                                          const std::string& samples, const RunDescription& run,
                                          BedSideFiles writeSideFiles) {
    return std::make_unique<BedFormat>(body, variants, samples, run, writeSideFiles);
}

}  // namespace tarvex
