// "Add" of the LD area.
#include <array>

#include "EntryCommon.h"
#include "ModelEntry.h"
#include "RunDescription.h"
#include "Text.h"

namespace tarvex {

using entry::MafInRange;
using entry::PositionInRange;
using entry::UsedPositions;

namespace {

// 0 < r^2 <= MaxR2(maf1, maf2); written so that NaN fails.
bool R2InRange(double r2, double maxR2) { return r2 > 0 && r2 <= maxR2; }

struct LdPair {
    std::int32_t position1 = 0;   // the anchor
    std::int32_t position2 = 0;   // the partner
    double maf1 = 0;
    bool writeMaf1 = true;        // false in "Jointly": the MD model's MAF stays
};

EntryOutcome Reject(MessageSink& out, const std::string& line) {
    out.append(line);
    return EntryOutcome::Rejected;
}

EntryOutcome Register(SimulationState& s, MessageSink& out, const LdPair& pair) {
    const std::int32_t n = ++s.m_ldModelCount;
    const std::int64_t anchorSlot = 2 * std::int64_t{n} - 1;
    const std::int64_t partnerSlot = 2 * std::int64_t{n};
    s.m_ldSlotModel.setGrow(anchorSlot, n);
    s.m_ldSlotModel.setGrow(partnerSlot, n);
    s.m_ldPosList.setGrow(anchorSlot, pair.position1);
    s.m_ldPosList.setGrow(partnerSlot, pair.position2);
    s.m_ldR2List.setGrow(n, s.m_ldR2);
    if (pair.writeMaf1) s.m_snpMaf.setGrow(pair.position1, pair.maf1);
    s.m_snpMaf.setGrow(pair.position2, s.m_ldMaf2);

    ListLdPair(out, LdPairSpec{n, pair.position1, pair.position2, pair.maf1, s.m_ldMaf2, s.m_ldR2});
    return EntryOutcome::Added;
}

// The range and distinctness of typed positions, as both "specify" branches test them.
// The lines of this command stay word for word, their odd blanks included.
std::string TypedPositionsRefusal(const SimulationState& s) {
    if (!PositionInRange(s.m_ldPos1, s.m_snpCount)) return Line("LD setting error !! Position 1= %d ", s.m_ldPos1);
    if (!PositionInRange(s.m_ldPos2, s.m_snpCount)) return Line("LD setting error !! Position 2= %d ", s.m_ldPos2);
    if (s.m_ldPos1 == s.m_ldPos2) return "LD setting error !! Position 2= Position 1 ";
    return "";
}

// Branch 1: Lonely + Random.
EntryOutcome LonelyRandom(SimulationState& s, MessageSink& out) {
    if (!MafInRange(s.m_ldMaf1)) return Reject(out, Line("LD setting error!  MAF1= %f ", s.m_ldMaf1));
    if (!MafInRange(s.m_ldMaf2)) return Reject(out, Line("LD setting error!  MAF2= %f ", s.m_ldMaf2));
    const double maxR2 = MaxR2(s.m_ldMaf1, s.m_ldMaf2);
    if (!R2InRange(s.m_ldR2, maxR2)) return Reject(out, Line("LD setting error!  LD should <= %f", maxR2));

    const UsedPositions used(s);
    std::array<std::int32_t, 4> drawn{};
    switch (entry::DrawFreePositions(s, used, 2, drawn)) {
        case entry::DrawOutcome::Drawn:
            break;
        case entry::DrawOutcome::TooFewFree:
            return Reject(out, Line("LD setting error!  Fewer than 2 free positions among 1 .. %d for a random pair.",
                                    entry::ShownHighestPosition(s.m_snpCount)));
        case entry::DrawOutcome::Exhausted:
            return Reject(out, Line("LD setting error!  No random draw gives a free pair among 1 .. %d; type the positions instead.",
                                    entry::ShownHighestPosition(s.m_snpCount)));
    }
    return Register(s, out, {drawn[0], drawn[1], s.m_ldMaf1, true});
}

// Branch 2: Lonely + specify.
EntryOutcome LonelySpecify(SimulationState& s, MessageSink& out) {
    if (!MafInRange(s.m_ldMaf1)) return Reject(out, Line("LD setting error !! MAF1= %f ", s.m_ldMaf1));
    if (!MafInRange(s.m_ldMaf2)) return Reject(out, Line("LD setting error !! MAF2= %f ", s.m_ldMaf2));
    const double maxR2 = MaxR2(s.m_ldMaf1, s.m_ldMaf2);
    if (!R2InRange(s.m_ldR2, maxR2)) return Reject(out, Line("LD setting error!  LD should <= %f", maxR2));
    if (const std::string refusal = TypedPositionsRefusal(s); !refusal.empty()) return Reject(out, refusal);

    const UsedPositions used(s);
    // "have used before !" word for word, blank before "!" included
    if (used.isUsed(s.m_ldPos1)) return Reject(out, "Position 1 have used before !");
    if (used.isUsed(s.m_ldPos2)) return Reject(out, "Position 2 have used before !");
    return Register(s, out, {s.m_ldPos1, s.m_ldPos2, s.m_ldMaf1, true});
}

// Branch 3: Jointly + specify. The anchor is an MD-model SNP with its MAF.
EntryOutcome JointlySpecify(SimulationState& s, MessageSink& out) {
    if (!MafInRange(s.m_ldMaf2)) return Reject(out, Line("LD setting error !! MAF2= %f ", s.m_ldMaf2));
    if (const std::string refusal = TypedPositionsRefusal(s); !refusal.empty()) return Reject(out, refusal);

    const UsedPositions used(s);
    // word for word: it says "Position 2" of a check on position 1, as users know it
    if (!used.isMd(s.m_ldPos1)) return Reject(out, "Position 2 have not set in Module parameter! ");
    const double maf1 = s.m_snpMaf.at(s.m_ldPos1);
    const double maxR2 = MaxR2(maf1, s.m_ldMaf2);
    if (!R2InRange(s.m_ldR2, maxR2)) return Reject(out, Line("LD setting error!  LD should <= %f", maxR2));
    if (used.isLd(s.m_ldPos1)) return Reject(out, "Position 1 have used before !");
    if (used.isUsed(s.m_ldPos2)) return Reject(out, "Position 2 have used before !");
    return Register(s, out, {s.m_ldPos1, s.m_ldPos2, maf1, false});
}

}  // namespace

EntryOutcome AddLdModel(SimulationState& state, MessageSink& out, TickSource* ticks) {
    entry::Seed(state, ticks);
    if (state.m_ldMode == 0 && state.m_ldPosMode == 0) return LonelyRandom(state, out);
    if (state.m_ldMode == 0 && state.m_ldPosMode == 1) return LonelySpecify(state, out);
    if (state.m_ldMode == 1 && state.m_ldPosMode == 1) return JointlySpecify(state, out);
    return EntryOutcome::NothingDone;   // Jointly + Random (or modes no radio button gives)
}

}  // namespace tarvex
