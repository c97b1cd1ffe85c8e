#pragma once
// The three model-entry commands: an LD pair, a penetrance file, an MD model.
// The dialog's handlers and the command line call these; each lists its
// messages to the navigation list and changes the state only when it accepts.
#include <optional>
#include <string_view>

#include "Genetics.h"   // MaxR2
#include "Outside.h"
#include "SimulationState.h"

namespace tarvex {

enum class EntryOutcome {
    Added,        // the model was registered and reported
    Rejected,     // exactly one line said why; nothing changed
    NothingDone,  // "Jointly" with "Random", or the "Calculate" penetrance source
};

// "Add" of the LD area. Seeds the shared generator from `ticks` first, on every
// call, whatever follows; a null `ticks` leaves the generator as it stands (the
// command line seeds once per scenario instead). "Random" with fewer than two
// free positions among 1 .. m_snpCount - 1 is refused with one line before any
// draw; should the redrawing bring the generator back to where it began without
// a fitting pair, it is refused with one line too, instead of looping for ever.
EntryOutcome AddLdModel(SimulationState& state, MessageSink& out, TickSource* ticks);

enum class PenetranceVerdict {
    Passed,       // " Model line in txt: %d"
    OutOfRange,   // "parameter error,line: %d, error: %f" (or a line without a number)
    AllZero,      // "Error! all=0."
    WrongCount,   // "Error! Model line in txt error."
    Unreadable,   // the file could not be opened or read
};

// The number one line of a penetrance file holds, read as "%lf" reads it from
// the start of the line, whatever the user's locale: leading white space, an
// optional sign, digits with an optional full stop, an optional exponent (inf
// and nan too); text after it is ignored. Empty when the line holds no number.
std::optional<double> ReadPenetranceNumber(std::string_view line);

// "Check": reads m_penetranceFile into m_filePenetrance and reports on it,
// counting against 3^(m_kWaySel + 1) lines. Lines end with LF or CR LF, and the
// last may lack its line end; a lone line end at the very end ("0.5\n\n" holds
// one line) is no line. A line without a number (a blank one included) or with
// a value outside [0, 1] (nan and inf included) stops the reading, the values
// before it kept (OutOfRange). A file that cannot be opened or read (no path,
// missing, no permission, a directory) lists one line naming it and the reason,
// and leaves m_filePenetrance empty (Unreadable). The file is opened read-only.
PenetranceVerdict CheckPenetranceFile(SimulationState& state, MessageSink& out);

// The same reading and checking of a penetrance text held in memory.
PenetranceVerdict CheckPenetranceText(SimulationState& state, MessageSink& out, std::string_view text);

// "Add" of the Model area. Seeds like AddLdModel. Random positions are refused
// like the LD pair's: with fewer than k free positions among 1 .. m_snpCount - 1
// before any draw, or when the redrawing comes back to where it began.
EntryOutcome AddMdModel(SimulationState& state, MessageSink& out, TickSource* ticks);

}  // namespace tarvex
