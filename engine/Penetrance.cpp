#include "Penetrance.h"

#include "Genetics.h"

#include <algorithm>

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

PenetranceSummary SummarizePenetrance(const std::vector<double>& mafs, const std::vector<double>& table) {
    const std::vector<double> p = GenotypeProbabilities(mafs);
    PenetranceSummary summary;
    for (std::size_t c = 0; c < p.size() && c < table.size(); ++c) summary.prevalence += p[c] * table[c];
    const double k = summary.prevalence;
    if (k > 0 && k < 1) {
        double variance = 0;
        for (std::size_t c = 0; c < p.size() && c < table.size(); ++c) variance += p[c] * (table[c] - k) * (table[c] - k);
        summary.heritability = variance / (k * (1 - k));
    }
    return summary;
}

CaseControlDistributions GenotypeDistributions(const std::vector<double>& mafs, const std::vector<double>& table) {
    const std::vector<double> p = GenotypeProbabilities(mafs);
    const std::size_t cells = std::min(p.size(), table.size());
    // Each side's own mass as its divisor (K and 1 - K, summed apart), so a
    // table of all ones gives no controls rather than 0/1e-16.
    double caseMass = 0, controlMass = 0;
    for (std::size_t c = 0; c < cells; ++c) {
        caseMass += p[c] * table[c];
        controlMass += p[c] * (1 - table[c]);
    }
    CaseControlDistributions d;
    for (std::size_t c = 0; c < cells && caseMass > 0; ++c) d.cases.push_back(p[c] * table[c] / caseMass);
    for (std::size_t c = 0; c < cells && controlMass > 0; ++c) d.controls.push_back(p[c] * (1 - table[c]) / controlMass);
    return d;
}

}  // namespace tarvex
