#pragma once
// `tarvex phenotype`: a known model put on a real cohort's genotypes. Each
// member is affected with probability f(g) at its model genotypes (Philox of
// the seed, the member and the replicate), a case-control study is sampled
// from the cohort where cases and controls are asked for, and every replicate
// goes into one PREFIX.pheno, with the truth beside it.
#include <string>
#include <vector>

#include "Errors.h"
#include "Outside.h"
#include "Scenario.h"
#include "TruthSchema.h"

namespace tarvex::phenotype {

// A replicate that cannot be made from this cohort (too few affected people).
class PhenotypeRefusal : public ErrorOf<ErrorKind::Run> {
public:
    using ErrorOf::ErrorOf;
};

struct PhenotypeRequest {
    std::string cohort;             // a fileset's prefix, a .bed, .pgen, .vcf, .vcf.gz or .bcf
    scenario::Scenario scenario;    // the file's keys, the options laid over them
    std::string prefix;             // the output's name: PREFIX.pheno, PREFIX.truth.json, ...
    std::string version;            // the program's, for the truth file
};

struct PhenotypeOutcome {
    std::vector<std::string> files;   // written, in order
    CohortTruth truth;                // as written (or as it would be, with truth = false)
};

// Keys of a scenario that a cohort has no use for, or that it refuses (LD
// pairs, SNPs by number, a background's keys); throws ScenarioError.
void RequireCohortScenario(const scenario::Scenario& scenario);

// Reads the cohort, resolves the models, draws every replicate and writes the
// files; the navigation lines go to `out`. Throws ScenarioError (the
// scenario), cohort::CohortError (the cohort's files), PhenotypeRefusal, or
// FileError (a result file).
PhenotypeOutcome MakePhenotypes(const PhenotypeRequest& request, MessageSink& out);

// The request that draws a truth file's phenotypes again: its recipe, its
// cohort (named from the truth file's folder). Throws TruthError or ScenarioError.
PhenotypeRequest RequestFromTruth(const std::string& truthPath);

}  // namespace tarvex::phenotype
