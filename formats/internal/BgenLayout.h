#pragma once
// BGEN 1.2's layout 2 as both its writer and its reader take it: the header's
// flags, and a SNP's probability record of hard calls, 8 bits a probability.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "BgzfBlock.h"

namespace tarvex::bgen {

inline constexpr std::string_view kMagic = "bgen";
// The header block: its length, the SNPs, the individuals, the magic, the flags; no free data.
inline constexpr std::int64_t kHeaderBytes = 20;
// The flags: how each SNP's probabilities are compressed (bits 0-1: 1 zlib,
// 2 zstd), layout 2 (bits 2-5), and the sample identifiers present (bit 31).
inline constexpr std::uint32_t kZlib = 1, kZstd = 2, kCompressionBits = 3;
inline constexpr std::uint32_t kLayout2 = 2u << 2, kLayoutBits = 0xfu << 2;
inline constexpr std::uint32_t kSampleIdentifiers = 1u << 31;
inline std::uint32_t Flags(Compressor compressor) {
    return (compressor == Compressor::Zstd ? kZstd : kZlib) | kLayout2 | kSampleIdentifiers;
}

// A SNP's probability record: the individuals (4 bytes), the alleles (2), the
// least and the most ploidy (1 each), a ploidy byte an individual, whether
// phased (1), the bits of a probability (1), then two probabilities an
// individual: of two copies of the first allele, and of one of each.
inline constexpr std::int64_t kCallsAt = 8;
inline constexpr std::uint8_t kDiploid = 2, kMissingBit = 0x80, kBits = 8;
inline std::int64_t RecordBytes(std::int64_t n) { return 10 + 3 * n; }
inline std::int64_t ProbabilitiesAt(std::int64_t n) { return 10 + n; }

// The first allele is the major one (the VCF's REF), the second the minor,
// which the codes count: code 1 is certainly two first alleles, 2 one of each,
// 3 two second alleles (both stored probabilities 0); a missing call (code 0)
// has the ploidy byte's missing bit and probabilities 0.
inline constexpr std::uint8_t kCertain = 255;
inline constexpr std::array<std::array<std::uint8_t, 2>, 4> kProbabilitiesOfCode = {
    {{0, 0}, {kCertain, 0}, {0, kCertain}, {0, 0}}};

// The ploidy bytes and probabilities of `count` codes. Each pair of
// probabilities is made as one little-endian 16-bit word, without a table,
// so that the loop vectorises (a table's lookups cost a tenth of a run).
inline void PutCalls(const std::uint8_t* codes, std::int64_t count, std::uint8_t* ploidy, std::uint8_t* probabilities) {
    static_assert(kProbabilitiesOfCode[1][0] == kCertain && kProbabilitiesOfCode[2][1] == kCertain);
    static_assert(kProbabilitiesOfCode[0][0] == 0 && kProbabilitiesOfCode[3][0] == 0 && kProbabilitiesOfCode[3][1] == 0);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint8_t code = codes[i];
        ploidy[i] = static_cast<std::uint8_t>(kDiploid | (code == 0 ? kMissingBit : 0));
        const auto pair = static_cast<std::uint16_t>((code == 1 ? kCertain : 0) | (code == 2 ? kCertain << 8 : 0));
        probabilities[2 * i] = static_cast<std::uint8_t>(pair);
        probabilities[2 * i + 1] = static_cast<std::uint8_t>(pair >> 8);
    }
}

// The record's fixed bytes around the calls of `n` individuals, at `record`.
inline void PutRecordFrame(std::int64_t n, std::uint8_t* record) {
    for (int b = 0; b < 4; ++b) record[b] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> (8 * b));
    record[4] = 2, record[5] = 0;               // two alleles
    record[6] = kDiploid, record[7] = kDiploid;  // every individual diploid
    record[kCallsAt + n] = 0;                    // unphased
    record[kCallsAt + n + 1] = kBits;
}

// The Oxford .sample file's first two lines.
inline constexpr std::string_view kStatusColumns = "ID_1 ID_2 missing status\n0 0 0 B\n";
inline constexpr std::string_view kTraitColumns = "ID_1 ID_2 missing trait\n0 0 0 P\n";

// The index (SQLite, as bgenix makes it): its table of SNPs and of the file it indexes.
inline constexpr char kIndexSchema[] =
    "CREATE TABLE Variant (chromosome TEXT NOT NULL, position INT NOT NULL, rsid TEXT NOT NULL, "
    "number_of_alleles INT NOT NULL, allele1 TEXT NOT NULL, allele2 TEXT NULL, file_start_position INT NOT NULL, "
    "size_in_bytes INT NOT NULL, PRIMARY KEY (chromosome, position, rsid, allele1, allele2, file_start_position)) "
    "WITHOUT ROWID;"
    "CREATE TABLE Metadata (filename TEXT NOT NULL, file_size INT NOT NULL, last_write_time INT NOT NULL, "
    "first_1000_bytes BLOB NOT NULL, index_creation_time INT NOT NULL);";
inline constexpr std::size_t kIndexedBytes = 1000;

// A little-endian number of `bytes` bytes at `at` of `text`.
inline std::uint64_t Little(std::string_view text, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int b = bytes - 1; b >= 0; --b) value = value << 8 | static_cast<std::uint8_t>(text[at + static_cast<std::size_t>(b)]);
    return value;
}

}  // namespace tarvex::bgen
