#include "EntryCommon.h"

#include <algorithm>
#include <climits>
#include <iterator>

namespace tarvex::entry {

namespace {

// Takes in the slots added since the last look.
void TakeIn(std::int64_t& taken, std::set<std::int32_t>& own, std::set<std::int32_t>& all,
            const PositionList& positions, const ModelList& slotModel) {
    const std::int64_t slots = slotModel.size() - 1;
    for (std::int64_t s = taken + 1; s <= slots; ++s) {
        const std::int32_t position = positions.at(s);
        own.insert(position);
        all.insert(position);
        taken = s;
    }
}

}  // namespace

UsedPositions::UsedPositions(const SimulationState& state) : m_index(state.m_usedPositions) {
    UsedPositionIndex& index = state.m_usedPositions;
    // a registry shorter than what was taken in is a state begun anew: start over
    const bool shrunk = state.m_ldSlotModel.size() - 1 < index.ldSlots || state.m_mdSlotModel.size() - 1 < index.mdSlots;
    if (shrunk) index = {};
    TakeIn(index.ldSlots, index.ld, index.all, state.m_ldPosList, state.m_ldSlotModel);
    TakeIn(index.mdSlots, index.md, index.all, state.m_mdPosList, state.m_mdSlotModel);
}

std::int64_t UsedPositions::freeAmong(std::int64_t lo, std::int64_t hi) const {
    if (hi < lo) return 0;
    // the positions in use outside lo .. hi are few (beyond a SNP count lowered since): count those
    const std::set<std::int32_t>& all = m_index.all;
    std::int64_t outside = 0;
    for (auto it = all.begin(); it != all.end() && *it < lo; ++it) ++outside;
    for (auto it = all.upper_bound(static_cast<std::int32_t>(std::min<std::int64_t>(hi, INT32_MAX)));
         it != all.end(); ++it)
        ++outside;
    return (hi - lo + 1) - (static_cast<std::int64_t>(all.size()) - outside);
}

std::int64_t HighestDrawablePosition(std::int32_t snpCount) {
    constexpr std::int64_t kLargestProduct = 32767 * 32767;
    return std::min<std::int64_t>(std::int64_t{snpCount} - 1, 1 + kLargestProduct / kGrid);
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

    const double hi = static_cast<double>(state.m_snpCount);
    const std::uint32_t start = state.m_random.state();
    for (;;) {
        for (int t = 0; t < k; ++t)
            positions[static_cast<std::size_t>(t)] =
                static_cast<std::int32_t>(UniformDraw(state.m_random, 1, hi));

        bool fits = true;
        for (int t = 0; t < k && fits; ++t) {
            const std::int32_t p = positions[static_cast<std::size_t>(t)];
            if (p < 1 || p > highest || used.isUsed(p)) fits = false;   // beyond `highest` nothing can be drawn
            for (int u = 0; u < t && fits; ++u)
                if (positions[static_cast<std::size_t>(u)] == p) fits = false;
        }
        if (fits) return DrawOutcome::Drawn;
        if (state.m_random.state() == start) return DrawOutcome::Exhausted;
    }
}

}  // namespace tarvex::entry
