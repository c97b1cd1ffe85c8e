#pragma once
// The columns of a block that its LD pairs need: a pair whose partner lies in
// the block but whose anchor does not is made with the anchor as an extra
// column past the block's own. Both code makers lay their blocks out so.
#include <cstdint>
#include <vector>

#include "CodeBlock.h"

namespace tarvex {

// The columns a block is made with: its own SNPs firstSnp .. firstSnp + snps - 1,
// then, as extra columns, the LD anchors that lie outside them, ascending.
struct BlockColumns {
    std::int64_t firstSnp = 0;
    std::int64_t snps = -1;
    std::vector<std::int32_t> extras;

    // Takes the block's SNPs; false when they are the ones already taken.
    bool choose(const CodeBlock& block, const std::vector<std::int32_t>& anchors);
    // The block column of SNP `position`, or -1 when the block has none.
    std::int64_t of(std::int32_t position) const;
};

}  // namespace tarvex
