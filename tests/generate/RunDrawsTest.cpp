// The draw accounting against runs actually made: the reference engine draws
// every call, so the generator's state between its phases shows what each
// phase took.
#include <gtest/gtest.h>

#include "DialogRun.h"
#include "PreparedRuns.h"
#include "EngineScenarios.h"
#include "FixedTicks.h"
#include "ReferenceEngine.h"
#include "RunDraws.h"
#include "Simulation.h"
#include "TempDir.h"

using namespace tarvex;
using namespace tarvex::testing;

namespace {

// The generator as it stands where each phase of one run begins, and at its end.
struct PhaseStates {
    std::uint32_t run = 0, background = 0, models = 0, pairs = 0, end = 0;
    std::vector<double> mafs;   // the MAF registry at the start of the run
};

// The reference engine, noting the generator before and after each phase.
class Recording : public ReferenceEngine {
public:
    void background(GeneratorPosition& at, const RunDescription& run) override {
        states.back().background = at.random.state();
        ReferenceEngine::background(at, run);
    }
    void diseaseModels(GeneratorPosition& at, const RunDescription& run) override {
        states.back().models = at.random.state();
        ReferenceEngine::diseaseModels(at, run);
    }
    void ldPairs(GeneratorPosition& at, const RunDescription& run) override {
        states.back().pairs = at.random.state();
        ReferenceEngine::ldPairs(at, run);
        states.back().end = at.random.state();
    }
    std::vector<PhaseStates> states;
};

std::vector<double> Mafs(const SimulationState& s) {
    std::vector<double> mafs;
    for (std::int64_t j = 0; j < s.m_snpMaf.size(); ++j) mafs.push_back(s.m_snpMaf.at(j));
    return mafs;
}

std::uint32_t After(std::uint32_t start, std::int64_t calls) {
    return CRandom::Jump(static_cast<std::uint64_t>(calls)).apply(start);
}

class RunDrawsTest : public ::testing::TestWithParam<Scenario> {};

constexpr int kRuns = 4;

TEST_P(RunDrawsTest, EachPhaseOfEachRunTakesTheCallsCounted) {
    TempDir dir;
    const SimulationState start = StateFor(GetParam(), dir.file("out.txt"));
    SimulationState probe = start;
    const std::vector<PhaseDraws> series = [&] {
        const tarvex::testing::Members m(probe);
        return SeriesDraws(m.study, m.at, kRuns);
    }();
    ASSERT_EQ(series.size(), static_cast<std::size_t>(kRuns));

    SimulationState s = start;
    Recording engine;
    for (int r = 0; r < kRuns; ++r) {
        engine.states.push_back({s.m_random.state(), 0, 0, 0, 0, Mafs(s)});
        LineList lines;
        FixedTicks clock(0);
        ASSERT_EQ(SimulateMembers(s, RunContext(lines, clock, &engine)), RunOutcome::Saved);
        const PhaseStates& at = engine.states.back();
        const PhaseDraws& d = series[static_cast<std::size_t>(r)];
        SCOPED_TRACE("run " + std::to_string(r + 1));
        EXPECT_EQ(After(at.run, d.mafs), at.background);
        EXPECT_EQ(After(at.background, d.background), at.models);
        EXPECT_EQ(After(at.models, d.models), at.pairs);
        EXPECT_EQ(After(at.pairs, d.pairs), at.end);
        EXPECT_EQ(After(at.run, d.total()), s.m_random.state());
    }
    // the first run fills in every SNP's MAF; a later one SNP S + 1, and any drawn as 0 before
    std::int64_t laterMafs = 0;
    for (int r = 1; r < kRuns; ++r) laterMafs += series[static_cast<std::size_t>(r)].mafs;
    if (GetParam().mafLow > 0) EXPECT_EQ(laterMafs, 2 * (kRuns - 1));
    else EXPECT_GT(laterMafs, 2 * (kRuns - 1));

    // any run's start, reached from the first without making the runs between
    for (int r = 0; r < kRuns; ++r) {
        SimulationState skipped = start;
        {
            tarvex::testing::Members m(skipped);
            ExactRunStarts().skip(m.study, m.at, 1, r);
        }
        EXPECT_EQ(skipped.m_random.state(), engine.states[static_cast<std::size_t>(r)].run) << "run " << r + 1;
        EXPECT_EQ(Mafs(skipped), engine.states[static_cast<std::size_t>(r)].mafs) << "run " << r + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, RunDrawsTest,
    ::testing::Values(Scenario{"models of every order and LD pairs", 31, 9, 300, 12, kEveryOrder, kBothModes},
                      Scenario{"no individuals", 0, 0, 300, 16, kEveryOrder, kBothModes},
                      Scenario{"no SNPs", 5, 4, 0, 17, {}, {}},
                      // MAFs drawn as 0 stay unset and are drawn again by the next run
                      Scenario{"MAFs at the bottom of the grid", 8, 8, 40, 20, {}, {}, 0.0, 0.0003}),
    [](const auto& info) {
        std::string name;
        for (const char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

}  // namespace
