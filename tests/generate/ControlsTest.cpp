// Screened controls: with controls_from "unaffected" every model's SNPs in the
// controls follow that model's P(g | control); by default they follow the
// population's P(g). The cases and every other SNP keep their codes.
#include <gtest/gtest.h>

#include "ChiSquare.h"
#include "EngineScenarios.h"
#include "Penetrance.h"
#include "PhiloxEngine.h"
#include "PreparedRuns.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

CodeBlock Whole(const Scenario& sc, bool unaffected) {
    SimulationState s = StateFor(sc, "unused.txt");
    PhiloxEngine engine(sc.seed);
    PreparedRun p = Prepare(s, engine, {.unaffectedControls = unaffected});
    return Fill(*p.source, true, 1, sc.cases + sc.controls, 1, sc.snps);
}

}  // namespace

// An xor table (whose P(g | control) is far from P(g)) and a 1-way model, 20000 controls.
TEST(ControlsStatistics, UnaffectedControlsFollowPOfGGivenControlAndPopulationOnesPOfG) {
    const std::vector<double> xorTable = {0.05, 0.6, 0.05, 0.6, 0.05, 0.6, 0.05, 0.6, 0.05};
    const std::vector<double> oneWay = {0.02, 0.3, 0.9};
    const Scenario sc{"controls", 5000, 20000, 8, 404, {{{2, 5}, {0.3, 0.25}, xorTable}, {{7}, {0.2}, oneWay}}, {}};
    const CodeBlock screened = Whole(sc, true), population = Whole(sc, false);
    struct Model {
        std::vector<std::int64_t> columns;
        std::vector<double> mafs, table;
    };
    for (const Model& m : {Model{{1, 4}, {0.3, 0.25}, xorTable}, Model{{6}, {0.2}, oneWay}}) {
        const CaseControlDistributions d = GenotypeDistributions(m.mafs, m.table);
        const std::vector<double> unconditional = GenotypeProbabilities(m.mafs);
        const auto cells = [&](const CodeBlock& block) {
            std::vector<double> observed(d.controls.size(), 0);
            for (std::int64_t r = 5000; r < 25000; ++r) {
                std::size_t cell = 0;
                for (const std::int64_t c : m.columns) cell = 3 * cell + block.at(r, c) - 1u;
                ++observed[cell];
            }
            return observed;
        };
        const auto scaled = [](std::vector<double> p) {
            for (double& x : p) x *= 20000;
            return p;
        };
        const std::string where = std::to_string(m.mafs.size()) + "-way model";
        EXPECT_GT(ChiSquareP(cells(screened), scaled(d.controls)), 0.001) << where;
        EXPECT_LT(ChiSquareP(cells(screened), scaled(unconditional)), 1e-6) << where;
        EXPECT_GT(ChiSquareP(cells(population), scaled(unconditional)), 0.001) << where;
        EXPECT_LT(ChiSquareP(cells(population), scaled(d.controls)), 1e-6) << where;
    }
    // the cases, and the controls' other SNPs, are the same either way
    for (std::int64_t r = 0; r < 25000; ++r)
        for (std::int64_t c = 0; c < 8; ++c)
            if (r < 5000 || (c != 1 && c != 4 && c != 6)) ASSERT_EQ(screened.at(r, c), population.at(r, c)) << r << " " << c;
}
