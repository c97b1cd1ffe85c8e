#pragma once
// Helpers shared by the model-entry tests: a snapshot of everything an entry may
// change, registry contents as vectors, penetrance tables as text, and entries
// made through the commands themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "FixedTicks.h"
#include "ModelEntry.h"
#include "Text.h"

namespace tarvex::testing {

template <class T>
std::vector<T> Values(const Registry<T>& registry) {
    std::vector<T> values;
    for (std::int64_t i = 0; i < registry.size(); ++i) values.push_back(registry.at(i));
    return values;
}

// Everything an entry command may write, to show that a rejection wrote nothing.
struct Snapshot {
    PositionList ldPosList, mdPosList;
    ModelList ldSlotModel, mdSlotModel;
    ValueList snpMaf, ldR2List, penetranceTable, filePenetrance;
    std::int32_t ldModelCount, mdModelCount, mdFirstSlot, mdFirstPenetrance;
    bool operator==(const Snapshot&) const = default;
};

inline Snapshot SnapshotOf(const SimulationState& s) {
    return {s.m_ldPosList,       s.m_mdPosList,      s.m_ldSlotModel,     s.m_mdSlotModel,
            s.m_snpMaf,          s.m_ldR2List,       s.m_penetranceTable, s.m_filePenetrance,
            s.m_ldModelCount,    s.m_mdModelCount,   s.m_mdFirstSlot,     s.m_mdFirstPenetrance};
}

inline int Cells(int k) {
    int n = 1;
    for (int i = 0; i < k; ++i) n *= 3;
    return n;
}

// A penetrance text, one "%f" value a line.
inline std::string TableText(const std::vector<double>& values) {
    std::string text;
    for (double v : values) text += Line("%f\n", v);
    return text;
}

// A k-way table that is 1 at cell `hot` and 0 elsewhere.
inline std::vector<double> HotCell(int k, int hot) {
    std::vector<double> values(static_cast<std::size_t>(Cells(k)), 0.0);
    values[static_cast<std::size_t>(hot - 1)] = 1.0;
    return values;
}

// A k-way table 0.01, 0.02, ... so that every entry is told apart.
inline std::vector<double> Ramp(int k) {
    std::vector<double> values;
    for (int c = 1; c <= Cells(k); ++c) values.push_back(c / 100.0);
    return values;
}

// "Check" of a table for a k-way model; the check must pass.
inline void Checked(SimulationState& s, int k, const std::vector<double>& values) {
    LineList scratch;
    s.m_kWaySel = k - 1;
    ASSERT_EQ(CheckPenetranceText(s, scratch, TableText(values)), PenetranceVerdict::Passed);
}

// An MD model at typed positions through AddMdModel; it must be accepted.
inline void AddMdAt(SimulationState& s, const std::vector<std::int32_t>& positions,
                    const std::vector<double>& mafs, const std::vector<double>& table = {}) {
    const int k = static_cast<int>(positions.size());
    Checked(s, k, table.empty() ? Ramp(k) : table);
    s.m_penetranceMode = 0;
    s.m_mdPosMode = 1;
    for (int t = 0; t < k; ++t) {
        s.m_mdPos[static_cast<std::size_t>(t)] = positions[static_cast<std::size_t>(t)];
        s.m_mdMaf[static_cast<std::size_t>(t)] = mafs[static_cast<std::size_t>(t)];
    }
    LineList scratch;
    FixedTicks ticks(1);
    ASSERT_EQ(AddMdModel(s, scratch, &ticks), EntryOutcome::Added) << ::testing::PrintToString(scratch.lines);
}

// A "Lonely" LD pair at typed positions through AddLdModel; it must be accepted.
inline void AddLdAt(SimulationState& s, std::int32_t anchor, std::int32_t partner, double maf1 = 0.4,
                    double maf2 = 0.3, double r2 = 0.5) {
    s.m_ldMode = 0;
    s.m_ldPosMode = 1;
    s.m_ldPos1 = anchor;
    s.m_ldPos2 = partner;
    s.m_ldMaf1 = maf1;
    s.m_ldMaf2 = maf2;
    s.m_ldR2 = r2;
    LineList scratch;
    FixedTicks ticks(1);
    ASSERT_EQ(AddLdModel(s, scratch, &ticks), EntryOutcome::Added) << ::testing::PrintToString(scratch.lines);
}

// Marks positions as in use by MD model slots directly, for states too large
// to build through the commands (the used-position scan reads only the slots).
inline void OccupyDirectly(SimulationState& s, std::int32_t from, std::int32_t to) {
    std::int64_t slot = s.m_mdSlotModel.size();
    for (std::int32_t p = from; p <= to; ++p, ++slot) {
        s.m_mdSlotModel.setGrow(slot, 1);
        s.m_mdPosList.setGrow(slot, p);
    }
}

// One case of a table of refused entries: how to arrange the state, and the one line expected.
struct Rejection {
    const char* name;
    std::function<void(SimulationState&)> arrange;
    std::string line;
    friend void PrintTo(const Rejection& r, std::ostream* os) { *os << r.name; }
};

using EntryCommand = EntryOutcome (*)(SimulationState&, MessageSink&, TickSource*);

// The command lists exactly the expected line, changes nothing, and only seeds.
inline void ExpectRefused(EntryCommand add, const Rejection& c, std::uint32_t tick) {
    SimulationState s = DialogStartState();
    c.arrange(s);
    if (::testing::Test::HasFatalFailure()) return;
    const Snapshot before = SnapshotOf(s);
    LineList out;
    FixedTicks ticks(tick);
    EXPECT_EQ(add(s, out, &ticks), EntryOutcome::Rejected);
    EXPECT_EQ(out.lines, std::vector<std::string>{c.line});
    EXPECT_TRUE(SnapshotOf(s) == before);
    EXPECT_EQ(s.m_random.state(), tick) << "seeded, and nothing drawn";
}

}  // namespace tarvex::testing
