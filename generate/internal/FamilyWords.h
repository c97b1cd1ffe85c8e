#pragma once
// The innermost loops of families' codes, on words of 64 SNPs' bits: a
// founder's codes read as the bits where it carries the minor allele twice and
// once, and a child's codes written from the alleles it has of each parent.
// One copy per instruction set, chosen once at run time; the arithmetic is
// integer only, so every copy makes the same words and codes.
#include <cstdint>

namespace tarvex {

using SnpWord = std::uint64_t;   // bit b: column 64 k + b of a block, k the word
constexpr std::int64_t kWordSnps = 64;

inline std::int64_t WordsOf(std::int64_t snps) { return (snps + kWordSnps - 1) / kWordSnps; }

// Words of a block laid out founder by founder (child by child), WordsOf(snps) each.
struct FamilyWordKernels {
    // Founder i's codes, codes[i stride + 0 .. snps) (1, 2, 3), as the bits where
    // it is homozygous for the minor allele (code 3) and where heterozygous
    // (code 2); copied to copies[i] on the way, where that is not null.
    void (*founders)(const std::uint8_t* codes, std::int64_t stride, std::int64_t count, std::int64_t snps,
                     std::uint8_t* const* copies, SnpWord* minor, SnpWord* het);
    // Child n's codes, out[n][0 .. snps) = 1 + its bit of fromFather + its bit of fromMother.
    void (*children)(const SnpWord* fromFather, const SnpWord* fromMother, std::int64_t count, std::int64_t snps,
                     std::uint8_t* const* out);
    const char* name;
};

// The fastest copy this processor runs, or the portable one (the same words;
// the choice is there so that both are tested on any machine).
const FamilyWordKernels& BestFamilyWords();
const FamilyWordKernels& PortableFamilyWords();

}  // namespace tarvex
