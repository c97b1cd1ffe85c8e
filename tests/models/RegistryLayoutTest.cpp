// The registries after entries made through the commands, MD and LD
// interleaved, with the layouts the entry commands promise.
#include <gtest/gtest.h>

#include <set>

#include "FixedTicks.h"
#include "ModelTestSupport.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

std::vector<double> WithDummy(std::vector<double> values) {
    values.insert(values.begin(), 0.0);
    return values;
}

std::vector<double> Concat(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// a 2-way model at 7 and 3 after a 9-line check, then a 1-way model at 5 after a 3-line check.
TEST(RegistryLayoutTest, ATwoWayThenAOneWayModel) {
    SimulationState s = DialogStartState();
    const std::vector<double> nine = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
    const std::vector<double> three = {0.25, 0.5, 1};
    AddMdAt(s, {7, 3}, {0.4, 0.3}, nine);
    AddMdAt(s, {5}, {0.2}, three);

    EXPECT_EQ(s.m_mdModelCount, 2);
    EXPECT_EQ(Values(s.m_mdSlotModel), (std::vector<std::int32_t>{0, 1, 1, 2}));
    EXPECT_EQ(Values(s.m_mdPosList), (std::vector<std::int32_t>{0, 7, 3, 5}));
    EXPECT_EQ(s.m_snpMaf.at(7), 0.4);
    EXPECT_EQ(s.m_snpMaf.at(3), 0.3);
    EXPECT_EQ(s.m_snpMaf.at(5), 0.2);
    EXPECT_EQ(Values(s.m_penetranceTable), WithDummy(Concat(nine, three)));
    EXPECT_EQ(s.m_mdFirstSlot, 3);
    EXPECT_EQ(s.m_mdFirstPenetrance, 10);
}

// after a 4-way model, a 2-way model's entries are 82 .. 90 and its slots 5 and 6.
TEST(RegistryLayoutTest, AFourWayThenATwoWayModel) {
    SimulationState s = DialogStartState();
    AddMdAt(s, {1, 2, 3, 4}, {0.1, 0.2, 0.3, 0.4});
    AddMdAt(s, {9, 8}, {0.5, 0.5});
    EXPECT_EQ(s.m_mdFirstSlot, 5);
    EXPECT_EQ(s.m_mdFirstPenetrance, 82);
    EXPECT_EQ(s.m_penetranceTable.size(), 91);
    EXPECT_EQ(s.m_penetranceTable.at(82), 0.01);
    EXPECT_EQ(s.m_penetranceTable.at(90), 0.09);
    EXPECT_EQ(Values(s.m_mdSlotModel), (std::vector<std::int32_t>{0, 1, 1, 1, 1, 2, 2}));
    EXPECT_EQ(s.m_mdPosList.at(5), 9);
    EXPECT_EQ(s.m_mdPosList.at(6), 8);
}

// MD and LD entries in turn, every kind of branch, random and typed.
TEST(RegistryLayoutTest, InterleavedEntries) {
    SimulationState s = DialogStartState();
    s.m_snpCount = 200;
    LineList out;
    FixedTicks ticks(2024);

    AddMdAt(s, {7, 3}, {0.4, 0.3});                 // MD 1
    AddLdAt(s, 150, 20, 0.35, 0.25, 0.2);           // LD 1, Lonely + specify
    s.m_ldMode = 1, s.m_ldPosMode = 1, s.m_ldPos1 = 7, s.m_ldPos2 = 30, s.m_ldMaf2 = 0.4, s.m_ldR2 = 0.9;
    ASSERT_EQ(AddLdModel(s, out, &ticks), EntryOutcome::Added);   // LD 2, Jointly, anchored on MD 1's SNP 1
    AddMdAt(s, {5}, {0.2});                         // MD 2

    s.m_ldMode = 0, s.m_ldPosMode = 0, s.m_ldMaf1 = 0.45, s.m_ldMaf2 = 0.15, s.m_ldR2 = 0.1;
    ASSERT_EQ(AddLdModel(s, out, &ticks), EntryOutcome::Added);   // LD 3, Lonely + Random
    const std::int32_t a = s.m_ldPosList.at(5), b = s.m_ldPosList.at(6);

    Checked(s, 3, Ramp(3));
    s.m_mdPosMode = 0, s.m_mdMaf = {0.11, 0.12, 0.13, 0.5};
    ASSERT_EQ(AddMdModel(s, out, &ticks), EntryOutcome::Added);   // MD 3, random 3-way
    const std::int32_t p1 = s.m_mdPosList.at(4), p2 = s.m_mdPosList.at(5), p3 = s.m_mdPosList.at(6);

    // a rejected entry between them changes nothing
    s.m_ldMode = 0, s.m_ldPosMode = 1, s.m_ldPos1 = 3, s.m_ldPos2 = 4;
    ASSERT_EQ(AddLdModel(s, out, &ticks), EntryOutcome::Rejected);

    EXPECT_EQ(s.m_ldModelCount, 3);
    EXPECT_EQ(Values(s.m_ldSlotModel), (std::vector<std::int32_t>{0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(Values(s.m_ldPosList), (std::vector<std::int32_t>{0, 150, 20, 7, 30, a, b}));
    EXPECT_EQ(Values(s.m_ldR2List), (std::vector<double>{0, 0.2, 0.9, 0.1}));

    EXPECT_EQ(s.m_mdModelCount, 3);
    EXPECT_EQ(Values(s.m_mdSlotModel), (std::vector<std::int32_t>{0, 1, 1, 2, 3, 3, 3}));
    EXPECT_EQ(Values(s.m_mdPosList), (std::vector<std::int32_t>{0, 7, 3, 5, p1, p2, p3}));
    EXPECT_EQ(s.m_mdFirstSlot, 4);
    EXPECT_EQ(s.m_mdFirstPenetrance, 13);
    EXPECT_EQ(Values(s.m_penetranceTable), WithDummy(Concat(Concat(Ramp(2), Ramp(1)), Ramp(3))));

    // every position once, none is m_snpCount, and the MAFs where they belong
    const std::vector<std::int32_t> all = {7, 3, 150, 20, 30, 5, a, b, p1, p2, p3};
    EXPECT_EQ(std::set<std::int32_t>(all.begin(), all.end()).size(), all.size());
    for (std::int32_t p : {a, b, p1, p2, p3}) {
        EXPECT_GE(p, 1);
        EXPECT_LE(p, 199);
    }
    EXPECT_EQ(s.m_snpMaf.at(7), 0.4);   // the Jointly entry left the MD model's MAF
    EXPECT_EQ(s.m_snpMaf.at(30), 0.4);
    EXPECT_EQ(s.m_snpMaf.at(150), 0.35);
    EXPECT_EQ(s.m_snpMaf.at(20), 0.25);
    EXPECT_EQ(s.m_snpMaf.at(a), 0.45);
    EXPECT_EQ(s.m_snpMaf.at(b), 0.15);
    EXPECT_EQ(s.m_snpMaf.at(p1), 0.11);
    EXPECT_EQ(s.m_snpMaf.at(p3), 0.13);
    EXPECT_EQ(s.m_snpMaf.size(), 151);   // grown by position 150 from its 101 elements
    EXPECT_EQ(s.m_snpMaf.at(149), 0.0);
}

// three LD models.
TEST(RegistryLayoutTest, ThreeLdModels) {
    SimulationState s = DialogStartState();
    AddLdAt(s, 1, 2);
    AddLdAt(s, 3, 4);
    AddLdAt(s, 5, 6);
    EXPECT_EQ(s.m_ldPosList.size(), 7);
    EXPECT_EQ(Values(s.m_ldSlotModel), (std::vector<std::int32_t>{0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(s.m_ldR2List.size(), 4);
}

// A state that never had its dummy elements still numbers its models from 1.
TEST(RegistryLayoutTest, AnEmptyStateStartsAtOne) {
    SimulationState s;
    s.m_snpCount = 10;
    AddMdAt(s, {4}, {0.3});
    EXPECT_EQ(s.m_mdFirstSlot, 1);
    EXPECT_EQ(s.m_mdFirstPenetrance, 1);
    EXPECT_EQ(Values(s.m_mdSlotModel), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(Values(s.m_mdPosList), (std::vector<std::int32_t>{0, 4}));
    AddLdAt(s, 4 + 1, 7);
    EXPECT_EQ(Values(s.m_ldPosList), (std::vector<std::int32_t>{0, 5, 7}));
    EXPECT_EQ(Values(s.m_ldR2List), (std::vector<double>{0, 0.5}));
}

}  // namespace
