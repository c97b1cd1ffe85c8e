/*
 * Turns an error's kind into a short phrase; the views point at string literals, so they never
 * dangle.
 */
#include "Errors.h"

namespace tarvex {

std::string_view KindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Usage: return "usage";
        case ErrorKind::Entry: return "entry";
        case ErrorKind::InputFile: return "input file";
        case ErrorKind::CheckFailed: return "check failed";
        case ErrorKind::Output: return "output";
        case ErrorKind::Run: return "run";
        case ErrorKind::Memory: return "memory";
        case ErrorKind::Internal: return "internal";
    }
    // Reached only by a value cast from outside the enumerators, since each has its case above.
    return "unknown";
}

}  // namespace tarvex
