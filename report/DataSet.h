#pragma once
// A data set read in one streaming pass, by the readers that sit beside each
// format's writer (DataSetTally.h of formats/): per SNP the number of each
// genotype code among cases and among controls, and every code of a few chosen
// SNPs (those of disease models and LD pairs) for tables of joint genotypes.
//
// Six layouts are read: the result text file (a line per individual, cases
// and controls by their status), a PLINK binary fileset PREFIX.bed/.bim/.fam,
// PLINK 2's PREFIX.pgen/.pvar/.psam (a .pgen of a .bed's body), a BGEN file
// of hard calls with its PREFIX.sample,
// a VCF or BCF (plain or compressed) with the status from PREFIX.pheno, and
// GAMETES' table (a header of SNP names and Class or Trait, then a line per
// individual of minor-allele counts and its class or trait).
#include <string>

#include "DataSetTally.h"

namespace tarvex::report {

using tarvex::ChooseSnps;
using tarvex::CodeCounts;
using tarvex::DataSetError;
using tarvex::DataSetTally;
using tarvex::IsPlinkFileset;
using tarvex::IsVcf;
using tarvex::MissingCode;
using tarvex::SnpTally;
using tarvex::Status;
using tarvex::VcfPrefix;

// `path`: a result text file, a GAMETES table (PREFIX.gametes.tsv, or any file
// whose first line ends in Class or Trait), a PLINK prefix (PREFIX.bed/.bim/.fam; a path
// ending in .bed names its fileset too), a PLINK 2 prefix (PREFIX.pgen/.pvar/.psam, or a path ending in
// .pgen), a .bgen with its PREFIX.sample, or a .vcf, .vcf.gz or .bcf with its PREFIX.pheno. `threads` 0: one a core.
DataSetTally ReadDataSet(const std::string& path, const ChooseSnps& chosen, unsigned threads,
                         const MissingCode& missingCode = {});

}  // namespace tarvex::report
