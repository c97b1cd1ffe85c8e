#pragma once
// What the LD and MD entry commands share: the seeding, the MAF rule, the
// positions already in use and the random drawing of free positions.
// Internal to tarvex_models.
#include <array>
#include <cstdint>
#include <vector>

#include "Limits.h"
#include "Outside.h"
#include "SimulationState.h"

namespace tarvex::entry {

// srand(tick count) on every "Add"; a null source leaves the generator as it is.
inline void Seed(SimulationState& state, TickSource* ticks) {
    if (ticks) state.m_random.srand(ticks->milliseconds());
}

// 0 < MAF <= 0.5; written so that NaN fails.
inline bool MafInRange(double maf) { return maf > 0 && maf <= Limits::kMaxModelMaf; }

// 1 <= position <= m_snpCount.
inline bool PositionInRange(std::int32_t position, std::int32_t snpCount) {
    return position >= 1 && position <= snpCount;
}

// The registered positions: LD slots 1 .. size(m_ldSlotModel) - 1 of m_ldPosList
// and MD slots 1 .. size(m_mdSlotModel) - 1 of m_mdPosList, read with guarded
// reads. Only the slots added since the last look are read.
class UsedPositions {
public:
    explicit UsedPositions(const SimulationState& state);

    bool isLd(std::int32_t position) const { return m_index.ld.count(position) != 0; }
    bool isMd(std::int32_t position) const { return m_index.md.count(position) != 0; }
    bool isUsed(std::int32_t position) const { return m_index.all.count(position) != 0; }

    // How many positions of lo .. hi are in use by no model.
    std::int64_t freeAmong(std::int64_t lo, std::int64_t hi) const;

private:
    const UsedPositionIndex& m_index;
};

// The largest position a random draw can give: the integer part of
// UniformDraw(1, m_snpCount) lies in 1 .. m_snpCount - 1, and below
// 1 + 32767^2 / 10000 whatever m_snpCount is.
std::int64_t HighestDrawablePosition(std::int32_t snpCount);

// The same, never below 0, for the messages ("among 1 .. 0" when none can be drawn).
inline std::int64_t ShownHighestPosition(std::int32_t snpCount) {
    const std::int64_t highest = HighestDrawablePosition(snpCount);
    return highest < 0 ? 0 : highest;
}

enum class DrawOutcome {
    Drawn,       // k distinct free positions
    TooFewFree,  // fewer than k free positions among 1 .. HighestDrawablePosition: nothing drawn
    Exhausted,   // the generator came back to where the drawing began without a fit
};

// The random positions of both entry commands: P1 .. Pk, each the integer part
// of UniformDraw(1, m_snpCount), drawn in this order; all k are drawn anew while
// any is in use or two are equal. Whether enough positions are free is decided
// before the first draw. Every round makes the same 2k rand() calls, so the
// generator's state at the start of a round decides it; once that state comes
// back, no later round can fit either, and the drawing stops.
DrawOutcome DrawFreePositions(SimulationState& state, const UsedPositions& used, int k,
                              std::array<std::int32_t, 4>& positions);

}  // namespace tarvex::entry
