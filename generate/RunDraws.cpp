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

// Moves the position over one run as making it would, and says what it drew.
PhaseDraws PassOver(const Study& study, GeneratorPosition& at) {
    const RunDescription run = BeginRun(study, at);
    PhaseDraws draws = GenotypeDraws(run);
    draws.mafs = MafDrawCount(at);
    FillInMafs(study, at);
    at.random.discard(static_cast<std::uint64_t>(draws.genotypes()));
    return draws;
}

}  // namespace

std::vector<PhaseDraws> SeriesDraws(const Study& study, const GeneratorPosition& at, int runs) {
    GeneratorPosition probe = at;
    std::vector<PhaseDraws> series;
    for (int r = 0; r < runs; ++r) series.push_back(PassOver(study, probe));
    return series;
}

void ExactRunStarts::skip(const Study& study, GeneratorPosition& at, int, int runs) const {
    for (int r = 0; r < runs; ++r) PassOver(study, at);
}

void CounterRunStarts::skip(const Study& study, GeneratorPosition& at, int first, int runs) const {
    for (int r = first; r < first + runs; ++r) {
        at.snpMafs.setGrow(std::int64_t{study.snps} + 1, 0.0);   // as a run grows it first
        FillInCounterMafs(study, at, study.seed, r);
    }
}

}  // namespace tarvex
