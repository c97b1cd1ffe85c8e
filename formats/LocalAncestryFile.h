#pragma once
// PREFIX.msp.tsv beside the truth file of a study with admixed populations on
// a reference panel: each admixed haplotype's ancestry along the map, in the
// layout of RFMix's .msp.tsv. A line "#Subpopulation order/codes: A=0\tB=1 ..."
// (every unadmixed population, in the scenario's order), a header
// "#chm\tspos\tepos\tsgpos\tegpos\tn snps" and a column per haplotype,
// "NAME.0\tNAME.1" for each admixed individual in the files' order; then a
// line per stretch of SNPs over which no haplotype's ancestry changes: its
// chromosome, first and last SNP's position and cM, its SNP count, and each
// haplotype's code. The unadmixed individuals are left out: their ancestry is
// their population's all along (PREFIX.ancestry.tsv), and the file grows with
// its lines times its columns.
#include <string>

#include "ResultFile.h"
#include "RunDescription.h"

namespace tarvex {

std::string LocalAncestryPath(const std::string& output);

// Writes the run's tracts (run.populationDraws->tracts), which its panel's SNPs index.
void WriteLocalAncestry(ResultFile& file, const RunDescription& run);

}  // namespace tarvex
