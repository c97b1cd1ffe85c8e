#pragma once
// The program's one pseudo-random generator and its drawing primitive.
// The sequence is the classic C run-time one: state := state * 214013 + 2531011
// (mod 2^32), result (state >> 16) & 0x7fff, initial state 1. Every data set a
// user makes is named by where in this sequence its run started, so nothing
// here may change a single value.
#include <cstdint>

namespace tarvex {

// x -> mul * x + add (mod 2^32): one step of the generator, or k steps composed.
struct AffineStep {
    std::uint32_t mul = 1;
    std::uint32_t add = 0;

    std::uint32_t apply(std::uint32_t x) const { return mul * x + add; }
    // this step after `first`
    AffineStep after(const AffineStep& first) const {
        return {mul * first.mul, mul * first.add + add};
    }
};

class CRandom {
public:
    static constexpr std::uint32_t kMultiplier = 214013u;
    static constexpr std::uint32_t kIncrement = 2531011u;

    void srand(std::uint32_t seed) { m_state = seed; }

    int rand() {
        m_state = m_state * kMultiplier + kIncrement;
        return static_cast<int>((m_state >> 16) & 0x7fffu);
    }

    std::uint32_t state() const { return m_state; }
    void setState(std::uint32_t state) { m_state = state; }

    // Advances the state by k calls of rand() in O(log k).
    void discard(std::uint64_t k) { m_state = Jump(k).apply(m_state); }

    // The affine map equal to k steps of the generator.
    static AffineStep Jump(std::uint64_t k);

private:
    std::uint32_t m_state = 1;
};

// The exact generator's draws lie on a grid: g / kGrid, g = 0 .. kGrid - 1,
// from (r1 * r2) mod kGrid of two rand() calls. Every data set depends on it.
inline constexpr int kGrid = 10000;

// A value on the 1 / kGrid grid in [lo, hi), from the product of two rand() calls.
// The truncations and the 32-bit remainder are part of the data: see Random.cpp.
double UniformDraw(CRandom& random, double lo, double hi);

// The unit draw UniformDraw(0.0, 1.0) as its grid index g (u = g / kGrid).
inline int UnitDrawIndex(CRandom& random) {
    const std::int32_t r1 = random.rand();
    const std::int32_t r2 = random.rand();
    return (r1 * r2) % kGrid;
}

}  // namespace tarvex
