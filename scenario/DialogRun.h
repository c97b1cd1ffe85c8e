#pragma once
// One press of "Simulation" on the dialog's members: the members read into a
// study, the run made from the generator's position they hold, and the
// position handed back to them, whether the run is made, refused or fails.
#include "Simulation.h"
#include "SimulationState.h"

namespace tarvex {

RunOutcome SimulateMembers(SimulationState& state, const RunContext& context);

}  // namespace tarvex
