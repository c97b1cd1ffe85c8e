#pragma once
// The formats read back: a data set in one streaming pass, per SNP the number
// of each genotype code among cases and among controls, and every code of a
// few chosen SNPs (those of disease models and LD pairs) for tables of joint
// genotypes. Each reader sits beside its format's writer and takes its
// layout's constants from the same place (BedCodes.h, TextLayouts.h,
// VcfGenotype.h).
//
// Code 3 is two copies of the minor allele A of Tarvex's files: a .bed counts
// the first allele of its .bim line, a VCF its ALT allele, and a SNP whose
// counted allele is G (PLINK may reorder them) is turned around, for SNPs of
// Tarvex's own names (snp<j>); a reference panel's SNPs keep their IDs and
// count their A1 (VCF: ALT) allele.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Errors.h"

namespace tarvex {

// A data set that can't be read as given; what() says where and why.
class DataSetError : public ErrorOf<ErrorKind::InputFile> {
public:
    using ErrorOf::ErrorOf;
};

// Counts of codes 1, 2, 3 (missing genotypes are in none).
using CodeCounts = std::array<std::int64_t, 3>;

struct SnpTally {
    CodeCounts cases{};
    CodeCounts controls{};
};

enum class Status : std::int8_t { Unknown = -1, Control = 0, Case = 1 };

struct DataSetTally {
    std::string kind;                      // "text file", "PLINK fileset", "PLINK 2 fileset", "BGEN file", "VCF",
                                           // "BCF" or "GAMETES file"
    std::int64_t cases = 0, controls = 0, unknown = 0;
    std::vector<std::string> snpNames;     // SNP j's name at j - 1
    std::vector<SnpTally> snps;
    std::vector<Status> status;            // of each individual in file order
    // the phenotype column holds a quantitative trait (a number other than the status codes 0, 1, 2 and
    // -9): every individual then counts as one of `controls`, and `traits` holds each one's value (NaN:
    // missing, -9), else it is empty
    bool quantitative = false;
    std::vector<double> traits;
    // the codes (0: missing) of each chosen SNP, by 1-based position, in individual order
    std::map<std::int32_t, std::vector<std::uint8_t>> columns;
    // SNPs whose file counted the major allele G, not the minor allele A of
    // Tarvex's files: their codes are turned around (1 and 3 swapped) here
    std::vector<std::int32_t> turnedAround;

    std::int64_t individuals() const { return static_cast<std::int64_t>(status.size()); }
};

// The 1-based SNP positions whose codes are kept; those beyond the data set are
// left out. Asked for once the counting pass is done, so that what decides them
// (the truth file) can be read meanwhile.
using ChooseSnps = std::function<std::vector<std::int32_t>()>;

// A missing call's code in a text file (0: none), asked for only when a line holds a code other than 1, 2
// and 3, so that what decides it (the truth file) can be read meanwhile.
using MissingCode = std::function<char()>;

// The result text file: a line per individual of a code and a tab per SNP,
// then its status. `threads` 0: one a core.
DataSetTally TallyTextFile(const std::string& path, const ChooseSnps& chosen, unsigned threads,
                           const MissingCode& missingCode);

// GAMETES' table: a header of SNP names and Class or Trait, then a line per
// individual of minor-allele counts and its class or trait.
DataSetTally TallyGametesFile(const std::string& path, const ChooseSnps& chosen, const MissingCode& missingCode);
// Whether `path` is a GAMETES table: PREFIX.gametes.tsv, or any file whose first line ends in Class or Trait.
bool IsGametes(const std::string& path);

// A PLINK binary fileset PREFIX.bed/.bim/.fam; `path` is the PREFIX or ends in .bed.
DataSetTally TallyBedFileset(const std::string& path, const ChooseSnps& chosen, unsigned threads);
// Whether `path` names a PLINK fileset rather than a text file.
bool IsPlinkFileset(const std::string& path);

// PLINK 2's fileset PREFIX.pgen/.pvar/.psam of a .pgen in storage mode 0x01 (a .bed's body, as Tarvex
// writes it); `path` is the PREFIX or ends in .pgen. The status from the .psam's PHENO1.
DataSetTally TallyPgenFileset(const std::string& path, const ChooseSnps& chosen, unsigned threads);
bool IsPgenFileset(const std::string& path);
std::string PgenPrefix(const std::string& path);

// A BGEN file of hard calls (8-bit probabilities, as Tarvex writes them; zlib, zstd or none) with its
// Oxford .sample file PREFIX.sample: the status from its first phenotype column (B: 0 control, 1 case;
// P: a trait). `path` ends in .bgen.
DataSetTally TallyBgenFile(const std::string& path, const ChooseSnps& chosen, unsigned threads);
bool IsBgen(const std::string& path);

// A VCF or BCF (plain or compressed), the status from PREFIX.pheno.
DataSetTally TallyVcfFile(const std::string& path, const ChooseSnps& chosen, unsigned threads);
// Whether `path` names a VCF or a BCF (by its ending), and the PREFIX its
// phenotype file PREFIX.pheno is named by.
bool IsVcf(const std::string& path);
std::string VcfPrefix(const std::string& path);

// Every record of a VCF or BCF in turn: `samples` gets the header's sample
// names first, then `each` is called with each record's number j (1-based)
// and its codes (0 missing), one a sample, counted as TallyVcfFile counts them
// (a record of Tarvex's own names with REF A and ALT G turned around).
void ReadVcfCalls(const std::string& path, unsigned threads, std::vector<std::string>& samples,
                  const std::function<void(std::int32_t, const std::uint8_t*)>& each);

}  // namespace tarvex
