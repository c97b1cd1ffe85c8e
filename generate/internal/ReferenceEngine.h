#pragma once
// The phases as they read: the whole genotype matrix in memory, SNP by SNP.
// Slow and large, and the measure every other engine is tested against.
#include "GenotypeEngine.h"

namespace tarvex {

class ReferenceEngine : public GenotypeEngine {
public:
    void background(GeneratorPosition& at, const RunDescription& run) override;
    void diseaseModels(GeneratorPosition& at, const RunDescription& run) override;
    void ldPairs(GeneratorPosition& at, const RunDescription& run) override;
    std::unique_ptr<CodeSource> codeSource() override;

    // Individual i at SNP j: element N*(j-1)+i, as the phases left it.
    const Registry<std::uint8_t>& genotypes() const { return m_genotypes; }

private:
    // Sizes the matrix for N x S codes; an earlier, larger run's rest stays unread.
    std::uint8_t* matrixFor(std::int64_t n, std::int64_t s);

    Registry<std::uint8_t> m_genotypes;
    std::int64_t m_individuals = 0;
};

}  // namespace tarvex
