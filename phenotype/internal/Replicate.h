#pragma once
// One replicate of phenotypes on a cohort: each member's model cells, its
// status or trait value, and the study sampled from it.
#include <cstdint>
#include <string>
#include <vector>

#include "CohortModels.h"
#include "TruthSchema.h"

namespace tarvex::phenotype {

// What a member of one replicate is in the .pheno.
enum class Role : std::uint8_t { Excluded, Unsampled, Control, Case };

struct Replicate {
    int run = 1;
    std::vector<Role> roles;        // a member each, in the cohort's order
    std::vector<double> traits;     // a quantitative trait's values (empty for case-control)
    TruthCohortRun truth;
};

// The cohort's own files for a sampled replicate: PREFIX.bed/.bim/.fam of its
// cases and controls (or of every member with calls, for a cohort design), with
// every SNP of the cohort, its alleles as the cohort has them.
void WritePlinkStudy(cohort::Cohort& cohort, const Replicate& replicate, bool quantitative, const std::string& prefix);

// PREFIX.pheno: FID IID P1 .. PR, a replicate a column.
void WritePheno(const cohort::Cohort& cohort, const std::vector<Replicate>& replicates, bool quantitative,
                const std::string& path);

}  // namespace tarvex::phenotype
