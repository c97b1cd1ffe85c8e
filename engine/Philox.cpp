// The counter-based generator. Philox itself comes from Random123; the kernels
// below compute sixteen counters side by side with the same rounds (checked
// against Random123 by the tests), built in one copy per instruction set.
#include "Philox.h"

#include <Random123/philox.h>

#include <cmath>
#include <limits>

#include "Genetics.h"

namespace tarvex {

const char* GeneratorName(GeneratorKind kind) {
    return kind == GeneratorKind::Philox ? "philox" : "exact";
}

PhiloxWords Philox(std::uint32_t seed, const PhiloxWords& counter) {
    r123::Philox4x32 philox;
    const r123::Philox4x32::ctr_type c = {{counter[0], counter[1], counter[2], counter[3]}};
    const r123::Philox4x32::key_type k = {{seed, 0}};
    const auto out = philox(c, k);
    return {out[0], out[1], out[2], out[3]};
}

double CounterDraws::unit(std::uint32_t a, std::uint32_t b, std::uint32_t run, DrawPhase phase) const {
    const PhiloxWords w = Philox(m_seed, {a, b, run, static_cast<std::uint32_t>(phase)});
    return UnitOf(w[0], w[1]);
}

double CounterDraws::background(std::int64_t individual, std::int64_t snp, std::uint32_t run) const {
    const auto group = static_cast<std::uint32_t>((individual - 1) / 4);
    const auto t = static_cast<std::size_t>((individual - 1) % 4);
    const auto phase = static_cast<std::uint32_t>(DrawPhase::Background);
    const auto column = static_cast<std::uint32_t>(snp - 1);
    const std::uint32_t hi = Philox(m_seed, {group, column, run, phase})[t];
    const std::uint32_t lo = Philox(m_seed, {group, column, run, phase | kLowBitsCall})[t];
    return UnitOf(hi, lo);
}

std::uint64_t CounterDraws::below(std::uint64_t n, std::uint64_t& draws) const {
    // The largest multiple of n that 64 bits hold: values at or above it are drawn again.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % n;
    for (;;) {
        const std::uint64_t d = draws++;
        const PhiloxWords w = Philox(m_seed, {static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(d >> 32), 0,
                                              static_cast<std::uint32_t>(DrawPhase::Positions)});
        const std::uint64_t x = (std::uint64_t{w[0]} << 32) | w[1];
        if (x < limit) return x % n;
    }
}

SplitBound::SplitBound(double c) {
    constexpr std::uint64_t kTop = (std::uint64_t{1} << 53) - 1;
    const double scaled = std::floor(c * 0x1p53);   // exact: a power-of-two scale
    const std::uint64_t l = scaled <= 0 ? 0 : scaled >= static_cast<double>(kTop) ? kTop : static_cast<std::uint64_t>(scaled);
    high = static_cast<std::uint32_t>(l >> 21);
    low = static_cast<std::uint32_t>(l & ((1u << 21) - 1));
}

namespace {

constexpr std::size_t kLanes = 16;

// Philox4x32-10 on sixteen counters at once, words in x0..x3.
[[gnu::always_inline]] inline void PhiloxLanes(std::uint32_t seed, std::uint32_t* __restrict x0,
                                               std::uint32_t* __restrict x1, std::uint32_t* __restrict x2,
                                               std::uint32_t* __restrict x3) {
    std::uint32_t k0 = seed, k1 = 0;
    for (int round = 0; round < 10; ++round) {
        for (std::size_t l = 0; l < kLanes; ++l) {
            const std::uint64_t p0 = std::uint64_t{x0[l]} * PHILOX_M4x32_0;
            const std::uint64_t p1 = std::uint64_t{x2[l]} * PHILOX_M4x32_1;
            const std::uint32_t y0 = static_cast<std::uint32_t>(p1 >> 32) ^ x1[l] ^ k0;
            const std::uint32_t y2 = static_cast<std::uint32_t>(p0 >> 32) ^ x3[l] ^ k1;
            x1[l] = static_cast<std::uint32_t>(p1);
            x3[l] = static_cast<std::uint32_t>(p0);
            x0[l] = y0;
            x2[l] = y2;
        }
        k0 += PHILOX_W32_0;
        k1 += PHILOX_W32_1;
    }
}

// The code of a background draw whose high word ties with a bound.
std::uint8_t SettledCode(std::uint32_t seed, const PhiloxWords& counter, std::size_t t, std::uint32_t hi, double maf) {
    PhiloxWords lowCounter = counter;
    lowCounter[3] |= kLowBitsCall;
    const std::uint32_t lo = Philox(seed, lowCounter)[t];
    const CodeBounds b = HardyWeinbergBounds(maf);
    return static_cast<std::uint8_t>(1 + SplitBound(b.c1).below(hi, lo) + SplitBound(b.c2).below(hi, lo));
}

[[gnu::always_inline]] inline void RowBody(std::uint32_t seed, std::uint32_t run, std::uint32_t group,
                                           std::uint32_t firstSnp, std::size_t count, const BackgroundBounds& b,
                                           std::uint8_t* const rows[4]) {
    const auto phase = static_cast<std::uint32_t>(DrawPhase::Background);
    alignas(64) std::uint32_t x[4][kLanes];
    alignas(64) std::uint8_t codes[kLanes];
    for (std::size_t j = 0; j < count; j += kLanes) {
        const std::size_t n = std::min(kLanes, count - j);
        for (std::size_t l = 0; l < kLanes; ++l) {
            x[0][l] = group;
            x[1][l] = firstSnp + static_cast<std::uint32_t>(j + l);
            x[2][l] = run;
            x[3][l] = phase;
        }
        PhiloxLanes(seed, x[0], x[1], x[2], x[3]);
        for (std::size_t t = 0; t < 4; ++t) {
            if (!rows[t]) continue;
            const std::uint32_t* h1 = b.high1 + j;
            const std::uint32_t* h2 = b.high2 + j;
            std::uint32_t ties = 0;
            if (n == kLanes) {
                for (std::size_t l = 0; l < kLanes; ++l) {
                    const std::uint32_t w = x[t][l];
                    codes[l] = static_cast<std::uint8_t>(1 + (w > h1[l]) + (w > h2[l]));
                    ties |= (w == h1[l]) | (w == h2[l]);
                }
            } else {
                for (std::size_t l = 0; l < n; ++l) {
                    const std::uint32_t w = x[t][l];
                    codes[l] = static_cast<std::uint8_t>(1 + (w > h1[l]) + (w > h2[l]));
                    ties |= (w == h1[l]) | (w == h2[l]);
                }
            }
            if (ties)
                for (std::size_t l = 0; l < n; ++l)
                    if (x[t][l] == h1[l] || x[t][l] == h2[l])
                        codes[l] = SettledCode(seed, {group, firstSnp + static_cast<std::uint32_t>(j + l), run, phase}, t,
                                               x[t][l], b.mafs[j + l]);
            std::copy(codes, codes + n, rows[t] + j);
        }
    }
}

[[gnu::always_inline]] inline void ColumnBody(std::uint32_t seed, std::uint32_t run, std::uint32_t snp,
                                              std::uint32_t firstGroup, std::size_t groups, std::uint32_t high1,
                                              std::uint32_t high2, double maf, std::uint8_t* out) {
    const auto phase = static_cast<std::uint32_t>(DrawPhase::Background);
    alignas(64) std::uint32_t x[4][kLanes];
    alignas(64) std::uint8_t codes[4 * kLanes];
    for (std::size_t g = 0; g < groups; g += kLanes) {
        const std::size_t n = std::min(kLanes, groups - g);
        for (std::size_t l = 0; l < kLanes; ++l) {
            x[0][l] = firstGroup + static_cast<std::uint32_t>(g + l);
            x[1][l] = snp;
            x[2][l] = run;
            x[3][l] = phase;
        }
        PhiloxLanes(seed, x[0], x[1], x[2], x[3]);
        std::uint32_t ties = 0;
        for (std::size_t l = 0; l < kLanes; ++l)
            for (std::size_t t = 0; t < 4; ++t) {
                const std::uint32_t w = x[t][l];
                codes[4 * l + t] = static_cast<std::uint8_t>(1 + (w > high1) + (w > high2));
                ties |= (w == high1) | (w == high2);
            }
        if (ties)
            for (std::size_t l = 0; l < n; ++l)
                for (std::size_t t = 0; t < 4; ++t)
                    if (x[t][l] == high1 || x[t][l] == high2)
                        codes[4 * l + t] =
                            SettledCode(seed, {firstGroup + static_cast<std::uint32_t>(g + l), snp, run, phase}, t, x[t][l], maf);
        std::copy(codes, codes + 4 * n, out + 4 * g);
    }
}

struct Kernels {
    void (*row)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::size_t, const BackgroundBounds&,
                std::uint8_t* const*);
    void (*column)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::size_t, std::uint32_t,
                   std::uint32_t, double, std::uint8_t*);
    const char* name;
};

#define TARVEX_PHILOX_KERNELS(suffix, target)                                                                  \
    target void Row##suffix(std::uint32_t seed, std::uint32_t run, std::uint32_t group, std::uint32_t firstSnp, \
                            std::size_t count, const BackgroundBounds& b, std::uint8_t* const* rows) {          \
        RowBody(seed, run, group, firstSnp, count, b, rows);                                                    \
    }                                                                                                           \
    target void Column##suffix(std::uint32_t seed, std::uint32_t run, std::uint32_t snp, std::uint32_t first,   \
                               std::size_t groups, std::uint32_t h1, std::uint32_t h2, double maf,              \
                               std::uint8_t* out) {                                                             \
        ColumnBody(seed, run, snp, first, groups, h1, h2, maf, out);                                            \
    }

TARVEX_PHILOX_KERNELS(Portable, )
#if defined(__x86_64__) && defined(__GNUC__)
TARVEX_PHILOX_KERNELS(Avx512, [[gnu::target("avx512f,avx512bw,avx512vl,prefer-vector-width=512")]])
TARVEX_PHILOX_KERNELS(Avx2, [[gnu::target("avx2")]])
#endif
#undef TARVEX_PHILOX_KERNELS

Kernels Choose() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
        return {RowAvx512, ColumnAvx512, "avx512"};
    if (__builtin_cpu_supports("avx2")) return {RowAvx2, ColumnAvx2, "avx2"};
#endif
    return {RowPortable, ColumnPortable, "portable"};
}

const Kernels& Chosen() {
    static const Kernels kernels = Choose();
    return kernels;
}

}  // namespace

void PhiloxRowCodes(std::uint32_t seed, std::uint32_t run, std::uint32_t group, std::uint32_t firstSnp,
                    std::size_t count, const BackgroundBounds& bounds, std::uint8_t* const rows[4]) {
    Chosen().row(seed, run, group, firstSnp, count, bounds, rows);
}

void PhiloxColumnCodes(std::uint32_t seed, std::uint32_t run, std::uint32_t snp, std::uint32_t firstGroup,
                       std::size_t groups, std::uint32_t high1, std::uint32_t high2, double maf, std::uint8_t* out) {
    Chosen().column(seed, run, snp, firstGroup, groups, high1, high2, maf, out);
}

const char* PhiloxTarget() { return Chosen().name; }

}  // namespace tarvex
