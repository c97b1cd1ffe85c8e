#include "ExactEngine.h"

#include "RunDraws.h"

namespace tarvex {

void ExactEngine::background(GeneratorPosition& at, const RunDescription& run) {
    m_plan = ExactPlan{};
    m_plan.recordBackground(run, at.random.state());
    at.random.discard(static_cast<std::uint64_t>(GenotypeDraws(run).background));
}

void ExactEngine::diseaseModels(GeneratorPosition& at, const RunDescription& run) {
    m_plan.modelsStart = at.random.state();
    RequireModelsInside(run);
    for (const DiseaseModelSpec& model : run.models) m_plan.models.emplace_back(model);
    at.random.discard(static_cast<std::uint64_t>(GenotypeDraws(run).models));
}

void ExactEngine::ldPairs(GeneratorPosition& at, const RunDescription& run) {
    m_plan.pairsStart = at.random.state();
    RequirePairsInside(run);
    for (const LdPairSpec& pair : run.pairs) m_plan.pairs.emplace_back(pair);
    m_plan.anchors = AnchorsOf(run.pairs);
    at.random.discard(static_cast<std::uint64_t>(GenotypeDraws(run).pairs));
}

std::unique_ptr<CodeSource> ExactEngine::codeSource() {
    return std::make_unique<ExactCodeMaker>(m_plan);
}

}  // namespace tarvex
