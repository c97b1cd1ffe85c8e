#pragma once
// The phases as they read: the whole genotype matrix in memory, SNP by SNP.
// Slow and large, and the measure every other engine is tested against.
#include "GenotypeEngine.h"

namespace tarvex {

class ReferenceEngine : public GenotypeEngine {
public:
    void background(SimulationState& state, const RunDescription& run) override;
    void diseaseModels(SimulationState& state, const RunDescription& run) override;
    void ldPairs(SimulationState& state, const RunDescription& run) override;
    std::unique_ptr<CodeSource> codeSource(const SimulationState& state) override;
};

}  // namespace tarvex
