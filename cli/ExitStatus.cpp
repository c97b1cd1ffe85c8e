#include "ExitStatus.h"

namespace tarvex::cli {

ExitStatus ExitStatusOf(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Usage:
        case ErrorKind::InputFile: return kBadUsage;
        case ErrorKind::Entry: return kEntryRejected;
        case ErrorKind::CheckFailed: return kCheckFailed;
        case ErrorKind::Output:
        case ErrorKind::Run:
        case ErrorKind::Memory:
        case ErrorKind::Internal: return kRunFailed;
    }
    return kRunFailed;
}

}  // namespace tarvex::cli
