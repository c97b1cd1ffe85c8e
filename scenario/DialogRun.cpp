/*
 * Runs one simulation on a study borrowed from the dialog's state.
 */
#include "DialogRun.h"

#include "StudyOf.h"

namespace tarvex {

RunOutcome SimulateMembers(SimulationState& state, const RunContext& context) {
    BorrowedMembers members(state);
    return Simulate(members.study, members.at, context);
}

}  // namespace tarvex
