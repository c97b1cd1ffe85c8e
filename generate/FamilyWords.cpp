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

void FoundersPortable(const std::uint8_t* codes, std::int64_t stride, std::int64_t count, std::int64_t snps,
                      std::uint8_t* const* copies, SnpWord* minor, SnpWord* het) {
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint8_t* row = codes + i * stride;
        if (copies[i]) std::memcpy(copies[i], row, static_cast<std::size_t>(snps));
        for (std::int64_t c = 0; c < snps; c += kWordSnps, ++minor, ++het) {
            std::uint8_t word[kWordSnps];
            std::memset(word, 1, sizeof word);   // past the block: no minor allele
            std::memcpy(word, row + c, static_cast<std::size_t>(snps - c < kWordSnps ? snps - c : kWordSnps));
            *minor = *het = 0;
            for (int e = 0; e < kWordSnps / 8; ++e) {
                std::uint64_t eight;
                std::memcpy(&eight, word + 8 * e, 8);
                *minor |= EightEqual(eight, 3) << (8 * e);
                *het |= EightEqual(eight, 2) << (8 * e);
            }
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

void ChildrenPortable(const SnpWord* fromFather, const SnpWord* fromMother, std::int64_t count, std::int64_t snps,
                      std::uint8_t* const* out) {
    for (std::int64_t n = 0; n < count; ++n)
        for (std::int64_t c = 0; c < snps; c += kWordSnps, ++fromFather, ++fromMother) {
            std::uint8_t word[kWordSnps];
            for (int e = 0; e < kWordSnps / 8; ++e) {
                const std::uint64_t eight = kLowBits + kSpread.bytes[(*fromFather >> (8 * e)) & 0xffu] +
                                            kSpread.bytes[(*fromMother >> (8 * e)) & 0xffu];
                std::memcpy(word + 8 * e, &eight, 8);
            }
            std::memcpy(out[n] + c, word, static_cast<std::size_t>(snps - c < kWordSnps ? snps - c : kWordSnps));
        }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define TARVEX_AVX512 [[gnu::target("avx512f,avx512bw")]]

// The bytes of the SNPs from c on, at most 64: the block's last word under a mask, nothing past its row touched.
TARVEX_AVX512 inline __mmask64 LiveOf(std::int64_t c, std::int64_t snps) {
    return snps - c >= kWordSnps ? ~__mmask64{0} : (__mmask64{1} << (snps - c)) - 1;
}

TARVEX_AVX512 void FoundersAvx512(const std::uint8_t* codes, std::int64_t stride, std::int64_t count, std::int64_t snps,
                                  std::uint8_t* const* copies, SnpWord* minor, SnpWord* het) {
    const __m512i three = _mm512_set1_epi8(3), two = _mm512_set1_epi8(2);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint8_t* row = codes + i * stride;
        std::uint8_t* copy = copies[i];
        for (std::int64_t c = 0; c < snps; c += kWordSnps, ++minor, ++het) {
            const __mmask64 live = LiveOf(c, snps);
            const __m512i v = _mm512_maskz_loadu_epi8(live, row + c);
            if (copy) _mm512_mask_storeu_epi8(copy + c, live, v);
            *minor = _mm512_cmpeq_epi8_mask(v, three);
            *het = _mm512_cmpeq_epi8_mask(v, two);
        }
    }
}

TARVEX_AVX512 void ChildrenAvx512(const SnpWord* fromFather, const SnpWord* fromMother, std::int64_t count,
                                  std::int64_t snps, std::uint8_t* const* out) {
    const __m512i one = _mm512_set1_epi8(1);
    for (std::int64_t n = 0; n < count; ++n)
        for (std::int64_t c = 0; c < snps; c += kWordSnps, ++fromFather, ++fromMother) {
            // a set bit is a byte of -1: 1 - (-1) for each minor allele
            const __m512i codes =
                _mm512_sub_epi8(_mm512_sub_epi8(one, _mm512_movm_epi8(*fromFather)), _mm512_movm_epi8(*fromMother));
            _mm512_mask_storeu_epi8(out[n] + c, LiveOf(c, snps), codes);
        }
}
#undef TARVEX_AVX512
#endif

FamilyWordKernels Choose() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw")) return {FoundersAvx512, ChildrenAvx512, "avx512"};
#endif
    return {FoundersPortable, ChildrenPortable, "portable"};
}

}  // namespace

const FamilyWordKernels& BestFamilyWords() {
    static const FamilyWordKernels kernels = Choose();
    return kernels;
}

const FamilyWordKernels& PortableFamilyWords() {
    static const FamilyWordKernels kernels{FoundersPortable, ChildrenPortable, "portable"};
    return kernels;
}

}  // namespace tarvex
