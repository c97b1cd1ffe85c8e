#pragma once
// The report of phenotypes drawn on a cohort: the cohort's own genotypes at the
// model SNPs, the .pheno's replicates, and the truth's model set against them.
#include "Analysis.h"
#include "Report.h"
#include "TruthSchema.h"

namespace tarvex::report {

// Reads the cohort (the job's data set, or the truth's cohort), the .pheno
// beside the truth and checks every replicate. Throws ReportRefusal.
Analysis AnalyseCohort(const ReportJob& job, const CohortTruth& truth);

// The page and its JSON of such an analysis.
std::string CohortReportHtml(const Analysis& analysis);
std::string CohortReportJson(const Analysis& analysis);

}  // namespace tarvex::report
