// Kept in a file of its own: it is built with full vectorisation and in one copy
// per instruction set, chosen once at run time. The arithmetic is integer only,
// so no instruction set can change a code.
#include "RowCodes.h"

#include "Random.h"

namespace tarvex {

namespace {

using Kernel = void (*)(std::uint32_t*, const std::uint16_t*, const std::uint16_t*, char*, std::size_t);

[[gnu::always_inline]] inline void RowCodesBody(std::uint32_t* __restrict states, const std::uint16_t* __restrict t1,
                                                const std::uint16_t* __restrict t2, char* __restrict out,
                                                std::size_t count) {
    constexpr std::uint32_t a = CRandom::kMultiplier;
    constexpr std::uint32_t c = CRandom::kIncrement;
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint32_t s1 = states[j] * a + c;
        const std::uint32_t s2 = s1 * a + c;
        states[j] = s2;
        const std::uint32_t g = (((s1 >> 16) & 0x7fffu) * ((s2 >> 16) & 0x7fffu)) % 10000u;
        out[2 * j] = static_cast<char>('1' + (g >= t1[j]) + (g >= t2[j]));
        out[2 * j + 1] = '\t';
    }
}

void RowCodesPortable(std::uint32_t* states, const std::uint16_t* t1, const std::uint16_t* t2, char* out,
                      std::size_t count) {
    RowCodesBody(states, t1, t2, out, count);
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx512f,avx512bw,avx512vl,prefer-vector-width=512")]]
void RowCodesAvx512(std::uint32_t* states, const std::uint16_t* t1, const std::uint16_t* t2, char* out,
                    std::size_t count) {
    RowCodesBody(states, t1, t2, out, count);
}

[[gnu::target("avx2")]]
void RowCodesAvx2(std::uint32_t* states, const std::uint16_t* t1, const std::uint16_t* t2, char* out,
                  std::size_t count) {
    RowCodesBody(states, t1, t2, out, count);
}
#endif

struct Choice {
    Kernel kernel;
    const char* name;
};

Choice Choose() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")) return {RowCodesAvx512, "avx512"};
    if (__builtin_cpu_supports("avx2")) return {RowCodesAvx2, "avx2"};
#endif
    return {RowCodesPortable, "portable"};
}

const Choice& Chosen() {
    static const Choice choice = Choose();
    return choice;
}

}  // namespace

void RowCodes(std::uint32_t* states, const std::uint16_t* t1, const std::uint16_t* t2, char* out,
              std::size_t count) {
    Chosen().kernel(states, t1, t2, out, count);
}

const char* RowCodesTarget() { return Chosen().name; }

}  // namespace tarvex
