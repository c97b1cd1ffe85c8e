#pragma once
// The one place where the kind of an error becomes the command line's exit
// status: each subcommand's --help tells these, and scripts test them.
#include "Errors.h"

namespace tarvex::cli {

// 2 for bad usage or an input that cannot be used, 3 for a refused entry,
// 1 for a file that failed its check, 4 for a run that could not be made.
ExitStatus ExitStatusOf(ErrorKind kind);

}  // namespace tarvex::cli
