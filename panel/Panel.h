#pragma once
// A phased reference panel: biallelic SNPs of one or more chromosomes, each
// haplotype's alleles one bit a SNP (1 = the SNP's minor allele in the panel),
// and a genetic position for every SNP. Read once; the engine copies from it,
// the formats name its SNPs, the truth file describes it.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Errors.h"

namespace tarvex {

// A panel or a map that cannot be used; what() names the file and the reason.
class PanelError : public ErrorOf<ErrorKind::InputFile> {
public:
    using ErrorOf::ErrorOf;
};

struct PanelSnp {
    std::int32_t chromosome = 0;   // into Panel::chromosomes
    std::int64_t position = 0;     // 1-based, as the VCF's POS
    std::string id;                // the VCF's ID ("." when it has none)
    char minor = 'A';              // the minor allele in the panel (ALT when the two are equal)
    char major = 'G';
    bool minorIsAlt = true;        // whether the minor allele is the panel's ALT
    double maf = 0;                // minor haplotypes / haplotypes
    double cM = 0;                 // the genetic position
};

// Where the genetic positions came from.
enum class MapSource { File, InfoCm, Constant };

struct PanelOptions {
    std::string file;
    std::string geneticMap;   // "" : the CM INFO field if the panel has one, else 1 cM/Mb
    std::string region;       // "" : the whole panel; else "chr", "chr:from-to"
    double minMaf = 0;        // SNPs with a MAF below it are left out (and monomorphic ones always)
};

class Panel {
public:
    PanelOptions options;
    MapSource mapSource = MapSource::Constant;
    std::vector<std::string> chromosomes;
    std::vector<PanelSnp> snps;
    std::int64_t haplotypes = 0;
    std::int64_t skippedNonSnps = 0;   // biallelic records that are not SNPs (indels, ...)
    std::int64_t skippedRare = 0;      // SNPs below min_maf, or monomorphic
    std::vector<std::string> samples;
    // Whether the formats name each SNP by its ID as it stands, "." too (a
    // cohort's, whose data sets keep its IDs), not by "chr:pos" where it has none.
    bool idsAsGiven = false;

    std::int64_t snpCount() const { return static_cast<std::int64_t>(snps.size()); }
    std::int64_t wordsPerHaplotype() const { return (snpCount() + 63) / 64; }
    // Haplotype h's bits, SNP s at bit s % 64 of word s / 64 (0-based).
    const std::uint64_t* haplotype(std::int64_t h) const { return bits.data() + h * wordsPerHaplotype(); }
    bool allele(std::int64_t h, std::int64_t s) const { return (haplotype(h)[s >> 6] >> (s & 63)) & 1; }
    void setAllele(std::int64_t h, std::int64_t s) { bits[static_cast<std::size_t>(h * wordsPerHaplotype() + (s >> 6))] |= std::uint64_t{1} << (s & 63); }

    // The 0-based index of a SNP named by its ID or as "chr:pos", if the panel has it.
    std::optional<std::int64_t> find(const std::string& name) const;
    // "chr:pos" of SNP s.
    std::string place(std::int64_t s) const;

    std::vector<std::uint64_t> bits;   // haplotype by haplotype, wordsPerHaplotype() words each
};

// Reads a phased VCF or BCF (bgzipped or plain; an index for a region) and its
// genetic map. Throws PanelError naming the file and the record at fault: an
// unphased heterozygote, a missing call, a haploid call, a record of more than
// two alleles, a file or a map that cannot be read.
Panel ReadPanel(const PanelOptions& options);

// The genetic positions of SNPs at `positions` of chromosome `chromosome`, in
// cM, from a map of lines "pos chr cM" (a header line allowed; gzip allowed):
// linear between the map's points, flat beyond its ends.
std::vector<double> MapPositions(const std::string& mapFile, const std::string& chromosome,
                                 const std::vector<std::int64_t>& positions);

// r² of the minor-allele counts of two SNPs over the panel's haplotypes.
double HaplotypeR2(const Panel& panel, std::int64_t a, std::int64_t b);

// The panel SNPs on SNP s's chromosome within `window` bases of it (s left
// out) whose r² with it is at least `minR2`, by position.
struct Tag {
    std::int64_t snp;
    double r2;
};
std::vector<Tag> TagsOf(const Panel& panel, std::int64_t s, double minR2 = 0.5, std::int64_t window = 500000);

// What the map of a panel is, in words: the map file, "CM INFO field" or "1 cM/Mb".
std::string MapDescription(const Panel& panel);

// The SHA-256 of a file, as 64 lowercase hex digits.
std::string FileSha256(const std::string& path);

// The copying model's effective population size when none is given: the
// engine's, and the report's expectation of the LD it keeps.
inline constexpr double kDefaultCopyingNe = 11418;

}  // namespace tarvex
