// PLINK's binary fileset read back: the .fam's phenotypes, the .bim's SNPs,
// and the .bed's two bits an individual (BedCodes.h), SNP by SNP. PLINK 2's
// fileset of a .pgen in storage mode 0x01 (PgenFormat.cpp) has the same body,
// its .psam and .pvar in place of the .fam and the .bim.
#include <algorithm>
#include <filesystem>

#include "BedCodes.h"
#include "TallyReading.h"

namespace tarvex {

namespace {

using namespace reading;

std::string PlinkPrefix(const std::string& path) {
    if (path.size() > 4 && path.ends_with(".bed")) return path.substr(0, path.size() - 4);
    return path;
}

// The .fam's phenotypes and the .bim's SNP names; a SNP of Tarvex's own names whose first allele is G is
// turned around.
void ReadFamAndBim(const std::string& prefix, DataSetTally& tally) {
    std::vector<Phenotype> phenotypes;
    ForEachLine(prefix + ".fam", 6, ".fam", [&](const std::vector<std::string_view>& words) {
        phenotypes.push_back(PhenotypeOf(words[5]));
    });
    ForEachLine(prefix + ".bim", 6, ".bim", [&](const std::vector<std::string_view>& words) {
        tally.snpNames.emplace_back(words[1]);
        // a SNP of Tarvex's own names only: a reference panel's (its own IDs) counts its minor allele A1, whichever
        if (words[4] == "G" && words[5] == "A" && tally.snpNames.back() == fmt::format("snp{}", tally.snpNames.size()))
            tally.turnedAround.push_back(static_cast<std::int32_t>(tally.snpNames.size()));
    });
    SettlePhenotypes(tally, phenotypes);
}

// Refuses a .bed body (of a .bed, or a .pgen) that is not SNP-major or not as long as its SNPs and
// individuals make it.
void CheckBed(const std::string& path, const MappedFile& bed, std::int64_t snps, std::int64_t n) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(bed.data());
    if (bed.size() < kBedMagic.size() || bytes[0] != kBedMagic[0] || bytes[1] != kBedMagic[1])
        throw DataSetError(fmt::format("{}: not a PLINK .bed file (its first bytes are not {:02x} {:02x})", path,
                                       kBedMagic[0], kBedMagic[1]));
    if (bytes[2] != kBedSnpMajor)
        throw DataSetError(fmt::format("{}: individual-major; only SNP-major .bed files are read", path));
    const std::int64_t expected = std::ssize(kBedMagic) + snps * ((n + 3) / 4);
    if (static_cast<std::int64_t>(bed.size()) != expected)
        throw DataSetError(fmt::format("{} holds {} bytes; {} SNPs of {} individuals take {}", path, bed.size(),
                                       snps, n, expected));
}

// A stretch of individuals of one status: [first, end).
struct Stretch {
    std::int64_t first, end;
    Status status;
};

std::vector<Stretch> StretchesOf(const std::vector<Status>& status) {
    std::vector<Stretch> stretches;
    for (std::int64_t i = 0; i < std::ssize(status); ++i) {
        const Status s = status[static_cast<std::size_t>(i)];
        if (stretches.empty() || stretches.back().status != s) stretches.push_back({i, i + 1, s});
        else stretches.back().end = i + 1;
    }
    return stretches;
}

// A byte's four individuals as four 16-bit counts of the bit pairs 00, 01, 10, 11.
constexpr std::array<std::uint64_t, 256> kPackedCounts = [] {
    std::array<std::uint64_t, 256> packed{};
    for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 4; ++k) packed[static_cast<std::size_t>(b)] += std::uint64_t{1} << (16 * ((b >> (2 * k)) & 3));
    return packed;
}();

// Adds the number of each bit pair among individuals [s.first, s.end) of a SNP's bytes to `counts`:
// whole bytes through kPackedCounts, summed in 16 bits until they could wrap.
void CountStretch(const std::uint8_t* column, const Stretch& s, std::array<std::int64_t, 4>& counts) {
    std::int64_t i = s.first;
    for (; i < s.end && i % 4 != 0; ++i) ++counts[BedBitsAt(column, i)];
    const std::int64_t wholeEnd = s.end / 4;   // bytes [i / 4, wholeEnd) are all in the stretch
    for (std::int64_t b = i / 4; b < wholeEnd;) {
        const std::int64_t stop = std::min(wholeEnd, b + 16383);
        std::uint64_t acc = 0;
        for (; b < stop; ++b) acc += kPackedCounts[column[b]];
        for (int k = 0; k < 4; ++k) counts[static_cast<std::size_t>(k)] += static_cast<std::int64_t>((acc >> (16 * k)) & 0xffff);
    }
    for (i = std::max(i, wholeEnd * 4); i < s.end; ++i) ++counts[BedBitsAt(column, i)];
}

// Codes 1, 2, 3 among the counts of each bit pair.
CodeCounts CodesOf(const std::array<std::int64_t, 4>& byBits) {
    return {byBits[kBedBitsOfCode[1]], byBits[kBedBitsOfCode[2]], byBits[kBedBitsOfCode[3]]};
}

void CountSnps(const std::uint8_t* snpBytes, std::int64_t stride, const std::vector<Stretch>& stretches,
               unsigned threads, DataSetTally& tally) {
    const auto snps = std::ssize(tally.snps);
    InParallel(snps, ThreadCount(threads, snps / 256 + 1), [&](unsigned, std::int64_t begin, std::int64_t end) {
        for (std::int64_t j = begin; j < end; ++j) {
            std::array<std::int64_t, 4> byBits[2] = {};   // controls, cases
            for (const Stretch& s : stretches)
                if (s.status != Status::Unknown)
                    CountStretch(snpBytes + j * stride, s, byBits[s.status == Status::Case ? 1 : 0]);
            SnpTally& t = tally.snps[static_cast<std::size_t>(j)];
            t.cases = CodesOf(byBits[1]);
            t.controls = CodesOf(byBits[0]);
        }
    });
}

// The counts and chosen columns of a .bed body, its individuals and SNPs already in `tally`.
void TallyBody(const MappedFile& bed, const ChooseSnps& chosen, unsigned threads, DataSetTally& tally) {
    const std::int64_t n = tally.individuals();
    const auto snps = std::ssize(tally.snpNames);
    const std::int64_t stride = (n + 3) / 4;
    const auto* snpBytes = reinterpret_cast<const std::uint8_t*>(bed.data()) + kBedMagic.size();
    tally.snps.resize(static_cast<std::size_t>(snps));
    CountSnps(snpBytes, stride, StretchesOf(tally.status), threads, tally);
    for (const std::int32_t p : ChosenWithin(chosen(), snps)) {
        auto& codes = tally.columns[p];
        codes.resize(static_cast<std::size_t>(n));
        const std::uint8_t* column = snpBytes + (p - 1) * stride;
        for (std::int64_t i = 0; i < n; ++i) codes[static_cast<std::size_t>(i)] = kBedCodeOfBits[BedBitsAt(column, i)];
    }
    TurnAround(tally);
}

// The column of each name in a header line of PLINK 2 (#CHROM ..., #FID ...), or -1 for each missing.
template <std::size_t Count>
std::array<int, Count> ColumnsOf(const std::vector<std::string_view>& header, const std::array<std::string_view, Count>& names) {
    std::array<int, Count> columns;
    columns.fill(-1);
    for (std::size_t w = 0; w < header.size(); ++w)
        for (std::size_t c = 0; c < Count; ++c)
            if (header[w] == names[c] || (w == 0 && header[w].substr(1) == names[c])) columns[c] = static_cast<int>(w);
    return columns;
}

// The .psam's PHENO1 and the .pvar's IDs; a SNP of Tarvex's own names whose ALT allele (the one the body
// counts) is G is turned around.
void ReadPsamAndPvar(const std::string& prefix, DataSetTally& tally) {
    std::vector<Phenotype> phenotypes;
    int pheno = -1;
    ForEachLine(prefix + ".psam", 2, ".psam", [&](const std::vector<std::string_view>& words) {
        if (words[0].starts_with('#')) {
            pheno = ColumnsOf<1>(words, {"PHENO1"})[0];
            if (pheno < 0)
                throw DataSetError(fmt::format("{}.psam: its header line has no PHENO1 column", prefix));
            return;
        }
        if (pheno < 0) throw DataSetError(fmt::format("{}.psam: no header line (#FID IID ... PHENO1) before its first individual", prefix));
        if (static_cast<std::size_t>(pheno) >= words.size())
            throw DataSetError(fmt::format("{}.psam: individual {} has no PHENO1", prefix, words[0]));
        phenotypes.push_back(PhenotypeOf(words[static_cast<std::size_t>(pheno)]));
    });
    std::array<int, 3> columns{-1, -1, -1};   // ID, REF, ALT
    ForEachLine(prefix + ".pvar", 1, ".pvar", [&](const std::vector<std::string_view>& words) {
        if (words[0].starts_with("##")) return;
        if (words[0].starts_with('#')) {
            columns = ColumnsOf<3>(words, {"ID", "REF", "ALT"});
            if (columns[0] < 0 || columns[1] < 0 || columns[2] < 0)
                throw DataSetError(fmt::format("{}.pvar: its header line lacks ID, REF or ALT", prefix));
            return;
        }
        if (columns[0] < 0) throw DataSetError(fmt::format("{}.pvar: no #CHROM header line before its first SNP", prefix));
        for (const int c : columns)
            if (static_cast<std::size_t>(c) >= words.size())
                throw DataSetError(fmt::format("{}.pvar: SNP {} has {} fields", prefix, tally.snpNames.size() + 1, words.size()));
        tally.snpNames.emplace_back(words[static_cast<std::size_t>(columns[0])]);
        const std::string_view ref = words[static_cast<std::size_t>(columns[1])], alt = words[static_cast<std::size_t>(columns[2])];
        if (alt == "G" && ref == "A" && tally.snpNames.back() == fmt::format("snp{}", tally.snpNames.size()))
            tally.turnedAround.push_back(static_cast<std::int32_t>(tally.snpNames.size()));
    });
    SettlePhenotypes(tally, phenotypes);
}

}  // namespace

DataSetTally TallyBedFileset(const std::string& path, const ChooseSnps& chosen, unsigned threads) {
    const std::string prefix = PlinkPrefix(path);
    DataSetTally tally;
    tally.kind = "PLINK fileset";
    ReadFamAndBim(prefix, tally);
    const MappedFile bed(prefix + ".bed");
    CheckBed(prefix + ".bed", bed, std::ssize(tally.snpNames), tally.individuals());
    TallyBody(bed, chosen, threads, tally);
    return tally;
}

DataSetTally TallyPgenFileset(const std::string& path, const ChooseSnps& chosen, unsigned threads) {
    const std::string prefix = PgenPrefix(path);
    DataSetTally tally;
    tally.kind = "PLINK 2 fileset";
    ReadPsamAndPvar(prefix, tally);
    const MappedFile pgen(prefix + ".pgen");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pgen.data());
    if (pgen.size() >= kBedMagic.size() && bytes[0] == kBedMagic[0] && bytes[1] == kBedMagic[1] && bytes[2] != kBedSnpMajor)
        throw DataSetError(fmt::format("{}.pgen: storage mode {:#04x}; only mode 0x01 (a .bed's body, as tarvex "
                                       "writes it) is read: give plink2 --pfile {} --make-bed's fileset",
                                       prefix, bytes[2], prefix));
    CheckBed(prefix + ".pgen", pgen, std::ssize(tally.snpNames), tally.individuals());
    TallyBody(pgen, chosen, threads, tally);
    return tally;
}

std::string PgenPrefix(const std::string& path) {
    if (path.size() > 5 && path.ends_with(".pgen")) return path.substr(0, path.size() - 5);
    return path;
}

bool IsPgenFileset(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (path.ends_with(".pgen")) return true;
    return !fs::is_regular_file(path, ignored) && fs::exists(path + ".pgen", ignored);
}

bool IsPlinkFileset(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (path.ends_with(".bed")) return true;
    return !fs::is_regular_file(path, ignored) && fs::exists(path + ".bed", ignored);
}

}  // namespace tarvex
