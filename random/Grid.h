#pragma once
// The exact generator's draws compared as grid indexes: a code is cut from the
// integer g of a draw instead of u = g / kGrid, with the very same answer.
#include <cstdint>

#include "Genetics.h"
#include "Random.h"

namespace tarvex {

// The smallest grid index g in 0..kGrid with g / kGrid > bound: comparing the
// integer g against it gives the same answer as comparing u = g / kGrid.
int GridAbove(double bound);

// The same three-way choice on the unit grid: code = 1 + (g >= t1) + (g >= t2).
struct GridThresholds {
    int t1 = 0;
    int t2 = 0;
    explicit GridThresholds(const CodeBounds& b) : t1(GridAbove(b.c1)), t2(GridAbove(b.c2)) {}
    std::uint8_t codeFor(int g) const {
        return static_cast<std::uint8_t>(1 + (g >= t1) + (g >= t2));
    }
};

}  // namespace tarvex
