#pragma once
// "Check" of a penetrance table for k SNPs, for callers that hold no dialog:
// the command line, the Python module and `tarvex penetrance`.
#include <string>
#include <string_view>
#include <vector>

#include "ModelEntry.h"

namespace tarvex {

struct CheckedPenetrance {
    PenetranceVerdict verdict = PenetranceVerdict::Unreadable;
    std::vector<double> table;        // the values read, when the table passed
    std::vector<std::string> lines;   // what Check lists, word for word, as it lists them

    bool passed() const { return verdict == PenetranceVerdict::Passed; }
    // The lines, one below the other: the message of a table that is refused.
    std::string said() const;
};

// Reads and checks a penetrance file (by its path) or a text held in memory as
// "Check" does for a model of k SNPs, on a state of the dialog's start.
CheckedPenetrance CheckPenetranceTableFile(const std::string& file, int k);
CheckedPenetrance CheckPenetranceTableText(std::string_view text, int k);

}  // namespace tarvex
