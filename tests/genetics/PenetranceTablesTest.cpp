// What a penetrance table says (K, h2, marginals, flat subsets, case and control
// distributions, odds ratios) against values worked out by hand, and tables made
// to a target: the families, solving for h2, strict random tables, refusals.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/non_central_chi_squared.hpp>

#include "Detection.h"
#include "Penetrance.h"
#include "PenetranceMaking.h"
#include "StrictTables.h"
#include "StrictWalk.h"
#include "Genetics.h"

using namespace tarvex;

namespace {

constexpr double kClose = 1e-12;

void ExpectValues(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance = kClose) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "value " << i + 1;
}

// ---------------------------------------------------------------------------
// Describing a table

TEST(DescribePenetrance, OneWayAtMafHalf) {
    // P(g) = 0.25, 0.5, 0.25: K = 0.05 + 0.25 + 0.2 = 0.5; Var = 2 * 0.25 * 0.3^2 = 0.045, h2 = 0.045 / 0.25.
    const PenetranceDescription d = DescribePenetrance({0.5}, {0.2, 0.5, 0.8});
    EXPECT_NEAR(d.summary.prevalence, 0.5, kClose);
    ASSERT_TRUE(d.summary.heritability);
    EXPECT_NEAR(*d.summary.heritability, 0.18, kClose);
    ExpectValues({d.snpMarginals[0].begin(), d.snpMarginals[0].end()}, {0.2, 0.5, 0.8});
    EXPECT_TRUE(d.subsets.empty());
    EXPECT_FALSE(d.pure);
    EXPECT_FALSE(d.strict);
    const double cases[] = {0.1, 0.5, 0.4}, controls[] = {0.4, 0.5, 0.1}, odds[] = {1, 4, 16};
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(*d.cells[c].caseProbability, cases[c], kClose);
        EXPECT_NEAR(*d.cells[c].controlProbability, controls[c], kClose);
        EXPECT_NEAR(*d.cells[c].oddsRatio, odds[c], kClose);
    }
}

TEST(DescribePenetrance, TwoWayThreshold) {
    // 0.2 where both SNPs carry a minor allele (P = 0.75^2 = 0.5625), else 0.1.
    const std::vector<double> table = {0.1, 0.1, 0.1, 0.1, 0.2, 0.2, 0.1, 0.2, 0.2};
    const PenetranceDescription d = DescribePenetrance({0.5, 0.5}, table);
    const double k = 0.1 * 0.4375 + 0.2 * 0.5625;
    EXPECT_NEAR(d.summary.prevalence, k, kClose);
    EXPECT_NEAR(*d.summary.heritability, 0.5625 * 0.4375 * 0.01 / (k * (1 - k)), kClose);
    // SNP 1 without a minor allele: always 0.1; with one: 0.1 + 0.1 * P(SNP 2 carries) = 0.175.
    for (int t = 0; t < 2; ++t)
        ExpectValues({d.snpMarginals[t].begin(), d.snpMarginals[t].end()}, {0.1, 0.175, 0.175});
    EXPECT_FALSE(d.pure);
    EXPECT_FALSE(d.strict);
    // Odds of 0.2 against 0.1: (0.2 / 0.8) / (0.1 / 0.9) = 2.25.
    EXPECT_NEAR(*d.cells[4].oddsRatio, 2.25, kClose);
    EXPECT_NEAR(*d.cells[3].oddsRatio, 1, kClose);
    EXPECT_NEAR(*d.cells[4].caseProbability, 0.25 * 0.2 / k, kClose);
}

TEST(DescribePenetrance, PureTwoWayTableHasFlatMarginals) {
    // a b a / b a b / a b a at MAF 0.5: every row and column averages (a + b) / 2.
    const std::vector<double> table = {0.1, 0.3, 0.1, 0.3, 0.1, 0.3, 0.1, 0.3, 0.1};
    const PenetranceDescription d = DescribePenetrance({0.5, 0.5}, table);
    EXPECT_NEAR(d.summary.prevalence, 0.2, kClose);
    EXPECT_NEAR(*d.summary.heritability, 0.01 / 0.16, kClose);
    for (const auto& f : d.snpMarginals) ExpectValues({f.begin(), f.end()}, {0.2, 0.2, 0.2});
    ASSERT_EQ(d.subsets.size(), 2u);
    EXPECT_TRUE(d.subsets[0].flat && d.subsets[1].flat);
    EXPECT_TRUE(d.pure);
    EXPECT_TRUE(d.strict);
}

TEST(DescribePenetrance, PureButNotStrict) {
    // A 3-way table that is the pure 2-way table above at SNPs 1 and 2, whatever
    // SNP 3 holds: no single SNP has an effect, the pair (1, 2) does.
    std::vector<double> table;
    for (const double f : {0.1, 0.3, 0.1, 0.3, 0.1, 0.3, 0.1, 0.3, 0.1})
        for (int g3 = 0; g3 < 3; ++g3) table.push_back(f);
    const PenetranceDescription d = DescribePenetrance({0.5, 0.5, 0.3}, table);
    EXPECT_TRUE(d.pure);
    EXPECT_FALSE(d.strict);
    ASSERT_EQ(d.subsets.size(), 6u);
    const std::vector<std::vector<int>> order = {{1}, {2}, {3}, {1, 2}, {1, 3}, {2, 3}};
    for (std::size_t s = 0; s < order.size(); ++s) {
        EXPECT_EQ(d.subsets[s].snps, order[s]);
        const bool pair12 = order[s] == std::vector<int>{1, 2};
        EXPECT_EQ(d.subsets[s].flat, !pair12) << s;
    }
    ExpectValues(d.subsets[3].values, {0.1, 0.3, 0.1, 0.3, 0.1, 0.3, 0.1, 0.3, 0.1});
}

TEST(DescribePenetrance, NoCasesAndNoControls) {
    const PenetranceDescription none = DescribePenetrance({0.3, 0.2}, std::vector<double>(9, 0.0));
    EXPECT_EQ(none.summary.prevalence, 0);
    EXPECT_FALSE(none.summary.heritability);
    EXPECT_FALSE(none.strict);   // flat: no effect at all, so none to keep from the marginals
    for (const PenetranceCell& cell : none.cells) {
        EXPECT_FALSE(cell.caseProbability);
        EXPECT_TRUE(cell.controlProbability);
        EXPECT_FALSE(cell.oddsRatio);   // 0 / 0
    }
    // At MAF 0.3 the three P(g) add up to 1 only within rounding.
    const PenetranceDescription all = DescribePenetrance({0.3}, {1, 1, 1});
    EXPECT_EQ(all.summary.prevalence, 1);
    EXPECT_FALSE(all.summary.heritability);
    EXPECT_FALSE(all.cells[0].controlProbability);
    EXPECT_TRUE(all.cells[0].caseProbability);
}

TEST(DescribePenetrance, OddsRatioEnds) {
    EXPECT_TRUE(std::isinf(*OddsRatio(0.5, 0)));   // no risk in the reference cell
    EXPECT_TRUE(std::isinf(*OddsRatio(1, 0.5)));   // certain disease in the cell
    EXPECT_EQ(*OddsRatio(0, 0.5), 0);
    EXPECT_FALSE(OddsRatio(1, 1));
}

TEST(DescribePenetrance, RefusesTablesOfTheWrongShape) {
    EXPECT_THROW(DescribePenetrance({0.3, 0.2}, {0.1, 0.2, 0.3}), std::invalid_argument);
    EXPECT_THROW(DescribePenetrance({}, {}), std::invalid_argument);
    EXPECT_THROW(DescribePenetrance({0.0}, {0.1, 0.2, 0.3}), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// The families

TEST(PenetranceFamilies, FormulasAtTwoSnps) {
    // Cells (i, j) in cell order: (0,0) (0,1) (0,2) (1,0) (1,1) (1,2) (2,0) (2,1) (2,2).
    struct Case {
        PenetranceFamily family;
        double alpha, theta;
        std::vector<double> table;
    };
    const Case cases[] = {
        {PenetranceFamily::Multiplicative, 0.01, 1, {0.01, 0.02, 0.04, 0.02, 0.04, 0.08, 0.04, 0.08, 0.16}},
        {PenetranceFamily::Interaction, 0.01, 1, {0.01, 0.01, 0.01, 0.01, 0.02, 0.04, 0.01, 0.04, 0.16}},
        {PenetranceFamily::Threshold, 0.01, 1, {0.01, 0.01, 0.01, 0.01, 0.02, 0.02, 0.01, 0.02, 0.02}},
        {PenetranceFamily::Xor, 0.01, 1, {0.01, 0.02, 0.01, 0.02, 0.01, 0.02, 0.01, 0.02, 0.01}},
        {PenetranceFamily::Additive, 0.01, 1, {0.01, 1.01, 2.01, 1.01, 2.01, 3.01, 2.01, 3.01, 4.01}},
        // protective: each minor allele halves the risk, or takes 0.2 off it
        {PenetranceFamily::Multiplicative, 0.16, -0.5, {0.16, 0.08, 0.04, 0.08, 0.04, 0.02, 0.04, 0.02, 0.01}},
        {PenetranceFamily::Interaction, 0.16, -0.5, {0.16, 0.16, 0.16, 0.16, 0.08, 0.04, 0.16, 0.04, 0.01}},
        {PenetranceFamily::Threshold, 0.16, -0.5, {0.16, 0.16, 0.16, 0.16, 0.08, 0.08, 0.16, 0.08, 0.08}},
        {PenetranceFamily::Xor, 0.16, -0.5, {0.16, 0.08, 0.16, 0.08, 0.16, 0.08, 0.16, 0.08, 0.16}},
        {PenetranceFamily::Additive, 0.9, -0.2, {0.9, 0.7, 0.5, 0.7, 0.5, 0.3, 0.5, 0.3, 0.1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} theta {}", FamilyName(c.family), c.theta));
        ExpectValues(FamilyTable(c.family, {0.3, 0.2}, c.alpha, c.theta), c.table);
        EXPECT_EQ(FamilyNamed(FamilyName(c.family)), c.family);
    }
    EXPECT_FALSE(FamilyNamed("Threshold"));
}

TEST(PenetranceFamilies, BaselineSolvedForPrevalence) {
    // The threshold table above: K = 0.15625 at MAF 0.5 gives alpha 0.1 back.
    const MadePenetrance made = MakeForEffect(PenetranceFamily::Threshold, {0.5, 0.5}, 0.15625, 1);
    ASSERT_TRUE(made.made()) << made.refusal;
    EXPECT_NEAR(made.alpha, 0.1, kClose);
    ExpectValues(made.table, {0.1, 0.1, 0.1, 0.1, 0.2, 0.2, 0.1, 0.2, 0.2});
    // Every family, any k: the made table is the formula at its own alpha and theta, with prevalence K.
    for (const PenetranceFamily family : {PenetranceFamily::Multiplicative, PenetranceFamily::Interaction,
                                          PenetranceFamily::Threshold, PenetranceFamily::Xor,
                                          PenetranceFamily::Additive}) {
        const std::vector<double> mafs = {0.1, 0.35, 0.2};
        const MadePenetrance m = MakeForEffect(family, mafs, 0.05, family == PenetranceFamily::Additive ? 0.01 : 0.3);
        ASSERT_TRUE(m.made()) << m.refusal;
        ExpectValues(m.table, FamilyTable(family, mafs, m.alpha, m.theta));
        EXPECT_NEAR(SummarizePenetrance(mafs, m.table).prevalence, 0.05, kClose);
    }
}

// A protective effect, given or solved for h2: the formula at its own alpha and
// theta < 0, prevalence K, the all-major cell the highest risk.
TEST(PenetranceFamilies, ProtectiveEffects) {
    const std::vector<double> mafs = {0.1, 0.35, 0.2};
    for (const PenetranceFamily family : {PenetranceFamily::Multiplicative, PenetranceFamily::Interaction,
                                          PenetranceFamily::Threshold, PenetranceFamily::Xor,
                                          PenetranceFamily::Additive}) {
        SCOPED_TRACE(FamilyName(family));
        const double theta = family == PenetranceFamily::Additive ? -0.01 : -0.3;
        const MadePenetrance m = MakeForEffect(family, mafs, 0.05, theta);
        ASSERT_TRUE(m.made()) << m.refusal;
        EXPECT_EQ(m.theta, theta);
        ExpectValues(m.table, FamilyTable(family, mafs, m.alpha, theta));
        EXPECT_NEAR(SummarizePenetrance(mafs, m.table).prevalence, 0.05, kClose);
        EXPECT_EQ(*std::max_element(m.table.begin(), m.table.end()), m.table[0]);
        // solved back from its h2 on the protective side
        const double h2 = *SummarizePenetrance(mafs, m.table).heritability;
        const MadePenetrance solved = MakeForHeritability(family, mafs, 0.05, h2, true);
        ASSERT_TRUE(solved.made()) << solved.refusal;
        EXPECT_NEAR(solved.theta, theta, 1e-9);
        EXPECT_GT(MakeForHeritability(family, mafs, 0.05, h2).theta, 0);   // not protective: the other side
    }
    // Additive at MAF 0.5, 0.5, K = 0.5: alpha = 0.5 - 2 theta, and the table
    // stays in [0, 1] down to theta = -0.25 (alpha 1, the all-minor cell 0), h2 0.25.
    const MadePenetrance strongest = MakeForHeritability(PenetranceFamily::Additive, {0.5, 0.5}, 0.5, 0.25, true);
    ASSERT_TRUE(strongest.made()) << strongest.refusal;
    EXPECT_NEAR(strongest.theta, -0.25, 1e-9);
}

TEST(PenetranceFamilies, HeritabilitySolvedAtTheLargestEffect) {
    // Additive at MAF 0.5, 0.5, K = 0.5: n = i + j has mean 2 and variance 1; the
    // table stays in [0, 1] up to theta = 0.25 (alpha = 0, top cell 1), where
    // h2 = 0.25^2 * 1 / 0.25 = 0.25.
    const MadePenetrance top = MakeForHeritability(PenetranceFamily::Additive, {0.5, 0.5}, 0.5, 0.25);
    ASSERT_TRUE(top.made()) << top.refusal;
    EXPECT_NEAR(top.theta, 0.25, 1e-9);
    const MadePenetrance zero = MakeForHeritability(PenetranceFamily::Xor, {0.5, 0.5}, 0.5, 0);
    ASSERT_TRUE(zero.made());
    ExpectValues(zero.table, std::vector<double>(9, 0.5));
}

// ---------------------------------------------------------------------------
// Refusals, each with the largest value there is

TEST(PenetranceRefusals, HeritabilityOutOfReach) {
    struct Case {
        const char* what;
        PenetranceFamily family;
        bool protective;
        std::vector<double> mafs;
        double prevalence, heritability, largest;
        const char* said;   // before the figure
    };
    // Suprema never reached. Threshold with every effect in range: towards theta
    // -> infinity, alpha -> 0 and the carriers' value -> K / P1, so h2 -> K (1 -
    // P1) / (P1 (1 - K)). Multiplicative, protective, as theta -> -1: the
    // all-major cell alone carries the risk, K / P0 with P0 = 1/16 >= K, and h2
    // -> K (1 - P0) / (P0 (1 - K)).
    const double p1 = 0.5625, k = 0.15625, p0 = 0.0625;
    const Case cases[] = {
        {"additive", PenetranceFamily::Additive, false, {0.5, 0.5}, 0.5, 0.3, 0.25, "is "},
        {"above 1", PenetranceFamily::Additive, false, {0.5, 0.5}, 0.5, 1.5, 0.25, "is "},
        {"additive, protective", PenetranceFamily::Additive, true, {0.5, 0.5}, 0.5, 0.3, 0.25, "is "},
        {"threshold limit", PenetranceFamily::Threshold, false, {0.5, 0.5}, k, 0.5, k * (1 - p1) / (p1 * (1 - k)),
         "approaches but never reaches "},
        {"multiplicative limit, protective", PenetranceFamily::Multiplicative, true, {0.5, 0.5}, 0.05, 0.9,
         0.05 * (1 - p0) / (p0 * 0.95), "approaches but never reaches "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MadePenetrance m = MakeForHeritability(c.family, c.mafs, c.prevalence, c.heritability, c.protective);
        ASSERT_FALSE(m.made());
        EXPECT_TRUE(m.table.empty());
        ASSERT_TRUE(m.largest);
        EXPECT_NEAR(*m.largest, c.largest, 1e-9);
        EXPECT_EQ(m.neverReached, std::string(c.said) != "is ");
        EXPECT_NE(m.refusal.find(c.said + FigureAtMost(*m.largest)), std::string::npos) << m.refusal;
        // the value at the bound is made, just below the supremum
        const MadePenetrance top = MakeForHeritability(c.family, c.mafs, c.prevalence, *m.largest, c.protective);
        ASSERT_TRUE(top.made()) << top.refusal;
        EXPECT_EQ(top.theta < 0, c.protective);
    }
}

TEST(PenetranceRefusals, EffectOutOfReach) {
    // Additive at MAF 0.5, 0.5, K = 0.5: the largest effect is 0.25 (above).
    const MadePenetrance m = MakeForEffect(PenetranceFamily::Additive, {0.5, 0.5}, 0.5, 0.3);
    ASSERT_FALSE(m.made());
    EXPECT_NEAR(*m.largest, 0.25, 1e-12);
    EXPECT_NE(m.refusal.find("0.25"), std::string::npos) << m.refusal;
    // The strongest protective effect: down to -0.25 there.
    const MadePenetrance below = MakeForEffect(PenetranceFamily::Additive, {0.5, 0.5}, 0.5, -0.3);
    ASSERT_FALSE(below.made());
    EXPECT_NEAR(*below.largest, -0.25, 1e-12);
    EXPECT_NE(below.refusal.find("the strongest attainable protective effect is -0.25"), std::string::npos)
        << below.refusal;
    // A power form's protective effect lies above -1; at K 0.9 alpha reaches 1 well before.
    for (const double theta : {-1.0, -1.5})
        EXPECT_NE(MakeForEffect(PenetranceFamily::Xor, {0.3, 0.2}, 0.1, theta).refusal.find("lies above -1"),
                  std::string::npos);
    const MadePenetrance high = MakeForEffect(PenetranceFamily::Multiplicative, {0.3, 0.2}, 0.9, -0.9);
    ASSERT_FALSE(high.made());
    ASSERT_TRUE(high.largest);
    EXPECT_LT(*high.largest, 0);
    EXPECT_GT(*high.largest, -0.9);
    const MadePenetrance reached = MakeForEffect(PenetranceFamily::Multiplicative, {0.3, 0.2}, 0.9, *high.largest);
    ASSERT_TRUE(reached.made()) << reached.refusal;
    EXPECT_NEAR(reached.alpha, 1, 1e-9);
}

TEST(PenetranceRefusals, TargetsOutsideTheirRange) {
    for (const double prevalence : {0.0, 1.0, 1.5, -0.1})
        EXPECT_NE(TargetRefusal({0.3}, prevalence, 0.1).find("prevalence"), std::string::npos) << prevalence;
    EXPECT_NE(TargetRefusal({0.3}, 0.1, -0.1).find("negative"), std::string::npos);
    EXPECT_NE(TargetRefusal({0.3, 0.3, 0.3, 0.3, 0.3}, 0.1, 0.1).find("1 to 4"), std::string::npos);
    EXPECT_NE(TargetRefusal({0.0}, 0.1, 0.1).find("MAF"), std::string::npos);
    EXPECT_TRUE(TargetRefusal({0.3}, 0.1, 0.1).empty());
}

// ---------------------------------------------------------------------------
// Strict tables

// The largest h2 of 2-way strict tables by brute force, independent of the
// search: a strict 3 x 3 deviation table is fixed by its four values at codes
// 1, 2 of both SNPs (the third of each row and column makes its weighted mean
// 0), so every vertex is four cells on a bound; all C(18, 4) choices are solved.
double LargestTwoWayStrictHeritability(double p1, double p2, double prevalence) {
    const double w1[3] = {GenotypeFrequency(p1, 1), GenotypeFrequency(p1, 2), GenotypeFrequency(p1, 3)};
    const double w2[3] = {GenotypeFrequency(p2, 1), GenotypeFrequency(p2, 2), GenotypeFrequency(p2, 3)};
    // Each cell's deviation as a linear map of x = (d11, d12, d21, d22): along
    // one SNP the third code is -(w_1 d_1 + w_2 d_2) / w_3.
    auto third = [](const double w[3]) { return std::array<double, 2>{-w[0] / w[2], -w[1] / w[2]}; };
    const auto t1 = third(w1), t2 = third(w2);
    std::array<std::array<double, 4>, 9> map{};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const std::array<double, 2> ra = a < 2 ? std::array<double, 2>{a == 0 ? 1.0 : 0.0, a == 1 ? 1.0 : 0.0} : t1;
            const std::array<double, 2> rb = b < 2 ? std::array<double, 2>{b == 0 ? 1.0 : 0.0, b == 1 ? 1.0 : 0.0} : t2;
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) map[static_cast<std::size_t>(3 * a + b)][static_cast<std::size_t>(2 * i + j)] = ra[i] * rb[j];
        }
    double best = 0;
    for (int f0 = 0; f0 < 18; ++f0)
        for (int f1 = f0 + 1; f1 < 18; ++f1)
            for (int f2 = f1 + 1; f2 < 18; ++f2)
                for (int f3 = f2 + 1; f3 < 18; ++f3) {
                    const int faces[4] = {f0, f1, f2, f3};
                    double m[4][5];
                    for (int r = 0; r < 4; ++r) {
                        for (int c = 0; c < 4; ++c) m[r][c] = map[static_cast<std::size_t>(faces[r] / 2)][static_cast<std::size_t>(c)];
                        m[r][4] = faces[r] % 2 == 0 ? 1 - prevalence : -prevalence;
                    }
                    bool singular = false;
                    for (int c = 0; c < 4 && !singular; ++c) {
                        int p = c;
                        for (int r = c + 1; r < 4; ++r) if (std::abs(m[r][c]) > std::abs(m[p][c])) p = r;
                        if (std::abs(m[p][c]) < 1e-12) singular = true;
                        for (int x = 0; x < 5 && !singular; ++x) std::swap(m[c][x], m[p][x]);
                        for (int r = 0; r < 4 && !singular; ++r) {
                            if (r == c) continue;
                            const double f = m[r][c] / m[c][c];
                            for (int x = 0; x < 5; ++x) m[r][x] -= f * m[c][x];
                        }
                    }
                    if (singular) continue;
                    double sum = 0;
                    bool inside = true;
                    for (int cell = 0; cell < 9; ++cell) {
                        double d = 0;
                        for (int c = 0; c < 4; ++c) d += map[static_cast<std::size_t>(cell)][static_cast<std::size_t>(c)] * m[c][4] / m[c][c];
                        inside = inside && d >= -prevalence - 1e-12 && d <= 1 - prevalence + 1e-12;
                        sum += w1[cell / 3] * w2[cell % 3] * d * d;
                    }
                    if (inside) best = std::max(best, sum / (prevalence * (1 - prevalence)));
                }
    return best;
}

TEST(StrictTables, LargestHeritabilityAgainstEveryVertexAtTwoSnps) {
    // generic MAFs, and the degenerate ones of MAF 0.5 (several faces meet at a vertex)
    const double cases[][3] = {{0.25, 0.25, 0.2}, {0.3, 0.2, 0.1}, {0.5, 0.2, 0.3}, {0.5, 0.5, 0.5},
                               {0.5, 0.5, 0.1}, {0.05, 0.45, 0.02}, {0.4, 0.35, 0.7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("MAFs {}, {}, K {}", c[0], c[1], c[2]));
        const StrictPolytope tables({c[0], c[1]}, c[2]);
        EXPECT_TRUE(tables.complete());
        EXPECT_NEAR(tables.largestHeritability(), LargestTwoWayStrictHeritability(c[0], c[1], c[2]), 1e-12);
        const PenetranceDescription d = DescribePenetrance({c[0], c[1]}, tables.largestTable());
        EXPECT_TRUE(d.strict);
        EXPECT_NEAR(d.summary.prevalence, c[2], 1e-12);
        EXPECT_NEAR(*d.summary.heritability, tables.largestHeritability(), 1e-12);
    }
}

TEST(StrictTables, LargestHeritabilityOfWorkedCases) {
    // MAFs 0.25 x 3, K 0.2: the largest h2 is 690655 / 3538944, worked out in
    // rational arithmetic over all 274 vertices of the polytope. The table
    // that has it (values below) has 16 cells on a bound.
    const StrictPolytope three({0.25, 0.25, 0.25}, 0.2);
    EXPECT_NEAR(three.largestHeritability(), 690655.0 / 3538944.0, 1e-13);
    EXPECT_EQ(three.verticesFound(), 274u);
    const std::vector<double> worked = {
        32.0 / 405, 16.0 / 45, 16.0 / 45, 16.0 / 45, 0, 0, 16.0 / 45, 0, 0, 16.0 / 45, 0, 0, 0, 491.0 / 1080,
        17.0 / 36, 0, 17.0 / 36, 11.0 / 30, 16.0 / 45, 0, 0, 0, 17.0 / 36, 11.0 / 30, 0, 11.0 / 30, 1};
    const PenetranceDescription d = DescribePenetrance({0.25, 0.25, 0.25}, worked);
    EXPECT_TRUE(d.strict);
    EXPECT_NEAR(*d.summary.heritability, 690655.0 / 3538944.0, 1e-13);
    // MAF 0.5 x 4, K 0.5: 1 when the number of heterozygous SNPs is odd, else
    // 0, is strict and has h2 = 1, the most any table has.
    const StrictPolytope parity({0.5, 0.5, 0.5, 0.5}, 0.5);
    EXPECT_NEAR(parity.largestHeritability(), 1, 1e-12);
    for (const double f : parity.largestTable()) EXPECT_TRUE(f < 1e-9 || f > 1 - 1e-9) << f;
}

// At equal MAFs (and MAF 0.5) the largest is sought over one vertex of each
// set that the permutations of SNPs (and the swaps of codes 1 and 3) map onto
// each other; a search for an h2 no table has walks every vertex (they are
// fewer than it gives up after at 3 SNPs).
TEST(StrictTables, LargestAtEqualMafsAsOverEveryVertex) {
    const std::vector<std::vector<double>> cases = {{0.3, 0.3}, {0.3, 0.2, 0.3}, {0.25, 0.25, 0.25},
                                                    {0.1, 0.4, 0.4}, {0.5, 0.5, 0.2}, {0.2, 0.5, 0.3}};
    for (const auto& mafs : cases)
        for (const double prevalence : {0.2, 0.05, 0.6}) {
            SCOPED_TRACE(fmt::format("MAFs {}, K {}", fmt::join(mafs, ", "), prevalence));
            const StrictPolytope once(mafs, prevalence), every(mafs, prevalence, 1.0);
            ASSERT_TRUE(every.complete());
            EXPECT_NEAR(once.largestHeritability(), every.largestHeritability(), 1e-12);
            EXPECT_LT(once.verticesVisited(), every.verticesVisited());
            // the sets of images entered hold every vertex
            EXPECT_EQ(once.verticesFound(), every.verticesFound());
            const PenetranceDescription d = DescribePenetrance(mafs, once.largestTable());
            EXPECT_TRUE(d.strict);
            EXPECT_NEAR(*d.summary.heritability, once.largestHeritability(), 1e-12);
        }
}

// A walk stops at its limit of bases (some polytopes have hundreds of millions
// of vertices): the largest it met is then no proof, and is refused as the
// largest; below it tables are made, and a search that ends before the limit
// makes the tables it made without one. Its full walk takes 627792 bases.
TEST(StrictTables, AWalkCutAtItsLimitRefusesWhatItCannotTell) {
    // no proof after the walk (as when the proof gives up too)
    const std::vector<double> mafs = {0.2, 0.3, 0.4, 0.25};
    const StrictPolytope cut(mafs, 0.1, std::nullopt, 2000, 0);
    EXPECT_FALSE(cut.largestKnown());
    EXPECT_FALSE(cut.complete());
    EXPECT_LE(cut.verticesVisited(), 2000u);
    EXPECT_GT(cut.largestHeritability(), 0);
    EXPECT_LE(cut.largestHeritability(), 0.048052861294498483);
    for (const double asked : {cut.largestHeritability(), 0.9}) {
        const MadePenetrance m = MakeStrict(cut, asked, 1);
        EXPECT_FALSE(m.made());
        EXPECT_FALSE(m.largest);
        EXPECT_NE(m.refusal.find("could not be found"), std::string::npos) << m.refusal;
    }
    const MadePenetrance below = MakeStrict(cut, 0.5 * cut.largestHeritability(), 1);
    ASSERT_TRUE(below.made()) << below.refusal;
    const PenetranceDescription d = DescribePenetrance(mafs, below.table);
    EXPECT_TRUE(d.strict);
    EXPECT_NEAR(*d.summary.heritability, 0.5 * cut.largestHeritability(), 1e-12);
    // a search for an h2 that it cannot find within the limit
    const StrictPolytope searched(mafs, 0.1, 0.9, 2000, 0);
    EXPECT_FALSE(searched.largestKnown());
    EXPECT_FALSE(MakeStrict(searched, 0.9, 1).made());
    // a search that ends before the limit, and a walk shorter than it
    EXPECT_EQ(MakeStrict(StrictPolytope(mafs, 0.1, 0.01, 2000), 0.01, 3).table, MakeStrict(mafs, 0.1, 0.01, 3).table);
    const StrictPolytope three({0.25, 0.25, 0.25}, 0.2, std::nullopt, 2000);
    EXPECT_TRUE(three.largestKnown());
    EXPECT_NEAR(three.largestHeritability(), 690655.0 / 3538944.0, 1e-13);
}

TEST(StrictTables, TheProofOverSlicesAgreesWithTheWholeWalk) {
    // Polytopes walked whole; the proof starts from a table a little below
    // their largest, so it must find the largest as well as bound it.
    const std::tuple<std::vector<double>, double> cases[] = {
        {{0.25, 0.25, 0.25, 0.25}, 0.05}, {{0.25, 0.25, 0.25, 0.25}, 0.1}, {{0.25, 0.25, 0.25, 0.25}, 0.2},
        {{0.5, 0.5, 0.5, 0.5}, 0.3},      {{0.25, 0.25, 0.25}, 0.2}};
    for (const auto& [mafs, prevalence] : cases) {
        SCOPED_TRACE(fmt::format("MAFs {}, K {}", fmt::join(mafs, ","), prevalence));
        const StrictPolytope whole(mafs, prevalence);
        ASSERT_TRUE(whole.largestKnown());
        const double largest = whole.largestHeritability();
        const strict::LargestProof proof = strict::ProveLargest(mafs, prevalence, 0.999 * largest, 4000);
        EXPECT_TRUE(proof.known);
        EXPECT_GE(proof.bound, largest * (1 - 1e-12));   // a bound never below the truth
        ASSERT_FALSE(proof.beta.empty());
        EXPECT_NEAR(proof.heritability, largest, largest * 2e-9);
        // the table it found is strict, of that h2
        const PenetranceDescription d = DescribePenetrance(mafs, whole.tableOf(proof.beta));
        EXPECT_TRUE(d.strict);
        EXPECT_NEAR(*d.summary.heritability, proof.heritability, 1e-11);
    }
}

TEST(StrictTables, AWalkCutShortIsFinishedByTheProof) {
    // MAFs 0.1 x 4 at K 0.05: hundreds of millions of vertices. A walk of 2^23
    // bases meets h2 0.0028964902580947355; one of 4096 and the proof end
    // there too, and prove no strict table has more.
    const std::vector<double> mafs = {0.1, 0.1, 0.1, 0.1};
    const StrictPolytope tables(mafs, 0.05, std::nullopt, 4096);
    EXPECT_TRUE(tables.largestKnown());
    EXPECT_GT(tables.proofNodes(), 0u);
    EXPECT_NEAR(tables.largestHeritability(), 0.0028964902580947355, 1e-14);
    const MadePenetrance most = MakeStrict(tables, tables.largestHeritability(), 1);
    ASSERT_TRUE(most.made()) << most.refusal;
    const PenetranceDescription d = DescribePenetrance(mafs, most.table);
    EXPECT_TRUE(d.strict);
    EXPECT_NEAR(*d.summary.heritability, tables.largestHeritability(), 1e-12);
    const MadePenetrance more = MakeStrict(tables, 0.0029, 1);
    EXPECT_FALSE(more.made());
    EXPECT_NE(more.refusal.find("cannot be reached"), std::string::npos) << more.refusal;
    // a target below it, from a search cut as short
    const StrictPolytope searched(mafs, 0.05, 0.0028, 4096);
    const MadePenetrance below = MakeStrict(searched, 0.0028, 5);
    ASSERT_TRUE(below.made()) << below.refusal;
    EXPECT_NEAR(*DescribePenetrance(mafs, below.table).summary.heritability, 0.0028, 1e-12);
}

TEST(StrictTables, RandomTablesReachEveryHeritabilityUpToTheLargest) {
    const std::vector<double> mafs = {0.3, 0.2, 0.4};
    const StrictPolytope tables(mafs, 0.1);
    const double largest = tables.largestHeritability();
    // small: a random direction alone; near the largest: moved towards the largest table
    for (const double share : {0.001, 0.3, 0.9, 0.999999, 1.0}) {
        SCOPED_TRACE(share);
        double moved = -1;
        const std::vector<double> table = tables.randomTable(share * largest, 7, &moved);
        const PenetranceDescription d = DescribePenetrance(mafs, table);
        EXPECT_TRUE(d.strict);
        EXPECT_NEAR(d.summary.prevalence, 0.1, 1e-12);
        EXPECT_NEAR(*d.summary.heritability, share * largest, 1e-12);
        for (const double f : table) EXPECT_TRUE(f >= 0 && f <= 1);
        if (share == 0.001) {
            EXPECT_EQ(moved, 0);
        }
        if (share >= 0.9) {
            EXPECT_GT(moved, 0);
        }
        EXPECT_EQ(tables.randomTable(share * largest, 7), table);
        if (share < 1) {
            EXPECT_NE(tables.randomTable(share * largest, 8), table);
        }
    }
}

TEST(StrictTables, FlatAtEveryProperSubsetAndSeeded) {
    for (const std::vector<double>& mafs : {std::vector<double>{0.3, 0.15}, std::vector<double>{0.2, 0.3, 0.4, 0.25}}) {
        const MadePenetrance m = MakeStrict(mafs, 0.1, 0.005, 99);
        ASSERT_TRUE(m.made()) << m.refusal;
        const PenetranceDescription d = DescribePenetrance(mafs, m.table);
        EXPECT_TRUE(d.pure);
        EXPECT_TRUE(d.strict);
        EXPECT_NEAR(d.summary.prevalence, 0.1, 1e-12);
        EXPECT_NEAR(*d.summary.heritability, 0.005, 1e-12);
        EXPECT_EQ(MakeStrict(mafs, 0.1, 0.005, 99).table, m.table);
        EXPECT_NE(MakeStrict(mafs, 0.1, 0.005, 100).table, m.table);
    }
}

TEST(StrictTables, LargestHeritabilityIsReachedAndNoMore) {
    const std::vector<double> mafs = {0.4, 0.2, 0.3};
    const MadePenetrance refused = MakeStrict(mafs, 0.2, 1.0, 5);
    ASSERT_FALSE(refused.made());
    ASSERT_TRUE(refused.largest);
    const MadePenetrance top = MakeStrict(mafs, 0.2, *refused.largest, 5);
    ASSERT_TRUE(top.made()) << top.refusal;
    // At the largest h2 some value sits on 0 or 1.
    const auto [low, high] = std::minmax_element(top.table.begin(), top.table.end());
    EXPECT_TRUE(std::abs(*low) < 1e-12 || std::abs(*high - 1) < 1e-12);
    EXPECT_FALSE(MakeStrict(mafs, 0.2, *refused.largest * (1 + 1e-6), 5).made());
    EXPECT_FALSE(MakeStrict({0.3}, 0.2, 0.01, 5).made());   // one SNP has no proper subset
}

// A population: each seed's table is the one MakeStrict makes alone with that
// seed, and the ranking runs from the smallest measure to the largest.
TEST(StrictTables, PopulationsAreRankedByDifficulty) {
    const std::vector<double> mafs = {0.2, 0.3, 0.4};
    const StrictPolytope tables(mafs, 0.1, 0.01);
    for (const DifficultyMeasure measure : {DifficultyMeasure::Edm, DifficultyMeasure::Cor}) {
        const auto ranked = RankStrictTables(tables, 0.01, 7, 30, measure);
        ASSERT_EQ(ranked.size(), 30u);
        std::vector<std::uint64_t> seeds;
        for (std::size_t i = 0; i < ranked.size(); ++i) {
            const Difficulty d = DifficultyOf(mafs, MakeStrict(mafs, 0.1, 0.01, ranked[i].seed).table);
            EXPECT_EQ(ranked[i].measure, measure == DifficultyMeasure::Edm ? *d.edm : *d.cor);
            if (i > 0) {
                EXPECT_LE(ranked[i - 1].measure, ranked[i].measure);
            }
            seeds.push_back(ranked[i].seed);
        }
        std::sort(seeds.begin(), seeds.end());
        EXPECT_EQ(seeds.front(), 7u);
        EXPECT_EQ(seeds.back(), 36u);
        EXPECT_EQ(std::adjacent_find(seeds.begin(), seeds.end()), seeds.end());
        EXPECT_LT(ranked.front().measure, ranked.back().measure);   // the tables differ in difficulty
    }
    // round(q (M - 1)), halves up
    const std::tuple<double, std::size_t, std::size_t> positions[] = {
        {0, 1, 0}, {1, 1, 0}, {0.5, 4, 2}, {0.25, 1000, 250}, {0.5, 1000, 500}, {0.75, 1000, 749}, {1, 1000, 999}};
    for (const auto& [q, count, at] : positions) EXPECT_EQ(QuantilePosition(q, count), at) << q << " of " << count;
}

}  // namespace

// ---------------------------------------------------------------------------
// Difficulty and power, worked by hand

namespace {

struct HandWorked {
    const char* what;
    std::vector<double> mafs, table;
    double edm, cor;
};

// 1-way, MAF 0.5, f = 0.2 0.5 0.8: K = 0.5, cases 0.1 0.5 0.4, controls 0.4 0.5
// 0.1; EDM = (0.09 + 0 + 0.09) / 2 = 0.09; high risk (f >= K): Aa and aa,
// cases 0.9 of them, controls 0.6; COR = 0.9 * 0.4 / (0.6 * 0.1) = 6.
// The same at f = 0.1 0.4 0.7: K = 0.4, a - b = -0.3125 0 0.3125, EDM = 25 /
// 256; Aa lies at K and is high risk: cases 0.9375 high, controls 0.625, COR =
// 0.9375 * 0.375 / (0.625 * 0.0625) = 9 (5.44 were Aa low).
// 2-way threshold at MAF 0.5 (0.2 where both SNPs carry a minor allele, P =
// 0.5625, else 0.1): K = 0.15625; a_g - b_g = P(g) (f - K) / (K (1 - K)), so
// EDM = (0.04375^2 * 0.09765625 + 0.05625^2 * 0.04296875) / (2 (K (1 - K))^2)
// = 4232 / 455625 (the sums of P(g)^2 over the high and the low cells); cases
// and controls are proportional within each group: COR is the odds ratio
// 0.72 * (7 / 15) / ((8 / 15) * 0.28) = 2.25.
const HandWorked kHandWorked[] = {
    {"1-way", {0.5}, {0.2, 0.5, 0.8}, 0.09, 6},
    {"1-way, a cell at K", {0.5}, {0.1, 0.4, 0.7}, 25.0 / 256, 9},
    {"threshold", {0.5, 0.5}, {0.1, 0.1, 0.1, 0.1, 0.2, 0.2, 0.1, 0.2, 0.2}, 4232.0 / 455625, 2.25},
};

}  // namespace

TEST(Detection, DifficultyOfTablesWorkedByHand) {
    for (const HandWorked& c : kHandWorked) {
        SCOPED_TRACE(c.what);
        const Difficulty d = DifficultyOf(c.mafs, c.table);
        EXPECT_NEAR(*d.edm, c.edm, 1e-12);
        EXPECT_NEAR(*d.cor, c.cor, 1e-12);
    }
    // no effect: EDM 0 and no high-risk cells; no controls: nothing to tell apart
    const Difficulty flat = DifficultyOf({0.3, 0.2}, std::vector<double>(9, 0.3));
    EXPECT_EQ(*flat.edm, 0);
    EXPECT_FALSE(flat.cor);
    EXPECT_FALSE(DifficultyOf({0.3}, {1, 1, 1}).edm);
    // a high-risk group with no controls: infinite odds
    EXPECT_TRUE(std::isinf(*DifficultyOf({0.5}, {0, 0, 1}).cor));
}

TEST(Detection, PowerFromTheExpectedTables) {
    // The 1-way table above with 100 cases and 100 controls: the alleles are
    // 130 : 70 among cases and 70 : 130 among controls, expected 100 each, so
    // the allelic noncentrality is 4 * 30^2 / 100 = 36; the genotype test's is
    // 100 * sum (a - b)^2 / (a + b) = 200 EDM = 36 as well, with 2 df.
    const DetectionPower one = PowerOf({0.5}, {0.2, 0.5, 0.8}, 100, 100, 0.05);
    EXPECT_NEAR(one.allelic[0].noncentrality, 36, 1e-9);
    EXPECT_NEAR(one.genotype.noncentrality, 36, 1e-9);
    EXPECT_EQ(one.genotype.degreesOfFreedom, 2);
    const double critical = boost::math::quantile(boost::math::complement(boost::math::chi_squared(2), 0.05));
    EXPECT_NEAR(one.genotype.power,
                boost::math::cdf(boost::math::complement(boost::math::non_central_chi_squared(2, 36), critical)), 1e-12);
    // A strict table moves no allele frequency: each allelic test has power alpha.
    const StrictPolytope tables({0.3, 0.2, 0.4}, 0.1);
    const DetectionPower strict = PowerOf({0.3, 0.2, 0.4}, tables.largestTable(), 500, 700, 0.01);
    for (const TestPower& allelic : strict.allelic) {
        EXPECT_NEAR(allelic.noncentrality, 0, 1e-9);
        EXPECT_NEAR(allelic.power, 0.01, 1e-6);
    }
    EXPECT_EQ(strict.genotype.degreesOfFreedom, 26);
    EXPECT_GT(strict.genotype.power, 0.01);
}
