#include "Penetrance.h"

#include "Genetics.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tarvex {

std::vector<double> GenotypeProbabilities(const std::vector<double>& mafs) {
    const int k = static_cast<int>(mafs.size());
    const int cells = CellCount(k);
    std::vector<double> p(static_cast<std::size_t>(cells));
    for (int c = 1; c <= cells; ++c) {
        const auto codes = CellCodes(c, k);
        double product = 1;
        for (int t = 0; t < k; ++t)
            product *= GenotypeFrequency(mafs[static_cast<std::size_t>(t)], codes[static_cast<std::size_t>(t)]);
        p[static_cast<std::size_t>(c - 1)] = product;
    }
    return p;
}

namespace {

// The cases' mass sum P(g) f(g) and the controls' sum P(g) (1 - f(g)), summed
// apart: the P(g) need not add up to exactly 1 in doubles, and a table of all
// ones (or all zeros) must give no controls (or no cases) exactly, rather than
// a mass of 1e-16 and figures of rounding noise.
struct Masses {
    double cases = 0;
    double controls = 0;
};

Masses MassesOf(const std::vector<double>& p, const std::vector<double>& table, std::size_t cells) {
    Masses m;
    for (std::size_t c = 0; c < cells; ++c) {
        m.cases += p[c] * table[c];
        m.controls += p[c] * (1 - table[c]);
    }
    return m;
}

}  // namespace

PenetranceSummary SummarizePenetrance(const std::vector<double>& mafs, const std::vector<double>& table) {
    const std::vector<double> p = GenotypeProbabilities(mafs);
    const std::size_t cells = std::min(p.size(), table.size());
    // K as the share of the cases' mass in the whole
    const auto [caseMass, controlMass] = MassesOf(p, table, cells);
    const double total = caseMass + controlMass;
    PenetranceSummary summary;
    summary.prevalence = total > 0 ? caseMass / total : 0;
    const double k = summary.prevalence;
    if (caseMass > 0 && controlMass > 0) {
        // a flat table explains nothing: 0, not the rounding left of K's sum
        const bool flat = std::adjacent_find(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(cells),
                                             std::not_equal_to<>()) == table.begin() + static_cast<std::ptrdiff_t>(cells);
        double variance = 0;
        if (!flat)
            for (std::size_t c = 0; c < cells; ++c) variance += p[c] * (table[c] - k) * (table[c] - k);
        summary.heritability = variance / total / (k * (1 - k));
    }
    return summary;
}

CaseControlDistributions GenotypeDistributions(const std::vector<double>& mafs, const std::vector<double>& table) {
    const std::vector<double> p = GenotypeProbabilities(mafs);
    const std::size_t cells = std::min(p.size(), table.size());
    // each side divided by its own mass
    const auto [caseMass, controlMass] = MassesOf(p, table, cells);
    CaseControlDistributions d;
    for (std::size_t c = 0; c < cells && caseMass > 0; ++c) d.cases.push_back(p[c] * table[c] / caseMass);
    for (std::size_t c = 0; c < cells && controlMass > 0; ++c) d.controls.push_back(p[c] * (1 - table[c]) / controlMass);
    return d;
}

SubsetMarginal MarginalTable(const std::vector<double>& mafs, const std::vector<double>& table,
                             const std::vector<int>& snps) {
    const int k = static_cast<int>(mafs.size());
    const auto buckets = static_cast<std::size_t>(CellCount(static_cast<int>(snps.size())));
    // The SNPs are independent: a bucket's penetrance is the table averaged over
    // the other SNPs' genotypes alone, defined even where the bucket's own
    // genotype has probability 0 (a MAF of 1e-300).
    std::vector<double> risk(buckets), mass(buckets);
    for (int c = 1; c <= std::min(CellCount(k), static_cast<int>(table.size())); ++c) {
        const auto codes = CellCodes(c, k);
        std::size_t bucket = 0;
        for (const int t : snps) bucket = 3 * bucket + (codes[static_cast<std::size_t>(t - 1)] - 1u);
        double others = 1;
        for (int t = 1; t <= k; ++t)
            if (std::find(snps.begin(), snps.end(), t) == snps.end())
                others *= GenotypeFrequency(mafs[static_cast<std::size_t>(t - 1)], codes[static_cast<std::size_t>(t - 1)]);
        const auto cell = static_cast<std::size_t>(c - 1);
        risk[bucket] += others * table[cell];
        mass[bucket] += others;
    }
    SubsetMarginal marginal{snps, {}, true};
    const double prevalence = SummarizePenetrance(mafs, table).prevalence;
    for (std::size_t b = 0; b < buckets; ++b) {
        marginal.values.push_back(risk[b] / mass[b]);
        if (!(std::abs(marginal.values.back() - prevalence) <= kFlatTolerance)) marginal.flat = false;
    }
    return marginal;
}

std::optional<double> OddsRatio(double cell, double reference) {
    const double above = cell * (1 - reference);
    const double below = (1 - cell) * reference;
    if (below == 0) {
        if (above == 0) return std::nullopt;
        return std::numeric_limits<double>::infinity();
    }
    return above / below;
}

PenetranceDescription DescribePenetrance(const std::vector<double>& mafs, const std::vector<double>& table) {
    const int k = static_cast<int>(mafs.size());
    if (k < 1 || k > 4) throw std::invalid_argument("a penetrance table belongs to 1 to 4 SNPs");
    if (table.size() != static_cast<std::size_t>(CellCount(k)))
        throw std::invalid_argument("a penetrance table of k SNPs holds 3^k values");
    for (const double p : mafs)
        if (!(p > 0 && p < 1)) throw std::invalid_argument("every MAF must lie above 0 and below 1");

    PenetranceDescription d;
    d.mafs = mafs;
    d.summary = SummarizePenetrance(mafs, table);

    // Every proper, non-empty subset (a bit mask, SNP 1 its lowest bit), smaller ones first.
    std::vector<std::vector<int>> subsets;
    for (int mask = 1; mask < (1 << k) - 1; ++mask) {
        subsets.emplace_back();
        for (int t = 1; t <= k; ++t)
            if (mask & (1 << (t - 1))) subsets.back().push_back(t);
    }
    std::sort(subsets.begin(), subsets.end(), [](const std::vector<int>& a, const std::vector<int>& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::vector<int>& snps : subsets) d.subsets.push_back(MarginalTable(mafs, table, snps));
    for (int t = 1; t <= k; ++t) {
        const std::vector<double> values = k == 1 ? table : MarginalTable(mafs, table, {t}).values;
        d.snpMarginals.push_back({values[0], values[1], values[2]});
    }
    const bool flat = std::adjacent_find(table.begin(), table.end(), std::not_equal_to<>()) == table.end();
    if (k >= 2 && !flat) {
        d.pure = std::all_of(d.subsets.begin(), d.subsets.end(),
                             [](const SubsetMarginal& s) { return s.snps.size() > 1 || s.flat; });
        d.strict = std::all_of(d.subsets.begin(), d.subsets.end(), [](const SubsetMarginal& s) { return s.flat; });
    }

    const std::vector<double> p = GenotypeProbabilities(mafs);
    const CaseControlDistributions given = GenotypeDistributions(mafs, table);
    for (std::size_t c = 0; c < p.size(); ++c) {
        PenetranceCell cell;
        cell.codes = CellCodes(static_cast<int>(c) + 1, k);
        cell.probability = p[c];
        cell.penetrance = table[c];
        if (!given.cases.empty()) cell.caseProbability = given.cases[c];
        if (!given.controls.empty()) cell.controlProbability = given.controls[c];
        cell.oddsRatio = OddsRatio(table[c], table[0]);
        d.cells.push_back(cell);
    }
    return d;
}

}  // namespace tarvex
