#include "ExactEngine.h"

#include "RunDraws.h"

namespace tarvex {

void ExactEngine::background(SimulationState& state, const RunDescription& run) {
    m_plan = ExactPlan{};
    m_plan.recordBackground(run, state.m_random.state());
    state.m_random.discard(static_cast<std::uint64_t>(GenotypeDraws(run).background));
}

void ExactEngine::diseaseModels(SimulationState& state, const RunDescription& run) {
    m_plan.modelsStart = state.m_random.state();
    RequireModelsInside(run);
    for (const DiseaseModelSpec& model : run.models) m_plan.models.emplace_back(model);
    state.m_random.discard(static_cast<std::uint64_t>(GenotypeDraws(run).models));
}

void ExactEngine::ldPairs(SimulationState& state, const RunDescription& run) {
    m_plan.pairsStart = state.m_random.state();
    RequirePairsInside(run);
    for (const LdPairSpec& pair : run.pairs) m_plan.pairs.emplace_back(pair);
    m_plan.anchors = AnchorsOf(run.pairs);
    state.m_random.discard(static_cast<std::uint64_t>(GenotypeDraws(run).pairs));
}

std::unique_ptr<CodeSource> ExactEngine::codeSource(const SimulationState&) {
    return std::make_unique<ExactCodeMaker>(m_plan);
}

}  // namespace tarvex
