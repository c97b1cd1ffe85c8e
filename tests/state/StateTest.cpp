#include <gtest/gtest.h>

#include "Registering.h"
#include "SimulationState.h"

using namespace tarvex;
using tarvex::testing::RegisterLd;
using tarvex::testing::RegisterMd;

namespace {

template <class T>
std::vector<T> Contents(const Registry<T>& r) {
    std::vector<T> v;
    for (std::int64_t i = 0; i < r.size(); ++i) v.push_back(r.at(i));
    return v;
}

}  // namespace

TEST(Registry, FourOperations) {
    Registry<double> r;
    EXPECT_EQ(r.size(), 0);
    EXPECT_THROW(r.at(0), InvalidArgumentError);
    r.setGrow(3, 2.5);
    EXPECT_EQ(Contents(r), (std::vector<double>{0, 0, 0, 2.5}));
    EXPECT_THROW(r.setGrow(-1, 1), InvalidArgumentError);
    EXPECT_THROW(r.at(4), InvalidArgumentError);
    EXPECT_THROW(r.at(-1), InvalidArgumentError);
    r.setSize(6);
    EXPECT_EQ(r.at(5), 0);
    r.setSize(2);
    EXPECT_EQ(r.size(), 2);
    r.setSize(0);
    EXPECT_EQ(r.size(), 0);
}

TEST(Registry, GrowthBeyondMemoryIsOutOfMemory) {
    Registry<double> r;
    volatile std::int64_t huge = std::int64_t{1} << 60;
    EXPECT_THROW(r.setGrow(huge, 1), OutOfMemoryError);
    EXPECT_EQ(r.size(), 0);
}

TEST(State, ConstructionAndDialogStart) {
    const SimulationState fresh;
    EXPECT_EQ(fresh.m_caseCount, 0);
    EXPECT_EQ(fresh.m_snpMaf.size(), 0);
    EXPECT_TRUE(fresh.m_fileName.empty());

    const SimulationState s = DialogStartState();
    EXPECT_EQ(s.m_caseCount, 2000);
    EXPECT_EQ(s.m_controlCount, 2000);
    EXPECT_EQ(s.m_mafLow, 0.05);
    EXPECT_EQ(s.m_mafHigh, 0.5);
    EXPECT_EQ(s.m_snpCount, 100);
    EXPECT_EQ(s.m_fileName, "Simulation.txt");
    EXPECT_EQ(s.m_ldMaf1, 0.4);
    EXPECT_EQ(s.m_ldMaf2, 0.3);
    EXPECT_EQ(s.m_ldR2, 0.5);
    EXPECT_EQ(s.m_mdMaf, (std::array<double, 4>{0.4, 0.3, 0.5, 0.2}));
    EXPECT_EQ(s.m_kWaySel, 4);
    EXPECT_EQ(s.m_ldModelCount + s.m_mdModelCount + s.m_mdFirstSlot + s.m_mdFirstPenetrance, 0);
    EXPECT_EQ(Contents(s.m_snpMaf), std::vector<double>(101, 0.0));
    for (const auto* r : {&s.m_ldPosList, &s.m_ldSlotModel, &s.m_mdPosList, &s.m_mdSlotModel})
        EXPECT_EQ(Contents(*r), std::vector<std::int32_t>{0});
    EXPECT_EQ(Contents(s.m_ldR2List), std::vector<double>{0});
    EXPECT_EQ(Contents(s.m_penetranceTable), std::vector<double>{0});
    EXPECT_EQ(s.m_genotypes.size(), 1);
    EXPECT_EQ(s.m_filePenetrance.size(), 0);
}

TEST(State, LayoutsAfterSeveralModels) {
    SimulationState s = DialogStartState();
    RegisterLd(s, 10, 20, 0.2, 0.3, 0.1);
    RegisterMd(s, {7, 3}, {}, std::vector<double>(9, 0.5));
    RegisterLd(s, 30, 40, 0.2, 0.3, 0.2);
    RegisterMd(s, {5}, {}, std::vector<double>(3, 0.5));
    RegisterLd(s, 50, 60, 0.2, 0.3, 0.3);

    EXPECT_EQ(s.m_ldPosList.size(), 7);
    EXPECT_EQ(Contents(s.m_ldSlotModel), (std::vector<std::int32_t>{0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(Contents(s.m_ldPosList), (std::vector<std::int32_t>{0, 10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(s.m_ldR2List.size(), 4);

    EXPECT_EQ(Contents(s.m_mdSlotModel), (std::vector<std::int32_t>{0, 1, 1, 2}));
    EXPECT_EQ(Contents(s.m_mdPosList), (std::vector<std::int32_t>{0, 7, 3, 5}));
    EXPECT_EQ(s.m_penetranceTable.size(), 13);   // model 1 at 1..9, model 2 at 10..12
    EXPECT_EQ(s.m_mdFirstSlot, 3);
    EXPECT_EQ(s.m_mdFirstPenetrance, 10);
}

TEST(State, MafGrowthLeavesNewElementsUnset) {
    SimulationState s = DialogStartState();
    s.m_snpMaf.setGrow(150, 0.2);
    EXPECT_EQ(s.m_snpMaf.size(), 151);
    for (int i = 101; i < 150; ++i) EXPECT_EQ(s.m_snpMaf.at(i), 0.0);
}
