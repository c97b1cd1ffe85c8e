#include "RunDraws.h"

#include "PhiloxEngine.h"

#include "GenotypeEngine.h"

namespace tarvex {

PhaseDraws GenotypeDraws(const RunDescription& run) {
    PhaseDraws draws;
    draws.background = 2 * run.individuals() * run.snps;
    draws.models = 2 * std::ssize(run.models) * run.cases;
    draws.pairs = 2 * std::ssize(run.pairs) * run.individuals();
    return draws;
}

namespace {

// Moves the state over one run as making it would, and says what it drew.
PhaseDraws PassOver(SimulationState& state) {
    const RunDescription run = BeginRun(state);
    PhaseDraws draws = GenotypeDraws(run);
    draws.mafs = MafDrawCount(state);
    FillInMafs(state);
    state.m_random.discard(static_cast<std::uint64_t>(draws.genotypes()));
    return draws;
}

}  // namespace

std::vector<PhaseDraws> SeriesDraws(const SimulationState& state, int runs) {
    SimulationState probe = state;
    std::vector<PhaseDraws> series;
    for (int r = 0; r < runs; ++r) series.push_back(PassOver(probe));
    return series;
}

void ExactRunStarts::skip(SimulationState& state, int, int runs) const {
    for (int r = 0; r < runs; ++r) PassOver(state);
}


void CounterRunStarts::skip(SimulationState& state, int first, int runs) const {
    for (int r = first; r < first + runs; ++r) {
        state.m_snpMaf.setGrow(std::int64_t{state.m_snpCount} + 1, 0.0);   // as a run grows it first
        FillInCounterMafs(state, state.m_counterSeed, r);
    }
}

}  // namespace tarvex
