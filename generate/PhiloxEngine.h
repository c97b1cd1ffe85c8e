#pragma once
// The engine of the counter-based generator. Every phase keeps its algorithm
// (Hardy-Weinberg bounds, the models' cell tables, the LD conditional tables);
// only the draws differ: each is Philox of the seed and of its place, so any
// block is made on its own, and the shared exact generator is never touched.
#include <cstdint>
#include <vector>

#include "HugePages.h"
#include "Philox.h"
#include "GenotypeEngine.h"
#include "Populations.h"
#include "StudyCalls.h"

namespace tarvex {

// What the phases of one run leave for the codes.
struct PhiloxPlan {
    std::uint32_t seed = 1;
    std::uint32_t run = 1;
    std::int64_t cases = 0;
    std::int64_t individuals = 0;
    std::int64_t snps = 0;
    HugeVector<std::uint16_t> high1, high2;   // each SNP's bounds, as SplitBound highs
    const double* mafs = nullptr;              // the run's MAFs, for a tie with a bound
    std::vector<DiseaseModelSpec> models;
    std::vector<LdPairSpec> pairs;
    std::vector<std::int32_t> anchors;         // every pair's anchor, once each, ascending
    CallCuts calls;                            // missing calls and errors, made last
    bool unaffectedControls = false;           // controls at the models' SNPs from P(g | control)
    const std::vector<std::uint8_t>* causes = nullptr;   // heterogeneity: the model of each case
    PopulationCodes populations;               // structured or admixed populations, or none
};

class PhiloxEngine : public GenotypeEngine {
public:
    explicit PhiloxEngine(std::uint32_t seed) { m_plan.seed = seed; }

    void fillInMafs(const Study& study, GeneratorPosition& at, int run) override;
    void background(GeneratorPosition& at, const RunDescription& run) override;
    void diseaseModels(GeneratorPosition& at, const RunDescription& run) override;
    void ldPairs(GeneratorPosition& at, const RunDescription& run) override;
    std::unique_ptr<CodeSource> codeSource() override;
    std::unique_ptr<CodeSource> cleanCodeSource() override;
    bool makesRows() const override { return false; }   // eight individuals of a SNP per draw

private:
    PhiloxPlan m_plan;
    PhiloxPlan m_cleanPlan;   // the plan without missing calls and errors
};

// The counter-based MAF fill-in of run `run`: uniform on [low, high) for
// every SNP that has none.
void FillInCounterMafs(const Study& study, GeneratorPosition& at, std::uint32_t seed, int run);

}  // namespace tarvex
