#pragma once
// The checks of a structured data set (a truth with populations): its
// components, Fst against the Balding-Nichols target, the inflation before
// and after adjusting, and the admixed individuals' ancestry.
#include "Analysis.h"

namespace tarvex::report {

// Adds the figures to a.structure and their verdicts and notes to a's.
// Throws TruthError for an ancestry file that does not fit the data set.
void StructureVerdicts(Analysis& a, const DataSetTally& tally, const Truth& truth, unsigned threads);

}  // namespace tarvex::report
