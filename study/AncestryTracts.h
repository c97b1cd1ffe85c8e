#pragma once
// Local ancestry of the admixed individuals of a study on a reference panel:
// the standard model of one pulse of admixture T generations ago. Along each
// haplotype, points come as a Poisson process of rate T per Morgan of the
// panel's genetic map; at each point, and at each chromosome's start, the
// ancestry is drawn afresh from the individual's global proportions q. A
// tract is a stretch of one ancestry, so a tract of ancestry a ends at rate
// T (1 - q_a) per Morgan: its length is exponential, of mean 1 / (T (1 - q_a))
// Morgans. The draws are keyed by (seed, run, individual, haplotype,
// chromosome, point), so every tract is the same whichever tile, thread or
// rank asks; they are drawn once for the run, a call for each point.
#include <cstdint>
#include <vector>

namespace tarvex {

struct RunDescription;

// From SNP `snp` (0-based) on, a haplotype has the ancestry of `population`
// (an index into the study's populations).
struct TractStart {
    std::int32_t snp = 0;
    std::int32_t population = 0;
};

struct AncestryTracts {
    // haplotype 2 i + h of individual i (0-based, the engine's order): its tracts in
    // order, each chromosome's first SNP opening one; empty for an unadmixed individual
    std::vector<std::vector<TractStart>> haplotypes;

    bool empty() const { return haplotypes.empty(); }
    const std::vector<TractStart>& of(std::int64_t individual, int hap) const {
        return haplotypes[static_cast<std::size_t>(2 * individual + hap)];
    }
    // The ancestry haplotype `hap` of `individual` has at SNP `snp` (0-based); the
    // individual is admixed.
    int ancestryAt(std::int64_t individual, int hap, std::int64_t snp) const;
};

// The tracts of every admixed individual of run `number`, whose proportions are
// drawn (draws.proportions) and which has a panel; empty otherwise.
AncestryTracts DrawTracts(const RunDescription& run, std::uint32_t number, const std::vector<double>& proportions);

}  // namespace tarvex
