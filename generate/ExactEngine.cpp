#include "ExactEngine.h"

#include <algorithm>

#include "Cores.h"
#include "Errors.h"
#include "RunDraws.h"

namespace tarvex {

namespace {

// A run refuses models outside its SNPs before drawing; should one come here
// all the same, it must not send a code past the end of its block.
void RequireSnp(std::int32_t position, std::int64_t snps) {
    if (position < 1 || position > snps) throw InvalidArgumentError();
}

}  // namespace

ExactEngine::ExactEngine(unsigned threads, std::int64_t tileSize)
    : m_threads(threads != 0 ? threads : UsableCores()), m_tileSize(tileSize) {}

void ExactEngine::background(SimulationState& state, const RunDescription& run) {
    m_plan = RunPlan{};
    m_plan.recordBackground(run, state.m_random.state());
    state.m_random.discard(static_cast<std::uint64_t>(GenotypeDraws(run).background));
}

void ExactEngine::diseaseModels(SimulationState& state, const RunDescription& run) {
    m_plan.modelsStart = state.m_random.state();
    for (const DiseaseModelSpec& model : run.models)
        for (const std::int32_t position : model.positions) RequireSnp(position, m_plan.snps);
    for (const DiseaseModelSpec& model : run.models) m_plan.models.emplace_back(model);
    state.m_random.discard(static_cast<std::uint64_t>(GenotypeDraws(run).models));
}

void ExactEngine::ldPairs(SimulationState& state, const RunDescription& run) {
    m_plan.pairsStart = state.m_random.state();
    for (const LdPairSpec& pair : run.pairs) {
        RequireSnp(pair.anchor, m_plan.snps);
        RequireSnp(pair.partner, m_plan.snps);
    }
    for (const LdPairSpec& pair : run.pairs) {
        m_plan.pairs.emplace_back(pair);
        m_plan.anchors.push_back(pair.anchor);
    }
    std::sort(m_plan.anchors.begin(), m_plan.anchors.end());
    m_plan.anchors.erase(std::unique(m_plan.anchors.begin(), m_plan.anchors.end()), m_plan.anchors.end());
    state.m_random.discard(static_cast<std::uint64_t>(GenotypeDraws(run).pairs));
}

std::unique_ptr<CodeSource> ExactEngine::codeSource(const SimulationState&) {
    return std::make_unique<CodeMaker>(m_plan);
}

}  // namespace tarvex
