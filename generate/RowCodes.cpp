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
        const std::uint32_t g = (((s1 >> 16) & 0x7fffu) * ((s2 >> 16) & 0x7fffu)) % std::uint32_t{kGrid};
        out[j] = static_cast<std::uint8_t>(1 + (g >= t1[j]) + (g >= t2[j]));
    }
}

[[gnu::always_inline]] inline void MoveGeneratorsBody(std::uint32_t* __restrict states, std::size_t count,
                                                      AffineStep jump) {
    for (std::size_t j = 0; j < count; ++j) states[j] = jump.mul * states[j] + jump.add;
}

struct Kernels {
    void (*rowCodes)(std::uint32_t*, const std::uint16_t*, const std::uint16_t*, std::uint8_t*, std::size_t);
    void (*moveGenerators)(std::uint32_t*, std::size_t, AffineStep);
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
        return {RowCodesAvx512, MoveGeneratorsAvx512, "avx512"};
    if (__builtin_cpu_supports("avx2")) return {RowCodesAvx2, MoveGeneratorsAvx2, "avx2"};
#endif
    return {RowCodesPortable, MoveGeneratorsPortable, "portable"};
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

const char* RowCodesTarget() { return Chosen().name; }

}  // namespace tarvex
