#pragma once
// Models written straight into the registries, in the layouts the entry
// commands keep, for tests of the engine alone.
#include <cstdint>
#include <vector>

#include "SimulationState.h"

namespace tarvex::testing {

// MD model: its slots, positions and MAFs, then its penetrance block.
inline void RegisterMd(SimulationState& s, const std::vector<std::int32_t>& positions,
                       const std::vector<double>& mafs, const std::vector<double>& block) {
    const int m = ++s.m_mdModelCount;
    s.m_mdFirstSlot = static_cast<std::int32_t>(s.m_mdSlotModel.size());
    for (std::size_t t = 0; t < positions.size(); ++t) {
        s.m_mdSlotModel.setGrow(s.m_mdFirstSlot + static_cast<std::int64_t>(t), m);
        s.m_mdPosList.setGrow(s.m_mdFirstSlot + static_cast<std::int64_t>(t), positions[t]);
        if (t < mafs.size()) s.m_snpMaf.setGrow(positions[t], mafs[t]);
    }
    s.m_mdFirstPenetrance = static_cast<std::int32_t>(s.m_penetranceTable.size());
    for (std::size_t c = 0; c < block.size(); ++c)
        s.m_penetranceTable.setGrow(s.m_mdFirstPenetrance + static_cast<std::int64_t>(c), block[c]);
}

// LD pair: anchor and partner, r^2, and the MAFs (a zero maf1 keeps the anchor's MAF, as "Jointly" does).
inline void RegisterLd(SimulationState& s, std::int32_t anchor, std::int32_t partner, double maf1, double maf2,
                       double r2) {
    const int n = ++s.m_ldModelCount;
    s.m_ldSlotModel.setGrow(2 * n - 1, n);
    s.m_ldSlotModel.setGrow(2 * n, n);
    s.m_ldPosList.setGrow(2 * n - 1, anchor);
    s.m_ldPosList.setGrow(2 * n, partner);
    s.m_ldR2List.setGrow(n, r2);
    if (maf1 > 0) s.m_snpMaf.setGrow(anchor, maf1);
    s.m_snpMaf.setGrow(partner, maf2);
}

}  // namespace tarvex::testing
