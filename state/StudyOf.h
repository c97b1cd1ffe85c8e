#pragma once
// The dialog's members read once into a study and a generator position, and
// the position written back once the runs are made: the seam between the
// dialog's state and everything below it.
#include <vector>

#include "SimulationState.h"
#include "Study.h"

namespace tarvex {

// The study the members describe, with the dialog's design (every call made,
// status by name, controls from the population). A model whose slots number
// more than four, or a registry shorter than its layout says, raises
// InvalidArgumentError.
Study StudyOf(const SimulationState& state);

// The generator's position the members hold. The MAF registry is moved out of
// the state, not copied (at 10^7 SNPs it is 80 MB): give it back with
// ReturnPosition before the state's MAFs are read again.
GeneratorPosition TakePosition(SimulationState& state);
void ReturnPosition(SimulationState& state, GeneratorPosition&& at);

// The members' study and the position they hold, for a scope: the position
// goes back to the members at its end, however the scope ends.
struct BorrowedMembers {
    explicit BorrowedMembers(SimulationState& s) : state(s), study(StudyOf(s)), at(TakePosition(s)) {}
    ~BorrowedMembers() { ReturnPosition(state, std::move(at)); }
    BorrowedMembers(const BorrowedMembers&) = delete;
    BorrowedMembers& operator=(const BorrowedMembers&) = delete;

    SimulationState& state;
    Study study;
    GeneratorPosition at;
};

// The registered disease models and LD pairs alone, as a run reads them
// (without the bounds and tables computed from a run's MAFs).
std::vector<DiseaseModelSpec> DiseaseModelsOf(const SimulationState& state);
std::vector<LdPairSpec> LdPairsOf(const SimulationState& state);

}  // namespace tarvex
