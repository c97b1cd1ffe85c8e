// Kept in a file of its own: built with full vectorisation and in one copy per
// instruction set, chosen once at run time. The arithmetic is integer only, so
// no instruction set can change a code.
#include "RowCodes.h"

namespace tarvex {

namespace {

[[gnu::always_inline]] inline void RowCodesBody(std::uint32_t* __restrict states, const std::uint16_t* __restrict t1,
                                                const std::uint16_t* __restrict t2, std::uint8_t* __restrict out,
                                                std::size_t count) {
    constexpr std::uint32_t a = CRandom::kMultiplier;
    constexpr std::uint32_t c = CRandom::kIncrement;
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint32_t s1 = states[j] * a + c;
        const std::uint32_t s2 = s1 * a + c;
        states[j] = s2;
        const std::uint32_t g = (((s1 >> 16) & 0x7fffu) * ((s2 >> 16) & 0x7fffu)) % 10000u;
        out[j] = static_cast<std::uint8_t>(1 + (g >= t1[j]) + (g >= t2[j]));
    }
}

// Lanes of one SNP's generator, each at its own individual: lane l draws for
// individuals l, l + kLanes, l + 2 kLanes, ... so that the lanes step together.
constexpr std::size_t kLanes = 16;

[[gnu::always_inline]] inline std::uint32_t ColumnCodesBody(std::uint32_t state, std::uint16_t t1, std::uint16_t t2,
                                                            std::uint8_t* __restrict out, std::size_t rows) {
    constexpr std::uint32_t a = CRandom::kMultiplier;
    constexpr std::uint32_t c = CRandom::kIncrement;
    std::size_t r = 0;
    if (rows >= 4 * kLanes) {
        const AffineStep twoDraws = CRandom::Jump(2);
        const AffineStep onward = CRandom::Jump(2 * kLanes - 2);   // after a lane's draw, to its next one
        std::uint32_t lanes[kLanes];
        lanes[0] = state;
        for (std::size_t l = 1; l < kLanes; ++l) lanes[l] = twoDraws.apply(lanes[l - 1]);
        for (; r + kLanes <= rows; r += kLanes)
            for (std::size_t l = 0; l < kLanes; ++l) {
                const std::uint32_t s1 = lanes[l] * a + c;
                const std::uint32_t s2 = s1 * a + c;
                const std::uint32_t g = (((s1 >> 16) & 0x7fffu) * ((s2 >> 16) & 0x7fffu)) % 10000u;
                out[r + l] = static_cast<std::uint8_t>(1 + (g >= t1) + (g >= t2));
                lanes[l] = onward.mul * s2 + onward.add;
            }
        state = lanes[0];   // lane 0 stands at individual r
    }
    for (; r < rows; ++r) {
        const std::uint32_t s1 = state * a + c;
        const std::uint32_t s2 = s1 * a + c;
        state = s2;
        const std::uint32_t g = (((s1 >> 16) & 0x7fffu) * ((s2 >> 16) & 0x7fffu)) % 10000u;
        out[r] = static_cast<std::uint8_t>(1 + (g >= t1) + (g >= t2));
    }
    return state;
}

[[gnu::always_inline]] inline void MoveGeneratorsBody(std::uint32_t* __restrict states, std::size_t count,
                                                      AffineStep jump) {
    for (std::size_t j = 0; j < count; ++j) states[j] = jump.mul * states[j] + jump.add;
}

struct Kernels {
    void (*rowCodes)(std::uint32_t*, const std::uint16_t*, const std::uint16_t*, std::uint8_t*, std::size_t);
    void (*moveGenerators)(std::uint32_t*, std::size_t, AffineStep);
    std::uint32_t (*columnCodes)(std::uint32_t, std::uint16_t, std::uint16_t, std::uint8_t*, std::size_t);
    const char* name;
};

// One copy of both loops per instruction set, under the attribute `target`.
#define TARVEX_KERNELS(suffix, target)                                                                      \
    target void RowCodes##suffix(std::uint32_t* states, const std::uint16_t* t1, const std::uint16_t* t2,   \
                                 std::uint8_t* out, std::size_t count) {                                            \
        RowCodesBody(states, t1, t2, out, count);                                                           \
    }                                                                                                       \
    target void MoveGenerators##suffix(std::uint32_t* states, std::size_t count, AffineStep jump) {         \
        MoveGeneratorsBody(states, count, jump);                                                            \
    }                                                                                                       \
    target std::uint32_t ColumnCodes##suffix(std::uint32_t state, std::uint16_t t1, std::uint16_t t2,       \
                                             std::uint8_t* out, std::size_t rows) {                         \
        return ColumnCodesBody(state, t1, t2, out, rows);                                                   \
    }

TARVEX_KERNELS(Portable, )
#if defined(__x86_64__) && defined(__GNUC__)
TARVEX_KERNELS(Avx512, [[gnu::target("avx512f,avx512bw,avx512vl,prefer-vector-width=512")]])
TARVEX_KERNELS(Avx2, [[gnu::target("avx2")]])
#endif
#undef TARVEX_KERNELS

Kernels Choose() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
        return {RowCodesAvx512, MoveGeneratorsAvx512, ColumnCodesAvx512, "avx512"};
    if (__builtin_cpu_supports("avx2")) return {RowCodesAvx2, MoveGeneratorsAvx2, ColumnCodesAvx2, "avx2"};
#endif
    return {RowCodesPortable, MoveGeneratorsPortable, ColumnCodesPortable, "portable"};
}

const Kernels& Chosen() {
    static const Kernels kernels = Choose();
    return kernels;
}

}  // namespace

void RowCodes(std::uint32_t* states, const std::uint16_t* t1, const std::uint16_t* t2, std::uint8_t* out,
              std::size_t count) {
    Chosen().rowCodes(states, t1, t2, out, count);
}

void MoveGenerators(std::uint32_t* states, std::size_t count, AffineStep jump) {
    Chosen().moveGenerators(states, count, jump);
}

std::uint32_t ColumnCodes(std::uint32_t state, std::uint16_t t1, std::uint16_t t2, std::uint8_t* out,
                          std::size_t rows) {
    return Chosen().columnCodes(state, t1, t2, out, rows);
}

const char* RowCodesTarget() { return Chosen().name; }

}  // namespace tarvex
