#include "AncestryTracts.h"

#include <algorithm>
#include <cmath>

#include "Philox.h"
#include "RunDescription.h"

namespace tarvex {

namespace {

// Point k of a haplotype's process on chromosome c: (gap, ancestry) from one
// call; point 0 is the chromosome's opening ancestry.
struct Point {
    double gap, choice;
};

Point PointOf(std::uint32_t seed, std::uint32_t run, std::int64_t individual, int hap, std::int64_t chromosome, std::uint32_t k) {
    const auto phase = static_cast<std::uint32_t>(DrawPhase::Tracts) | static_cast<std::uint32_t>(hap) << 8 | k << 9;
    const PhiloxWords w = Philox(seed, {static_cast<std::uint32_t>(individual), static_cast<std::uint32_t>(chromosome), run, phase});
    return {UnitOf(w[0], w[1]), UnitOf(w[2], w[3])};
}

// The source whose stretch of the individual's cumulative proportions holds u.
int SourceFor(double u, const PopulationSpec& population, const double* proportions) {
    double cumulative = 0;
    for (const AncestrySource& source : population.ancestry) {
        cumulative += proportions[static_cast<std::size_t>(source.population)];
        if (u < cumulative) return source.population;
    }
    return population.ancestry.back().population;
}

// A haplotype's tracts: each point's ancestry, kept where it changes; several
// points between two SNPs leave the last one's.
void AddPoint(std::vector<TractStart>& tracts, std::int32_t snp, int population, bool opens) {
    if (opens) {
        tracts.push_back({snp, population});
        return;
    }
    if (tracts.back().snp == snp) {
        tracts.back().population = population;
        if (tracts.size() >= 2 && tracts[tracts.size() - 2].population == population) tracts.pop_back();
        return;
    }
    if (tracts.back().population != population) tracts.push_back({snp, population});
}

}  // namespace

int AncestryTracts::ancestryAt(std::int64_t individual, int hap, std::int64_t snp) const {
    const std::vector<TractStart>& tracts = of(individual, hap);
    const auto after = std::upper_bound(tracts.begin(), tracts.end(), snp,
                                        [](std::int64_t s, const TractStart& t) { return s < t.snp; });
    return std::prev(after)->population;
}

AncestryTracts DrawTracts(const RunDescription& run, std::uint32_t number, const std::vector<double>& proportions) {
    AncestryTracts drawn;
    const auto& populations = run.design.populations;
    if (!run.panel || proportions.empty()) return drawn;
    const auto& snps = run.panel->snps;
    // each SNP's place in Morgans from its chromosome's start, and each chromosome's first SNP
    std::vector<double> morgans(snps.size());
    std::vector<std::int64_t> chromosomeStart;
    for (std::size_t s = 0; s < snps.size(); ++s) {
        const bool opens = s == 0 || snps[s].chromosome != snps[s - 1].chromosome;
        morgans[s] = opens ? 0 : morgans[s - 1] + std::max(0.0, snps[s].cM - snps[s - 1].cM) / 100;
        if (opens) chromosomeStart.push_back(static_cast<std::int64_t>(s));
    }
    chromosomeStart.push_back(std::ssize(snps));
    const std::size_t width = populations.size();
    drawn.haplotypes.resize(static_cast<std::size_t>(2 * run.individuals()));
    for (std::int64_t i = 0; i < run.individuals(); ++i) {
        const PopulationSpec& population = populations[static_cast<std::size_t>(PopulationOfIndividual(populations, run.cases, i))];
        if (!population.admixed()) continue;
        const double* own = proportions.data() + static_cast<std::size_t>(i) * width;
        const double rate = population.generations.value_or(0);
        for (int hap = 0; hap < 2; ++hap) {
            std::vector<TractStart>& tracts = drawn.haplotypes[static_cast<std::size_t>(2 * i + hap)];
            for (std::size_t c = 0; c + 1 < chromosomeStart.size(); ++c) {
                const std::int64_t first = chromosomeStart[c], end = chromosomeStart[c + 1];
                const Point opening = PointOf(run.seed, number, i, hap, static_cast<std::int64_t>(c), 0);
                AddPoint(tracts, static_cast<std::int32_t>(first), SourceFor(opening.choice, population, own), true);
                if (!(rate > 0)) continue;
                // the points fall in (M[first], M[end - 1]], each on the first SNP at or past it
                const double last = morgans[static_cast<std::size_t>(end - 1)];
                double at = 0;
                std::int64_t s = first;
                for (std::uint32_t k = 1;; ++k) {
                    const Point p = PointOf(run.seed, number, i, hap, static_cast<std::int64_t>(c), k);
                    at += -std::log1p(-p.gap) / rate;
                    if (!(at <= last)) break;
                    s = std::lower_bound(morgans.begin() + s, morgans.begin() + end, at) - morgans.begin();
                    AddPoint(tracts, static_cast<std::int32_t>(s), SourceFor(p.choice, population, own), false);
                }
            }
        }
    }
    return drawn;
}

}  // namespace tarvex
