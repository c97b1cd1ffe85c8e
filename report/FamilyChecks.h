#pragma once
// The checks of a data set of families, read from its PLINK fileset: no
// Mendelian error without the study's error and missing rates; the degree
// that KING's robust kinship estimator infers for every pair of a family,
// against the pedigree's; the TDT of each model SNP against the transmission
// rate its model and MAFs imply.
#include <string>

#include "Analysis.h"

namespace tarvex::report {

// Adds the verdicts (and notes) of the families the truth describes to `a`.
void JudgeFamilies(const std::string& dataSet, const Truth& truth, Analysis& a);

}  // namespace tarvex::report
