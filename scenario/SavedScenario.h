#pragma once
// A session as a scenario: what `tarvex simulate` needs to make exactly the
// data set that the next "Simulation" of that session would make.
#include "Scenario.h"
#include "SimulationState.h"
#include "Study.h"

namespace tarvex::scenario {

// The general parameters, every registered model at its registered positions
// with its penetrance table inline, the generator's raw state and the MAFs
// every SNP holds so far. A pair whose anchor is a disease-model SNP is
// written "jointly", any other "lonely". The data set needs no truth file to
// be the same, so none is asked for or refused: the command line's default holds.
Scenario SavedScenario(const SimulationState& state);

// The general parameters alone (cases, controls, SNPs, the MAF range) of a study.
Scenario GeneralScenario(const Study& study);

}  // namespace tarvex::scenario
