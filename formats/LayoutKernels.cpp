// Built with full vectorisation and in one copy per instruction set, chosen
// once at run time: these loops are most of the cost of every format.
#include "LayoutKernels.h"

#include "CodeKernels.h"
#include "TargetClones.h"
#include "VcfGenotype.h"

#include <cstring>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tarvex {

TARVEX_CLONES
void DigitsAndTabs(const std::uint8_t* __restrict codes, char* __restrict out, std::size_t count, char zero) {
    const auto base = static_cast<std::uint16_t>(static_cast<std::uint8_t>(zero) | ('\t' << 8));
    for (std::size_t j = 0; j < count; ++j) {
        const auto pair = static_cast<std::uint16_t>(base + codes[j]);
        static_assert(sizeof pair == kDigitBytes);
        std::memcpy(out + kDigitBytes * j, &pair, sizeof pair);
    }
}

TARVEX_CLONES
void PackBedColumn(const std::uint8_t* __restrict codes, std::size_t rows, std::uint8_t* __restrict out) {
    const std::size_t whole = rows / 4;
    for (std::size_t q = 0; q < whole; ++q)
        out[q] = static_cast<std::uint8_t>(BedBits(codes[4 * q]) | BedBits(codes[4 * q + 1]) << 2 |
                                           BedBits(codes[4 * q + 2]) << 4 | BedBits(codes[4 * q + 3]) << 6);
    if (whole * 4 < rows) {
        unsigned byte = 0;   // individuals past the last count as 00
        for (std::size_t r = whole * 4; r < rows; ++r) byte |= BedBits(codes[r]) << (2 * (r - whole * 4));
        out[whole] = static_cast<std::uint8_t>(byte);
    }
}

namespace {

// Four codes packed two bits each (the first lowest) as their .bed bits, all
// at once: a code's high bit h and low bit l become the low bit not h and the
// high bit h xor l. Byte operations only, so that the loop below vectorises
// as it would not with a shift by each code.
constexpr std::uint8_t BedBitsOfPacked(unsigned packed) {
    const unsigned high = (packed >> 1) & 0x55u, low = packed & 0x55u;
    return static_cast<std::uint8_t>(((high ^ low) << 1) | (~high & 0x55u));
}

constexpr bool PackedBitsAreEachCodes() {
    for (unsigned packed = 0; packed < 256; ++packed) {
        unsigned bits = 0;
        for (unsigned k = 0; k < 4; ++k) bits |= unsigned{kBedBitsOfCode[(packed >> (2 * k)) & 3u]} << (2 * k);
        if (BedBitsOfPacked(packed) != bits) return false;
    }
    return true;
}
static_assert(PackedBitsAreEachCodes());

}  // namespace

TARVEX_CLONES
void PackBedRows(const std::uint8_t* const rows[4], std::size_t count, std::size_t snps, std::uint8_t* __restrict out) {
    if (count == 4) {
        const std::uint8_t *__restrict a = rows[0], *__restrict b = rows[1], *__restrict c = rows[2],
                                       *__restrict d = rows[3];
        for (std::size_t j = 0; j < snps; ++j)
            out[j] = BedBitsOfPacked((a[j] & 3u) | (b[j] & 3u) << 2 | (c[j] & 3u) << 4 | (d[j] & 3u) << 6);
        return;
    }
    for (std::size_t j = 0; j < snps; ++j) {   // the last byte of a column: individuals past the last count as 00
        unsigned byte = 0;
        for (std::size_t r = 0; r < count; ++r) byte |= BedBits(rows[r][j]) << (2 * r);
        out[j] = static_cast<std::uint8_t>(byte);
    }
}

TARVEX_CLONES
void PedAlleles(const std::uint8_t* __restrict codes, char* __restrict out, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint32_t c = codes[j];
        const std::uint32_t first = c == 1 ? 'G' : c == 0 ? '0' : 'A';
        const std::uint32_t second = c == 3 ? 'A' : c == 0 ? '0' : 'G';
        const std::uint32_t word = ' ' | first << 8 | ' ' << 16 | second << 24;
        static_assert(sizeof word == kPedGenotypeBytes);
        std::memcpy(out + kPedGenotypeBytes * j, &word, sizeof word);
    }
}

// Each token worked out, not looked up in a table of the four: the compiler
// vectorises this (2.4e8 codes in 0.03 s here, against 0.2 s by a table).
TARVEX_CLONES
void VcfGenotypes(const std::uint8_t* __restrict codes, char* __restrict out, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint32_t c = codes[j];
        const std::uint32_t first = static_cast<std::uint8_t>(gt::FirstAllele(c));
        const std::uint32_t second = static_cast<std::uint8_t>(gt::SecondAllele(c));
        const std::uint32_t word = '\t' | first << 8 | std::uint32_t{gt::kUnphased} << 16 | second << 24;
        static_assert(sizeof word == kVcfGenotypeBytes);
        std::memcpy(out + kVcfGenotypeBytes * j, &word, sizeof word);
    }
}

TARVEX_CLONES
void MarkMissing(char* __restrict out, std::size_t count, char zero, char missing) {
    // a code and its tab at a time, without a branch: the loop runs in vectors
    const auto flip = static_cast<std::uint16_t>(static_cast<std::uint8_t>(zero) ^ static_cast<std::uint8_t>(missing));
    for (std::size_t j = 0; j < count; ++j) {
        std::uint16_t pair;
        static_assert(sizeof pair == kDigitBytes);
        std::memcpy(&pair, out + kDigitBytes * j, sizeof pair);
        pair = static_cast<std::uint16_t>(pair ^ (((pair & 0xffu) == static_cast<std::uint8_t>(zero)) * flip));
        std::memcpy(out + kDigitBytes * j, &pair, sizeof pair);
    }
}

TARVEX_CLONES
void BcfGenotypes(const std::uint8_t* __restrict codes, char* __restrict out, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint32_t c = codes[j];
        // code 0, a missing call, is ./. (the int8 value 0 for each allele)
        const auto pair = static_cast<std::uint16_t>(gt::FirstBcfValue(c) | gt::SecondBcfValue(c) << 8);
        static_assert(sizeof pair == kBcfGenotypeBytes);
        std::memcpy(out + kBcfGenotypeBytes * j, &pair, sizeof pair);
    }
}

void DigitsAndTabsPackedPortable(const std::uint8_t* packed, char* out, std::size_t count, char zero) {
    constexpr std::size_t kPiece = 4096;   // codes: unpacked into the first-level cache, then turned
    std::uint8_t codes[kPiece];
    for (std::size_t at = 0; at < count; at += kPiece) {
        const std::size_t n = count - at < kPiece ? count - at : kPiece;
        UnpackCodes(packed + at / 4, n, codes);
        DigitsAndTabs(codes, out + kDigitBytes * at, n, zero);
    }
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// 32 codes (8 packed bytes) to 64 characters at a time: each byte of the result
// picks its code's two bits out of the 8 bytes (vpmultishiftqb), and a tab and
// the zero character are added to the pairs.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void DigitsAndTabsPackedVbmi(const std::uint8_t* packed, char* out,
                                                                           std::size_t count, char zero) {
    alignas(64) std::uint8_t shifts[64];
    for (int lane = 0; lane < 8; ++lane)   // lane k makes the characters of codes 4k .. 4k + 3
        for (int b = 0; b < 8; ++b) shifts[8 * lane + b] = static_cast<std::uint8_t>(8 * lane + 2 * (b / 2));
    const __m512i control = _mm512_load_si512(shifts);
    const __m512i twoBits = _mm512_set1_epi16(0x0003);
    const __m512i base = _mm512_set1_epi16(static_cast<short>(static_cast<std::uint8_t>(zero) | ('\t' << 8)));
    std::size_t j = 0;
    for (; j + 32 <= count; j += 32) {
        std::uint64_t eight;
        std::memcpy(&eight, packed + j / 4, 8);
        // every byte: the masked form, whose header leaves nothing undefined for the compiler to warn of
        const __m512i picked = _mm512_maskz_multishift_epi64_epi8(~__mmask64{0}, control,
                                                                  _mm512_set1_epi64(static_cast<long long>(eight)));
        _mm512_storeu_si512(out + kDigitBytes * j, _mm512_add_epi16(_mm512_and_si512(picked, twoBits), base));
    }
    if (j < count) DigitsAndTabsPackedPortable(packed + j / 4, out + kDigitBytes * j, count - j, zero);
}
#endif

using PackedDigits = void (*)(const std::uint8_t*, char*, std::size_t, char);

PackedDigits ChoosePackedDigits() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw")) return DigitsAndTabsPackedVbmi;
#endif
    return DigitsAndTabsPackedPortable;
}

}  // namespace

void DigitsAndTabsPacked(const std::uint8_t* packed, char* out, std::size_t count, char zero) {
    static const PackedDigits chosen = ChoosePackedDigits();
    chosen(packed, out, count, zero);
}

std::int64_t DigitsUpTo(std::int64_t n) {
    std::int64_t total = 0;
    std::int64_t low = 1;
    for (int digits = 1; low <= n; ++digits, low *= 10) {
        const std::int64_t high = low * 10 - 1 < n ? low * 10 - 1 : n;
        total += (high - low + 1) * digits;
    }
    return total;
}

int Digits(std::int64_t n) {
    int digits = 1;
    for (; n >= 10; n /= 10) ++digits;
    return digits;
}


}  // namespace tarvex
