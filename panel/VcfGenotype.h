#pragma once
// A diploid call in VCF's GT field, as Tarvex writes it (the formats' VCF and
// BCF writers) and reads it (the data sets' VCF reader, the reference panel's
// reader): its characters, the GT of each genotype code, and a call taken
// from htslib's values. Code c is 1 + the number of ALT alleles; 0 a missing call.
#include <htslib/vcf.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace tarvex::gt {

inline constexpr char kRefAllele = '0';
inline constexpr char kAltAllele = '1';
inline constexpr char kMissingAllele = '.';
inline constexpr char kUnphased = '/';
inline constexpr char kPhased = '|';
inline constexpr char kGtKey[] = "GT";

// The GT a writer gives each code.
inline constexpr std::array<std::string_view, 4> kOfCode = {"./.", "0/0", "0/1", "1/1"};

// Code c's first and second allele characters, worked out rather than looked
// up, so that the writers' loops over codes vectorise.
constexpr char FirstAllele(unsigned code) {
    return code == 0 ? kMissingAllele : static_cast<char>(kRefAllele + (code == 3));
}
constexpr char SecondAllele(unsigned code) {
    return code == 0 ? kMissingAllele : static_cast<char>(kRefAllele + (code >= 2));
}
static_assert([] {
    for (unsigned c = 0; c < 4; ++c)
        if (kOfCode[c][0] != FirstAllele(c) || kOfCode[c][1] != kUnphased || kOfCode[c][2] != SecondAllele(c))
            return false;
    return kRefAllele + 1 == kAltAllele;
}());

// Code c's two alleles as BCF's int8 values, unphased (htslib's bcf_gt_unphased);
// 0 each for a missing call.
constexpr std::uint8_t FirstBcfValue(unsigned code) {
    return code == 0 ? 0 : static_cast<std::uint8_t>(2 + 2 * (code == 3));
}
constexpr std::uint8_t SecondBcfValue(unsigned code) {
    return code == 0 ? 0 : static_cast<std::uint8_t>(2 + 2 * (code >= 2));
}
static_assert(FirstBcfValue(3) == bcf_gt_unphased(1) && SecondBcfValue(1) == bcf_gt_unphased(0) &&
              bcf_gt_is_missing(FirstBcfValue(0)));

// One sample's call from its two GT values of htslib (of BCF's int8, int16 or
// int32, with that type's end-of-vector value).
struct Call {
    enum Kind { Diploid, Haploid, Missing } kind;
    int first = 0, second = 0;   // the alleles of a diploid call: 0 REF, 1 the first ALT, ...
    bool phased = false;
};

template <typename T>
Call CallOf(T a, T b, T vectorEnd) {
    if (b == vectorEnd) return {Call::Haploid};
    if (a == vectorEnd || bcf_gt_is_missing(a) || bcf_gt_is_missing(b)) return {Call::Missing};
    return {Call::Diploid, bcf_gt_allele(a), bcf_gt_allele(b), static_cast<bool>(bcf_gt_is_phased(b))};
}

// A call's genotype code: 1 + the number of its alleles other than REF; 0 if it is not diploid.
inline std::uint8_t CodeOf(const Call& call) {
    if (call.kind != Call::Diploid) return 0;
    return static_cast<std::uint8_t>(1 + (call.first > 0) + (call.second > 0));
}

}  // namespace tarvex::gt
