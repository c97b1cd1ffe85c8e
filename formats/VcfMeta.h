#pragma once
// The VCF's header as the vcf format writes it, for stores kept outside this
// library (Python's VCF Zarr) that hold a VCF's header and contigs beside
// their own arrays, so that they name the same contigs as the VCF does.
#include <cstdint>
#include <string>
#include <vector>

#include "RunDescription.h"

namespace tarvex {

struct VcfMeta {
    std::string lines;                   // the header up to the #CHROM line's last fixed column
                                         // ("\tFORMAT" too, with individuals); the samples follow it
    std::vector<std::string> contigs;    // the contigs' IDs, in the header's order
    std::vector<std::int64_t> lengths;   // each one's length, as its ##contig line gives it
};
VcfMeta RunVcfMeta(const RunDescription& run);

}  // namespace tarvex
