#pragma once
// The cohort room's own: a reader per layout, and the checksum they share.
#include <memory>
#include <string>

#include "Cohort.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;
#include <htslib/vcf.h>

namespace tarvex::cohort {

std::unique_ptr<Cohort> OpenBedCohort(const std::string& prefix);    // PREFIX.bed/.bim/.fam
std::unique_ptr<Cohort> OpenPgenCohort(const std::string& prefix);   // PREFIX.pgen/.pvar/.psam
std::unique_ptr<Cohort> OpenVcfCohort(const std::string& path);
// A plain (uncompressed) VCF in one pass, or none where the file is compressed
// after all (then htslib reads it as OpenVcfCohort does).
std::unique_ptr<Cohort> OpenPlainVcfCohort(const std::string& path, const CohortNeeds& needs);

// A record's GT as copies of ALT, a sample each (a call not of two alleles
// missing); `gt` and `gtSize` are htslib's buffer, kept from call to call.
// Throws CohortError naming the SNP where the record has no GT of one call a sample.
std::vector<std::uint8_t> AltCopies(const bcf_hdr_t* header, bcf1_t* record, std::int64_t samples, std::int32_t** gt,
                                    int* gtSize, const std::string& path, const CohortSnp& snp);

// SHA-256 over bytes given in turn.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(const void* bytes, std::size_t count);
    std::string hex();

private:
    EVP_MD_CTX* m_context;
};

CohortFile WholeFile(const std::string& path);

}  // namespace tarvex::cohort
