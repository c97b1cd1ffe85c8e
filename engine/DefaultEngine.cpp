#include "StreamingEngine.h"

namespace tarvex {

// The streaming engine on every core: the reference engine's file, byte for
// byte, at the speed of the disk and in memory bounded by its tiles.
GenotypeEngine& DefaultEngine() {
    static StreamingEngine engine;
    return engine;
}

}  // namespace tarvex
