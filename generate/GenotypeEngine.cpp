#include "GenotypeEngine.h"

#include <algorithm>

#include "Errors.h"
#include "Random.h"

namespace tarvex {

namespace {

void RequireSnp(std::int32_t position, std::int32_t snps) {
    if (position < 1 || position > snps) throw InvalidArgumentError();
}

}  // namespace

void RequireModelsInside(const RunDescription& run) {
    for (const DiseaseModelSpec& model : run.models)
        for (const std::int32_t position : model.positions) RequireSnp(position, run.snps);
}

void RequirePairsInside(const RunDescription& run) {
    for (const LdPairSpec& pair : run.pairs) {
        RequireSnp(pair.anchor, run.snps);
        RequireSnp(pair.partner, run.snps);
    }
}

std::vector<std::int32_t> AnchorsOf(const std::vector<LdPairSpec>& pairs) {
    std::vector<std::int32_t> anchors;
    for (const LdPairSpec& pair : pairs) anchors.push_back(pair.anchor);
    std::sort(anchors.begin(), anchors.end());
    anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());
    return anchors;
}

std::int64_t MafDrawCount(const SimulationState& state) {
    std::int64_t draws = 0;
    for (std::int64_t i = 1; i <= state.m_snpMaf.size() - 1; ++i)
        if (state.m_snpMaf.at(i) == 0) draws += 2;
    return draws;
}

void FillInMafs(SimulationState& state) {
    for (std::int64_t i = 1; i <= state.m_snpMaf.size() - 1; ++i)
        if (state.m_snpMaf.at(i) == 0)
            state.m_snpMaf.setGrow(i, UniformDraw(state.m_random, state.m_mafLow, state.m_mafHigh));
}

void GenotypeEngine::fillInMafs(SimulationState& state, int) { FillInMafs(state); }

}  // namespace tarvex
