// The counter-based generator. Philox itself comes from Random123; the kernels
// below compute sixteen counters side by side with the same rounds (checked
// against Random123 by the tests): written out for AVX-512, left to the
// compiler for AVX2 and plain code.
#include "Philox.h"

#include <Random123/philox.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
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

namespace {

constexpr auto kBackground = static_cast<std::uint32_t>(DrawPhase::Background);

// The 16-bit head of slot s of a group's words.
std::uint32_t HeadOf(const PhiloxWords& w, int slot) {
    const std::uint32_t word = w[static_cast<std::size_t>(slot % 4)];
    return slot < 4 ? word & 0xffffu : word >> 16;
}

}  // namespace

std::uint64_t BackgroundTail(std::uint32_t seed, std::uint32_t group, std::uint32_t snp, std::uint32_t run, int slot) {
    const PhiloxWords w =
        Philox(seed, {group, snp, run, kBackground | kLowBitsCall | (static_cast<std::uint32_t>(slot) << 12)});
    return ((std::uint64_t{w[0]} & 0x1f) << 32) | w[1];
}

double CounterDraws::unit(std::uint32_t a, std::uint32_t b, std::uint32_t run, DrawPhase phase) const {
    const PhiloxWords w = Philox(m_seed, {a, b, run, static_cast<std::uint32_t>(phase)});
    return UnitOf(w[0], w[1]);
}

double CounterDraws::background(std::int64_t individual, std::int64_t snp, std::uint32_t run) const {
    const auto group = static_cast<std::uint32_t>((individual - 1) / 8);
    const auto slot = static_cast<int>((individual - 1) % 8);
    const auto column = static_cast<std::uint32_t>(snp - 1);
    const std::uint64_t head = HeadOf(Philox(m_seed, {group, column, run, kBackground}), slot);
    const std::uint64_t tail = BackgroundTail(m_seed, group, column, run, slot);
    return static_cast<double>((head << kTailBits) | tail) * 0x1p-53;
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

std::vector<std::uint32_t> ShuffledOrder(std::uint32_t seed, std::uint32_t run, std::int64_t individuals) {
    std::vector<std::uint32_t> order(static_cast<std::size_t>(std::max<std::int64_t>(0, individuals)));
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t k = order.size(); k-- > 1;) {
        const std::uint64_t n = k + 1;
        const std::uint64_t limit = kAll - kAll % n;   // values at or above it are drawn again
        for (std::uint32_t attempt = 0;; ++attempt) {
            const PhiloxWords w = Philox(seed, {static_cast<std::uint32_t>(k), attempt, run,
                                                static_cast<std::uint32_t>(DrawPhase::Shuffle)});
            const std::uint64_t x = (std::uint64_t{w[0]} << 32) | w[1];
            if (x >= limit) continue;
            std::swap(order[k], order[static_cast<std::size_t>(x % n)]);
            break;
        }
    }
    return order;
}

std::vector<std::uint8_t> DrawCauses(std::uint32_t seed, std::uint32_t run, std::int64_t cases,
                                     const std::vector<double>& shares) {
    std::vector<double> bounds;   // cumulative, the last one 1 whatever the rounding
    double sum = 0;
    for (const double share : shares) bounds.push_back(sum += share);
    if (!bounds.empty()) bounds.back() = 1;
    const CounterDraws draws(seed);
    std::vector<std::uint8_t> causes(static_cast<std::size_t>(std::max<std::int64_t>(0, cases)));
    for (std::size_t i = 0; i < causes.size(); ++i) {
        const double u = draws.unit(static_cast<std::uint32_t>(i), 0, run, DrawPhase::Causes);
        std::size_t m = 0;
        while (m + 1 < bounds.size() && !(u < bounds[m])) ++m;
        causes[i] = static_cast<std::uint8_t>(m + 1);
    }
    return causes;
}

SplitBound::SplitBound(double c) {
    constexpr std::uint64_t kTop = (std::uint64_t{1} << 53) - 1;
    const double scaled = std::floor(c * 0x1p53);   // exact: a power-of-two scale
    const std::uint64_t l = scaled <= 0 ? 0 : scaled >= static_cast<double>(kTop) ? kTop : static_cast<std::uint64_t>(scaled);
    high = static_cast<std::uint16_t>(l >> kTailBits);
    low = l & ((std::uint64_t{1} << kTailBits) - 1);
}

namespace {

constexpr std::size_t kLanes = 16;

// The code of a background draw whose head ties with a bound.
std::uint8_t SettledCode(std::uint32_t seed, std::uint32_t group, std::uint32_t snp, std::uint32_t run, int slot,
                         std::uint32_t head, double maf) {
    const std::uint64_t tail = BackgroundTail(seed, group, snp, run, slot);
    const CodeBounds b = HardyWeinbergBounds(maf);
    return static_cast<std::uint8_t>(1 + SplitBound(b.c1).below(head, tail) + SplitBound(b.c2).below(head, tail));
}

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

// The code of one head against its SNP's bounds, settled on a tie.
[[gnu::always_inline]] inline std::uint8_t HeadCode(std::uint32_t head, std::uint16_t h1, std::uint16_t h2,
                                                    std::uint32_t seed, std::uint32_t group, std::uint32_t snp,
                                                    std::uint32_t run, int slot, double maf) {
    if (head == h1 || head == h2) return SettledCode(seed, group, snp, run, slot, head, maf);
    return static_cast<std::uint8_t>(1 + (head > h1) + (head > h2));
}

[[gnu::always_inline]] inline void RowBody(std::uint32_t seed, std::uint32_t run, std::uint32_t group,
                                           std::uint32_t firstSnp, std::size_t count, const BackgroundBounds& b,
                                           std::uint8_t* const* rows) {
    alignas(64) std::uint32_t x[4][kLanes];
    for (std::size_t j = 0; j < count; j += kLanes) {
        const std::size_t n = std::min(kLanes, count - j);
        for (std::size_t l = 0; l < kLanes; ++l) {
            x[0][l] = group;
            x[1][l] = firstSnp + static_cast<std::uint32_t>(j + l);
            x[2][l] = run;
            x[3][l] = kBackground;
        }
        PhiloxLanes(seed, x[0], x[1], x[2], x[3]);
        for (int slot = 0; slot < 8; ++slot) {
            if (!rows[slot]) continue;
            for (std::size_t l = 0; l < n; ++l) {
                const std::uint32_t word = x[slot % 4][l];
                rows[slot][j + l] = HeadCode(slot < 4 ? word & 0xffffu : word >> 16, b.high1[j + l], b.high2[j + l],
                                             seed, group, firstSnp + static_cast<std::uint32_t>(j + l), run, slot,
                                             b.mafs[j + l]);
            }
        }
    }
}

[[gnu::always_inline]] inline void ColumnBody(std::uint32_t seed, std::uint32_t run, std::uint32_t snp,
                                              std::uint32_t firstGroup, std::size_t groups, std::uint16_t high1,
                                              std::uint16_t high2, double maf, std::uint8_t* out) {
    alignas(64) std::uint32_t x[4][kLanes];
    for (std::size_t g = 0; g < groups; g += kLanes) {
        const std::size_t n = std::min(kLanes, groups - g);
        for (std::size_t l = 0; l < kLanes; ++l) {
            x[0][l] = firstGroup + static_cast<std::uint32_t>(g + l);
            x[1][l] = snp;
            x[2][l] = run;
            x[3][l] = kBackground;
        }
        PhiloxLanes(seed, x[0], x[1], x[2], x[3]);
        for (std::size_t l = 0; l < n; ++l)
            for (int slot = 0; slot < 8; ++slot) {
                const std::uint32_t word = x[slot % 4][l];
                out[8 * (g + l) + static_cast<std::size_t>(slot)] =
                    HeadCode(slot < 4 ? word & 0xffffu : word >> 16, high1, high2, seed,
                             firstGroup + static_cast<std::uint32_t>(g + l), snp, run, slot, maf);
            }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define TARVEX_AVX512 [[gnu::target("avx512f,avx512bw,avx512vl")]]

// Philox4x32-10 on V x 16 counters, one per 32-bit lane; x[v][word]. vpmuludq
// multiplies the even lanes; the odd ones are shifted down first, and the
// halves of both products are blended back into place. V independent vectors
// keep the multipliers busy while each round waits for the one before.
template <int V>
TARVEX_AVX512 inline void PhiloxZmm(std::uint32_t seed, __m512i (&x)[V][4]) {
    const __m512i m0 = _mm512_set1_epi64(PHILOX_M4x32_0);
    const __m512i m1 = _mm512_set1_epi64(PHILOX_M4x32_1);
    std::uint32_t k0 = seed, k1 = 0;
    for (int round = 0; round < 10; ++round) {
        const __m512i key0 = _mm512_set1_epi32(static_cast<int>(k0)), key1 = _mm512_set1_epi32(static_cast<int>(k1));
        for (int v = 0; v < V; ++v) {
            const __m512i e0 = _mm512_mul_epu32(x[v][0], m0), o0 = _mm512_mul_epu32(_mm512_srli_epi64(x[v][0], 32), m0);
            const __m512i e1 = _mm512_mul_epu32(x[v][2], m1), o1 = _mm512_mul_epu32(_mm512_srli_epi64(x[v][2], 32), m1);
            const __m512i hi0 = _mm512_mask_blend_epi32(0xAAAA, _mm512_srli_epi64(e0, 32), o0);
            const __m512i lo0 = _mm512_mask_blend_epi32(0xAAAA, e0, _mm512_slli_epi64(o0, 32));
            const __m512i hi1 = _mm512_mask_blend_epi32(0xAAAA, _mm512_srli_epi64(e1, 32), o1);
            const __m512i lo1 = _mm512_mask_blend_epi32(0xAAAA, e1, _mm512_slli_epi64(o1, 32));
            x[v][0] = _mm512_ternarylogic_epi32(hi1, x[v][1], key0, 0x96);
            x[v][2] = _mm512_ternarylogic_epi32(hi0, x[v][3], key1, 0x96);
            x[v][1] = lo1;
            x[v][3] = lo0;
        }
        k0 += PHILOX_W32_0;
        k1 += PHILOX_W32_1;
    }
}

// Codes of both 16-bit heads of every lane, 1 + (head > h1) + (head > h2), each
// in its own half; `ties` gets the halves equal to either bound.
TARVEX_AVX512 inline __m512i CodesZmm(__m512i w, __m512i h1, __m512i h2, __mmask32& ties) {
    const __m512i one = _mm512_set1_epi16(1);
    __m512i code = _mm512_mask_add_epi16(one, _mm512_cmpgt_epu16_mask(w, h1), one, one);
    code = _mm512_mask_add_epi16(code, _mm512_cmpgt_epu16_mask(w, h2), code, one);
    ties = _mm512_cmpeq_epi16_mask(w, h1) | _mm512_cmpeq_epi16_mask(w, h2);
    return code;
}

// Sixteen SNPs' 16-bit bounds, repeated in both halves of their lanes; lanes outside `live` read nothing.
TARVEX_AVX512 inline __m512i BothHalvesOf(const std::uint16_t* h, __mmask16 live) {
    const __m512i v = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(live, h));
    return _mm512_or_si512(v, _mm512_slli_epi32(v, 16));
}

// Bits 2 l and 2 l + 1 for each bit l of `live`: the 16-bit halves of its lanes.
constexpr std::uint32_t BothHalvesMask(std::uint32_t live) {
    live = (live | live << 8) & 0x00ff00ffu;
    live = (live | live << 4) & 0x0f0f0f0fu;
    live = (live | live << 2) & 0x33333333u;
    live = (live | live << 1) & 0x55555555u;
    return live * 3u;
}
static_assert(BothHalvesMask(0xffff) == 0xffffffffu && BothHalvesMask(0b101) == 0b110011u);

// The codes of sixteen SNPs from `at` on of a group's eight rows, from the
// group's words there; the lanes outside `live` (past the rows' end) left out.
TARVEX_AVX512 inline void StoreRowCodes(std::uint32_t seed, std::uint32_t run, std::uint32_t group,
                                        std::uint32_t firstSnp, const BackgroundBounds& b, std::uint8_t* const* rows,
                                        const __m512i (&x)[4], std::size_t at, __mmask16 live) {
    const __m512i h1 = BothHalvesOf(b.high1 + at, live), h2 = BothHalvesOf(b.high2 + at, live);
    const __mmask32 halves = BothHalvesMask(live);
    for (int t = 0; t < 4; ++t) {
        if (!rows[t] && !rows[t + 4]) continue;
        __mmask32 ties;
        const __m512i code = CodesZmm(x[t], h1, h2, ties);
        ties &= halves;
        if (rows[t]) _mm_mask_storeu_epi8(rows[t] + at, live, _mm512_cvtepi32_epi8(code));
        if (rows[t + 4]) _mm_mask_storeu_epi8(rows[t + 4] + at, live, _mm512_cvtepi32_epi8(_mm512_srli_epi32(code, 16)));
        if (!ties) continue;
        alignas(64) std::uint32_t w[kLanes];
        _mm512_store_si512(w, x[t]);
        for (int bit = 0; bit < 32; ++bit) {
            if (!((ties >> bit) & 1)) continue;
            const int l = bit / 2, slot = t + 4 * (bit % 2);
            if (!rows[slot]) continue;
            const std::uint32_t head = bit % 2 ? w[l] >> 16 : w[l] & 0xffffu;
            rows[slot][at + static_cast<std::size_t>(l)] =
                SettledCode(seed, group, firstSnp + static_cast<std::uint32_t>(at + static_cast<std::size_t>(l)), run,
                            slot, head, b.mafs[at + static_cast<std::size_t>(l)]);
        }
    }
}

// Counters of SNPs firstSnp + j + lane, V x 16 of them.
template <int V>
TARVEX_AVX512 inline void RowCounters(std::uint32_t group, std::uint32_t snp, std::uint32_t run, __m512i (&x)[V][4]) {
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int v = 0; v < V; ++v) {
        x[v][0] = _mm512_set1_epi32(static_cast<int>(group));
        x[v][1] = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(snp + v * kLanes)), lanes);
        x[v][2] = _mm512_set1_epi32(static_cast<int>(run));
        x[v][3] = _mm512_set1_epi32(static_cast<int>(kBackground));
    }
}

TARVEX_AVX512 void RowAvx512(std::uint32_t seed, std::uint32_t run, std::uint32_t group, std::uint32_t firstSnp,
                             std::size_t count, const BackgroundBounds& b, std::uint8_t* const* rows) {
    constexpr int V = 4;
    std::size_t j = 0;
    for (; j + V * kLanes <= count; j += V * kLanes) {
        __m512i x[V][4];
        RowCounters<V>(group, firstSnp + static_cast<std::uint32_t>(j), run, x);
        PhiloxZmm<V>(seed, x);
        for (int v = 0; v < V; ++v) StoreRowCodes(seed, run, group, firstSnp, b, rows, x[v], j + v * kLanes, 0xffff);
    }
    // the last SNPs, fewer than the vectors hold: sixteen lanes at a time, those past the end masked off
    for (; j < count; j += kLanes) {
        __m512i x[1][4];
        RowCounters<1>(group, firstSnp + static_cast<std::uint32_t>(j), run, x);
        PhiloxZmm<1>(seed, x);
        const std::size_t n = std::min(kLanes, count - j);
        StoreRowCodes(seed, run, group, firstSnp, b, rows, x[0], j, static_cast<__mmask16>((1u << n) - 1));
    }
}

TARVEX_AVX512 void ColumnAvx512(std::uint32_t seed, std::uint32_t run, std::uint32_t snp, std::uint32_t first,
                                std::size_t groups, std::uint16_t high1, std::uint16_t high2, double maf,
                                std::uint8_t* out) {
    constexpr int V = 4;
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i h1 = _mm512_set1_epi16(static_cast<short>(high1)), h2 = _mm512_set1_epi16(static_cast<short>(high2));
    // a group's eight bytes: the low halves' codes of words 0..3, then the high halves'
    const __m512i firstEight = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i lastEight = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    std::size_t g = 0;
    for (; g + V * kLanes <= groups; g += V * kLanes) {
        __m512i x[V][4];
        for (int v = 0; v < V; ++v) {
            x[v][0] = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(first + g + v * kLanes)), lanes);
            x[v][1] = _mm512_set1_epi32(static_cast<int>(snp));
            x[v][2] = _mm512_set1_epi32(static_cast<int>(run));
            x[v][3] = _mm512_set1_epi32(static_cast<int>(kBackground));
        }
        PhiloxZmm<V>(seed, x);
        for (int v = 0; v < V; ++v) {
            const std::size_t at = g + v * kLanes;
            __m512i low = _mm512_setzero_si512(), high = _mm512_setzero_si512();
            __mmask32 anyTie = 0;
            for (int t = 0; t < 4; ++t) {
                __mmask32 ties;
                const __m512i code = CodesZmm(x[v][t], h1, h2, ties);
                low = _mm512_or_si512(low, _mm512_slli_epi32(_mm512_and_si512(code, _mm512_set1_epi32(0xff)), 8 * t));
                high = _mm512_or_si512(high, _mm512_slli_epi32(_mm512_srli_epi32(code, 16), 8 * t));
                anyTie |= ties;
            }
            _mm512_storeu_si512(out + 8 * at, _mm512_permutex2var_epi32(low, firstEight, high));
            _mm512_storeu_si512(out + 8 * at + 64, _mm512_permutex2var_epi32(low, lastEight, high));
            if (!anyTie) continue;
            alignas(64) std::uint32_t w[4][kLanes];
            for (int t = 0; t < 4; ++t) _mm512_store_si512(w[t], x[v][t]);
            for (std::size_t l = 0; l < kLanes; ++l)
                for (int slot = 0; slot < 8; ++slot) {
                    const std::uint32_t word = w[slot % 4][l];
                    const std::uint32_t head = slot < 4 ? word & 0xffffu : word >> 16;
                    if (head == high1 || head == high2)
                        out[8 * (at + l) + static_cast<std::size_t>(slot)] =
                            SettledCode(seed, first + static_cast<std::uint32_t>(at + l), snp, run, slot, head, maf);
                }
        }
    }
    if (g < groups)
        ColumnBody(seed, run, snp, first + static_cast<std::uint32_t>(g), groups - g, high1, high2, maf, out + 8 * g);
}
#undef TARVEX_AVX512
#endif

// In place, counter l being (x0[l], x1[l], x2[l], x3[l]): sixteen at a time.
void ManyPortable(std::uint32_t seed, std::size_t count, std::uint32_t* x0, std::uint32_t* x1, std::uint32_t* x2,
                  std::uint32_t* x3) {
    alignas(64) std::uint32_t x[4][kLanes] = {};
    std::uint32_t* words[4] = {x0, x1, x2, x3};
    for (std::size_t j = 0; j < count; j += kLanes) {
        const std::size_t n = std::min(kLanes, count - j);
        for (int w = 0; w < 4; ++w) std::copy_n(words[w] + j, n, x[w]);
        PhiloxLanes(seed, x[0], x[1], x[2], x[3]);
        for (int w = 0; w < 4; ++w) std::copy_n(x[w], n, words[w] + j);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx512f,avx512bw,avx512vl")]] void ManyAvx512(std::uint32_t seed, std::size_t count,
                                                             std::uint32_t* x0, std::uint32_t* x1,
                                                             std::uint32_t* x2, std::uint32_t* x3) {
    constexpr int V = 4;
    std::uint32_t* words[4] = {x0, x1, x2, x3};
    std::size_t j = 0;
    for (; j + V * kLanes <= count; j += V * kLanes) {
        __m512i x[V][4];
        for (int v = 0; v < V; ++v)
            for (int w = 0; w < 4; ++w) x[v][w] = _mm512_loadu_si512(words[w] + j + v * kLanes);
        PhiloxZmm<V>(seed, x);
        for (int v = 0; v < V; ++v)
            for (int w = 0; w < 4; ++w) _mm512_storeu_si512(words[w] + j + v * kLanes, x[v][w]);
    }
    if (j < count) ManyPortable(seed, count - j, x0 + j, x1 + j, x2 + j, x3 + j);
}
#endif

using ManyKernel = void (*)(std::uint32_t, std::size_t, std::uint32_t*, std::uint32_t*, std::uint32_t*,
                            std::uint32_t*);

ManyKernel ChooseMany() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")) return ManyAvx512;
#endif
    return ManyPortable;
}

struct Kernels {
    void (*row)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::size_t, const BackgroundBounds&,
                std::uint8_t* const*);
    void (*column)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::size_t, std::uint16_t,
                   std::uint16_t, double, std::uint8_t*);
};

#define TARVEX_PHILOX_KERNELS(suffix, target)                                                                  \
    target void Row##suffix(std::uint32_t seed, std::uint32_t run, std::uint32_t group, std::uint32_t firstSnp, \
                            std::size_t count, const BackgroundBounds& b, std::uint8_t* const* rows) {          \
        RowBody(seed, run, group, firstSnp, count, b, rows);                                                    \
    }                                                                                                           \
    target void Column##suffix(std::uint32_t seed, std::uint32_t run, std::uint32_t snp, std::uint32_t first,   \
                               std::size_t groups, std::uint16_t h1, std::uint16_t h2, double maf,              \
                               std::uint8_t* out) {                                                             \
        ColumnBody(seed, run, snp, first, groups, h1, h2, maf, out);                                            \
    }

TARVEX_PHILOX_KERNELS(Portable, )
#if defined(__x86_64__) && defined(__GNUC__)
TARVEX_PHILOX_KERNELS(Avx2, [[gnu::target("avx2")]])
#endif
#undef TARVEX_PHILOX_KERNELS

Kernels Choose() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
        return {RowAvx512, ColumnAvx512};
    if (__builtin_cpu_supports("avx2")) return {RowAvx2, ColumnAvx2};
#endif
    return {RowPortable, ColumnPortable};
}

const Kernels& Chosen() {
    static const Kernels kernels = Choose();
    return kernels;
}

}  // namespace

void PhiloxMany(std::uint32_t seed, std::size_t count, std::uint32_t* x0, std::uint32_t* x1, std::uint32_t* x2,
                std::uint32_t* x3) {
    static const ManyKernel chosen = ChooseMany();
    chosen(seed, count, x0, x1, x2, x3);
}

void PhiloxRowCodes(std::uint32_t seed, std::uint32_t run, std::uint32_t group, std::uint32_t firstSnp,
                    std::size_t count, const BackgroundBounds& bounds, std::uint8_t* const rows[8]) {
    Chosen().row(seed, run, group, firstSnp, count, bounds, rows);
}

void PhiloxColumnCodes(std::uint32_t seed, std::uint32_t run, std::uint32_t snp, std::uint32_t firstGroup,
                       std::size_t groups, std::uint16_t high1, std::uint16_t high2, double maf, std::uint8_t* out) {
    Chosen().column(seed, run, snp, firstGroup, groups, high1, high2, maf, out);
}

}  // namespace tarvex
