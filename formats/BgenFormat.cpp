// BGEN 1.2, layout 2: a header, the sample identifier block, then a block per
// SNP: its identifiers and alleles, then its probabilities (a ploidy byte and
// two 8-bit probabilities an individual), compressed with zlib (libdeflate,
// or ISA-L's, faster for a larger file) or zstd. Beside it the Oxford .sample file with the status or trait, and the
// .bgi index that bgenix makes: an SQLite file with each SNP's offset and size.
//
// A SNP's block is compressed on its tile's thread; the blocks, of sizes known
// only then, go to the file in SNP order. A run shared among processes gives
// each a stretch of SNPs: each keeps its blocks until all know the sizes of
// all blocks before theirs, then writes them at their place, and the first
// writes the index from every block's size.
#include <fmt/format.h>
#include <libdeflate.h>
#include <sqlite3.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <vector>

#include "BgenLayout.h"
#include "CodeKernels.h"
#include "FormatFiles.h"
#include "HugePages.h"
#include "FormatOpeners.h"
#include "TileOrder.h"
#include "VcfHeader.h"

namespace tarvex {

namespace {

// A record's uncompressed length is 4 bytes: 10 + 3 N of them.
constexpr std::int64_t kMostIndividuals = (std::int64_t{std::numeric_limits<std::uint32_t>::max()} - 10) / 3;
// What a code becomes once compressed, about (0.37 bytes at level 1 of 4000 individuals): the tiles
// are sized by it. Their records take 3 bytes a code until compressed, 6 MB a worker; sized by
// those, a tile held a few dozen SNPs, and the engine's cost of a tile of rows was 13% of a run.
constexpr double kBytesPerCode = 0.5;

// A format that takes blocks made row by row gets them this many SNPs wide at the least
// (parallel/LayOutRun.cpp); their records, at the most, for BGEN to take them.
constexpr std::int64_t kRowSnps = 64;
constexpr std::int64_t kMostRowBytes = std::int64_t{32} << 20;

// What a SNP's block and its row of the index name.
struct SnpFields {
    std::string name;
    std::string chromosome;
    std::int64_t position;
    std::string first, second;   // alleles
};
struct IndexedSnp {
    SnpFields fields;
    std::int64_t at, bytes;   // its block's place in the file
};

void Put(std::string& out, std::uint64_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) out.push_back(static_cast<char>(value >> (8 * b) & 0xff));
}
void PutText(std::string& out, std::string_view text, int lengthBytes) {
    Put(out, text.size(), lengthBytes);
    out.append(text);
}

// A block's probabilities, compressed by a compressor kept for each thread.
class BlockCompressor {
public:
    BlockCompressor(Compressor compressor, int level) : m_compressor(compressor), m_level(level) {}
    Compressor kind() const { return m_compressor; }

    // Appends the compressed `size` bytes at `data` to `out`; returns their length. They are
    // compressed into a buffer of the thread's first, at its largest, so that `out` grows by what
    // they take: grown by the bound, it took fresh pages for ten times the bytes it kept.
    std::size_t append(const std::uint8_t* data, std::size_t size, std::string& out, const std::string& path) const {
        thread_local std::vector<char> buffer;
        std::size_t length = 0;
        if (m_compressor == Compressor::Zstd) {
            buffer.resize(std::max(buffer.size(), ZSTD_compressBound(size)));
            length = ZSTD_compressCCtx(ZstdContext(), buffer.data(), buffer.size(), data, size, m_level);
            if (ZSTD_isError(length))
                throw FileError(path, fmt::format("Cannot write the result file {}: zstd failed: {}.", path,
                                                  ZSTD_getErrorName(length)));
        } else if (m_compressor == Compressor::IsaL) {
            buffer.resize(std::max(buffer.size(), IsaLBound(size)));
            length = IsaLCompress(m_level, true, data, size, buffer.data(), buffer.size());
            if (length == 0) throw FileError(path, fmt::format("Cannot write the result file {}: zlib (ISA-L) failed.", path));
        } else {
            libdeflate_compressor* deflate = Deflate(m_level);
            buffer.resize(std::max(buffer.size(), libdeflate_zlib_compress_bound(deflate, size)));
            length = libdeflate_zlib_compress(deflate, data, size, buffer.data(), buffer.size());
            if (length == 0) throw FileError(path, fmt::format("Cannot write the result file {}: zlib failed.", path));
        }
        out.append(buffer.data(), length);
        return length;
    }

private:
    static libdeflate_compressor* Deflate(int level) {
        struct Free {
            void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
        };
        thread_local std::array<std::unique_ptr<libdeflate_compressor, Free>, 13> compressors;
        auto& compressor = compressors[static_cast<std::size_t>(level)];
        if (!compressor) compressor.reset(libdeflate_alloc_compressor(level));
        if (!compressor) throw std::bad_alloc();
        return compressor.get();
    }
    static std::size_t IsaLBound(std::size_t size) { return size + size / 8 + 1024; }
    static ZSTD_CCtx* ZstdContext() {
        struct Free {
            void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
        };
        thread_local std::unique_ptr<ZSTD_CCtx, Free> context(ZSTD_createCCtx());
        if (!context) throw std::bad_alloc();
        return context.get();
    }

    Compressor m_compressor;
    int m_level;
};

// A failed SQLite call on the index at `path`.
FileError SqliteError(const ResultFile& file, sqlite3* db, const char* call) {
    return FileError(file.path(), fmt::format("Cannot write the result file {}: {} failed: {}.", file.path(), call,
                                              db ? sqlite3_errmsg(db) : "out of memory"));
}

// The index as bgenix makes it: a row per SNP, and a row of the file it
// indexes. The times (of the BGEN's last write, of the index) are 0, so that
// the index's bytes depend on the data alone, as the data set's do.
void WriteIndex(const ResultFile& file, const std::string& bgenName, std::int64_t bgenBytes, const std::string& start,
                const std::vector<IndexedSnp>& snps) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(file.tempPath().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, sqlite3_close);
    if (opened != SQLITE_OK) throw SqliteError(file, db, "sqlite3_open_v2");
    const auto exec = [&](const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw SqliteError(file, db, "sqlite3_exec");
    };
    // written once, whole: no journal, and the file is synced when it is committed
    exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;");
    exec(bgen::kIndexSchema);
    const auto prepare = [&](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) throw SqliteError(file, db, "sqlite3_prepare_v2");
        return std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>(statement, sqlite3_finalize);
    };
    const auto step = [&](sqlite3_stmt* statement) {
        if (sqlite3_step(statement) != SQLITE_DONE) throw SqliteError(file, db, "sqlite3_step");
        sqlite3_reset(statement);
    };
    const auto text = [](sqlite3_stmt* statement, int column, const std::string& value) {
        sqlite3_bind_text(statement, column, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    };
    const auto variant = prepare("INSERT INTO Variant VALUES (?, ?, ?, 2, ?, ?, ?, ?)");
    for (const IndexedSnp& snp : snps) {
        text(variant.get(), 1, snp.fields.chromosome);
        sqlite3_bind_int64(variant.get(), 2, snp.fields.position);
        text(variant.get(), 3, snp.fields.name);
        text(variant.get(), 4, snp.fields.first);
        text(variant.get(), 5, snp.fields.second);
        sqlite3_bind_int64(variant.get(), 6, snp.at);
        sqlite3_bind_int64(variant.get(), 7, snp.bytes);
        step(variant.get());
    }
    const auto metadata = prepare("INSERT INTO Metadata VALUES (?, ?, 0, ?, 0)");
    text(metadata.get(), 1, bgenName);
    sqlite3_bind_int64(metadata.get(), 2, bgenBytes);
    sqlite3_bind_blob(metadata.get(), 3, start.data(), static_cast<int>(start.size()), SQLITE_STATIC);
    step(metadata.get());
    exec("COMMIT;");
}

class BgenFormat : public FormatWriter {
public:
    BgenFormat(const std::string& bgen, const std::string& index, const std::string& sample, const RunDescription& run,
               const FormatOptions& options)
        : m_run(run), m_bgen(bgen), m_index(index), m_sample(sample),
          m_compressor(options.compressor, options.compressionLevel), m_share(options.share),
          m_head(Head()), m_records(bgen::RecordBytes(run.individuals())), m_start(m_head) {
        if (run.individuals() > kMostIndividuals)
            throw FileError(bgen, fmt::format("Cannot write the result file {}: BGEN holds at most {} individuals, "
                                              "and the run has {}.",
                                              bgen, kMostIndividuals, run.individuals()));
    }

    // Tiles sized by the bytes they compress to (kBytesPerCode); each worker
    // holds a tile's records before it compresses them, a record at least.
    LayoutNeeds layoutNeeds() const override {
        return {.order = LayoutOrder::Snps, .bytesPerCode = kBytesPerCode, .takesRows = takesRows(),
                .ordersItsOwnWrites = true};
    }
    std::int64_t leastMemory(unsigned threads) const override { return std::int64_t{threads} * 2 * m_records; }

    void start() override {
        if (m_share) m_bgen.writeAt(0, m_head.data(), m_head.size());
        else m_bgen.append(m_head.data(), m_head.size());
        m_sideFile = std::async(std::launch::async, [this] { writeSample(); });
    }
    std::unique_ptr<TileWriter> tileWriter() override { return std::make_unique<Writer>(*this); }

    // Blocks made row by row come at least 64 SNPs wide, which a worker holds as records: taken
    // while those stay small (up to some 170000 individuals), so that a worker's memory does not
    // grow with N beyond a few records and no tile is cut into stripes.
    bool takesRows() const { return kRowSnps * m_records <= kMostRowBytes; }

    void endShare() override {
        // the sizes of this process's blocks, then its first bytes (for the index's copy of the file's first 1000)
        std::string mine;
        Put(mine, m_sizes.size(), 8);
        for (const std::int64_t size : m_sizes) Put(mine, static_cast<std::uint64_t>(size), 8);
        std::string first;
        for (const std::string& chunk : m_kept) {
            if (first.size() >= bgen::kIndexedBytes) break;
            first.append(chunk, 0, std::min(chunk.size(), bgen::kIndexedBytes - first.size()));
        }
        const std::vector<std::string> all = m_share->gather(mine + first);
        std::int64_t at = std::ssize(m_head);
        std::vector<std::int64_t> sizes;
        std::string start = m_head;
        for (int q = 0; q < std::ssize(all); ++q) {
            const std::string& text = all[static_cast<std::size_t>(q)];
            const std::uint64_t count = bgen::Little(text, 0, 8);
            for (std::uint64_t s = 0; s < count; ++s) {
                const auto size = static_cast<std::int64_t>(bgen::Little(text, 8 + 8 * s, 8));
                if (q < m_share->index()) at += size;
                sizes.push_back(size);
            }
            if (start.size() < bgen::kIndexedBytes) start.append(text, 8 + 8 * count);
        }
        for (const std::string& chunk : m_kept) {
            m_bgen.writeAt(at, chunk.data(), chunk.size());
            at += std::ssize(chunk);
        }
        m_kept.clear();
        m_sizes = std::move(sizes);
        m_start = start.substr(0, bgen::kIndexedBytes);
    }

    void finish() override {
        if (m_sideFile.valid()) m_sideFile.get();
        if (!m_share) m_start = m_start.substr(0, bgen::kIndexedBytes);
        const std::int64_t bytes = writeIndex();
        // the other processes may not have written their blocks yet: the file has its length
        // before the truth file takes it
        if (m_share) m_bgen.setLength(bytes);
    }
    void abandon() override { m_order.abandon(); }
    std::vector<ResultFile*> files() override { return {&m_bgen, &m_index, &m_sample}; }

private:
    // What a tile hands on: its SNPs' blocks, whole; or, of a stripe of
    // individuals, their ploidy bytes and probabilities, to be joined to the
    // other stripes' before the SNPs' blocks are compressed.
    struct Piece {
        TileSpan span;
        bool closes = true;                 // it holds its SNPs' last individuals
        std::string blocks;                 // whole: the SNPs' blocks; a stripe: its bytes of each SNP
        std::vector<std::int64_t> sizes;    // each whole block's size
    };

    // A tile's SNPs, each as its probability record of the tile's individuals.
    // A tile's SNPs, each as its probability record of the tile's individuals.
    // A block of every individual's codes is compressed SNP by SNP as it comes,
    // each record made in one buffer that stays in the cache; blocks of part
    // of them are laid into the tile's records first.
    class Writer : public TileWriter {
    public:
        explicit Writer(BgenFormat& format) : m_format(format) {}
        void begin(const TileSpan& span) override {
            m_span = span;
            m_record = bgen::RecordBytes(span.rows);
            m_whole.assign(static_cast<std::size_t>(span.snps), std::string());
            m_bytes.clear();
        }
        void add(const CodeBlock& block) override {
            if (block.bySnp) return lay(block, [&](std::int64_t c) { return block.column(c); });
            // rows of codes, made wide as the engine makes them cheaply (rows of a dozen SNPs, the
            // columns' blocks over 40000 individuals, cost a third of a run), turned into columns
            const auto rows = static_cast<std::size_t>(block.rows), snps = static_cast<std::size_t>(block.snps);
            m_turned.resize(rows * snps);
            if (rows * snps > 0)
                TransposeBytes(block.row(0), rows, snps, static_cast<std::size_t>(block.stride), m_turned.data(), rows);
            lay(block, [&](std::int64_t c) { return m_turned.data() + static_cast<std::size_t>(c) * rows; });
        }
        void end() override {
            const std::int64_t n = m_format.m_run.individuals();
            Piece piece;
            piece.span = m_span;
            piece.closes = m_span.firstRow + m_span.rows > n;
            if (m_span.rows == n) {
                for (std::int64_t c = 0; c < m_span.snps; ++c) {
                    if (!m_bytes.empty()) {   // laid out from blocks of part of the individuals
                        std::uint8_t* record = m_bytes.data() + c * m_record;
                        bgen::PutRecordFrame(n, record);
                        m_format.appendBlock(m_span.firstSnp + c, record, m_record, m_whole[static_cast<std::size_t>(c)]);
                    } else if (n == 0) {   // no individuals, no blocks: the record is its frame alone
                        m_one.assign(static_cast<std::size_t>(m_record), 0);
                        bgen::PutRecordFrame(n, m_one.data());
                        m_format.appendBlock(m_span.firstSnp + c, m_one.data(), m_record, m_whole[static_cast<std::size_t>(c)]);
                    }
                    const std::string& block = m_whole[static_cast<std::size_t>(c)];
                    piece.sizes.push_back(std::ssize(block));
                    piece.blocks += block;
                }
            } else {
                piece.blocks.assign(reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
            }
            m_format.m_order.deliver(m_span.index, std::move(piece), [&](Piece& next) { m_format.write(next); });
        }

    private:
        // The block's SNPs, column(c) the codes of its SNP c.
        template <class Column>
        void lay(const CodeBlock& block, Column column) {
            if (block.rows == m_format.m_run.individuals()) return compress(block, column);
            if (m_bytes.empty()) m_bytes.resize(static_cast<std::size_t>(m_span.snps * m_record));
            const std::int64_t row = block.firstRow - m_span.firstRow;
            for (std::int64_t c = 0; c < block.snps; ++c) {
                std::uint8_t* record = m_bytes.data() + (block.firstSnp - m_span.firstSnp + c) * m_record;
                bgen::PutCalls(column(c), block.rows, record + bgen::kCallsAt + row,
                               record + bgen::ProbabilitiesAt(m_span.rows) + 2 * row);
            }
        }

        template <class Column>
        void compress(const CodeBlock& block, Column column) {
            const std::int64_t n = block.rows;
            m_one.resize(static_cast<std::size_t>(m_record));
            bgen::PutRecordFrame(n, m_one.data());
            for (std::int64_t c = 0; c < block.snps; ++c) {
                const std::int64_t j = block.firstSnp + c;
                bgen::PutCalls(column(c), n, m_one.data() + bgen::kCallsAt, m_one.data() + bgen::ProbabilitiesAt(n));
                std::string& compressed = m_whole[static_cast<std::size_t>(j - m_span.firstSnp)];
                compressed.clear();
                m_format.appendBlock(j, m_one.data(), m_record, compressed);
            }
        }

        BgenFormat& m_format;
        TileSpan m_span;
        std::int64_t m_record = 0;                 // bytes of each SNP's record
        std::vector<std::string> m_whole;          // each SNP's block, compressed
        std::vector<std::uint8_t> m_one;           // one record, of a block of every individual
        std::vector<std::uint8_t> m_turned;        // a block made row by row, as columns
        HugeVector<std::uint8_t> m_bytes;          // the tile's records, of blocks of part of them
    };

    // The header (no free data), then every individual's name.
    std::string Head() const {
        const std::int64_t n = m_run.individuals();
        std::string samples;
        for (std::int64_t i = 1; i <= n; ++i) PutText(samples, fmt::format("{}", m_run.nameOf(i)), 2);
        std::string head;
        const std::uint64_t samplesBlock = 8 + samples.size();
        Put(head, bgen::kHeaderBytes + samplesBlock, 4);   // to the first SNP's block, after these 4 bytes
        Put(head, bgen::kHeaderBytes, 4);
        Put(head, static_cast<std::uint64_t>(m_run.snps), 4);
        Put(head, static_cast<std::uint64_t>(n), 4);
        head.append(bgen::kMagic);
        Put(head, bgen::Flags(m_compressor.kind()), 4);
        Put(head, samplesBlock, 4);
        Put(head, static_cast<std::uint64_t>(n), 4);
        return head + samples;
    }

    // SNP j's identifiers, place and alleles: the major allele first, as the
    // VCF's REF, and the minor, which the codes count, second.
    SnpFields Fields(std::int64_t j) const {
        if (const Panel* panel = m_run.panel.get()) {
            const PanelSnp& snp = panel->snps[static_cast<std::size_t>(j - 1)];
            return {PanelSnpName(*panel, j), PanelChromosome(*panel, j), snp.position, std::string(1, snp.major),
                    std::string(1, snp.minor)};
        }
        return {fmt::format("{}", SnpName{j}), kChromosome, j, "G", "A"};
    }

    // SNP j's whole block, its probability record compressed, appended to `out`; its size.
    std::int64_t appendBlock(std::int64_t j, const std::uint8_t* record, std::int64_t bytes, std::string& out) const {
        const std::size_t at = out.size();
        const SnpFields snp = Fields(j);
        PutText(out, snp.name, 2);   // its identifier and its rsid, the same
        PutText(out, snp.name, 2);
        PutText(out, snp.chromosome, 2);
        Put(out, static_cast<std::uint64_t>(snp.position), 4);
        Put(out, 2, 2);
        PutText(out, snp.first, 4);
        PutText(out, snp.second, 4);
        const std::size_t lengths = out.size();
        out.append(8, '\0');   // the compressed length with these 4 bytes after it, and the uncompressed
        const std::size_t compressed =
            m_compressor.append(record, static_cast<std::size_t>(bytes), out, m_bgen.path());
        std::string sizes;
        Put(sizes, compressed + 4, 4);
        Put(sizes, static_cast<std::uint64_t>(bytes), 4);
        out.replace(lengths, 8, sizes);
        return static_cast<std::int64_t>(out.size() - at);
    }

    // A piece in its turn: whole blocks go on; a stripe's calls join the SNPs'
    // records, compressed once their last stripe is in.
    void write(Piece& piece) {
        const std::int64_t n = m_run.individuals(), rows = piece.span.rows, row = piece.span.firstRow - 1;
        if (rows == n) return put(piece);
        if (row == 0) m_open.assign(static_cast<std::size_t>(piece.span.snps * m_records), 0);
        const std::int64_t stripe = bgen::RecordBytes(rows);
        for (std::int64_t c = 0; c < piece.span.snps; ++c) {
            const auto* from = reinterpret_cast<const std::uint8_t*>(piece.blocks.data()) + c * stripe;
            std::uint8_t* to = m_open.data() + c * m_records;
            std::memcpy(to + bgen::kCallsAt + row, from + bgen::kCallsAt, static_cast<std::size_t>(rows));
            std::memcpy(to + bgen::ProbabilitiesAt(n) + 2 * row, from + bgen::ProbabilitiesAt(rows),
                        static_cast<std::size_t>(2 * rows));
        }
        if (!piece.closes) return;
        Piece whole;
        whole.span = piece.span;
        for (std::int64_t c = 0; c < piece.span.snps; ++c) {
            std::uint8_t* record = m_open.data() + c * m_records;
            bgen::PutRecordFrame(n, record);
            whole.sizes.push_back(appendBlock(piece.span.firstSnp + c, record, m_records, whole.blocks));
        }
        m_open.clear();
        put(whole);
    }

    void put(Piece& piece) {
        m_sizes.insert(m_sizes.end(), piece.sizes.begin(), piece.sizes.end());
        if (m_share) {
            m_kept.push_back(std::move(piece.blocks));
            return;
        }
        if (m_start.size() < bgen::kIndexedBytes) m_start.append(piece.blocks, 0, bgen::kIndexedBytes);
        m_bgen.append(piece.blocks.data(), piece.blocks.size());
    }

    // The Oxford .sample file: the two IDs, no missing rate, and the status (B:
    // 0 control, 1 case) or the trait (P).
    void writeSample() {
        Appender sample(m_sample);
        const bool trait = m_run.design.quantitative;
        sample.add(trait ? bgen::kTraitColumns : bgen::kStatusColumns);
        for (std::int64_t i = 1; i <= m_run.individuals(); ++i) {
            const IndividualName name = m_run.nameOf(i);
            if (trait) sample.format("{} {} 0 {}\n", FamilyId(name), IndividualId(name), m_run.traitOf(i));
            else sample.format("{} {} 0 {}\n", FamilyId(name), IndividualId(name), name.isCase ? 1 : 0);
        }
        sample.flush();
    }

    // The index; the BGEN file's length.
    std::int64_t writeIndex() {
        std::vector<IndexedSnp> snps;
        snps.reserve(m_sizes.size());
        std::int64_t at = std::ssize(m_head);
        for (std::size_t s = 0; s < m_sizes.size(); ++s) {
            const SnpFields fields = Fields(static_cast<std::int64_t>(s) + 1);
            snps.push_back({fields, at, m_sizes[s]});
            at += m_sizes[s];
        }
        WriteIndex(m_index, std::filesystem::path(m_bgen.path()).filename().string(), at, m_start, snps);
        return at;
    }

    const RunDescription& m_run;
    ResultFile m_bgen, m_index, m_sample;
    BlockCompressor m_compressor;
    PartExchange* m_share;
    std::string m_head;                  // the header and the sample identifiers
    std::int64_t m_records;              // a SNP's probabilities, uncompressed
    TileOrder<Piece> m_order;
    std::vector<std::uint8_t> m_open;    // the records of the SNPs whose stripes are coming in
    std::vector<std::int64_t> m_sizes;   // every block's size so far (a shared run's: at the end, all of them)
    std::string m_start;                 // the file's first bytes, as the index keeps them
    std::deque<std::string> m_kept;      // a shared run's blocks, until their place is known
    std::future<void> m_sideFile;
};

}  // namespace

std::unique_ptr<FormatWriter> OpenBgen(const std::string& bgen, const std::string& index, const std::string& sample,
                                       const RunDescription& run, const FormatOptions& options) {
    return std::make_unique<BgenFormat>(bgen, index, sample, run, options);
}

}  // namespace tarvex
