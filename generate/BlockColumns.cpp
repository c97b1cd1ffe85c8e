#include "BlockColumns.h"

#include <algorithm>

namespace tarvex {

bool BlockColumns::choose(const CodeBlock& block, const std::vector<std::int32_t>& anchors) {
    if (block.firstSnp == firstSnp && block.snps == snps) return false;
    firstSnp = block.firstSnp;
    snps = block.snps;
    extras.clear();
    for (const std::int32_t anchor : anchors)
        if (anchor < firstSnp || anchor >= firstSnp + snps) extras.push_back(anchor);
    return true;
}

std::int64_t BlockColumns::of(std::int32_t position) const {
    if (position >= firstSnp && position < firstSnp + snps) return position - firstSnp;
    const auto found = std::lower_bound(extras.begin(), extras.end(), position);
    if (found != extras.end() && *found == position) return snps + (found - extras.begin());
    return -1;
}

}  // namespace tarvex
