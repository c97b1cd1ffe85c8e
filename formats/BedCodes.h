#pragma once
// PLINK 1's .bed, as both its writer (the layout kernels) and its reader take
// it: the first bytes, and the two bits that hold one individual's genotype.
#include <array>
#include <cstdint>

namespace tarvex {

// PLINK's magic number, then 1 for SNP-major (a SNP's individuals follow one another).
inline constexpr std::array<std::uint8_t, 3> kBedMagic = {0x6c, 0x1b, 0x01};
inline constexpr std::uint8_t kBedSnpMajor = kBedMagic[2];

// The two bits of each code: 0 (a missing call) 01, 1 (two copies of the major
// allele G, the .bim's second) 11, 2 (heterozygous) 10, 3 (two copies of the
// minor allele A, the .bim's first, which PLINK counts) 00.
inline constexpr std::array<std::uint8_t, 4> kBedBitsOfCode = {0b01, 0b11, 0b10, 0b00};

// The same table as one word, two bits a code: the writer's kernels shift it
// rather than index an array, so that their loops vectorise.
inline constexpr unsigned kBedBitsWord =
    kBedBitsOfCode[0] | kBedBitsOfCode[1] << 2 | kBedBitsOfCode[2] << 4 | kBedBitsOfCode[3] << 6;

// The code of each pair of bits: the table above turned around.
inline constexpr std::array<std::uint8_t, 4> kBedCodeOfBits = [] {
    std::array<std::uint8_t, 4> codes{};
    for (std::uint8_t code = 0; code < 4; ++code) codes[kBedBitsOfCode[code]] = code;
    return codes;
}();

// Individual i's bits (0-based) in a SNP's bytes: four to a byte, the first in the lowest bits.
inline std::uint8_t BedBitsAt(const std::uint8_t* column, std::int64_t i) {
    return static_cast<std::uint8_t>((column[i / 4] >> (2 * (i % 4))) & 3);
}

}  // namespace tarvex
