#pragma once
// The cohort room's own: a reader per layout, and the checksum they share.
#include <memory>
#include <string>

#include "Cohort.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace tarvex::cohort {

std::unique_ptr<Cohort> OpenBedCohort(const std::string& prefix);    // PREFIX.bed/.bim/.fam
std::unique_ptr<Cohort> OpenPgenCohort(const std::string& prefix);   // PREFIX.pgen/.pvar/.psam
std::unique_ptr<Cohort> OpenVcfCohort(const std::string& path);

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
