#pragma once
// Structured and admixed populations of a study: who belongs where, each
// population's allele frequencies (Balding-Nichols) and each admixed
// individual's ancestry proportions. Every draw here is counter-based (keyed
// by the seed, the run, the SNP or individual and the population), so any
// block on any thread, process or rank sees the same values.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AncestryTracts.h"

namespace tarvex {

struct RunDescription;
struct DiseaseModelSpec;

// One source of an admixed population: a population of the study that is
// not admixed itself (its index in the study's list) and its mean share.
struct AncestrySource {
    int population = 0;
    double share = 0;
};

struct PopulationSpec {
    std::string name;
    std::int32_t cases = 0;
    std::int32_t controls = 0;   // a quantitative trait's individuals
    double fst = 0;              // Balding-Nichols F of an unadmixed population, 0 < F < 1
    // Admixed: the sources and their mean shares (summing to 1); the spread of
    // the individuals' proportions around them; T generations since admixture.
    std::vector<AncestrySource> ancestry{};
    double ancestrySd = 0;
    std::optional<double> generations{};
    // The population's prevalence of each model's disease: a factor on the odds
    // of every penetrance, the same for every genotype, chosen to give it.
    std::optional<double> prevalence{};
    // With a reference panel: the panel haplotypes of the population's samples, ascending; its
    // individuals copy these alone, and its frequencies are theirs.
    std::vector<std::int64_t> panelHaplotypes{};

    bool admixed() const { return !ancestry.empty(); }
    std::int64_t individuals() const { return std::int64_t{cases} + controls; }
};

// The engine's rows: the cases of each population in the study's order, then
// the controls of each. The population of individual `i` (0-based, the
// engine's order).
int PopulationOfIndividual(const std::vector<PopulationSpec>& populations, std::int64_t cases, std::int64_t i);

// The Dirichlet concentration alpha that gives proportions with the spread
// `sd` around `ancestry`'s shares: the root mean square over the sources of
// each proportion's standard deviation, sqrt(m_s (1 - m_s) / (alpha + 1)).
// 0 where sd is 0 (every individual has the shares themselves); negative
// where no Dirichlet spreads that far.
double DirichletConcentration(const std::vector<AncestrySource>& ancestry, double sd);

// Population `k`'s allele frequency at SNP `snp` (1-based) of ancestral MAF
// `p`: Beta(p (1 - F) / F, (1 - p) (1 - F) / F), drawn as a ratio of two
// Marsaglia-Tsang gammas from the counter-based streams of (SNP, population, run).
double PopulationFrequency(std::uint32_t seed, std::uint32_t run, int k, std::int32_t snp, double p, double fst);

// What a run of a study with populations draws before the codes: each
// unadmixed population's frequency at every SNP, held at the ancestral MAF at
// an LD pair's SNPs (the pair's tables hold in every population); each
// population's disease models with its frequencies and its prevalence; each
// admixed individual's proportions from every population.
struct PopulationDraws {
    // population k's frequency of SNP j at [k][j - 1] (an admixed population's: its shares' mean)
    std::vector<std::vector<double>> frequencies;
    // population k's models: its MAFs, its table on the odds its prevalence sets, the bounds
    std::vector<std::vector<DiseaseModelSpec>> models;
    // individual i's proportion from population k at [i * P + k]; P columns for every individual
    std::vector<double> proportions;
    // with a reference panel: each admixed haplotype's ancestry tracts along the map
    AncestryTracts tracts;
};

// Draws them for run `number` into run.populationDraws, after the run's MAFs
// are in place; nothing without populations. Throws an Error of kind Run where
// a population's prevalence cannot be reached with a model's table.
void DrawPopulations(RunDescription& run, std::uint32_t number);

}  // namespace tarvex
