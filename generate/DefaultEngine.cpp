#include "ExactEngine.h"

namespace tarvex {

// The exact engine on every core: the reference engine's file, byte for
// byte, at the speed of the disk and in memory bounded by its tiles.
GenotypeEngine& DefaultEngine() {
    static ExactEngine engine;
    return engine;
}

}  // namespace tarvex
