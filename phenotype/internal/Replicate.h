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

// A trait's value as the .pheno prints it: nine significant digits.
std::string TraitText(double value);

// PREFIX.pheno: FID IID P1 .. PR, a replicate a column.
void WritePheno(const cohort::Cohort& cohort, const std::vector<Replicate>& replicates, bool quantitative,
                const std::string& path);

}  // namespace tarvex::phenotype
