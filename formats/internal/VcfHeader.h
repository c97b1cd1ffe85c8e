#pragma once
// What a run's VCF and BCF share: the chromosome of every SNP, the meta lines
// of the header, and the message of a failed htslib call.
#include <htslib/vcf.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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

// The header text up to its #CHROM line's last fixed column ("\tFORMAT" too,
// with individuals), as htslib formats it for a VCF or (each line with its
// IDX) for a BCF. The samples follow it (EmitHeaderText), written here and
// never added to htslib's header: it holds some 200 bytes for each, and copies
// the line at each one added.
enum class HeaderOf { Vcf, Bcf };
std::string HeaderMetaLines(const RunDescription& run, const std::string& path, HeaderOf kind);

// The length of `meta`, every individual's "\t<name>" and the line's end.
std::int64_t HeaderTextBytes(const std::string& meta, const RunDescription& run);

// `meta`, every individual's "\t<name>" and `end`, handed to `emit` in pieces
// of whole BGZF blocks (the last one aside): a hundred million samples make
// gigabytes of it.
void EmitHeaderText(const std::string& meta, const RunDescription& run, std::string_view end,
                    const std::function<void(std::string_view)>& emit);

}  // namespace tarvex
