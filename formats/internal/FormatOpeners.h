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
// indexPath empty: plain text at vcfPath; else BGZF at vcfPath with a tabix index at indexPath.
std::unique_ptr<FormatWriter> OpenVcf(const std::string& vcfPath, const std::string& indexPath,
                                      const RunDescription& run, const FormatOptions& options);
// indexPath empty: uncompressed BCF at bcfPath; else compressed, with a CSI index at indexPath.
std::unique_ptr<FormatWriter> OpenBcf(const std::string& bcfPath, const std::string& indexPath,
                                      const RunDescription& run, const FormatOptions& options);
// PREFIX.pheno: "FID IID status", status 2 for cases and 1 for controls.
std::unique_ptr<FormatWriter> OpenPhenotypes(const std::string& path, const RunDescription& run);

}  // namespace tarvex
