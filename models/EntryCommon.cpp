#include "EntryCommon.h"

#include <algorithm>
#include <iterator>

namespace tarvex::entry {

namespace {

std::vector<std::int32_t> SlotPositions(const PositionList& positions, const ModelList& slotModel) {
    std::vector<std::int32_t> list;
    for (std::int64_t s = 1; s <= slotModel.size() - 1; ++s) list.push_back(positions.at(s));
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

bool Contains(const std::vector<std::int32_t>& sorted, std::int32_t position) {
    return std::binary_search(sorted.begin(), sorted.end(), position);
}

}  // namespace

UsedPositions::UsedPositions(const SimulationState& state)
    : m_ld(SlotPositions(state.m_ldPosList, state.m_ldSlotModel)),
      m_md(SlotPositions(state.m_mdPosList, state.m_mdSlotModel)) {
    std::set_union(m_ld.begin(), m_ld.end(), m_md.begin(), m_md.end(), std::back_inserter(m_all));
}

bool UsedPositions::isLd(std::int32_t position) const { return Contains(m_ld, position); }
bool UsedPositions::isMd(std::int32_t position) const { return Contains(m_md, position); }

std::int64_t UsedPositions::freeAmong(std::int64_t lo, std::int64_t hi) const {
    if (hi < lo) return 0;
    const auto first = std::lower_bound(m_all.begin(), m_all.end(), lo);
    const auto last = std::upper_bound(m_all.begin(), m_all.end(), hi);
    return (hi - lo + 1) - (last - first);
}

std::int64_t HighestDrawablePosition(std::int32_t snpCount) {
    constexpr std::int64_t kLargestProduct = 32767 * 32767;
    return std::min<std::int64_t>(std::int64_t{snpCount} - 1, 1 + kLargestProduct / 10000);
}

namespace {

// With the counter-based generator: each position uniform among the free ones
// of 1 .. S not yet taken by this entry, found by its rank, so no draw is ever
// thrown away for a taken position and none is biased by a remainder.
DrawOutcome DrawCounterPositions(SimulationState& state, const UsedPositions& used, int k,
                                 std::array<std::int32_t, 4>& positions) {
    const std::int64_t highest = state.m_snpCount;
    if (used.freeAmong(1, highest) < k) return DrawOutcome::TooFewFree;
    const CounterDraws draws(state.m_counterSeed);
    for (int t = 0; t < k; ++t) {
        const auto freeUpTo = [&](std::int64_t p) {
            std::int64_t n = used.freeAmong(1, p);
            for (int u = 0; u < t; ++u) n -= positions[static_cast<std::size_t>(u)] <= p;
            return n;
        };
        const auto rank = static_cast<std::int64_t>(
            draws.below(static_cast<std::uint64_t>(freeUpTo(highest)), state.m_positionDraws));
        std::int64_t lo = 1, hi = highest;   // the first position with more than `rank` free up to it
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (freeUpTo(mid) > rank) hi = mid;
            else lo = mid + 1;
        }
        positions[static_cast<std::size_t>(t)] = static_cast<std::int32_t>(lo);
    }
    return DrawOutcome::Drawn;
}

}  // namespace

DrawOutcome DrawFreePositions(SimulationState& state, const UsedPositions& used, int k,
                              std::array<std::int32_t, 4>& positions) {
    if (state.m_generator == GeneratorKind::Philox) return DrawCounterPositions(state, used, k, positions);
    const std::int64_t highest = HighestDrawablePosition(state.m_snpCount);
    if (used.freeAmong(1, highest) < k) return DrawOutcome::TooFewFree;

    // drawable[p]: p can be taken. Beyond `highest` nothing can be drawn.
    std::vector<bool> drawable(static_cast<std::size_t>(highest) + 1, false);
    for (std::int32_t p = 1; p <= highest; ++p) drawable[static_cast<std::size_t>(p)] = !used.isUsed(p);

    const double hi = static_cast<double>(state.m_snpCount);
    const std::uint32_t start = state.m_random.state();
    for (;;) {
        for (int t = 0; t < k; ++t)
            positions[static_cast<std::size_t>(t)] =
                static_cast<std::int32_t>(UniformDraw(state.m_random, 1, hi));

        bool fits = true;
        for (int t = 0; t < k && fits; ++t) {
            const std::int32_t p = positions[static_cast<std::size_t>(t)];
            if (p < 1 || p > highest || !drawable[static_cast<std::size_t>(p)]) fits = false;
            for (int u = 0; u < t && fits; ++u)
                if (positions[static_cast<std::size_t>(u)] == p) fits = false;
        }
        if (fits) return DrawOutcome::Drawn;
        if (state.m_random.state() == start) return DrawOutcome::Exhausted;
    }
}

}  // namespace tarvex::entry
