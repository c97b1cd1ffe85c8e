#include "LayOutRun.h"

#include "RowOrder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "LayoutThread.h"
#include "TilePool.h"

namespace tarvex {

namespace {

// Output per tile of the largest format. A tile's buffers are touched fresh
// once per thread, at a page fault each, and its bytes are still in the cache
// when they are copied to the file: 1 MB measured best (text 0.10 s against
// 0.12 s with 4 MB, the .bed 0.09 s against 0.11 s, 4000 x 60000, 2 threads).
constexpr double kTileBytes = 1 << 20;
// Tiles per thread at least, so that a thread slowed by others' work holds up little.
constexpr std::int64_t kTilesPerThread = 4;
// Below this much output a worker, or a second thread for the layout, costs
// more than it saves: a run of 200 + 200 x 100 made 1000 times took 2.2 s of
// wall and 3.6 CPU-seconds on 15 threads, 0.33 and 0.33 on one.
constexpr double kBytesPerWorker = 4 * kTileBytes;
// Workers that only lay codes out as bytes, compressing nothing, are held back
// by the one file they write in turn, not by the making: 2000 + 2000 x 60000
// on 15 cores, best wall of 3 (CPU-seconds), one maker and the layout thread
// against workers --
//   text  1: 0.21 s (0.33)   2: 0.26 (0.29)   4: 0.26 (0.31)   15: 0.30 (0.46)
//   .ped  1: 0.37 s (0.54)   2: 0.49 (0.53)   4: 0.51 (0.61)   15: 0.54 (0.84)
//   VCF   1: 0.37 s (0.57)   2: 0.46 (0.57)   4: 0.47 (0.61)   15: 0.53 (0.93)
//   .bed  1: 0.07 s (0.13)   2: 0.06 (0.11)   4: 0.04 (0.11)   15: 0.04 (0.19)
// so the default gives text, .ped, GAMETES and VCF text the pair, a .bed four
// workers at most, and compressed formats (vcf.gz, BCF) every core.
constexpr unsigned kPackedWorkers = 4;

// A tile of SNPs is made in blocks of at most this many codes, a column of
// individuals per SNP, so that a block stays in the second-level cache...
constexpr std::int64_t kBlockCodes = 512 << 10;
// ... and of at most this many individuals: long columns, but not too long.
constexpr std::int64_t kBlockRows = 64 << 10;
// SNPs at least in a row of a block made row by row.
constexpr std::int64_t kRowSnps = 64;
// SNPs at most in a row of such a block, where the rows are many: a block of
// kBlockCodes still has 1024 rows.
constexpr std::int64_t kRowBlockSnps = kBlockCodes / 1024;
// A tile of SNPs whose output over all individuals would be more than this is
// made in stripes of individuals instead, each of about kStripeBytes: memory
// stays bounded whatever N is. Stripes are written a stretch per SNP, so they
// are kept large: 64 SNPs of 2 million individuals are not striped (32 MB,
// 0.86 s against 1.14 s in stripes of 1 MB).
constexpr double kStripeAbove = 48 << 20;
constexpr double kStripeBytes = 8 << 20;

std::int64_t Divide(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// Tiles reach their files one at a time and in file order, while the next ones
// are being made. Writes at scattered offsets from several threads at once
// queue for the file's lock with the kernel spinning on it, and right after a
// large file was deleted that cost several times the bytes' own time.
class FileOrder {
public:
    // Waits for the turn of `tile`; false when a tile has failed and nothing more is to be written.
    bool await(std::int64_t tile) {
        std::unique_lock lock(m_mutex);
        m_turn.wait(lock, [&] { return m_next == tile || m_failed; });
        return !m_failed;
    }
    void done(std::int64_t tile) {
        {
            const std::lock_guard lock(m_mutex);
            m_next = tile + 1;
        }
        m_turn.notify_all();
    }
    void fail() {
        {
            const std::lock_guard lock(m_mutex);
            m_failed = true;
        }
        m_turn.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_turn;
    std::int64_t m_next = 0;
    bool m_failed = false;
};

// The individuals (or SNPs) first .. first + items - 1 of this share.
struct Stretch {
    std::int64_t first = 0;   // 0-based
    std::int64_t items = 0;
};

Stretch StretchOf(std::int64_t all, WritePart part) {
    const std::int64_t begin = all * part.index / part.count;
    return {begin, all * (part.index + 1) / part.count - begin};
}

struct Tiling {
    std::int64_t start = 0;       // the first individual (or SNP) of the tiles, 0-based
    std::int64_t end = 0;         // past the last
    std::int64_t count = 0;
    std::int64_t perTile = 1;     // individuals, or SNPs, per tile
    std::int64_t blockRows = 1;   // individuals per block
    std::int64_t blockSnps = 1;   // SNPs per block
    std::int64_t stripes = 1;     // tiles of SNPs: stripes of individuals per run of SNPs...
    std::int64_t stripeRows = 0;  // ... of this many individuals each

    // Tiles in file order: of SNPs, each run of SNPs stripe by stripe.
    TileSpan span(LayoutOrder order, std::int64_t tile, const RunDescription& run) const {
        if (order == LayoutOrder::Individuals) {
            const std::int64_t first = start + tile * perTile;
            return {tile, first + 1, std::min(perTile, end - first), 1, run.snps};
        }
        const std::int64_t first = start + tile / stripes * perTile;
        const std::int64_t row = tile % stripes * stripeRows;
        const std::int64_t rows = stripes == 1 ? run.individuals() : std::min(stripeRows, run.individuals() - row);
        return {tile, row + 1, rows, first + 1, std::min(perTile, end - first)};
    }
};

// Tiles of SNPs over very many individuals: stripes of them. A format that
// compresses its lines in order takes a stripe of one SNP at a time, a stretch of its line.
void StripeRows(Tiling& t, std::int64_t n, double bytesPerCode, const Schedule& schedule, bool inOrder) {
    const double tileBytes = static_cast<double>(n) * static_cast<double>(t.perTile) * bytesPerCode;
    if (schedule.stripeRows <= 0 && (schedule.tileSize > 0 || tileBytes <= kStripeAbove)) return;
    const std::int64_t perTile = inOrder ? 1 : t.perTile;
    std::int64_t stripe = schedule.stripeRows;
    if (stripe <= 0) {   // whole blocks, about a tile's bytes
        const auto fits = static_cast<std::int64_t>(kStripeBytes / (static_cast<double>(perTile) * bytesPerCode));
        stripe = std::max<std::int64_t>(1, fits / t.blockRows) * t.blockRows;
    }
    stripe = Divide(stripe, 4) * 4;   // a .bed's byte holds four individuals
    if (stripe >= n) return;
    t.perTile = perTile;
    t.stripeRows = stripe;
    t.blockRows = std::min(t.blockRows, stripe);
    t.stripes = Divide(n, stripe);
    t.count = Divide(t.end - t.start, t.perTile) * t.stripes;
}

Tiling TilingFor(LayoutOrder order, const RunDescription& run, double bytesPerCode, unsigned threads,
                 const Schedule& schedule, WritePart part, bool rows, bool inOrder) {
    const std::int64_t chosen = schedule.tileSize;
    const Stretch own = StretchOf(order == LayoutOrder::Individuals ? run.individuals() : run.snps, part);
    const std::int64_t n = order == LayoutOrder::Individuals ? own.items : run.individuals();
    const std::int64_t s = order == LayoutOrder::Individuals ? run.snps : own.items;
    const std::int64_t shares = kTilesPerThread * threads;
    Tiling t;
    t.start = own.first;
    t.end = own.first + own.items;
    if (order == LayoutOrder::Individuals) {
        const auto bySize = static_cast<std::int64_t>(kTileBytes / (static_cast<double>(s) * bytesPerCode + 1));
        t.perTile = chosen > 0 ? chosen : std::max<std::int64_t>(1, std::min(bySize, Divide(n, shares)));
        t.count = Divide(n, t.perTile);
        t.blockRows = t.perTile;
        t.blockSnps = std::max<std::int64_t>(1, s);
        // a line longer than a tile (millions of SNPs) is made and written in
        // stripes of SNPs, so that no buffer grows with S
        const auto stripe = static_cast<std::int64_t>(kTileBytes / std::max(bytesPerCode, 1.0)) / kRowSnps * kRowSnps;
        if (schedule.stripeSnps > 0) t.blockSnps = std::min(t.blockSnps, schedule.stripeSnps);
        else if (bySize == 0 && stripe < s) t.blockSnps = stripe;
    } else {
        const auto bySize = static_cast<std::int64_t>(kTileBytes / (static_cast<double>(n) * bytesPerCode + 1));
        // blocks made row by row need rows of some length: the row kernel
        // steps its SNPs side by side, and a row of a few SNPs wastes most of it
        const std::int64_t wide = rows ? std::max(bySize, kRowSnps) : bySize;
        t.perTile = chosen > 0 ? chosen : std::max<std::int64_t>(1, std::min(wide, Divide(s, shares)));
        t.count = Divide(s, t.perTile);
        // a multiple of four, so that every block starts a byte of a .bed
        t.blockRows = n <= kBlockRows ? std::max<std::int64_t>(n, 1) : kBlockRows;
        t.blockSnps = std::max<std::int64_t>(1, kBlockCodes / t.blockRows);
        // and a block made row by row takes the tile's whole width (up to
        // kRowBlockSnps): a maker pays for each row of a block, and 5000 trios
        // x 60000 SNPs to a .bed took 0.39 CPU-seconds in blocks of 279 SNPs
        // (the tiles') against 0.49 in blocks of 64
        if (rows && t.blockSnps < kRowSnps && t.perTile > t.blockSnps) {
            t.blockSnps = std::min(t.perTile, kRowBlockSnps);
            t.blockRows = std::min(t.blockRows, kBlockCodes / t.blockSnps / 4 * 4);
        }
        StripeRows(t, n, bytesPerCode, schedule, inOrder);
    }
    return t;
}

// A format of the run, with what it needs, asked once.
struct Format {
    FormatWriter* writer;
    LayoutNeeds needs;
};

// The workers that `bytes` of output have use for: one for every kBytesPerWorker.
unsigned UsefulWorkers(double bytes) { return static_cast<unsigned>(std::clamp(bytes / kBytesPerWorker, 1.0, 4096.0)); }

// The default's workers for a group of formats laying out `bytes` of output.
unsigned DefaultWorkers(const std::vector<Format>& formats, double bytesPerCode, double bytes) {
    const unsigned useful = UsefulWorkers(bytes);
    bool compresses = false;
    for (const Format& f : formats) compresses = compresses || f.needs.ordersItsOwnWrites;
    if (compresses) return std::min(WorkerThreads(0), useful);
    if (bytesPerCode >= 1) return 1;
    return std::min({WorkerThreads(0), useful, kPackedWorkers});
}

std::vector<FormatTiles> TileWritersOf(const std::vector<Format>& formats) {
    std::vector<FormatTiles> tiles;
    for (const Format& f : formats) tiles.push_back({f.writer->tileWriter(), f.needs});
    return tiles;
}

void Abandon(const std::vector<Format>& formats) {
    for (const Format& f : formats) f.writer->abandon();
}

// Where a block lies: rows first .. first + rows - 1, SNPs snp .. snp + snps - 1.
struct BlockRange {
    std::int64_t first, rows, snp, snps;
    bool last;   // the tile's last block
};

// The blocks of a tile, in the order its writers take them.
template <class Fn>
void ForEachBlock(const TileSpan& span, const Tiling& tiling, Fn fn) {
    const std::int64_t rowEnd = span.firstRow + span.rows;
    const std::int64_t snpEnd = span.firstSnp + span.snps;
    std::int64_t snp = span.firstSnp;
    do {   // once at least: lines of no SNPs still have their ends
        for (std::int64_t row = span.firstRow; row < rowEnd; row += tiling.blockRows) {
            const std::int64_t rows = std::min(tiling.blockRows, rowEnd - row);
            const std::int64_t snps = std::min(tiling.blockSnps, snpEnd - snp);
            fn(BlockRange{row, rows, snp, snps, row + rows == rowEnd && snp + tiling.blockSnps >= snpEnd});
        }
        snp += tiling.blockSnps;
    } while (snp < snpEnd);
}

// One thread makes the codes, another lays them out (LayoutThread.h).
void MakeThenLayOut(LayoutOrder order, const RunDescription& run, GenotypeEngine& engine,
                    const std::vector<Format>& formats, const Tiling& tiling,
                    bool rows, bool engineRows, std::atomic<std::int64_t>& done, const Progress& progress,
                    std::int64_t total) {
    try {
        LayoutThread layout(TileWritersOf(formats), [&](const TileSpan& span) { done += span.rows * span.snps; });
        const auto source = engineRows ? engine.codeSource() : RunCodeSource(engine, run);
        CodeBlock block;   // the maker's own: the other thread never touches it
        block.bySnp = order == LayoutOrder::Snps && !rows;
        block.engineRows = engineRows;
        for (std::int64_t tile = 0; tile < tiling.count; ++tile) {
            const TileSpan span = tiling.span(order, tile, run);
            bool first = true;
            ForEachBlock(span, tiling, [&](const BlockRange& b) {
                block.shape(b.first, b.rows, b.snp, b.snps);
                source->fill(block);
                LayoutThread::Step step = layout.take();
                step.span = span;
                step.first = first;
                step.last = b.last;
                first = false;
                step.empty = false;
                step.pack(block);
                layout.hand(std::move(step));
            });
            if (first) {   // no individuals: the writers still begin and end the tile
                LayoutThread::Step step = layout.take();
                step.span = span;
                step.first = step.last = step.empty = true;
                layout.hand(std::move(step));
            }
            if (progress) progress(done.load(), total);
        }
        layout.finish();
    } catch (...) {
        Abandon(formats);
        throw;
    }
}

void WriteOrder(LayoutOrder order, const RunDescription& run, GenotypeEngine& engine, const std::vector<Format>& formats, const Schedule& schedule, std::atomic<std::int64_t>& done, const Progress& progress,
                std::int64_t total, WritePart part) {
    double bytesPerCode = 0;
    for (const Format& f : formats) bytesPerCode = std::max(bytesPerCode, f.needs.bytesPerCode);
    // the default's workers sized to the work and to what the formats do with it
    const double bytes = static_cast<double>(run.individuals()) * static_cast<double>(run.snps) * bytesPerCode;
    // threads asked for are made only where the output has use for them, unless the tiles are shaped too
    // (the tests' splits of small runs): 1000 runs of 200 + 200 x 100 on --threads 15 took 2.9 s, 0.2 on one
    const bool ownTiles = schedule.tileSize > 0 || schedule.stripeSnps > 0 || schedule.stripeRows > 0;
    const unsigned threads = schedule.threads == 0 ? DefaultWorkers(formats, bytesPerCode, bytes)
                             : ownTiles            ? WorkerThreads(schedule.threads)
                                                   : std::min(WorkerThreads(schedule.threads), UsefulWorkers(bytes));
    // blocks the way the engine makes them, where every format takes them so
    bool rows = order == LayoutOrder::Individuals || engine.makesRows();
    for (const Format& f : formats) rows = rows && (order == LayoutOrder::Individuals || f.needs.takesRows);
    bool inOrder = false;   // a format compresses its lines in order: tiles must be stretches of its text
    for (const Format& f : formats) inOrder = inOrder || f.needs.ordersItsOwnWrites;
    const Tiling tiling = TilingFor(order, run, bytesPerCode, threads, schedule, part, rows, inOrder);
    // rows of their own order: the lines made in the engine's order, each
    // written at its row; a tile of a few rows would otherwise make each row's
    // group of individuals on its own
    bool engineRows = order == LayoutOrder::Individuals && run.reordered();
    for (const Format& f : formats) engineRows = engineRows && f.needs.placesRows;
    // one thread asked for, and a core to spare: the layout on a second
    if (threads == 1 && tiling.count > 1 && UsableCores() > 1 && bytes >= kBytesPerWorker)
        return MakeThenLayOut(order, run, engine, formats, tiling, rows, engineRows, done, progress, total);
    // Formats that order their own writes (they compress) keep what comes early
    // and let its worker go on; only the others' tiles wait for their turn. A
    // worker of a vcf.gz that waited too could start no tile while one before
    // its own was unwritten: on a loaded machine one worker put off by the
    // scheduler held up all 15 (0.70 s against 0.39 on 8).
    bool inFileOrder = false;
    for (const Format& f : formats) inFileOrder = inFileOrder || !f.needs.ordersItsOwnWrites;
    FileOrder fileOrder;
    const auto makeWork = [&]() -> TileWork {
        struct Worker {
            std::unique_ptr<CodeSource> source;
            std::vector<FormatTiles> writers;
            CodeBlock block;
        };
        auto worker = std::make_shared<Worker>();
        worker->source = engineRows ? engine.codeSource() : RunCodeSource(engine, run);
        worker->writers = TileWritersOf(formats);
        worker->block.bySnp = order == LayoutOrder::Snps && !rows;
        worker->block.engineRows = engineRows;
        return [&, worker](std::int64_t tile) {
            const TileSpan span = tiling.span(order, tile, run);
            try {
                for (auto& w : worker->writers) w.writer->begin(span);
                ForEachBlock(span, tiling, [&](const BlockRange& b) {
                    worker->block.shape(b.first, b.rows, b.snp, b.snps);
                    worker->source->fill(worker->block);
                    for (auto& w : worker->writers) w.writer->add(worker->block);
                });
                for (auto& w : worker->writers)
                    if (w.needs.ordersItsOwnWrites) w.writer->end();
                if (inFileOrder) {
                    if (!fileOrder.await(tile)) return;   // a tile before it failed
                    for (auto& w : worker->writers)
                        if (!w.needs.ordersItsOwnWrites) w.writer->end();
                    fileOrder.done(tile);
                }
            } catch (...) {
                fileOrder.fail();
                Abandon(formats);
                throw;
            }
            done += span.rows * span.snps;
        };
    };
    RunTiles(tiling.count, threads, makeWork, [&] {
        if (progress) progress(done.load(), total);
    });
}

}  // namespace

void LayOutRun(const RunDescription& run, GenotypeEngine& engine, const std::vector<std::unique_ptr<FormatWriter>>& writers, const Schedule& schedule,
               const Progress& progress, WritePart part) {
    const LayoutOrder orders[] = {LayoutOrder::Individuals, LayoutOrder::Snps};
    std::vector<std::vector<Format>> groups(std::size(orders));
    for (const auto& w : writers) {
        const LayoutNeeds needs = w->layoutNeeds();
        for (std::size_t g = 0; g < groups.size(); ++g)
            if (needs.order == orders[g]) groups[g].push_back({w.get(), needs});
    }
    std::int64_t total = 0;
    if (!groups[0].empty()) total += StretchOf(run.individuals(), part).items * run.snps;
    if (!groups[1].empty()) total += run.individuals() * StretchOf(run.snps, part).items;
    const bool first = part.index == 0;
    std::atomic<std::int64_t> done{0};
    if (first)
        for (const auto& w : writers) w->start();
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (!groups[g].empty()) WriteOrder(orders[g], run, engine, groups[g], schedule, done, progress, total, part);
    if (part.count > 1)
        for (const auto& w : writers) w->endShare();
    if (first)
        for (const auto& w : writers) w->finish();
    if (progress) progress(total, total);
}

}  // namespace tarvex
