// Kept in a file of its own: one copy of the loops per instruction set.
#include "FamilyWords.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tarvex {

namespace {

constexpr std::uint64_t kLowBits = 0x0101010101010101ull;

// Bit b of the result: whether byte b of the eight is `code` (codes 1 .. 3).
std::uint64_t EightEqual(std::uint64_t eight, unsigned code) {
    const std::uint64_t low = eight & kLowBits, high = (eight >> 1) & kLowBits;
    const std::uint64_t same = ((code & 1) ? low : ~low & kLowBits) & ((code & 2) ? high : ~high & kLowBits);
    return (same * 0x0102040810204080ull) >> 56;   // byte b's low bit to bit 56 + b
}

void FounderPortable(const std::uint8_t* codes, std::int64_t snps, std::uint8_t* copy, SnpWord* minor, SnpWord* het) {
    if (copy) std::memcpy(copy, codes, static_cast<std::size_t>(snps));
    for (std::int64_t c = 0, k = 0; c < snps; c += kWordSnps, ++k) {
        const std::int64_t count = snps - c < kWordSnps ? snps - c : kWordSnps;
        std::uint8_t word[kWordSnps];
        std::memset(word, 1, sizeof word);   // past the block: no minor allele
        std::memcpy(word, codes + c, static_cast<std::size_t>(count));
        minor[k] = het[k] = 0;
        for (int e = 0; e < kWordSnps / 8; ++e) {
            std::uint64_t eight;
            std::memcpy(&eight, word + 8 * e, 8);
            minor[k] |= EightEqual(eight, 3) << (8 * e);
            het[k] |= EightEqual(eight, 2) << (8 * e);
        }
    }
}

// Byte b of [v] is bit b of v: eight SNPs' alleles as eight bytes of 0 or 1.
struct SpreadTable {
    std::uint64_t bytes[256];
    constexpr SpreadTable() : bytes() {
        for (unsigned v = 0; v < 256; ++v)
            for (unsigned b = 0; b < 8; ++b) bytes[v] |= std::uint64_t{(v >> b) & 1u} << (8 * b);
    }
};
constexpr SpreadTable kSpread;

void ChildPortable(const SnpWord* fromFather, const SnpWord* fromMother, std::int64_t snps, std::uint8_t* out) {
    for (std::int64_t c = 0, k = 0; c < snps; c += kWordSnps, ++k) {
        std::uint8_t word[kWordSnps];
        for (int e = 0; e < kWordSnps / 8; ++e) {
            const std::uint64_t eight =
                kLowBits + kSpread.bytes[(fromFather[k] >> (8 * e)) & 0xffu] + kSpread.bytes[(fromMother[k] >> (8 * e)) & 0xffu];
            std::memcpy(word + 8 * e, &eight, 8);
        }
        std::memcpy(out + c, word, static_cast<std::size_t>(snps - c < kWordSnps ? snps - c : kWordSnps));
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define TARVEX_AVX512 [[gnu::target("avx512f,avx512bw")]]

// A word's bytes at once; the block's last word loaded and stored under a mask, nothing past its row touched.
TARVEX_AVX512 void FounderAvx512(const std::uint8_t* codes, std::int64_t snps, std::uint8_t* copy, SnpWord* minor,
                                 SnpWord* het) {
    const __m512i three = _mm512_set1_epi8(3), two = _mm512_set1_epi8(2);
    for (std::int64_t c = 0, k = 0; c < snps; c += kWordSnps, ++k) {
        const std::int64_t count = snps - c;
        const __mmask64 live = count >= kWordSnps ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(live, codes + c);
        if (copy) _mm512_mask_storeu_epi8(copy + c, live, v);
        minor[k] = _mm512_cmpeq_epi8_mask(v, three);
        het[k] = _mm512_cmpeq_epi8_mask(v, two);
    }
}

TARVEX_AVX512 void ChildAvx512(const SnpWord* fromFather, const SnpWord* fromMother, std::int64_t snps,
                               std::uint8_t* out) {
    const __m512i one = _mm512_set1_epi8(1);
    for (std::int64_t c = 0, k = 0; c < snps; c += kWordSnps, ++k) {
        const std::int64_t count = snps - c;
        const __mmask64 live = count >= kWordSnps ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
        // a set bit is a byte of -1: 1 - (-1) per allele
        const __m512i codes = _mm512_sub_epi8(_mm512_sub_epi8(one, _mm512_movm_epi8(fromFather[k])),
                                              _mm512_movm_epi8(fromMother[k]));
        _mm512_mask_storeu_epi8(out + c, live, codes);
    }
}
#undef TARVEX_AVX512
#endif

FamilyWordKernels Choose() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw")) return {FounderAvx512, ChildAvx512, "avx512"};
#endif
    return {FounderPortable, ChildPortable, "portable"};
}

}  // namespace

const FamilyWordKernels& BestFamilyWords() {
    static const FamilyWordKernels kernels = Choose();
    return kernels;
}

const FamilyWordKernels& PortableFamilyWords() {
    static const FamilyWordKernels kernels{FounderPortable, ChildPortable, "portable"};
    return kernels;
}

}  // namespace tarvex
