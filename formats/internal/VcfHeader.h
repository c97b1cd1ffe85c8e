#pragma once
// What a run's VCF and BCF share: the chromosome of every SNP, the meta lines
// of the header, and the message of a failed htslib call.
#include <htslib/vcf.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Errors.h"
#include "RunDescription.h"

namespace tarvex {

// The one chromosome: every SNP's, in the header's contig, the records and the index.
inline constexpr char kChromosome[] = "1";

// A failed htslib call on the result file at `path`: "Cannot write the result
// file PATH: CALL failed: REASON." The reason is errno's, where the call sets it.
FileError HtsError(const std::string& path, const char* call, int error = 0);

// The run's chromosomes as the header's contigs, in the order of their record
// ids: with a reference panel each of its chromosomes, as long as its last SNP;
// else the one chromosome, as long as the SNPs are many.
struct Contig {
    std::string name;
    std::int64_t length;
};
std::vector<Contig> RunContigs(const RunDescription& run);

using VcfHeader = std::unique_ptr<bcf_hdr_t, void (*)(bcf_hdr_t*)>;

// A header with the run's meta lines (source, contigs, GT), no samples, not yet synced.
VcfHeader RunVcfHeader(const RunDescription& run, const std::string& path);

}  // namespace tarvex
