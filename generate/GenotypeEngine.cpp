#include "GenotypeEngine.h"

#include "Random.h"

namespace tarvex {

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
