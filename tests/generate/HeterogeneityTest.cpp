// Heterogeneity: each case is caused by one model, drawn with the models'
// shares; at that model's SNPs it follows P(g | case), at the other models'
// SNPs P(g) (population controls) or P(g | control) (screened controls), and
// all the cases together follow the mixture.
#include <gtest/gtest.h>

#include "PreparedRuns.h"
#include "ChiSquare.h"
#include "EngineScenarios.h"
#include "Penetrance.h"
#include "PhiloxEngine.h"

using namespace tarvex;
using namespace tarvex::testing;

// Splits the case rows by the model number drawn for each, then tests the genotype counts of each
// part, and of both together, by chi-square at each model's SNPs.
TEST(HeterogeneityStatistics, EachCaseFollowsTheModelThatCausedItAndTheCasesTheMixture) {
    // The penetrance is 0.6 when exactly one of the two SNPs is heterozygous and 0.05 otherwise.
    const std::vector<double> xorTable = {0.05, 0.6, 0.05, 0.6, 0.05, 0.6, 0.05, 0.6, 0.05};
    const std::vector<double> oneWay = {0.02, 0.3, 0.9};
    const std::vector<double> shares = {0.7, 0.3};
    const std::int64_t cases = 20000;
    const Scenario sc{"heterogeneity", 20000, 10, 8, 77, {{{2, 5}, {0.3, 0.25}, xorTable}, {{7}, {0.2}, oneWay}}, {}};
    struct Model {
        std::vector<std::int64_t> columns;
        std::vector<double> mafs, table;
    };
    // The scenario's models again, with its SNP numbers counted from 1 (2, 5 and 7) turned into
    // block columns counted from 0 (1, 4 and 6); change both together.
    const Model models[] = {{{1, 4}, {0.3, 0.25}, xorTable}, {{6}, {0.2}, oneWay}};
    for (const bool screened : {false, true}) {
        SimulationState s = StateFor(sc, "unused.txt");
        tarvex::testing::Members m(s);
        m.study.design = {.unaffectedControls = screened, .shares = shares};
        RunDescription run = BeginRun(m.study, m.at);
        // Set before the engine gets the run, and kept so that the counts below can sort each row
        // by its cause.
        run.causes = DrawCauses(77, 1, cases, shares);
        PhiloxEngine engine(77);
        engine.fillInMafs(m.study, m.at, 1);
        run.useMafs(m.at.snpMafs);
        engine.background(m.at, run);
        engine.diseaseModels(m.at, run);
        engine.ldPairs(m.at, run);
        const auto source = engine.codeSource();
        CodeBlock block;
        block.bySnp = true;
        // All 20000 cases come first, then the 10 controls; the loops below read only the case
        // rows.
        block.shape(1, cases + 10, 1, 8);
        source->fill(block);

        const std::string where = screened ? "screened controls" : "population controls";
        std::vector<double> caused(2, 0);
        for (std::int64_t i = 0; i < cases; ++i) ++caused[run.causes[static_cast<std::size_t>(i)] - 1u];
        EXPECT_GT(ChiSquareP(caused, {0.7 * cases, 0.3 * cases}), 0.001) << where;
        for (std::size_t m = 0; m < 2; ++m) {
            const Model& model = models[m];
            const CaseControlDistributions d = GenotypeDistributions(model.mafs, model.table);
            const std::vector<double> others = screened ? d.controls : GenotypeProbabilities(model.mafs);
            std::vector<double> byCause(d.cases.size(), 0), byOthers(d.cases.size(), 0), all(d.cases.size(), 0);
            for (std::int64_t r = 0; r < cases; ++r) {
                std::size_t cell = 0;
                // Reads the codes 1 to 3 as base-3 digits, first SNP highest: codes 2 and 3 give 3
                // * 1 + 3 - 1 = cell 5.
                for (const std::int64_t c : model.columns) cell = 3 * cell + block.at(r, c) - 1u;
                ++(run.causes[static_cast<std::size_t>(r)] == m + 1 ? byCause : byOthers)[cell];
                ++all[cell];
            }
            const auto times = [](std::vector<double> p, double n) {
                for (double& x : p) x *= n;
                return p;
            };
            // Weighted by the shares, not by the drawn counts: for the first model 0.7 of P(g |
            // case) plus 0.3 of the others' distribution.
            std::vector<double> mixture(d.cases.size());
            for (std::size_t c = 0; c < mixture.size(); ++c)
                mixture[c] = cases * (shares[m] * d.cases[c] + (1 - shares[m]) * others[c]);
            const std::string of = where + ", model " + std::to_string(m + 1);
            EXPECT_GT(ChiSquareP(byCause, times(d.cases, caused[m])), 0.001) << of << ": the cases it caused";
            EXPECT_GT(ChiSquareP(byOthers, times(others, cases - caused[m])), 0.001) << of << ": the other cases";
            EXPECT_GT(ChiSquareP(all, mixture), 0.001) << of << ": all cases";
            // The counter-check: the cases the other model caused must pull the total visibly away
            // from P(g | case), or the tests above could not tell the two apart.
            EXPECT_LT(ChiSquareP(all, times(d.cases, cases)), 1e-6) << of << ": all cases against P(g | case)";
        }
    }
}
