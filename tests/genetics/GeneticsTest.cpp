/*
 * Checks how uniform draws on a grid of 1/10000 become genotype codes 1 to 3, disease-model cells
 * and the codes of a linked SNP. The single-SNP tests build bounds from a minor allele frequency
 * and probe them at and beside the edges, since one rounding step can move a draw to another code.
 * The model tests fill a SimulationState by hand, turn it into a RunDescription, give it the MAFs
 * and then ask each model for the cell of a draw. The remaining tests compare conditional bounds
 * and case and control distributions with figures that can be worked out on paper.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "PreparedRuns.h"
#include "Genetics.h"
#include "Grid.h"
#include "Penetrance.h"
#include "RunDescription.h"
#include "SimulationState.h"

using namespace tarvex;

namespace {

// Tallies the code of each of the 10000 grid draws; codes start at 1, so element 0 stays 0 unless
// a draw gets no valid code.
std::array<int, 4> CodeCounts(const CodeBounds& b) {
    std::array<int, 4> counts{};
    for (int g = 0; g < 10000; ++g) ++counts[b.codeFor(g / 10000.0)];
    return counts;
}

}  // namespace

TEST(HardyWeinberg, HalfMafCutsTheGridAtAQuarterAndThreeQuarters) {
    const CodeBounds b = HardyWeinbergBounds(0.5);
    EXPECT_EQ(b.c1, 0.25);
    EXPECT_EQ(b.c2, 0.75);
    // A draw equal to a bound takes the lower code: 0 to 2500 give code 1 (2501 draws), 2501 to
    // 7500 code 2, and 7501 to 9999 code 3.
    EXPECT_EQ(CodeCounts(b), (std::array<int, 4>{0, 2501, 5000, 2499}));
}

TEST(HardyWeinberg, SecondBoundIsASumNotOneMinusPSquared) {
    const CodeBounds b = HardyWeinbergBounds(0.05);
    EXPECT_EQ(b.c1, 0.9025);
    // The sum 0.9025 + 0.095 rounds to just below the double 0.9975, so the draw 0.9975 lies above
    // the bound and gets code 3.
    EXPECT_LT(b.c2, 0.9975);
    EXPECT_EQ(b.codeFor(0.9025), 1);
    EXPECT_EQ(b.codeFor(0.9974), 2);
    EXPECT_EQ(b.codeFor(0.9975), 3);
}

TEST(HardyWeinberg, NoFusedMultiplyAdd) {
    // With C[1] + 2(1-p)p fused into one rounding, this bound ends one ulp lower
    // and u = 0.9856 would get code 3 instead of 2.
    const CodeBounds b = HardyWeinbergBounds(0.12);
    // The hexadecimal literal pins every bit of the bound; a decimal tolerance would hide a
    // difference of one ulp.
    EXPECT_EQ(b.c2, 0x1.f8a0902de00d2p-1);
    EXPECT_EQ(b.codeFor(0.9856), 2);
    EXPECT_EQ(GridThresholds(b).codeFor(9856), 2);
}

TEST(HardyWeinberg, IntegerThresholdsAgreeWithDoubleComparisons) {
    for (int pg = 0; pg <= 10000; ++pg) {
        const CodeBounds b = HardyWeinbergBounds(pg / 10000.0);
        const GridThresholds t(b);
        for (int g = 0; g < 10000; ++g)
            ASSERT_EQ(t.codeFor(g), b.codeFor(g / 10000.0)) << "p index " << pg << " u index " << g;
    }
}

// The cell number is 1 plus the codes less 1 read as base-3 digits: cell 18 at k = 4 is 17 = 0*27
// + 1*9 + 2*3 + 2, hence codes 1, 2, 3, 3. Entries past k must be 0, because whole arrays are
// compared.
TEST(CellOrder, FirstSnpIsTheMostSignificantDigit) {
    struct Case { int cell, k; std::array<std::uint8_t, 4> codes; };
    const Case cases[] = {
        {1, 1, {1}}, {3, 1, {3}},
        {1, 2, {1, 1}}, {2, 2, {1, 2}}, {4, 2, {2, 1}}, {6, 2, {2, 3}}, {9, 2, {3, 3}},
        {18, 4, {1, 2, 3, 3}}, {81, 4, {3, 3, 3, 3}}, {14, 3, {2, 2, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(CellCodes(c.cell, c.k), c.codes) << c.cell << "/" << c.k;
    EXPECT_EQ(CellCount(4), 81);
}

namespace {

// Builds a state with one model of k SNPs. Slots and penetrance entries count from 1, while MAFs
// are stored by SNP position, not by slot; positions and mafs need at least k elements.
SimulationState WithModel(int k, std::vector<std::int32_t> positions, std::vector<double> mafs,
                          std::vector<double> block) {
    SimulationState s = DialogStartState();
    s.m_mdModelCount = 1;
    for (int t = 0; t < k; ++t) {
        s.m_mdSlotModel.setGrow(t + 1, 1);
        s.m_mdPosList.setGrow(t + 1, positions[static_cast<std::size_t>(t)]);
        s.m_snpMaf.setGrow(positions[static_cast<std::size_t>(t)], mafs[static_cast<std::size_t>(t)]);
    }
    for (std::size_t c = 0; c < block.size(); ++c) s.m_penetranceTable.setGrow(static_cast<std::int64_t>(c) + 1, block[c]);
    return s;
}

}  // namespace

// Cell weights are P(g) times penetrance, divided by their sum: 0, 0.5, 1 at MAF 0.5 weighs 0,
// 0.25, 0.25, which gives bounds 0, 0.5, 1. Here a draw equal to a bound goes to the next cell,
// unlike the Hardy-Weinberg codes, so an empty first cell is not chosen even at u = 0.
TEST(DiseaseModelBounds, CellsByUnitDraw) {
    struct Case { std::vector<double> block; double u; int cell; };
    const Case cases[] = {
        // MAF 0.5, all 1: bounds 0.25, 0.75, 1
        {{1, 1, 1}, 0.0, 1}, {{1, 1, 1}, 0.2499, 1}, {{1, 1, 1}, 0.25, 2},
        {{1, 1, 1}, 0.7499, 2}, {{1, 1, 1}, 0.75, 3}, {{1, 1, 1}, 0.9999, 3},
        // 0, 0.5, 1: bounds 0, 0.5, 1 and cell 1 is empty
        {{0, 0.5, 1}, 0.0, 2}, {{0, 0.5, 1}, 0.4999, 2}, {{0, 0.5, 1}, 0.5, 3}, {{0, 0.5, 1}, 0.9999, 3},
        // all zero: no cell at all
        {{0, 0, 0}, 0.0, 0}, {{0, 0, 0}, 0.5, 0},
    };
    for (const Case& c : cases) {
        const SimulationState s = WithModel(1, {5}, {0.5}, c.block);
        RunDescription run = tarvex::testing::DescribeMembers(s);
        run.useMafs(s.m_snpMaf);
        const auto& models = run.models;
        ASSERT_EQ(models.size(), 1u);
        EXPECT_EQ(models[0].cellFor(c.u), c.cell) << c.block[0] << "," << c.block[1] << " u=" << c.u;
    }
}

TEST(DiseaseModelBounds, SecondModelFollowsTheFirstInSlotsAndEntries) {
    SimulationState s = WithModel(4, {11, 12, 13, 14}, {0.1, 0.2, 0.3, 0.4}, std::vector<double>(81, 0.0));
    s.m_penetranceTable.setGrow(18, 1.0);   // only cell 18 of model 1
    s.m_mdModelCount = 2;
    s.m_mdSlotModel.setGrow(5, 2);
    s.m_mdSlotModel.setGrow(6, 2);
    s.m_mdPosList.setGrow(5, 9);
    s.m_mdPosList.setGrow(6, 3);
    s.m_snpMaf.setGrow(9, 0.25);
    s.m_snpMaf.setGrow(3, 0.3);
    // Model 1 takes 3^4 = 81 entries, so model 2 starts at 82 and entry 87 is its cell 6. As the
    // only nonzero cell it takes the draw whatever its value, 0.7 included.
    for (int c = 82; c <= 90; ++c) s.m_penetranceTable.setGrow(c, c == 87 ? 0.7 : 0.0);   // cell 6
    RunDescription run = tarvex::testing::DescribeMembers(s);
    run.useMafs(s.m_snpMaf);
    const auto& models = run.models;
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].cellFor(0.0), 18);
    EXPECT_EQ(models[0].cellFor(0.9999), 18);
    EXPECT_EQ(models[1].k(), 2);
    EXPECT_EQ(models[1].positions[0], 9);
    EXPECT_EQ(models[1].positions[1], 3);
    EXPECT_EQ(models[1].cellFor(0.4), 6);
    EXPECT_EQ(CellCodes(6, 2), (std::array<std::uint8_t, 4>{2, 3}));
}

TEST(LdTables, DefaultInputs) {
    const auto tables = LdTables(0.4, 0.3, 0.5);
    // With a = 0.7 + sqrt(0.07) = 0.964575 and b = (0.7 - 0.6a) / 0.4 = 0.303137, the rows start
    // at a^2, ab and b^2; the second bounds are 1 - (1-a)^2, 1 - (1-a)(1-b) and 1 - (1-b)^2.
    const double expected[3][2] = {{0.930405, 0.998745}, {0.292399, 0.975314}, {0.091892, 0.514382}};
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(tables[static_cast<std::size_t>(c)].c1, expected[c][0], 1e-6);
        EXPECT_NEAR(tables[static_cast<std::size_t>(c)].c2, expected[c][1], 1e-6);
    }
    struct Case { int anchorCode; double u; int partnerCode; };
    const Case cases[] = {{1, 0.9304, 1}, {1, 0.9305, 2}, {1, 0.9987, 2}, {1, 0.9988, 3},
                          {3, 0.0918, 1}, {3, 0.0919, 2}, {3, 0.5143, 2}, {3, 0.5144, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(tables[static_cast<std::size_t>(c.anchorCode - 1)].codeFor(c.u), c.partnerCode)
            << c.anchorCode << " u=" << c.u;
}

TEST(LdTables, PartnerKeepsItsMaf) {
    // q1 * A + p1 * B = q2: the partner's allele frequency is unchanged
    for (double r2 : {0.1, 0.3, 0.5, 0.642857}) {
        const double p1 = 0.4, p2 = 0.3, q1 = 0.6, q2 = 0.7;
        const double a = q2 + std::sqrt(((p1 * p2) * q2) * r2 / q1);
        const double b = (q2 - q1 * a) / p1;
        EXPECT_NEAR(q1 * a + p1 * b, q2, 1e-12);
    }
}

TEST(GenotypeDistributionsTest, CasesAndControlsByBayesRule) {
    // MAF 0.5: P(g) = 1/4, 1/2, 1/4; K = 0.5.
    const auto d = tarvex::GenotypeDistributions({0.5}, {0.0, 0.5, 1.0});
    // Cases are P(g) f / K, so 0, 0.25 / 0.5, 0.25 / 0.5; controls are P(g) (1 - f) / (1 - K), the
    // mirror image.
    EXPECT_THAT(d.cases, ::testing::Pointwise(::testing::DoubleEq(), std::vector<double>{0.0, 0.5, 0.5}));
    EXPECT_THAT(d.controls, ::testing::Pointwise(::testing::DoubleEq(), std::vector<double>{0.5, 0.5, 0.0}));
    // No cases exist when every penetrance is 0, no controls when every one is 1.
    EXPECT_TRUE(tarvex::GenotypeDistributions({0.3}, {0, 0, 0}).cases.empty());
    EXPECT_TRUE(tarvex::GenotypeDistributions({0.3}, {1, 1, 1}).controls.empty());
}
