#pragma once
// Models registered for the engine tests through the entry commands
// themselves ("Add" of the Model area and of the LD area), so that the
// registries hold exactly the layout the dialog makes. The helpers set the
// entry fields, call the command and put the fields back as they were; a model
// the command refuses fails loudly with the command's own line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModelEntry.h"
#include "SimulationState.h"

namespace tarvex::testing {

namespace detail {

// The entry fields of both areas, the last checked table and the SNP count.
class EntryFields {
public:
    explicit EntryFields(SimulationState& s) : m_state(s), m_saved(s) {}
    ~EntryFields() {
        SimulationState& s = m_state;
        s.m_snpCount = m_saved.m_snpCount;
        s.m_ldMode = m_saved.m_ldMode;
        s.m_ldPosMode = m_saved.m_ldPosMode;
        s.m_mdPosMode = m_saved.m_mdPosMode;
        s.m_penetranceMode = m_saved.m_penetranceMode;
        s.m_kWaySel = m_saved.m_kWaySel;
        s.m_filePenetrance = m_saved.m_filePenetrance;
        s.m_ldMaf1 = m_saved.m_ldMaf1;
        s.m_ldMaf2 = m_saved.m_ldMaf2;
        s.m_ldR2 = m_saved.m_ldR2;
        s.m_ldPos1 = m_saved.m_ldPos1;
        s.m_ldPos2 = m_saved.m_ldPos2;
        s.m_mdMaf = m_saved.m_mdMaf;
        s.m_mdPos = m_saved.m_mdPos;
    }
    EntryFields(const EntryFields&) = delete;
    EntryFields& operator=(const EntryFields&) = delete;

    // Positions are checked against the SNP count when they are added; tests
    // that lower it afterwards (to see a run refuse) add at a count that fits.
    void fitCount(std::int32_t highest) { m_state.m_snpCount = std::max(m_state.m_snpCount, highest); }

private:
    SimulationState& m_state;
    const SimulationState m_saved;
};

inline void Added(EntryOutcome outcome, const LineList& lines) {
    if (outcome != EntryOutcome::Added)
        throw std::logic_error("the entry refused the test's model: " + (lines.lines.empty() ? "" : lines.lines.back()));
}

inline bool Registered(const Registry<std::int32_t>& positions, std::int32_t p) {
    for (std::int64_t i = 1; i < positions.size(); ++i)
        if (positions.at(i) == p) return true;
    return false;
}

}  // namespace detail

// An MD model at typed positions, its block checked as "Check" reads a file.
// Missing MAFs are 0.5.
inline void RegisterMd(SimulationState& s, const std::vector<std::int32_t>& positions,
                       const std::vector<double>& mafs, const std::vector<double>& block) {
    detail::EntryFields fields(s);
    LineList lines;
    s.m_penetranceMode = 0;
    s.m_kWaySel = static_cast<std::int32_t>(positions.size()) - 1;
    std::string text;
    char value[32];
    for (const double v : block) text += std::string(value, std::snprintf(value, sizeof value, "%.17g\n", v));
    CheckPenetranceText(s, lines, text);
    s.m_mdPosMode = 1;
    for (std::size_t t = 0; t < positions.size(); ++t) {
        s.m_mdPos[t] = positions[t];
        s.m_mdMaf[t] = t < mafs.size() ? mafs[t] : 0.5;
        fields.fitCount(positions[t]);
    }
    detail::Added(AddMdModel(s, lines, nullptr), lines);
}

// An LD pair at typed positions: "Lonely" with the anchor's MAF, or with
// maf1 = 0 "Jointly", the anchor keeping the MAF it has. A pair anchored on an
// earlier pair's partner (a chain, which the LD phase must handle in order) is
// one that "Add" refuses: it is added "Lonely" at a free stand-in anchor with
// the real anchor's MAF, and only the anchor's position is then moved to it.
inline void RegisterLd(SimulationState& s, std::int32_t anchor, std::int32_t partner, double maf1, double maf2,
                       double r2) {
    detail::EntryFields fields(s);
    LineList lines;
    fields.fitCount(std::max(anchor, partner));
    s.m_ldMaf2 = maf2;
    s.m_ldR2 = r2;
    s.m_ldPosMode = 1;
    s.m_ldPos2 = partner;
    const bool chained = maf1 == 0 && !detail::Registered(s.m_mdPosList, anchor);
    if (!chained) {
        s.m_ldMode = maf1 > 0 ? 0 : 1;
        s.m_ldMaf1 = maf1;
        s.m_ldPos1 = anchor;
        detail::Added(AddLdModel(s, lines, nullptr), lines);
        return;
    }
    std::int32_t standIn = 1;
    while (standIn == partner || detail::Registered(s.m_mdPosList, standIn) ||
           detail::Registered(s.m_ldPosList, standIn))
        ++standIn;
    fields.fitCount(standIn);
    const double standInMaf = standIn < s.m_snpMaf.size() ? s.m_snpMaf.at(standIn) : 0.0;
    s.m_ldMode = 0;
    s.m_ldMaf1 = s.m_snpMaf.at(anchor);
    s.m_ldPos1 = standIn;
    detail::Added(AddLdModel(s, lines, nullptr), lines);
    s.m_ldPosList.setGrow(2 * std::int64_t{s.m_ldModelCount} - 1, anchor);
    s.m_snpMaf.setGrow(standIn, standInMaf);
}

}  // namespace tarvex::testing
