#include "Grid.h"

#include <cmath>

namespace tarvex {

int GridAbove(double bound) {
    // g / kGrid > bound only turns from false to true as g grows, so start at the
    // estimate and walk to the exact turning point; engines cut every SNP with it.
    const double estimate = std::floor(bound * kGrid) + 1;
    int g = estimate > kGrid ? kGrid : estimate > 0 ? static_cast<int>(estimate) : 0;
    while (g > 0 && static_cast<double>(g - 1) / kGrid > bound) --g;
    while (g < kGrid && !(static_cast<double>(g) / kGrid > bound)) ++g;
    return g;
}

}  // namespace tarvex
