#include "StreamingEngine.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "Errors.h"
#include "TilePool.h"

namespace tarvex {

namespace {

// Text per tile when the caller names no tile size. Larger tiles mean fewer
// writes and jumps; past a few megabytes the text no longer waits in the cache
// for its copy to the file (measured best at 2-8 MB of 120 kB lines).
constexpr std::int64_t kTileBytes = std::int64_t{4} << 20;
// Tiles per thread at least, so that a thread slowed by others' work holds up little.
constexpr std::int64_t kTilesPerThread = 4;

// A run refuses models outside its SNPs before drawing; should one come here
// all the same, it must not send a tile past the end of its lines.
void RequireSnp(std::int32_t position, std::int64_t snps) {
    if (position < 1 || position > snps) throw InvalidArgumentError();
}

}  // namespace

StreamingEngine::StreamingEngine(unsigned threads, std::int64_t tileRows)
    : m_threads(threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency())),
      m_tileRows(tileRows) {}

void StreamingEngine::background(SimulationState& state) {
    m_plan = RunPlan{};
    m_plan.recordBackground(state);
    state.m_random.discard(static_cast<std::uint64_t>(2 * m_plan.individuals * m_plan.snps));
}

void StreamingEngine::diseaseModels(SimulationState& state) {
    m_plan.modelsStart = state.m_random.state();
    for (const DiseaseModel& model : DiseaseModels(state)) {
        for (int t = 0; t < model.k; ++t) RequireSnp(model.positions[static_cast<std::size_t>(t)], m_plan.snps);
        m_plan.models.emplace_back(model);
    }
    state.m_random.discard(static_cast<std::uint64_t>(2 * std::ssize(m_plan.models) * m_plan.cases));
}

void StreamingEngine::ldPairs(SimulationState& state) {
    m_plan.pairsStart = state.m_random.state();
    for (const LdPair& pair : LdPairs(state)) {
        RequireSnp(pair.anchor, m_plan.snps);
        RequireSnp(pair.partner, m_plan.snps);
        m_plan.pairs.emplace_back(pair);
    }
    state.m_random.discard(static_cast<std::uint64_t>(2 * std::ssize(m_plan.pairs) * m_plan.individuals));
}

std::int64_t StreamingEngine::tileRows() const {
    if (m_tileRows > 0) return m_tileRows;
    const std::int64_t bySize = std::max<std::int64_t>(1, kTileBytes / m_plan.lineBytes());
    const std::int64_t byBalance = (m_plan.individuals + kTilesPerThread * m_threads - 1) / (kTilesPerThread * m_threads);
    return std::max<std::int64_t>(1, std::min(bySize, byBalance));
}

void StreamingEngine::writeResult(SimulationState&, ResultFile& file, const Progress& progress) {
    const std::int64_t n = std::max<std::int64_t>(0, m_plan.individuals);
    const std::int64_t lineBytes = m_plan.lineBytes();
    file.setLength(ResultFile::SizeFor(n, m_plan.snps));
    const std::int64_t rows = tileRows();
    std::atomic<std::int64_t> rowsDone{0};
    const auto makeWork = [&]() -> TileWork {
        auto maker = std::make_shared<TileMaker>(m_plan);
        return [&, maker](std::int64_t tile) {
            const std::int64_t first = tile * rows + 1;
            const std::int64_t count = std::min(rows, n - first + 1);
            const std::span<const char> text = maker->make(first, count);
            file.writeAt((first - 1) * lineBytes, text.data(), text.size());
            rowsDone += count;
        };
    };
    RunTiles((n + rows - 1) / rows, m_threads, makeWork, [&] {
        if (progress) progress(rowsDone.load(), n);
    });
    if (progress) progress(n, n);
}

}  // namespace tarvex
