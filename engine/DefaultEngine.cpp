#include "Simulation.h"

namespace tarvex {

GenotypeEngine& DefaultEngine() {
    static ReferenceEngine engine;
    return engine;
}

}  // namespace tarvex
