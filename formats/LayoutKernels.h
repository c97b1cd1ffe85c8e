#pragma once
// The inner loops that turn genotype codes (1, 2, 3) into the bytes of each
// format, a row of codes at a time.
#include <cstddef>
#include <cstdint>

#include "BedCodes.h"

namespace tarvex {

// Each code as the character zero + code, then a tab: kDigitBytes per code.
// zero kTextZero gives the text file's 1, 2, 3; kGametesZero the minor-allele counts 0, 1, 2.
inline constexpr std::int64_t kDigitBytes = 2;
void DigitsAndTabs(const std::uint8_t* codes, char* out, std::size_t count, char zero);

// PLINK .bed bits of one individual (kBedBitsOfCode).
inline std::uint8_t BedBits(std::uint8_t code) {
    static_assert(kBedBitsWord == 0x2Du);
    return static_cast<std::uint8_t>((kBedBitsWord >> (2 * (code & 3u))) & 3u);
}

// One SNP's codes of `rows` consecutive individuals as .bed bytes, four
// individuals a byte, the first in the lowest bits; a last byte that is not
// full has 00 above its individuals.
void PackBedColumn(const std::uint8_t* codes, std::size_t rows, std::uint8_t* out);

// .bed bytes of up to four consecutive individuals, rows[0] .. rows[count - 1]
// (the first in the lowest bits, those missing as 00), at `snps` SNPs: out[j]
// holds SNP j. Codes made row by row are packed first and only the packed
// bytes are turned into columns.
void PackBedRows(const std::uint8_t* const rows[4], std::size_t count, std::size_t snps, std::uint8_t* out);

// A PLINK .ped genotype per code, kPedGenotypeBytes each: " G G", " A G", " A A"; code 0 " 0 0".
inline constexpr std::int64_t kPedGenotypeBytes = 4;
void PedAlleles(const std::uint8_t* codes, char* out, std::size_t count);

// A VCF GT field per code (gt::kOfCode) with the tab before it, kVcfGenotypeBytes each: "\t0/0",
// "\t0/1", "\t1/1"; code 0 "\t./.".
inline constexpr std::int64_t kVcfGenotypeBytes = 4;
void VcfGenotypes(const std::uint8_t* codes, char* out, std::size_t count);

// Each code 0 (a missing call) of DigitsAndTabs' `count` codes at `out`, written
// as `zero`, becomes `missing`.
void MarkMissing(char* out, std::size_t count, char zero, char missing);
// A BCF GT value pair per code, kBcfGenotypeBytes each (int8, unphased: allele
// a as (a + 1) << 1): 0/0 {2, 2}, 0/1 {2, 4}, 1/1 {4, 4}.
inline constexpr std::int64_t kBcfGenotypeBytes = 2;
void BcfGenotypes(const std::uint8_t* codes, char* out, std::size_t count);

// DigitsAndTabs of `count` codes packed by PackCodes (CodeKernels.h), without unpacking them
// first where the processor can (AVX-512 VBMI); ...Portable does it in pieces.
void DigitsAndTabsPacked(const std::uint8_t* packed, char* out, std::size_t count, char zero);
void DigitsAndTabsPackedPortable(const std::uint8_t* packed, char* out, std::size_t count, char zero);

// The number of characters of the decimal numbers 1 .. n together (0 for n < 1).
std::int64_t DigitsUpTo(std::int64_t n);
// The number of characters of n in decimal (n >= 0).
int Digits(std::int64_t n);

}  // namespace tarvex
