// Structured and admixed populations in the counter-based engine: each row's
// codes are its population's draws (or its proportions' for an admixed one),
// whatever block makes them; Balding-Nichols frequencies give the Fst they
// are drawn with; admixed proportions have their mean and spread.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "ChiSquare.h"
#include "EngineScenarios.h"
#include "Penetrance.h"
#include "Philox.h"
#include "PhiloxEngine.h"
#include "Populations.h"
#include "PreparedRuns.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

// Three populations: two of their own (F 0.05 and 0.2) and one admixed from
// them; sizes that put population boundaries inside groups of eight rows.
std::vector<PopulationSpec> ThreePopulations() {
    return {{.name = "A", .cases = 13, .controls = 7, .fst = 0.05},
            {.name = "B", .cases = 6, .controls = 21, .fst = 0.2},
            {.name = "AB", .cases = 9, .controls = 5, .ancestry = {{0, 0.7}, {1, 0.3}}, .ancestrySd = 0.15,
             .prevalence = 0.4}};
}

PreparedRun PrepareWithPopulations(SimulationState& s, PhiloxEngine& engine, const StudyDesign& design) {
    Members m(s);
    m.study.design = design;
    m.study.seed = 5;
    PreparedRun p{BeginRun(m.study, m.at), nullptr};
    engine.fillInMafs(m.study, m.at, 1);
    p.run.useMafs(m.at.snpMafs);
    DrawPopulations(p.run, 1);
    engine.background(m.at, p.run);
    engine.diseaseModels(m.at, p.run);
    engine.ldPairs(m.at, p.run);
    p.source = engine.codeSource();
    return p;
}

// Individual i's (0-based) frequency at SNP j (1-based), as its population or its proportions give it.
double FrequencyOf(const RunDescription& run, std::int64_t i, std::int32_t j) {
    const PopulationDraws& draws = *run.populationDraws;
    const auto& populations = run.design.populations;
    const auto k = static_cast<std::size_t>(PopulationOfIndividual(populations, run.cases, i));
    if (!populations[k].admixed()) return draws.frequencies[k][static_cast<std::size_t>(j - 1)];
    double p = 0;
    for (std::size_t c = 0; c < populations.size(); ++c) {
        const double share = draws.proportions[static_cast<std::size_t>(i) * populations.size() + c];
        if (share > 0) p += share * draws.frequencies[c][static_cast<std::size_t>(j - 1)];
    }
    return p;
}

}  // namespace

TEST(Populations, RowsAreOrderedCasesThenControlsByPopulation) {
    const std::vector<PopulationSpec> populations = ThreePopulations();
    const std::pair<std::int64_t, int> cases[] = {{0, 0}, {12, 0}, {13, 1}, {18, 1}, {19, 2}, {27, 2},
                                                  {28, 0}, {34, 0}, {35, 1}, {55, 1}, {56, 2}, {60, 2}};
    for (const auto& [i, k] : cases) EXPECT_EQ(PopulationOfIndividual(populations, 28, i), k) << "individual " << i;
}

// Every background code is the individual's own draw cut at its own frequency,
// in blocks by row and by SNP that start and end inside groups and populations.
TEST(Populations, EachRowDrawsAtItsPopulationsFrequencies) {
    SimulationState s = StateFor({"populations", 28, 33, 70, 5, {}, {}, 0.05, 0.5}, "unused.txt");
    StudyDesign design;
    design.populations = ThreePopulations();
    PhiloxEngine engine(5);
    PreparedRun p = PrepareWithPopulations(s, engine, design);
    const CounterDraws draws(5);
    for (const bool bySnp : {false, true})
        for (const auto& [firstRow, rows] : {std::pair{1, 61}, {3, 17}, {12, 11}, {20, 30}, {47, 15}}) {
            const CodeBlock block = Fill(*p.source, bySnp, firstRow, rows, 2, 67);
            for (std::int64_t r = 0; r < rows; ++r)
                for (std::int64_t c = 0; c < 67; ++c) {
                    const auto snp = static_cast<std::int32_t>(2 + c);
                    const double u = draws.background(firstRow + r, snp, 1);
                    ASSERT_EQ(block.at(r, c), HardyWeinbergBounds(FrequencyOf(p.run, firstRow - 1 + r, snp)).codeFor(u))
                        << "row " << firstRow + r << " SNP " << snp << (bySnp ? " by SNP" : " by row");
                }
        }
}

// With models (one of them on an LD pair's anchor), an LD pair and screened
// controls, any block holds the codes the whole matrix has there.
TEST(Populations, AnyBlockHoldsTheWholeMatrixsCodes) {
    SimulationState s = StateFor({"populations with models", 28, 33, 150, 5,
                                  {{{17}, {0.3}, {0.05, 0.2, 0.6}}, {{40, 7}, {0.3, 0.2}, Penetrances(9, 2)}},
                                  {{10, 20, 0.4, 0.3, 0.5}, {120, 130, 0.2, 0.2, 1}}},
                       "unused.txt");
    StudyDesign design;
    design.populations = ThreePopulations();
    design.unaffectedControls = true;
    PhiloxEngine engine(5);
    PreparedRun p = PrepareWithPopulations(s, engine, design);
    const CodeBlock whole = Fill(*p.source, false, 1, 61, 1, 150);
    for (const bool bySnp : {false, true})
        for (const auto& [firstRow, rows, firstSnp, snps] :
             {std::tuple{1, 61, 1, 150}, {5, 9, 15, 30}, {19, 20, 100, 40}, {28, 34, 1, 25}}) {
            const CodeBlock block = Fill(*p.source, bySnp, firstRow, rows, firstSnp, snps);
            for (std::int64_t r = 0; r < rows; ++r)
                for (std::int64_t c = 0; c < snps; ++c)
                    ASSERT_EQ(block.at(r, c), whole.at(firstRow - 1 + r, firstSnp - 1 + c))
                        << "row " << firstRow + r << " SNP " << firstSnp + c << (bySnp ? " by SNP" : " by row");
        }
    // the pairs' SNPs keep their MAFs in every population, so their tables hold everywhere
    for (const auto& frequencies : p.run.populationDraws->frequencies)
        for (const std::int32_t snp : {10, 20, 120, 130})
            EXPECT_EQ(frequencies[static_cast<std::size_t>(snp - 1)], p.run.snpMaf(snp)) << "SNP " << snp;
    // the admixed population's model has its prevalence
    const DiseaseModelSpec& admixed = p.run.populationDraws->models[2][0];
    EXPECT_NEAR(SummarizePenetrance(admixed.mafs, admixed.penetrance).prevalence, 0.4, 1e-9);
}

// Hudson's Fst of two Balding-Nichols populations, sum (pA - pB)^2 over sum
// pA (1 - pB) + pB (1 - pA), is (F_A + F_B) / 2 in expectation; over 40000
// SNPs its relative standard error is about 1 %.
TEST(PopulationsStatistics, BaldingNicholsFrequenciesGiveTheirFst) {
    for (const double fst : {0.01, 0.05, 0.2}) {
        double between = 0, within = 0, drift = 0;
        const int snps = 40000;
        for (int j = 1; j <= snps; ++j) {
            const double p = 0.05 + 0.45 * (j - 0.5) / snps;
            const double a = PopulationFrequency(3, 1, 0, j, p, fst), b = PopulationFrequency(3, 1, 1, j, p, fst);
            ASSERT_TRUE(a >= 0 && a <= 1 && b >= 0 && b <= 1) << a << " " << b;
            between += (a - b) * (a - b);
            within += a * (1 - b) + b * (1 - a);
            drift += a - p;
        }
        EXPECT_NEAR(between / within, fst, 0.05 * fst) << "F = " << fst;
        EXPECT_NEAR(drift / snps, 0, 0.01) << "F = " << fst;   // each frequency's mean is the ancestral MAF
    }
    // counter-based: the same place gives the same frequency, another run another
    EXPECT_EQ(PopulationFrequency(3, 1, 0, 7, 0.3, 0.05), PopulationFrequency(3, 1, 0, 7, 0.3, 0.05));
    EXPECT_NE(PopulationFrequency(3, 1, 0, 7, 0.3, 0.05), PopulationFrequency(3, 2, 0, 7, 0.3, 0.05));
}

// Admixed individuals' proportions sum to 1, with the shares as their mean and
// ancestry_sd as each proportion's standard deviation (two sources).
TEST(PopulationsStatistics, AdmixedProportionsHaveTheirMeanAndSpread) {
    const std::int32_t n = 20000;
    StudyDesign design;
    design.populations = {{.name = "A", .controls = 1, .fst = 0.1},
                          {.name = "B", .controls = 1, .fst = 0.1},
                          {.name = "AB", .controls = n, .ancestry = {{0, 0.8}, {1, 0.2}}, .ancestrySd = 0.1}};
    SimulationState t = StateFor({"admixed", 0, n + 2, 3, 5, {}, {}, 0.05, 0.5}, "unused.txt");
    Members mt(t);
    mt.study.design = design;
    RunDescription admixed = BeginRun(mt.study, mt.at);
    FillInCounterMafs(mt.study, mt.at, 5, 1);
    admixed.useMafs(mt.at.snpMafs);
    DrawPopulations(admixed, 1);
    double sum = 0, square = 0;
    for (std::int64_t i = 2; i < n + 2; ++i) {
        const double* own = admixed.populationDraws->proportions.data() + 3 * i;
        ASSERT_NEAR(own[0] + own[1], 1, 1e-12);
        ASSERT_EQ(own[2], 0);
        sum += own[0];
        square += own[0] * own[0];
    }
    const double mean = sum / n, sd = std::sqrt(square / n - mean * mean);
    EXPECT_NEAR(mean, 0.8, 0.003);
    EXPECT_NEAR(sd, 0.1, 0.003);
}

// Each population's cases at a model's SNP follow P_k(g) f_k(g) / K_k, and
// its screened controls P_k(g) (1 - f_k(g)) / (1 - K_k), with P_k at the
// population's own frequency and f_k the table on its prevalence's odds; the
// other population's distribution is far from them (chi-square, 20000 each).
TEST(PopulationsStatistics, EachPopulationsCasesAndControlsFollowItsOwnModel) {
    const std::int32_t n = 20000;
    SimulationState s = StateFor({"two populations", 2 * n, 2 * n, 5, 5, {{{3}, {0.3}, {0.02, 0.1, 0.5}}}, {}, 0.05, 0.5},
                                 "unused.txt");
    StudyDesign design;
    design.unaffectedControls = true;
    design.populations = {{.name = "A", .cases = n, .controls = n, .fst = 0.2},
                          {.name = "B", .cases = n, .controls = n, .fst = 0.2, .prevalence = 0.6}};
    PhiloxEngine engine(5);
    PreparedRun p = PrepareWithPopulations(s, engine, design);
    const CodeBlock block = Fill(*p.source, true, 1, 4 * n, 3, 1);
    const auto counts = [&](std::int64_t first) {
        std::vector<double> cells(3, 0.0);
        for (std::int64_t r = first; r < first + n; ++r) cells[static_cast<std::size_t>(block.at(r, 0) - 1)] += 1;
        return cells;
    };
    const auto scaled = [&](const std::vector<double>& p) {
        std::vector<double> e;
        for (const double x : p) e.push_back(x * n);
        return e;
    };
    std::vector<CaseControlDistributions> expected;
    for (const DiseaseModelSpec& model : {p.run.populationDraws->models[0][0], p.run.populationDraws->models[1][0]})
        expected.push_back(GenotypeDistributions(model.mafs, model.penetrance));
    const std::vector<double> cases[] = {counts(0), counts(n)}, controls[] = {counts(2 * n), counts(3 * n)};
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_GT(ChiSquareP(cases[k], scaled(expected[k].cases)), 0.001) << "cases of population " << k;
        EXPECT_GT(ChiSquareP(controls[k], scaled(expected[k].controls)), 0.001) << "controls of population " << k;
        EXPECT_LT(ChiSquareP(cases[k], scaled(expected[1 - k].cases)), 1e-6) << "cases of population " << k;
    }
}
