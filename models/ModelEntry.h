#pragma once
// The three model-entry commands: an LD pair, a penetrance file, an MD model.
// The dialog's handlers and the command line call these; each lists its
// messages to the navigation list and changes the state only when it accepts.
#include <string_view>

#include "Outside.h"
#include "SimulationState.h"

namespace tarvex {

enum class EntryOutcome {
    Added,        // the model was registered and reported
    Rejected,     // exactly one line said why; nothing changed
    NothingDone,  // "Jointly" with "Random", or the "Calculate" penetrance source
};

// The largest r^2 two SNPs with these MAFs can reach.
double MaxR2(double maf1, double maf2);

// "Add" of the LD area. Seeds the shared generator from `ticks` first, on every
// call, whatever follows; a null `ticks` leaves the generator as it stands (the
// command line seeds once per scenario instead).
EntryOutcome AddLdModel(SimulationState& state, MessageSink& out, TickSource* ticks);

enum class PenetranceVerdict {
    Passed,       // " Model line in txt: %d"
    OutOfRange,   // "parameter error,line: %d, error: %f" (or a line without a number)
    AllZero,      // "Error! all=0."
    WrongCount,   // "Error! Model line in txt error."
    Unreadable,   // the file could not be opened or read
};

// "Check": reads m_penetranceFile into m_filePenetrance and reports on it,
// counting against 3^(m_kWaySel + 1) lines.
PenetranceVerdict CheckPenetranceFile(SimulationState& state, MessageSink& out);

// The same reading and checking of a penetrance text held in memory.
PenetranceVerdict CheckPenetranceText(SimulationState& state, MessageSink& out, std::string_view text);

// "Add" of the Model area. Seeds like AddLdModel.
EntryOutcome AddMdModel(SimulationState& state, MessageSink& out, TickSource* ticks);

}  // namespace tarvex
