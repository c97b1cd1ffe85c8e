#pragma once
// Where a run of families takes its founders from: the run's populations
// (each family of one population, its founders drawn at that population's
// frequencies, an admixed founder at its own), and the draws of the families
// at the model's SNPs that follow from them.
#include <cstdint>

#include "Families.h"

namespace tarvex {

// Gives the founders' run (founder 2 f + p, 0-based, of family f) the
// populations of the run of families: population k's founders are 2 n_k
// controls (n_k its families, its `cases`), each with the ancestry its row in
// the run of families was drawn with.
void UseFounderPopulations(const RunDescription& run, RunDescription& founders);

// The families of every population of `run`, keyed as DrawFamilies keys them
// (family f's draws are family f's whatever its population): a population's
// founders at the model's SNPs from its own MAFs and table, an admixed
// founder's from the MAFs of its own proportions. `tables` gets the first
// population's tables (the model's SNPs and their order are every population's).
FamilyDraws DrawPopulationFamilies(const RunDescription& run, const MeiosisMap& map, const FamilyDesign& design,
                                   std::uint32_t seed, std::uint32_t number, FamilyTables& tables);

// The map a panel's meioses follow: SNP j at the panel's genetic position of
// its SNP j - 1, in Morgans (1 cM/Mb where the panel has no map); chromosomes
// laid end to end, kChromosomeGap Morgans apart, so that they assort on their
// own (Haldane's recombination fraction of the gap is 1/2 within 1e-17).
inline constexpr double kChromosomeGap = 20;
MeiosisMap PanelMeiosisMap(const Panel& panel);

// The founders' codes: with a panel, its phased source (each founder's first
// haplotype with its codes), else the engine's codes.
std::unique_ptr<CodeSource> FounderSource(GenotypeEngine& founders);

}  // namespace tarvex
