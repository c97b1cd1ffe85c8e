#include "Penetrance.h"

#include "Genetics.h"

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

}  // namespace tarvex
