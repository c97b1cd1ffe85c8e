#pragma once
// The checks of a data set of families, read from its PLINK fileset or VCF: no
// Mendelian error without the study's error and missing rates; the degree
// that KING's robust kinship estimator infers for every pair of a family,
// against the pedigree's; the TDT of each model SNP against the transmission
// rate its model and MAFs imply.
#include <string>

#include "Analysis.h"

namespace tarvex::report {

// Adds the verdicts (and notes) of the families the truth describes to `a`.
// `dataSet` a PLINK fileset or a VCF or BCF: its samples are found by the names
// of PREFIX.pedigree.tsv beside the truth file (or of the truth's design).
void JudgeFamilies(const std::string& dataSet, const Truth& truth, Analysis& a, unsigned threads = 0);

// The hidden relatives' verdicts, by KING-robust kinship: as many pairs of the
// unrelated individuals as there are of them halved, near 0 and none at the
// first degree; the planted pairs of sibs (the truth's, by name) of the cases
// and of the controls, their mean against 1/4 above the unrelated pairs' own
// (no less than it for pairs ascertained through their affection).
void JudgeRelatives(const std::string& dataSet, const Truth& truth, Analysis& a, unsigned threads = 0);

}  // namespace tarvex::report
