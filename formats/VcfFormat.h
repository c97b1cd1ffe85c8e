#pragma once
// VCF 4.2, plain or BGZF-compressed with a tabix index beside it, and the
// PLINK phenotype file that carries the case/control status next to it.
#include <memory>
#include <string>

#include "ResultFormat.h"

namespace tarvex {

// indexPath empty: plain text at vcfPath; else BGZF at vcfPath with a tabix index at indexPath.
std::unique_ptr<FormatWriter> OpenVcf(const std::string& vcfPath, const std::string& indexPath,
                                      const RunDescription& run);

// PREFIX.pheno: "FID IID status", status 2 for cases and 1 for controls.
std::unique_ptr<FormatWriter> OpenPhenotypes(const std::string& path, const RunDescription& run);

}  // namespace tarvex
