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

}  // namespace tarvex
