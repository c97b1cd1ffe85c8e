#include "StudyOf.h"

#include "Errors.h"

namespace tarvex {

namespace {

// k of every model at once: the number of slots that hold its number.
std::vector<int> SlotsPerModel(const SimulationState& state) {
    std::vector<int> k(static_cast<std::size_t>(std::max(0, state.m_mdModelCount)) + 1, 0);
    for (std::int64_t s = 1; s <= state.m_mdSlotModel.size() - 1; ++s) {
        const std::int32_t m = state.m_mdSlotModel.at(s);
        if (m >= 1 && m <= state.m_mdModelCount) ++k[static_cast<std::size_t>(m)];
    }
    return k;
}

}  // namespace

std::vector<DiseaseModelSpec> DiseaseModelsOf(const SimulationState& state) {
    std::vector<DiseaseModelSpec> models;
    const std::vector<int> slots = SlotsPerModel(state);
    std::int64_t slot = 1;    // the slot cursor f
    std::int64_t entry = 1;   // the entry cursor e
    for (int m = 1; m <= state.m_mdModelCount; ++m) {
        DiseaseModelSpec model;
        model.number = m;
        const int k = slots[static_cast<std::size_t>(m)];
        if (k > 4) throw InvalidArgumentError();   // the layout allows at most 4 slots
        for (int t = 0; t < k; ++t) {
            model.positions.push_back(state.m_mdPosList.at(slot + t));
            model.mafs.push_back(state.m_snpMaf.at(model.positions.back()));
        }
        slot += k;
        const int cells = CellCount(k);
        for (int c = 0; c < cells; ++c) model.penetrance.push_back(state.m_penetranceTable.at(entry + c));
        entry += cells;
        models.push_back(std::move(model));
    }
    return models;
}

std::vector<LdPairSpec> LdPairsOf(const SimulationState& state) {
    std::vector<LdPairSpec> pairs;
    for (int n = 1; n <= state.m_ldModelCount; ++n) {
        LdPairSpec pair;
        pair.number = n;
        pair.anchor = state.m_ldPosList.at(2 * std::int64_t{n} - 1);
        pair.partner = state.m_ldPosList.at(2 * std::int64_t{n});
        pair.anchorMaf = state.m_snpMaf.at(pair.anchor);
        pair.partnerMaf = state.m_snpMaf.at(pair.partner);
        pair.r2 = state.m_ldR2List.at(n);
        pairs.push_back(pair);
    }
    return pairs;
}

Study StudyOf(const SimulationState& state) {
    return Study{.cases = state.m_caseCount,
                 .controls = state.m_controlCount,
                 .snps = state.m_snpCount,
                 .mafLow = state.m_mafLow,
                 .mafHigh = state.m_mafHigh,
                 .fileName = state.m_fileName,
                 .models = DiseaseModelsOf(state),
                 .pairs = LdPairsOf(state),
                 .panel = state.m_panel,
                 .design = {.quantitative = state.m_quantitative},
                 .generator = state.m_generator,
                 .seed = state.m_counterSeed};
}

GeneratorPosition TakePosition(SimulationState& state) {
    return GeneratorPosition{state.m_random, state.m_positionDraws, std::move(state.m_snpMaf)};
}

void ReturnPosition(SimulationState& state, GeneratorPosition&& at) {
    state.m_random = at.random;
    state.m_positionDraws = at.positionDraws;
    state.m_snpMaf = std::move(at.snpMafs);
}

}  // namespace tarvex
