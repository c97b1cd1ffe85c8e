#include "Random.h"

#include <climits>

namespace tarvex {

AffineStep CRandom::Jump(std::uint64_t k) {
    AffineStep result;                               // identity
    AffineStep power{kMultiplier, kIncrement};       // one step
    while (k != 0) {
        if (k & 1u) result = power.after(result);
        power = power.after(power);
        k >>= 1;
    }
    return result;
}

// Truncation toward zero to 32 bits; a value outside the range (or NaN) gives
// INT32_MIN, as the processor's own conversion does, instead of undefined behaviour.
static std::int32_t TruncateToInt32(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

double UniformDraw(CRandom& random, double lo, double hi) {
    const std::int32_t low = TruncateToInt32(lo * kGrid);
    const std::int32_t r1 = random.rand();
    const std::int32_t r2 = random.rand();
    const std::int32_t product = r1 * r2;            // at most 32767^2, never overflows
    const std::int32_t high = TruncateToInt32(hi * kGrid);
    const std::int64_t width = std::int64_t{high} - low;
    // A zero width would divide by zero; it yields the one grid value there is,
    // after the same two rand() calls, so every later draw is unchanged.
    if (width == 0) return static_cast<double>(low) / kGrid;
    // C++ remainder truncates like the original: its sign is the product's, never negative.
    return static_cast<double>(low + product % width) / kGrid;
}

}  // namespace tarvex
