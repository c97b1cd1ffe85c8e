#pragma once
// Each format's files, opened (created as temporary files beside their
// targets); the format table (FormatTable.cpp) names the paths.
#include <memory>
#include <string>

#include "ResultFormat.h"

namespace tarvex {

std::unique_ptr<FormatWriter> OpenText(const std::string& path, const RunDescription& run);
std::unique_ptr<FormatWriter> OpenGametes(const std::string& path, const RunDescription& run);
std::unique_ptr<FormatWriter> OpenPed(const std::string& ped, const std::string& map, const RunDescription& run);
std::unique_ptr<FormatWriter> OpenBed(const std::string& bed, const std::string& bim, const std::string& fam,
                                      const RunDescription& run);
// What goes beside a .bed body, written while its tiles are made: the SNPs' file and the individuals'.
using BedSideFiles = void (*)(const RunDescription& run, ResultFile& variants, ResultFile& samples);
// A .bed body at `body` (PLINK 1's, or PLINK 2's .pgen) with `writeSideFiles`' two files beside it.
std::unique_ptr<FormatWriter> OpenBedBody(const std::string& body, const std::string& variants,
                                          const std::string& samples, const RunDescription& run,
                                          BedSideFiles writeSideFiles);
// PLINK 2's fileset: PREFIX.pgen, .pvar, .psam (PgenFormat.cpp).
std::unique_ptr<FormatWriter> OpenPgen(const std::string& pgen, const std::string& pvar, const std::string& psam,
                                       const RunDescription& run);
// BGEN 1.2 with its .bgi index and Oxford .sample file (BgenFormat.cpp).
std::unique_ptr<FormatWriter> OpenBgen(const std::string& bgen, const std::string& index, const std::string& sample,
                                       const RunDescription& run, const FormatOptions& options);
// indexPath empty: plain text at vcfPath; else BGZF at vcfPath with a tabix index at indexPath.
std::unique_ptr<FormatWriter> OpenVcf(const std::string& vcfPath, const std::string& indexPath,
                                      const RunDescription& run, const FormatOptions& options);
// indexPath empty: uncompressed BCF at bcfPath; else compressed, with a CSI index at indexPath.
std::unique_ptr<FormatWriter> OpenBcf(const std::string& bcfPath, const std::string& indexPath,
                                      const RunDescription& run, const FormatOptions& options);
// PREFIX.pheno: "FID IID status", status 2 for cases and 1 for controls.
std::unique_ptr<FormatWriter> OpenPhenotypes(const std::string& path, const RunDescription& run);

}  // namespace tarvex
