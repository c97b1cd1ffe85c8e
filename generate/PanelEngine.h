#pragma once
// The engine of a run drawn from a phased reference panel. Each individual is
// two haplotypes, each a mosaic of the panel's haplotypes under the Li and
// Stephens copying model: the copied haplotype switches between SNPs s - 1 and
// s with probability 1 - exp(-4 Ne r / H) (r from the genetic map in Morgans, H
// the panel's haplotypes), a switch takes any panel haplotype alike, and an
// allele is miscopied with a small probability. The switches are a Poisson
// process along the map, drawn block of SNPs by block of SNPs from Philox of
// (seed, individual, haplotype, block), so any tile is made on its own and the
// bytes never depend on the split.
//
// A case's model SNPs carry the genotype drawn from P(g | case): the copied
// segment that holds a model SNP copies a panel haplotype with the allele the
// genotype asks for there, and the mosaic runs outwards from it unchanged, so
// the SNP's neighbours are associated through the panel's LD. Controls are drawn
// from the population, without conditioning, or, screened, the same way as the
// cases from P(g | control). Calls as a study makes them come last, as without
// a panel.
#include <cstdint>
#include <memory>
#include <vector>

#include "GenotypeEngine.h"
#include "Panel.h"

namespace tarvex {

// The copying model's parameters.
struct CopyingModel {
    // The effective population size of the 4 Ne r switch rate. 11418 is the value
    // HAPGEN's documentation gives for the CEU panel; a smaller Ne copies longer
    // stretches and keeps more of the panel's LD.
    static constexpr double kDefaultNe = kDefaultCopyingNe;
    double ne = kDefaultNe;
    // The probability that an allele is miscopied; negative: Li and Stephens'
    // theta / (2 (theta + H)), theta = 1 / (1 + 1/2 + ... + 1/(H - 1)).
    double miscopy = -1;
};

// SNPs a block of the switch process spans: part of what a seed names.
constexpr std::int64_t kPanelBlockSnps = 1024;

// The miscopy rate a copying model gives a panel of H haplotypes.
double MiscopyRate(const CopyingModel& model, std::int64_t haplotypes);

struct PanelPlan;

// A code source that gives each row's first haplotype too: its minor alleles
// (0 or 1 a SNP) in `firstHaplotype`, shaped as `block` by rows.
class PhasedCodeSource : public CodeSource {
public:
    virtual void fillPhased(CodeBlock& block, CodeBlock& firstHaplotype) = 0;
};

class PanelEngine : public GenotypeEngine {
public:
    PanelEngine(std::uint32_t seed, CopyingModel model);
    ~PanelEngine() override;

    void fillInMafs(const Study& study, GeneratorPosition& at, int run) override;
    void background(GeneratorPosition& at, const RunDescription& run) override;
    void diseaseModels(GeneratorPosition& at, const RunDescription& run) override;
    void ldPairs(GeneratorPosition& at, const RunDescription& run) override;
    std::unique_ptr<CodeSource> codeSource() override;
    std::unique_ptr<CodeSource> cleanCodeSource() override;
    bool makesRows() const override { return true; }

    // The founders of families: individual i (1-based) carries at `snps`
    // (1-based, k of them) the alleles of (*alleles)[i - 1], bit t on its first
    // haplotype at snps[t], bit k + t on its second, whatever the copying gives
    // there; the mosaic copies panel haplotypes that carry them, as a case's
    // copies its model genotype's. Before diseaseModels; `alleles` is read as
    // the codes are made.
    void fixAlleles(std::vector<std::int32_t> snps, const std::vector<std::uint16_t>* alleles);
    std::unique_ptr<PhasedCodeSource> phasedSource();

private:
    std::uint32_t m_seed;
    CopyingModel m_model;
    std::unique_ptr<PanelPlan> m_plan;
    std::unique_ptr<PanelPlan> m_cleanPlan;   // the plan without missing calls and errors
};

// Each SNP's MAF from the panel, SNP j being the panel's SNP j - 1.
void UsePanelMafs(const Panel& panel, Registry<double>& mafs);

}  // namespace tarvex
