// VCF: a line per SNP, a GT field per individual. The header comes from htslib;
// the records are laid out here, since every one of them has the same shape. A
// plain file takes each tile at its own offset. A compressed file is cut into
// BGZF blocks on the tile's own thread, and the blocks go to the file in SNP
// order, the tabix index taking each record's place as it goes by. BCF's
// records (BcfFormat.cpp) go the same way, through their own RecordLayout.
#include <fmt/format.h>

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "BgzfBlock.h"
#include "Errors.h"
#include "FormatFiles.h"
#include "FormatOpeners.h"
#include "HugePages.h"
#include "LayoutKernels.h"
#include "RecordLayout.h"
#include "TileOrder.h"
#include "VcfHeader.h"

namespace tarvex {

namespace {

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

// With a reference panel: its chromosome, position and ID, the major allele as
// REF and the minor as ALT (the codes count the minor allele).
template <class Out>
Out PanelRecordPrefix(Out out, const Panel& panel, std::int64_t j, std::string_view formatColumn) {
    const PanelSnp& snp = panel.snps[static_cast<std::size_t>(j - 1)];
    return fmt::format_to(out, "{}\t{}\t{}\t{}\t{}\t.\t.\t.{}", PanelChromosome(panel, j), snp.position,
                          PanelSnpName(panel, j), snp.major, snp.minor, formatColumn);
}

// The VCF's: its header and records as text.
RecordLayout VcfLayout(const RunDescription& run, const std::string& path) {
    RecordLayout layout;
    std::string meta = HeaderMetaLines(run, path, HeaderOf::Vcf);
    layout.headerBytes = HeaderTextBytes(meta, run);
    layout.header = [meta = std::move(meta), &run](const std::function<void(std::string_view)>& emit) {
        EmitHeaderText(meta, run, "\n", emit);
    };
    const std::string_view formatColumn = run.individuals() > 0 ? kFormatColumn : "";
    if (const Panel* panel = run.panel.get())
        layout.writePrefix = [panel, formatColumn](char* out, std::int64_t j) {
            return PanelRecordPrefix(out, *panel, j, formatColumn);
        };
    else
        layout.writePrefix = [formatColumn](char* out, std::int64_t j) { return RecordPrefix(out, j, formatColumn); };
    layout.measurePrefix(run);
    layout.genotypeBytes = kVcfGenotypeBytes;
    layout.genotypes = VcfGenotypes;
    layout.end = kRecordEnd;
    layout.indexFormat = HTS_FMT_TBI;
    layout.tabixMeta = true;
    PlaceRecords(layout, run);
    return layout;
}

// Records of one shape (RecordLayout.h): VCF text, or BCF.
class VcfFormat : public FormatWriter {
public:
    VcfFormat(const std::string& vcfPath, const std::string& indexPath, const RunDescription& run,
              const FormatOptions& options, RecordLayout layout)
        : m_run(run), m_file(vcfPath), m_layout(std::move(layout)), m_headerBytes(m_layout.headerBytes),
          m_prefix(m_layout.prefix), m_bodyBytes(m_layout.genotypeBytes * run.individuals()) {
        if (!indexPath.empty()) {
            m_index.emplace(indexPath);
            m_sink = std::make_unique<OrderedBlocks>(m_file, *m_index, options, m_layout);
        }
    }

    void start() override {
        if (m_sink) {
            m_layout.header([&](std::string_view piece) { m_sink->add(piece); });
            m_sink->startRecords();
            return;
        }
        m_file.setLength(expectedBytes());
        std::int64_t at = 0;
        m_layout.header([&](std::string_view piece) {
            m_file.writeAt(at, piece.data(), piece.size());
            at += std::ssize(piece);
        });
    }

    LayoutNeeds layoutNeeds() const override {
        return {.order = LayoutOrder::Snps,
                .bytesPerCode = static_cast<double>(m_layout.genotypeBytes),
                .ordersItsOwnWrites = m_sink != nullptr};
    }
    std::int64_t expectedBytes() const override {
        return m_sink ? 0 : m_headerBytes + linesBefore(m_run.snps + std::int64_t{1});
    }
    // Each worker lays out a whole record of every individual's genotypes at
    // least, and makes its codes: 6.4 bytes an individual a thread measured at
    // 4 x 10^6 individuals (VCF text), of which these 4 + 1 are the record's.
    std::int64_t leastMemory(unsigned threads) const override {
        return std::int64_t{threads} * (m_bodyBytes + m_run.individuals());
    }
    std::unique_ptr<TileWriter> tileWriter() override { return std::make_unique<Writer>(*this); }

    void endShare() override {
        if (m_sink) m_sink->endShare();
    }
    void finish() override {
        if (!m_sink) return;
        if (!m_sink->shared()) return m_sink->finish();
        m_sink->finishShared(m_headerBytes, m_run.snps, [&](std::int64_t j) { return m_headerBytes + linesBefore(j + 1); });
    }
    void abandon() override {
        if (m_sink) m_sink->abandon();
    }
    std::vector<ResultFile*> files() override {
        if (m_index) return {&m_file, &*m_index};
        return {&m_file};
    }

private:
    std::int64_t linesBefore(std::int64_t j) const {
        return m_prefix.upTo(j - 1) + (j - 1) * (m_bodyBytes + std::ssize(m_layout.end));
    }

    // Compressed tiles, written in SNP order; the tabix index built on the way.
    // BGZF blocks are cut at fixed places of the uncompressed text, every
    // BGZF_BLOCK_SIZE bytes from its start, whatever the tiles: the bytes depend
    // on the data alone. A tile compresses the whole blocks inside it on its own
    // thread; the pieces at its two ends are joined to their neighbours' here.
    //
    // A run shared among processes gives each a stretch of SNPs, so a stretch of
    // the text: each compresses the blocks that start in it, the one at its end
    // with the text of the processes after it that falls in that block (its
    // lead), and keeps them until all know the sizes of all blocks before
    // theirs. Then each writes its blocks at their place, and the first
    // indexes the records from those sizes.
    class OrderedBlocks {
    public:
        OrderedBlocks(ResultFile& file, ResultFile& index, const FormatOptions& options, const RecordLayout& layout)
            : m_file(file), m_indexFile(index), m_compressor(options.compressor), m_level(options.compressionLevel),
              m_layout(layout), m_share(options.share) {}
        ~OrderedBlocks() {
            if (m_index) hts_idx_destroy(m_index);
        }

        // Where a record ends in the whole text, and its SNP.
        struct RecordEnd {
            std::int64_t at;
            std::int64_t snp;
        };

        struct Piece {
            std::int64_t tile = 0;
            std::int64_t start = 0;              // where it starts in the whole text
            std::string head;                    // up to the tile's first block boundary
            // the whole blocks inside the tile, compressed: room for each at its
            // largest, left untouched (and so unmapped) where they come out smaller
            std::unique_ptr<std::uint8_t[]> blocks;
            std::vector<std::int64_t> sizes;     // each one's compressed size
            std::string tail;                    // after its last boundary
            std::vector<RecordEnd> ends;
        };

        // The tile's text, which starts at `start` of the whole text.
        Piece compress(const char* text, std::int64_t size, std::int64_t start) const {
            constexpr std::int64_t kBlock = BGZF_BLOCK_SIZE;
            Piece piece;
            piece.start = start;
            const std::int64_t head = std::min(size, (kBlock - start % kBlock) % kBlock);
            const std::int64_t whole = (size - head) / kBlock * kBlock;
            piece.head.assign(text, static_cast<std::size_t>(head));
            piece.blocks = std::make_unique_for_overwrite<std::uint8_t[]>(
                static_cast<std::size_t>(whole / kBlock * BGZF_MAX_BLOCK_SIZE));
            std::uint8_t* block = piece.blocks.get();
            for (std::int64_t at = head; at < head + whole; at += kBlock) {
                const std::size_t length = compressBlock(text + at, kBlock, block);
                piece.sizes.push_back(static_cast<std::int64_t>(length));
                block += length;
            }
            piece.tail.assign(text + head + whole, static_cast<std::size_t>(size - head - whole));
            return piece;
        }

        // The header, a piece at a time, before any tile.
        void add(std::string_view text) {
            m_begun = true;
            feed(text);
        }

        // After the header: the records' index starts where it ends.
        void startRecords() {
            if (m_share) return;   // indexed at the end, from every process's block sizes
            initIndex(VirtualOffset(m_written, m_pending.size()));
        }

        // Takes tile `tile` when its turn comes, waiting while it is too far ahead.
        void deliver(std::int64_t tile, Piece piece) {
            piece.tile = tile;
            if (!m_share) meet(piece);
            m_order.deliver(tile, std::move(piece), [&](Piece& next) { write(next); });
        }

        void abandon() { m_order.abandon(); }

        bool shared() const { return m_share != nullptr; }

        // This process's tiles all written: the block at its end is made whole
        // with the leads of the processes after it, and each learns where its
        // blocks go.
        void endShare() {
            // text that never reached a block of its own is all lead
            const bool leading = m_textWritten % kBlock != 0;
            const std::string lead = leading ? m_pending : m_lead;
            const std::string tail = leading ? std::string() : m_pending;
            const auto ends = m_share->gather(Encoded({static_cast<std::int64_t>(lead.size())}) + lead + tail);
            if (!tail.empty()) {
                std::string last = tail;
                for (std::size_t q = static_cast<std::size_t>(m_share->index()) + 1;
                     q < ends.size() && std::ssize(last) < kBlock; ++q) {
                    std::int64_t length = 0;
                    std::memcpy(&length, ends[q].data(), sizeof length);
                    last.append(ends[q], sizeof length, static_cast<std::size_t>(length));
                }
                writeBlock(last.data(), last.size());
            }
            m_pending.clear();
            const auto sizes = m_share->gather(Encoded(m_sizes));
            std::int64_t at = 0;
            for (int q = 0; q < std::ssize(sizes); ++q)
                for (const std::int64_t size : Decoded(sizes[static_cast<std::size_t>(q)])) {
                    if (q < m_share->index()) at += size;
                    if (m_share->index() == 0) m_allSizes.push_back(size);
                }
            for (const Chunk& chunk : m_chunks) {
                m_file.writeAt(at, reinterpret_cast<const char*>(chunk.data), chunk.size);
                at += static_cast<std::int64_t>(chunk.size);
            }
            m_chunks.clear();
            m_kept.clear();
            m_small.clear();
        }

        // The first process of a shared run, after endShare(): the end of the
        // file and the index of the `snps` records, record j ending at
        // endOf(j) of the text; the header's `headerBytes` come before them.
        template <class EndOf>
        void finishShared(std::int64_t headerBytes, std::int64_t snps, EndOf endOf) {
            std::vector<std::int64_t> offsets{0};   // of each block in the file, and of the end
            for (const std::int64_t size : m_allSizes) offsets.push_back(offsets.back() + size);
            const std::int64_t text = endOf(snps), written = offsets.back();
            const auto at = [&](std::int64_t p) {
                return VirtualOffset(offsets[static_cast<std::size_t>(p / kBlock)], static_cast<std::size_t>(p % kBlock));
            };
            m_file.writeAt(written, reinterpret_cast<const char*>(kEof), sizeof kEof);
            initIndex(at(headerBytes));
            for (std::int64_t j = 1; j <= snps; ++j) {
                const std::int64_t end = endOf(j);
                push({end, j}, end == text ? VirtualOffset(written, 0) : at(end));
            }
            saveIndex(written);
        }

        void finish() {
            // the last block; a record that ends with the text ends where the next block would start
            if (!m_pending.empty()) writeBlock(m_pending.data(), m_pending.size());
            m_pending.clear();
            for (const RecordEnd& end : m_ends) push(end, VirtualOffset(m_written, 0));
            m_ends.clear();
            m_file.append(reinterpret_cast<const char*>(kEof), sizeof kEof);
            saveIndex(m_written);
        }

    private:
        static constexpr std::int64_t kBlock = BGZF_BLOCK_SIZE;
        static constexpr std::uint8_t kEof[] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 0x42, 0x43,
                                                2, 0, 0x1b, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};

        // Compressed bytes kept until a shared run's process knows where they go.
        struct Chunk {
            const std::uint8_t* data;
            std::size_t size;
        };

        static std::string Encoded(const std::vector<std::int64_t>& numbers) {
            return std::string(reinterpret_cast<const char*>(numbers.data()), numbers.size() * sizeof(std::int64_t));
        }
        static std::vector<std::int64_t> Decoded(const std::string& text) {
            std::vector<std::int64_t> numbers(text.size() / sizeof(std::int64_t));
            if (!numbers.empty())   // no data() to copy into: a process that compressed no block
                std::memcpy(numbers.data(), text.data(), numbers.size() * sizeof(std::int64_t));
            return numbers;
        }

        // The records' index, starting where the header ends: of the header's
        // sequences, as bcftools index makes it (tabix leaves the count to grow).
        void initIndex(std::uint64_t headerEnd) {
            const int sequences = m_layout.tabixMeta ? 0 : static_cast<int>(m_layout.sequences.size());
            m_index = hts_idx_init(sequences, m_layout.indexFormat, headerEnd, m_layout.minShift, m_layout.levels);
            if (!m_index) throw HtsError(m_indexFile.path(), "hts_idx_init", ENOMEM);   // it fails only to allocate
        }

        // The index of the records, the compressed text `written` bytes long.
        void saveIndex(std::int64_t written) {
            if (hts_idx_finish(m_index, VirtualOffset(written, 0)) != 0)
                throw HtsError(m_indexFile.path(), "hts_idx_finish");
            if (m_layout.tabixMeta) setTabixMeta();
            errno = 0;
            if (hts_idx_save_as(m_index, nullptr, m_indexFile.tempPath().c_str(), m_layout.indexFormat) != 0)
                throw HtsError(m_indexFile.path(), "hts_idx_save_as", errno);
        }

        void setTabixMeta() {
            // tabix's own meta: its VCF preset, then the sequence names, each with its
            // NUL: every sequence's, if any record was indexed
            std::string sequences;
            for (const std::string& name : m_layout.sequences) sequences.append(name.c_str(), name.size() + 1);
            const std::int32_t names = m_records > 0 ? static_cast<std::int32_t>(sequences.size()) : 0;
            const std::int32_t conf[] = {tbx_conf_vcf.preset, tbx_conf_vcf.sc,        tbx_conf_vcf.bc,
                                         tbx_conf_vcf.ec,     tbx_conf_vcf.meta_char, tbx_conf_vcf.line_skip,
                                         names};
            std::vector<std::uint8_t> meta(sizeof conf + sequences.size());
            std::memcpy(meta.data(), conf, sizeof conf);
            std::memcpy(meta.data() + sizeof conf, sequences.data(), sequences.size());
            if (hts_idx_set_meta(m_index, static_cast<std::uint32_t>(sizeof conf + names), meta.data(), 1) != 0)
                throw HtsError(m_indexFile.path(), "hts_idx_set_meta");
        }

        static std::uint64_t VirtualOffset(std::int64_t file, std::size_t within) {
            return static_cast<std::uint64_t>(file) << 16 | within;
        }

        // Into BGZF_MAX_BLOCK_SIZE bytes at `block`.
        std::size_t compressBlock(const char* text, std::int64_t size, std::uint8_t* block) const {
            const std::size_t length = CompressBgzfBlock(m_compressor, m_level, text, static_cast<std::size_t>(size), block);
            if (length == 0) throw HtsError(m_file.path(), "compressing a BGZF block");
            return length;
        }

        // Text that follows what came before: whole blocks go out as they fill.
        // A shared run's text that starts inside a block (of a process before)
        // holds its lead up to the first block of its own.
        void feed(std::string_view text) {
            m_pending.append(text);
            std::size_t at = 0;
            for (;;) {
                const auto boundary = static_cast<std::size_t>(kBlock - m_textWritten % kBlock);
                if (m_pending.size() - at < boundary) break;
                if (boundary < static_cast<std::size_t>(kBlock)) {
                    m_lead.assign(m_pending, at, boundary);
                    m_textWritten += static_cast<std::int64_t>(boundary);
                } else {
                    writeBlock(m_pending.data() + at, kBlock);
                }
                at += boundary;
            }
            m_pending.erase(0, at);
        }

        // A tile's ends, kept until the tiles beside it have ended too.
        struct Edges {
            std::string head, tail;
            bool crosses = false;   // a block boundary lies inside: its head ends at one, its tail starts at one
            bool headMet = false, tailMet = false;
        };

        // The block across the seam of two tiles, the tail of the first and the
        // head of the second, is compressed on the worker of whichever of the
        // two ends second, before it hands its tile on: the file's writer, one
        // at a time, then only places it. (Compressed by the writer, these
        // blocks, one in 16 at tiles of a megabyte, took 0.15 s of the 0.2 s
        // it wrote a 10^9 bytes' text in, while 15 workers waited for it.)
        void meet(const Piece& piece) {
            const std::int64_t k = piece.tile;
            std::string before, after;   // the texts of the blocks of seams k - 1 | k and k | k + 1
            {
                const std::lock_guard lock(m_seamMutex);
                Edges& own = m_edges[k];
                own.head = piece.head;
                own.tail = piece.tail;
                own.crosses = !piece.sizes.empty() || !piece.tail.empty();
                own.headMet = k == 0;   // the first tile's head follows the header
                const auto seam = [&](Edges& first, Edges& second, std::string& text) {
                    if (first.crosses && second.crosses && first.tail.size() + second.head.size() == kBlock)
                        text = first.tail + second.head;
                    first.tailMet = second.headMet = true;
                };
                if (const auto left = m_edges.find(k - 1); left != m_edges.end()) {
                    seam(left->second, own, before);
                    if (left->second.headMet) m_edges.erase(left);
                }
                if (const auto right = m_edges.find(k + 1); right != m_edges.end()) {
                    seam(own, right->second, after);
                    if (right->second.tailMet) m_edges.erase(right);
                }
                if (own.headMet && own.tailMet) m_edges.erase(k);
            }
            const auto made = [&](std::int64_t second, const std::string& text) {
                if (text.empty()) return;
                std::vector<std::uint8_t> block(BGZF_MAX_BLOCK_SIZE);
                block.resize(compressBlock(text.data(), kBlock, block.data()));
                const std::lock_guard lock(m_seamMutex);
                m_seams[second] = std::move(block);
            };
            made(k, before);
            made(k + 1, after);
        }

        // The block across the seam before tile k, if a worker compressed it; empty otherwise.
        std::vector<std::uint8_t> seamBefore(std::int64_t k) {
            const std::lock_guard lock(m_seamMutex);
            const auto found = m_seams.find(k);
            if (found == m_seams.end()) return {};
            std::vector<std::uint8_t> block = std::move(found->second);
            m_seams.erase(found);
            return block;
        }

        // The next block of the text, `size` bytes of it, compressed here; the
        // records that end inside it are indexed first, at its place.
        void writeBlock(const char* text, std::size_t size) {
            m_block.resize(BGZF_MAX_BLOCK_SIZE);
            const std::size_t length = compressBlock(text, static_cast<std::int64_t>(size), m_block.data());
            const std::uint8_t* data = m_block.data();
            if (m_share) data = m_small.emplace_back(m_block.begin(), m_block.begin() + static_cast<std::ptrdiff_t>(length)).data();
            placeBlock(data, length, static_cast<std::int64_t>(size));
            if (!m_share) m_file.append(reinterpret_cast<const char*>(data), length);
        }

        // A block of `text` bytes, `size` compressed, takes the next place in the
        // file: its records are indexed, and a shared run keeps it. The caller
        // writes a run that is not shared.
        void placeBlock(const std::uint8_t* data, std::size_t size, std::int64_t text) {
            const std::int64_t end = m_textWritten + text;
            while (!m_ends.empty() && m_ends.front().at < end) {
                push(m_ends.front(), VirtualOffset(m_written, static_cast<std::size_t>(m_ends.front().at - m_textWritten)));
                m_ends.pop_front();
            }
            if (m_share) {   // the piece's blocks are kept (write())
                if (!m_chunks.empty() && m_chunks.back().data + m_chunks.back().size == data)
                    m_chunks.back().size += size;
                else
                    m_chunks.push_back({data, size});
                m_sizes.push_back(static_cast<std::int64_t>(size));
            }
            m_written += static_cast<std::int64_t>(size);
            m_textWritten = end;
        }

        // The piece's whole blocks go to the file in one write: a write per block
        // (some 15000 of them for 10^9 bytes of text) held up every worker.
        void write(Piece& piece) {
            if (!m_begun) m_textWritten = piece.start, m_begun = true;   // a shared run's stretch of the text
            if (!m_share) m_ends.insert(m_ends.end(), piece.ends.begin(), piece.ends.end());
            if (std::vector<std::uint8_t> seam = seamBefore(piece.tile); !seam.empty()) {
                // the text pending is the tile before's tail, which the seam's block holds with this head
                placeBlock(seam.data(), seam.size(), kBlock);
                m_file.append(reinterpret_cast<const char*>(seam.data()), seam.size());
                m_pending.clear();
            } else {
                feed(piece.head);
            }
            std::size_t bytes = 0;
            for (const std::int64_t size : piece.sizes) {
                placeBlock(piece.blocks.get() + bytes, static_cast<std::size_t>(size), kBlock);
                bytes += static_cast<std::size_t>(size);
            }
            if (!m_share && bytes > 0) m_file.append(reinterpret_cast<const char*>(piece.blocks.get()), bytes);
            if (m_share) m_kept.push_back(std::move(piece.blocks));
            feed(piece.tail);
        }

        void push(const RecordEnd& end, std::uint64_t offset) {
            const RecordPlace place = m_layout.place(end.snp);
            if (hts_idx_push(m_index, place.sequence, place.position, place.position + 1, offset, 1) != 0)
                throw HtsError(m_indexFile.path(), "hts_idx_push");
            ++m_records;
        }

        ResultFile& m_file;
        ResultFile& m_indexFile;
        Compressor m_compressor;
        int m_level;
        const RecordLayout& m_layout;
        hts_idx_t* m_index = nullptr;
        std::int64_t m_written = 0;       // compressed bytes in the file
        std::int64_t m_textWritten = 0;   // the text they hold
        std::string m_pending;            // the text after it, short of a block
        std::deque<RecordEnd> m_ends;     // records whose end has not yet been written
        std::vector<std::uint8_t> m_block;
        std::int64_t m_records = 0;
        TileOrder<Piece> m_order;
        std::mutex m_seamMutex;
        std::map<std::int64_t, Edges> m_edges;                    // tiles ended with a seam not yet met
        std::map<std::int64_t, std::vector<std::uint8_t>> m_seams;   // the block before tile k, made by a worker
        // a shared run's
        PartExchange* m_share;
        bool m_begun = false;                               // its stretch of the text started
        std::string m_lead;                                 // its text in a block of a process before
        std::vector<Chunk> m_chunks;                        // its blocks, in order
        std::vector<std::int64_t> m_sizes;                  // each one's size
        std::vector<std::unique_ptr<std::uint8_t[]>> m_kept;   // the tiles' blocks they point into
        std::deque<std::vector<std::uint8_t>> m_small;      // and those compressed here
        std::vector<std::int64_t> m_allSizes;               // every process's, in order (on the first)
    };

    // A tile is a run of SNPs: their whole lines, filled block by block of
    // individuals; or, over a stripe of individuals, a stretch of each line
    // (of one line when the file is compressed in order).
    class Writer : public TileWriter {
    public:
        explicit Writer(VcfFormat& format) : m_format(format) {}

        void begin(const TileSpan& span) override {
            m_span = span;
            m_opens = span.firstRow == 1;
            m_closes = span.firstRow + span.rows > m_format.m_run.individuals();
            m_pieceStarts.clear();
            std::int64_t bytes = 0;
            for (std::int64_t j = span.firstSnp; j < span.firstSnp + span.snps; ++j) {
                m_pieceStarts.push_back(bytes);
                bytes += (m_opens ? m_format.m_prefix.of(j) : 0) + m_format.m_layout.genotypeBytes * span.rows +
                         (m_closes ? std::ssize(m_format.m_layout.end) : 0);
            }
            if (static_cast<std::int64_t>(m_text.size()) < bytes) m_text.resize(static_cast<std::size_t>(bytes));
            m_bytes = bytes;
            m_bodyStarts.resize(static_cast<std::size_t>(span.snps));
            for (std::int64_t c = 0; c < span.snps; ++c) {
                char* piece = m_text.data() + m_pieceStarts[static_cast<std::size_t>(c)];
                char* body = m_opens ? m_format.m_layout.writePrefix(piece, span.firstSnp + c) : piece;
                m_bodyStarts[static_cast<std::size_t>(c)] = body - m_text.data();
                const std::string_view end = m_format.m_layout.end;
                if (m_closes) std::copy(end.begin(), end.end(), body + m_format.m_layout.genotypeBytes * span.rows);
            }
        }

        void add(const CodeBlock& block) override {
            // a block's column is a stretch of its SNP's line
            const std::int64_t at = m_format.m_layout.genotypeBytes * (block.firstRow - m_span.firstRow);
            for (std::int64_t c = 0; c < block.snps; ++c) {
                const auto line = static_cast<std::size_t>(block.firstSnp + c - m_span.firstSnp);
                m_format.m_layout.genotypes(block.column(c), m_text.data() + m_bodyStarts[line] + at,
                             static_cast<std::size_t>(block.rows));
            }
        }

        void end() override {
            if (!m_format.m_sink) return write();
            const std::int64_t start = textStart(0);
            OrderedBlocks::Piece piece = m_format.m_sink->compress(m_text.data(), m_bytes, start);
            if (m_closes)
                for (std::int64_t c = 0; c < m_span.snps; ++c) {
                    const auto next = static_cast<std::size_t>(c + 1);
                    const std::int64_t end = next < m_pieceStarts.size() ? m_pieceStarts[next] : m_bytes;
                    piece.ends.push_back({start + end, m_span.firstSnp + c});
                }
            m_format.m_sink->deliver(m_span.index, std::move(piece));
        }

    private:
        // Where the stretch of SNP c of the tile starts in the whole text.
        std::int64_t textStart(std::int64_t c) const {
            const std::int64_t j = m_span.firstSnp + c;
            return m_format.m_headerBytes + m_format.linesBefore(j) +
                   (m_opens ? 0 : m_format.m_prefix.of(j) + m_format.m_layout.genotypeBytes * (m_span.firstRow - 1));
        }

        // A plain file: whole lines in one stretch, or each line's stretch at its place.
        void write() {
            if (m_opens && m_closes) {
                m_format.m_file.writeAt(textStart(0), m_text.data(), static_cast<std::size_t>(m_bytes));
                return;
            }
            for (std::int64_t c = 0; c < m_span.snps; ++c) {
                const std::int64_t at = textStart(c);
                const auto first = static_cast<std::size_t>(c);
                const std::int64_t end = first + 1 < m_pieceStarts.size() ? m_pieceStarts[first + 1] : m_bytes;
                m_format.m_file.writeAt(at, m_text.data() + m_pieceStarts[first],
                                        static_cast<std::size_t>(end - m_pieceStarts[first]));
            }
        }

        VcfFormat& m_format;
        TileSpan m_span;
        bool m_opens = true, m_closes = true;   // the tile holds its lines' starts, their ends
        HugeVector<char> m_text;
        std::int64_t m_bytes = 0;
        std::vector<std::int64_t> m_pieceStarts;   // each SNP's stretch in m_text
        std::vector<std::int64_t> m_bodyStarts;
    };

    const RunDescription& m_run;
    ResultFile m_file;
    std::optional<ResultFile> m_index;
    RecordLayout m_layout;
    std::int64_t m_headerBytes;
    const PrefixLengths& m_prefix;   // a record's bytes before its genotypes (the layout's)
    std::int64_t m_bodyBytes;    // its genotypes
    std::unique_ptr<OrderedBlocks> m_sink;
};

}  // namespace

std::unique_ptr<FormatWriter> OpenRecords(const std::string& path, const std::string& indexPath,
                                          const RunDescription& run, const FormatOptions& options,
                                          RecordLayout layout) {
    return std::make_unique<VcfFormat>(path, indexPath, run, options, std::move(layout));
}

void PlaceRecords(RecordLayout& layout, const RunDescription& run) {
    layout.sequences.clear();
    for (const Contig& contig : RunContigs(run)) layout.sequences.push_back(contig.name);
    if (const Panel* panel = run.panel.get())
        layout.place = [panel](std::int64_t j) {
            const PanelSnp& snp = panel->snps[static_cast<std::size_t>(j - 1)];
            return RecordPlace{snp.chromosome, snp.position - 1};
        };
    else
        layout.place = [](std::int64_t j) { return RecordPlace{0, j - 1}; };
}

std::unique_ptr<FormatWriter> OpenVcf(const std::string& vcfPath, const std::string& indexPath,
                                      const RunDescription& run, const FormatOptions& options) {
    return OpenRecords(vcfPath, indexPath, run, options, VcfLayout(run, vcfPath));
}

}  // namespace tarvex
