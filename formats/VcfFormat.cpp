// VCF: a line per SNP, a GT field per individual. The header comes from htslib;
// the records are laid out here, since every one of them has the same shape. A
// plain file takes each tile at its own offset. A compressed file is cut into
// BGZF blocks on the tile's own thread, and the blocks go to the file in SNP
// order, the tabix index taking each record's place as it goes by.
#include <fmt/format.h>

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "Errors.h"
#include "FormatFiles.h"
#include "FormatOpeners.h"
#include "HugePages.h"
#include "LayoutKernels.h"

namespace tarvex {

namespace {

// BGZF's deflate level. On VCF text of genotypes, level 6 (bgzip's) takes about
// nine times as long as level 1 for a file 30% smaller; level 4 is within 15% of
// level 6's size at under a third of its time (measured on 4000 x 10000).
constexpr int kCompressionLevel = 4;
// Tiles compressed ahead of the one the file waits for, at the most.
constexpr std::int64_t kReorderWindow = 16;

// The one chromosome: every SNP's, in the header's contig, the records and the index.
constexpr char kChromosome[] = "1";

// A failed htslib call on the result file at `path`: "Cannot write the result
// file PATH: CALL failed: REASON." The reason is errno's, where the call sets it.
FileError HtsError(const std::string& path, const char* call, int error = 0) {
    const std::string reason = error != 0 ? fmt::format(": {}", std::strerror(error)) : "";
    return FileError(path, fmt::format("Cannot write the result file {}: {} failed{}.", path, call, reason));
}

// The meta lines by htslib; the samples written onto its #CHROM line here, in
// one pass: adding them to htslib's header one by one copies the line each time.
std::string VcfHeader(const RunDescription& run, const std::string& path) {
    const std::unique_ptr<bcf_hdr_t, void (*)(bcf_hdr_t*)> header(bcf_hdr_init("w"), bcf_hdr_destroy);
    if (!header) throw HtsError(path, "bcf_hdr_init", ENOMEM);   // it fails only to allocate
    const std::string contig = fmt::format("##contig=<ID={},length={}>", kChromosome, std::max(1, run.snps));
    for (const char* line : {"##source=Tarvex", contig.c_str(),
                             "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"})
        if (bcf_hdr_append(header.get(), line) < 0) throw HtsError(path, "bcf_hdr_append");
    if (bcf_hdr_sync(header.get()) < 0) throw HtsError(path, "bcf_hdr_sync");
    kstring_t text = KS_INITIALIZE;
    const bool formatted = bcf_hdr_format(header.get(), 0, &text) == 0;
    std::string result = formatted ? std::string(text.s, text.l) : "";
    ks_free(&text);
    if (!formatted) throw HtsError(path, "bcf_hdr_format");
    if (!result.empty() && result.back() == '\n') result.pop_back();
    if (run.individuals() > 0) result += "\tFORMAT";
    for (std::int64_t i = 1; i <= run.individuals(); ++i)
        fmt::format_to(std::back_inserter(result), "\t{}", NameOf(run, i));
    return result + "\n";
}

// A record: "1\t<j>\tsnp<j>\tG\tA\t.\t.\t.\tGT" (the minor allele A is the ALT
// allele), a GT field per individual, and its end. Without individuals there is
// no FORMAT column, as the header has none.
constexpr char kRecordPrefix[] = "{}\t{}\t{}\tG\tA\t.\t.\t.{}";
constexpr std::string_view kFormatColumn = "\tGT";
constexpr std::string_view kRecordEnd = "\n";

template <class Out>
Out RecordPrefix(Out out, std::int64_t j, std::string_view formatColumn) {
    return fmt::format_to(out, kRecordPrefix, kChromosome, j, SnpName{j}, formatColumn);
}

class VcfFormat : public FormatWriter {
public:
    VcfFormat(const std::string& vcfPath, const std::string& indexPath, const RunDescription& run)
        : m_run(run), m_file(vcfPath), m_header(VcfHeader(run, vcfPath)),
          m_formatColumn(run.individuals() > 0 ? kFormatColumn : ""),
          m_prefix(NumberedLength::Measure([&](auto out, std::int64_t j) { RecordPrefix(out, j, m_formatColumn); })),
          m_bodyBytes(kVcfGenotypeBytes * run.individuals()) {
        if (!indexPath.empty()) {
            m_index.emplace(indexPath);
            m_sink = std::make_unique<OrderedBlocks>(m_file, *m_index);
        }
    }

    void start() override {
        if (m_sink) {
            m_sink->start(m_header);
            return;
        }
        m_file.setLength(expectedBytes());
        m_file.writeAt(0, m_header.data(), m_header.size());
    }

    LayoutNeeds layoutNeeds() const override {
        return {.order = LayoutOrder::Snps,
                .bytesPerCode = static_cast<double>(kVcfGenotypeBytes),
                .ordersItsOwnWrites = m_sink != nullptr};
    }
    std::int64_t expectedBytes() const override {
        return m_sink ? 0 : static_cast<std::int64_t>(m_header.size()) + linesBefore(m_run.snps + std::int64_t{1});
    }
    std::unique_ptr<TileWriter> tileWriter() override { return std::make_unique<Writer>(*this); }

    void finish() override {
        if (m_sink) m_sink->finish();
    }
    void abandon() override {
        if (m_sink) m_sink->abandon();
    }
    std::vector<ResultFile*> files() override {
        if (m_index) return {&m_file, &*m_index};
        return {&m_file};
    }

private:
    std::int64_t lineBytes(std::int64_t j) const { return m_prefix.of(j) + m_bodyBytes + std::ssize(kRecordEnd); }
    std::int64_t linesBefore(std::int64_t j) const {
        return m_prefix.upTo(j - 1) + (j - 1) * (m_bodyBytes + std::ssize(kRecordEnd));
    }

    // Compressed tiles, written in SNP order; the tabix index built on the way.
    class OrderedBlocks {
    public:
        OrderedBlocks(ResultFile& file, ResultFile& index) : m_file(file), m_indexFile(index) {}
        ~OrderedBlocks() {
            if (m_index) hts_idx_destroy(m_index);
        }

        struct Piece {
            std::vector<std::uint8_t> bytes;             // BGZF blocks back to back
            std::vector<std::int64_t> blockStarts;       // each block's first byte in `bytes`
            std::vector<std::int64_t> textStarts;        // and in the tile's text
            std::vector<std::int64_t> recordStarts;      // each record's first byte in the text
            std::vector<std::int32_t> positions;         // and its position
        };

        Piece compress(const char* text, std::int64_t size) const {
            Piece piece;
            std::vector<std::uint8_t> block(BGZF_MAX_BLOCK_SIZE);
            for (std::int64_t at = 0; at < size; at += BGZF_BLOCK_SIZE) {
                const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(BGZF_BLOCK_SIZE, size - at));
                std::size_t length = block.size();
                if (bgzf_compress(block.data(), &length, text + at, chunk, kCompressionLevel) != 0)
                    throw HtsError(m_file.path(), "bgzf_compress");
                piece.blockStarts.push_back(static_cast<std::int64_t>(piece.bytes.size()));
                piece.textStarts.push_back(at);
                piece.bytes.insert(piece.bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(length));
            }
            return piece;
        }

        // Writes the header; the records' index starts behind it.
        void start(const std::string& header) {
            const Piece piece = compress(header.data(), static_cast<std::int64_t>(header.size()));
            m_file.append(reinterpret_cast<const char*>(piece.bytes.data()), piece.bytes.size());
            m_written = static_cast<std::int64_t>(piece.bytes.size());
            m_index = hts_idx_init(0, HTS_FMT_TBI, static_cast<std::uint64_t>(m_written) << 16, 14, 5);
            if (!m_index) throw HtsError(m_indexFile.path(), "hts_idx_init", ENOMEM);   // it fails only to allocate
        }

        // Takes tile `tile` when its turn comes, waiting while it is too far ahead.
        void deliver(std::int64_t tile, Piece piece) {
            std::unique_lock lock(m_mutex);
            m_turn.wait(lock, [&] { return tile < m_next + kReorderWindow || m_failed; });
            if (m_failed) return;
            m_waiting.emplace(tile, std::move(piece));
            try {
                for (auto it = m_waiting.begin(); it != m_waiting.end() && it->first == m_next; it = m_waiting.begin()) {
                    write(it->second);
                    m_waiting.erase(it);
                    ++m_next;
                }
            } catch (...) {
                m_failed = true;
                m_turn.notify_all();
                throw;
            }
            m_turn.notify_all();
        }

        void abandon() {
            const std::lock_guard lock(m_mutex);
            m_failed = true;
            m_turn.notify_all();
        }

        void finish() {
            static const std::uint8_t kEof[] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 0x42, 0x43,
                                                  2, 0, 0x1b, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            m_file.append(reinterpret_cast<const char*>(kEof), sizeof kEof);
            if (hts_idx_finish(m_index, static_cast<std::uint64_t>(m_written) << 16) != 0)
                throw HtsError(m_indexFile.path(), "hts_idx_finish");
            // tabix's own meta: its VCF preset, then the sequence names, each with its
            // NUL: the chromosome, if any record was indexed
            const std::int32_t names = m_records > 0 ? static_cast<std::int32_t>(sizeof kChromosome) : 0;
            const std::int32_t conf[] = {tbx_conf_vcf.preset, tbx_conf_vcf.sc,        tbx_conf_vcf.bc,
                                         tbx_conf_vcf.ec,     tbx_conf_vcf.meta_char, tbx_conf_vcf.line_skip,
                                         names};
            std::uint8_t meta[sizeof conf + sizeof kChromosome];
            std::memcpy(meta, conf, sizeof conf);
            std::memcpy(meta + sizeof conf, kChromosome, sizeof kChromosome);
            if (hts_idx_set_meta(m_index, static_cast<std::uint32_t>(sizeof conf + names), meta, 1) != 0)
                throw HtsError(m_indexFile.path(), "hts_idx_set_meta");
            errno = 0;
            if (hts_idx_save_as(m_index, nullptr, m_indexFile.tempPath().c_str(), HTS_FMT_TBI) != 0)
                throw HtsError(m_indexFile.path(), "hts_idx_save_as", errno);
        }

    private:
        void write(const Piece& piece) {
            m_file.append(reinterpret_cast<const char*>(piece.bytes.data()), piece.bytes.size());
            std::size_t block = 0;
            for (std::size_t r = 0; r < piece.recordStarts.size(); ++r) {
                // the index takes the place where each record ends: the next one's start
                const std::uint64_t end = r + 1 < piece.recordStarts.size()
                                              ? virtualOffset(piece, block, piece.recordStarts[r + 1])
                                              : static_cast<std::uint64_t>(m_written + std::ssize(piece.bytes)) << 16;
                const std::int32_t position = piece.positions[r];
                if (hts_idx_push(m_index, 0, position - 1, position, end, 1) != 0)
                    throw HtsError(m_indexFile.path(), "hts_idx_push");
                ++m_records;
            }
            m_written += static_cast<std::int64_t>(piece.bytes.size());
        }

        std::uint64_t virtualOffset(const Piece& piece, std::size_t& block, std::int64_t text) const {
            while (block + 1 < piece.textStarts.size() && piece.textStarts[block + 1] <= text) ++block;
            const auto compressed = static_cast<std::uint64_t>(m_written + piece.blockStarts[block]);
            return compressed << 16 | static_cast<std::uint64_t>(text - piece.textStarts[block]);
        }

        ResultFile& m_file;
        ResultFile& m_indexFile;
        hts_idx_t* m_index = nullptr;
        std::int64_t m_written = 0;   // compressed bytes in the file
        std::int64_t m_records = 0;
        std::mutex m_mutex;
        std::condition_variable m_turn;
        std::int64_t m_next = 0;
        bool m_failed = false;
        std::map<std::int64_t, Piece> m_waiting;
    };

    // A tile is a run of SNPs: their whole lines, filled block by block of individuals.
    class Writer : public TileWriter {
    public:
        explicit Writer(VcfFormat& format) : m_format(format) {}

        void begin(const TileSpan& span) override {
            m_span = span;
            m_lineStarts.clear();
            std::int64_t bytes = 0;
            for (std::int64_t j = span.firstSnp; j < span.firstSnp + span.snps; ++j) {
                m_lineStarts.push_back(bytes);
                bytes += m_format.lineBytes(j);
            }
            if (static_cast<std::int64_t>(m_text.size()) < bytes) m_text.resize(static_cast<std::size_t>(bytes));
            m_bytes = bytes;
            m_bodyStarts.resize(static_cast<std::size_t>(span.snps));
            for (std::int64_t c = 0; c < span.snps; ++c) {
                const std::int64_t j = span.firstSnp + c;
                char* line = m_text.data() + m_lineStarts[static_cast<std::size_t>(c)];
                char* body = RecordPrefix(line, j, m_format.m_formatColumn);
                m_bodyStarts[static_cast<std::size_t>(c)] = body - m_text.data();
                std::copy(kRecordEnd.begin(), kRecordEnd.end(), body + m_format.m_bodyBytes);
            }
        }

        void add(const CodeBlock& block) override {
            // a block's column is a stretch of its SNP's line
            const std::int64_t at = kVcfGenotypeBytes * (block.firstRow - 1);
            for (std::int64_t c = 0; c < block.snps; ++c) {
                const auto line = static_cast<std::size_t>(block.firstSnp + c - m_span.firstSnp);
                VcfGenotypes(block.column(c), m_text.data() + m_bodyStarts[line] + at,
                             static_cast<std::size_t>(block.rows));
            }
        }

        void end() override {
            if (!m_format.m_sink) {
                m_format.m_file.writeAt(static_cast<std::int64_t>(m_format.m_header.size()) +
                                            m_format.linesBefore(m_span.firstSnp),
                                        m_text.data(), static_cast<std::size_t>(m_bytes));
                return;
            }
            OrderedBlocks::Piece piece = m_format.m_sink->compress(m_text.data(), m_bytes);
            piece.recordStarts = m_lineStarts;
            for (std::int64_t c = 0; c < m_span.snps; ++c)
                piece.positions.push_back(static_cast<std::int32_t>(m_span.firstSnp + c));
            m_format.m_sink->deliver(m_span.index, std::move(piece));
        }

    private:
        VcfFormat& m_format;
        TileSpan m_span;
        HugeVector<char> m_text;
        std::int64_t m_bytes = 0;
        std::vector<std::int64_t> m_lineStarts;
        std::vector<std::int64_t> m_bodyStarts;
    };

    const RunDescription& m_run;
    ResultFile m_file;
    std::optional<ResultFile> m_index;
    std::string m_header;
    std::string_view m_formatColumn;   // if there are individuals
    NumberedLength m_prefix;     // a record's bytes before its GT fields
    std::int64_t m_bodyBytes;    // its GT fields
    std::unique_ptr<OrderedBlocks> m_sink;
};

}  // namespace

std::unique_ptr<FormatWriter> OpenVcf(const std::string& vcfPath, const std::string& indexPath,
                                      const RunDescription& run) {
    return std::make_unique<VcfFormat>(vcfPath, indexPath, run);
}

}  // namespace tarvex
