#include "QuantitativeTrait.h"

#include <cmath>
#include <numbers>

#include "Genetics.h"
#include "Philox.h"

namespace tarvex {

namespace {

// P(g) of every cell of a model, in cell order.
std::vector<double> CellProbabilities(const DiseaseModelSpec& model) {
    std::vector<double> p;
    for (int c = 1; c <= CellCount(model.k()); ++c) {
        const auto codes = CellCodes(c, model.k());
        double f = 1;
        for (int t = 0; t < model.k(); ++t)
            f *= GenotypeFrequency(model.mafs[static_cast<std::size_t>(t)], codes[static_cast<std::size_t>(t)]);
        p.push_back(f);
    }
    return p;
}

double Variance(const std::vector<double>& x, double& mean) {
    mean = 0;
    for (const double v : x) mean += v;
    mean /= static_cast<double>(x.size());
    double sum = 0;
    for (const double v : x) sum += (v - mean) * (v - mean);
    return x.size() > 1 ? sum / static_cast<double>(x.size() - 1) : 0;
}

}  // namespace

GeneticMoments GeneticMomentsOf(const RunDescription& run) {
    GeneticMoments g;
    for (const DiseaseModelSpec& model : run.models) {
        const std::vector<double> p = CellProbabilities(model);
        double mean = 0, square = 0;
        for (std::size_t c = 0; c < p.size(); ++c) {
            mean += p[c] * model.penetrance[c];
            square += p[c] * model.penetrance[c] * model.penetrance[c];
        }
        g.mean += mean;
        g.variance += std::max(0.0, square - mean * mean);
    }
    return g;
}

void MakeQuantitativeTraits(RunDescription& run, CodeSource& clean, std::uint32_t seed, std::uint32_t runNumber) {
    const std::int64_t n = run.individuals();
    std::vector<double> genetic(static_cast<std::size_t>(n), 0.0);
    std::vector<std::int32_t> cells(static_cast<std::size_t>(n));
    CodeBlock column;
    column.bySnp = true;
    for (const DiseaseModelSpec& model : run.models) {
        std::fill(cells.begin(), cells.end(), 0);
        for (int t = 0; t < model.k(); ++t) {   // the first SNP slowest, as the cell order has it
            column.shape(1, n, model.positions[static_cast<std::size_t>(t)], 1);
            if (n > 0) clean.fill(column);
            for (std::int64_t i = 0; i < n; ++i)
                cells[static_cast<std::size_t>(i)] = 3 * cells[static_cast<std::size_t>(i)] + column.column(0)[i] - 1;
        }
        for (std::int64_t i = 0; i < n; ++i)
            genetic[static_cast<std::size_t>(i)] += model.penetrance[static_cast<std::size_t>(cells[static_cast<std::size_t>(i)])];
    }
    const GeneticMoments moments = GeneticMomentsOf(run);
    run.geneticVariance = moments.variance;
    const double scale = moments.variance > 0 ? std::sqrt(run.design.heritability / moments.variance) : 0;
    const double rest = std::sqrt(1 - run.design.heritability);
    run.traits.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {   // Box-Muller of two 53-bit draws
        const PhiloxWords w = Philox(seed, {static_cast<std::uint32_t>(i), 0, runNumber,
                                            static_cast<std::uint32_t>(DrawPhase::Noise)});
        const double u1 = UnitOf(w[0], w[1]), u2 = UnitOf(w[2], w[3]);
        const double z = std::sqrt(-2 * std::log1p(-u1)) * std::cos(2 * std::numbers::pi * u2);
        genetic[static_cast<std::size_t>(i)] = run.design.traitSd * scale * (genetic[static_cast<std::size_t>(i)] - moments.mean);
        run.traits[static_cast<std::size_t>(i)] = run.design.traitMean + genetic[static_cast<std::size_t>(i)] + run.design.traitSd * rest * z;
    }
    double m = 0;
    const double traitVariance = Variance(run.traits, m);
    run.realisedHeritability = traitVariance > 0 ? Variance(genetic, m) / traitVariance : 0;
}

}  // namespace tarvex
