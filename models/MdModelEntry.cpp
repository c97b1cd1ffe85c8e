// "Add" of the Model area.
#include <array>
#include <cmath>

#include "EntryCommon.h"
#include "ModelEntry.h"
#include "Text.h"

namespace tarvex {

using entry::MafInRange;
using entry::PositionInRange;
using entry::UsedPositions;

namespace {

using Positions = std::array<std::int32_t, 4>;

EntryOutcome Reject(MessageSink& out, const std::string& line) {
    out.append(line);
    return EntryOutcome::Rejected;
}

// The checks of typed positions, in their order; "" when they pass. The lines
// stay word for word, "One Position =Another Position " with its blanks included.
std::string SpecifiedPositionsError(const SimulationState& s, int k) {
    for (int i = 1; i <= k; ++i) {
        const std::int32_t p = s.m_mdPos[static_cast<std::size_t>(i - 1)];
        if (!PositionInRange(p, s.m_snpCount)) return Line("MD setting error !! Position %d= %d ", i, p);
    }
    for (int i = 0; i < k; ++i)
        for (int j = i + 1; j < k; ++j)
            if (s.m_mdPos[static_cast<std::size_t>(i)] == s.m_mdPos[static_cast<std::size_t>(j)])
                return k == 2 ? "MD setting error !! Position 2= Position 1 "
                              : "MD setting error !! One Position =Another Position ";
    const UsedPositions used(s);
    for (int i = 1; i <= k; ++i)
        if (used.isUsed(s.m_mdPos[static_cast<std::size_t>(i - 1)]))
            return Line("Position %d have used before !", i);   // word for word, blank before "!" included
    return "";
}

void Register(SimulationState& s, MessageSink& out, int k, std::int64_t cells, const Positions& positions) {
    const std::int32_t m = ++s.m_mdModelCount;

    // Slot 0 is the dummy; a state that never had it gets it, so that models start at 1.
    if (s.m_mdSlotModel.size() == 0) s.m_mdSlotModel.setGrow(0, 0);
    const std::int64_t firstSlot = s.m_mdSlotModel.size();
    s.m_mdFirstSlot = static_cast<std::int32_t>(firstSlot);
    for (int t = 0; t < k; ++t) {
        s.m_mdSlotModel.setGrow(firstSlot + t, m);
        s.m_mdPosList.setGrow(firstSlot + t, positions[static_cast<std::size_t>(t)]);
    }
    for (int t = 0; t < k; ++t)
        s.m_snpMaf.setGrow(positions[static_cast<std::size_t>(t)], s.m_mdMaf[static_cast<std::size_t>(t)]);

    if (s.m_penetranceTable.size() == 0) s.m_penetranceTable.setGrow(0, 0);
    const std::int64_t firstEntry = s.m_penetranceTable.size();
    s.m_mdFirstPenetrance = static_cast<std::int32_t>(firstEntry);
    for (std::int64_t j = 1; j <= cells; ++j)
        s.m_penetranceTable.setGrow(firstEntry + j - 1, s.m_filePenetrance.at(j));

    out.append(Line("Number of MD model: %d ", m));
    for (int t = 1; t <= k; ++t) out.append(Line("MAF%d: %f ", t, s.m_mdMaf[static_cast<std::size_t>(t - 1)]));
    for (int t = 1; t <= k; ++t)
        out.append(Line("Position %d: %d ", t, positions[static_cast<std::size_t>(t - 1)]));
    for (std::int64_t j = 1; j <= cells; ++j)
        out.append(Line("%d prevalence: %f ", j, s.m_filePenetrance.at(j)));
}

}  // namespace

EntryOutcome AddMdModel(SimulationState& s, MessageSink& out, TickSource* ticks) {
    entry::Seed(s, ticks);

    if (s.m_penetranceMode == 1) {
        out.append("Calculate hard, waiting......");   // word for word, as users know it
        return EntryOutcome::NothingDone;
    }
    // 4 is "select..."; no selection at all (-1) is treated alike.
    if (s.m_kWaySel < 0 || s.m_kWaySel > 3) return Reject(out, "Select k-way combo!");
    const int k = s.m_kWaySel + 1;

    for (int i = 1; i <= k; ++i) {
        const double maf = s.m_mdMaf[static_cast<std::size_t>(i - 1)];
        if (!MafInRange(maf)) return Reject(out, Line("MD setting error!  MAF%d= %f ", i, maf));
    }

    std::int64_t cells = 1;
    for (int i = 0; i < k; ++i) cells *= 3;
    if (s.m_filePenetrance.size() != cells + 1) return Reject(out, "Error! Model line in txt error.");

    Positions positions{};
    if (s.m_mdPosMode == 0) {
        const UsedPositions used(s);
        const std::int64_t highest = entry::ShownHighestPosition(s.m_snpCount);
        switch (entry::DrawFreePositions(s, used, k, positions)) {
            case entry::DrawOutcome::Drawn:
                break;
            case entry::DrawOutcome::TooFewFree:
                if (k == 1)
                    return Reject(out, Line("MD setting error!  No free position among 1 .. %d for a random position.", highest));
                return Reject(out, Line("MD setting error!  Fewer than %d free positions among 1 .. %d for random positions.",
                                        k, highest));
            case entry::DrawOutcome::Exhausted:
                return Reject(out, Line("MD setting error!  No random draw gives %d free positions among 1 .. %d; "
                                        "type the positions instead.",
                                        k, highest));
        }
    } else {
        const std::string error = SpecifiedPositionsError(s, k);
        if (!error.empty()) return Reject(out, error);
        for (int t = 0; t < k; ++t) positions[static_cast<std::size_t>(t)] = s.m_mdPos[static_cast<std::size_t>(t)];
    }

    Register(s, out, k, cells, positions);
    return EntryOutcome::Added;
}

}  // namespace tarvex
