#pragma once
// A cohort: the genotypes of real individuals, read where they lie. Its samples
// and SNPs are read when it is opened; the calls of a SNP only when asked for,
// so that a model of a few SNPs reads a few records of a large fileset.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Errors.h"

namespace tarvex::cohort {

// A cohort that cannot be read as it is: what() names the file, the line where
// there is one, and what is wrong.
class CohortError : public ErrorOf<ErrorKind::InputFile> {
public:
    using ErrorOf::ErrorOf;
};

struct CohortSample {
    std::string fid, iid;
};

struct CohortSnp {
    std::string chromosome;
    std::int64_t position = 0;
    std::string id;
    std::string counted;   // the allele whose copies a call counts
    std::string other;
    std::string place() const;   // "chr:pos"
};

// A call: the copies of an allele, 0 to 2, or missing.
inline constexpr std::uint8_t kMissingCall = 3;

// A file the cohort was read from, with what of it was read: its length and
// the SHA-256 of its bytes (of the whole file, or of its header and the records
// read where only those were: `whole` says which).
struct CohortFile {
    std::string path;
    std::int64_t bytes = 0;
    std::string sha256;
    bool whole = true;
};

// A SNP's calls as the minor allele's copies (0..2, kMissingCall), with its MAF
// among the called individuals. At a MAF of exactly 0.5 the allele whose name
// sorts first is the minor one, so that every layout of the cohort agrees.
struct MinorCalls {
    std::vector<std::uint8_t> calls;
    double maf = 0;
    std::string minorAllele;
    std::int64_t called = 0;
};
MinorCalls MinorOf(const CohortSnp& snp, std::vector<std::uint8_t> countedCalls);

// What a phenotype run will ask of a cohort that is read by passes (a VCF
// without an index), told before its one pass: the SNPs named (IDs or
// "chr:pos"), whose calls it keeps, and the MAF bands SNPs are drawn in, for
// which it learns every SNP's MAF and keeps the calls of those in a band.
struct CohortNeeds {
    std::vector<std::string> named;
    std::vector<std::array<double, 2>> bands;
};

class Cohort {
public:
    virtual ~Cohort() = default;

    // "plink", "pgen", "vcf", "vcf.gz" or "bcf"
    virtual std::string kind() const = 0;
    const std::string& path() const { return m_path; }
    const std::vector<CohortSample>& samples() const { return m_samples; }
    const std::vector<CohortSnp>& snps() const { return m_snps; }
    std::int64_t size() const { return static_cast<std::int64_t>(m_samples.size()); }

    // The SNP (0-based) of an ID, else of "chr:pos"; none where neither names one.
    std::optional<std::int64_t> find(std::string_view name) const;
    // How many SNPs an ID names (a fileset may repeat one), so that a repeated
    // one is refused rather than taken at its first.
    int idCount(std::string_view id) const;

    // The calls of each SNP asked for (0-based), in the order asked: the copies
    // of its `counted` allele for every sample, in the cohort's order.
    virtual std::vector<std::vector<std::uint8_t>> read(const std::vector<std::int64_t>& snps) = 0;

    // The same of some members alone (0-based, in the order given): each SNP's
    // calls at [member's place in `members`].
    virtual std::vector<std::vector<std::uint8_t>> readMembers(const std::vector<std::int64_t>& snps,
                                                               const std::vector<std::size_t>& members);

    // Whether a SNP's calls are a seek away (a .bed, a .pgen, an indexed VCF),
    // or a pass over the file (a VCF without an index).
    virtual bool seeks() const { return true; }
    // Whether read() may run on several threads at once (each asking for its own SNPs).
    virtual bool readsOnThreads() const { return false; }
    // Each SNP's calls in turn, in the file's order (`each` gets the SNP and its
    // calls), holding one SNP's at a time: a pass over a VCF without an index.
    using EachSnp = std::function<void(std::int64_t snp, std::vector<std::uint8_t>& calls)>;
    virtual void scan(const std::vector<std::int64_t>& snps, const EachSnp& each);
    // Every SNP's MAF where the cohort learnt them as it was opened (its one
    // pass, with bands among its needs); else none.
    virtual const std::vector<double>* mafsOfPass() const { return nullptr; }

    // The files read, each with its checksum; `records`: the SNPs whose records
    // a file read in part is summed over (their header, then them in file order).
    virtual std::vector<CohortFile> files(const std::vector<std::int64_t>& records) const = 0;

protected:
    explicit Cohort(std::string path) : m_path(std::move(path)) {}
    // The samples and SNPs as read, the SNPs then found by ID and place.
    void take(std::vector<CohortSample> samples, std::vector<CohortSnp> snps);

    std::string m_path;
    std::vector<CohortSample> m_samples;
    std::vector<CohortSnp> m_snps;

private:
    std::unordered_map<std::string, std::int64_t> m_byId, m_byPlace;
    std::unordered_map<std::string, int> m_repeatedIds;   // IDs of two SNPs or more, and how many
};

// Opens a cohort: a PLINK fileset's prefix or its .bed, a PLINK 2 fileset's
// .pgen (a fixed-width one), a .vcf, .vcf.gz or .bcf; a plain .vcf is read in
// one pass that keeps what `needs` names. Throws CohortError.
std::unique_ptr<Cohort> OpenCohort(const std::string& path, const CohortNeeds& needs = {});

// The SHA-256 of a whole file, in hex; throws CohortError.
std::string FileSha256(const std::string& path);

}  // namespace tarvex::cohort
