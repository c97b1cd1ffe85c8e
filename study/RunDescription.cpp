/*
 * Turns a study and the registry of SNP MAFs into the description of one run. BeginRun prepares
 * the registry and DescribeRun copies the study and views the MAFs; once the missing MAFs are
 * filled in, useMafs derives the models' bounds and the pairs' tables. Those bounds are what
 * CellIn searches to turn a unit draw into a genotype cell.
 */
#include "RunDescription.h"

#include "Errors.h"
#include "Text.h"

namespace tarvex {

namespace {

// SNPs 1 .. S of the MAF registry, or as many of them as it holds.
std::span<const double> MafsOf(const Registry<double>& mafs, std::int32_t snps) {
    // Element 0 of the registry is unused, hence size - 1: a size of 6 with 10 SNPs asked for
    // gives 5 MAFs. The span points into the registry's own storage.
    const std::int64_t held = std::max<std::int64_t>(0, std::min<std::int64_t>(snps, mafs.size() - 1));
    return {mafs.data() + 1, static_cast<std::size_t>(held)};
}

}  // namespace

// Each weight is divided by the sum first, then added to the bound below it. An
// all-zero table gives 0/0: every bound is NaN and no cell is ever taken.
std::vector<double> CumulativeBounds(const DiseaseModelSpec& model, bool unaffected) {
    const int k = model.k();
    const int n = CellCount(k);
    std::vector<double> weights(static_cast<std::size_t>(n) + 1, 0.0);
    double sum = 0;
    for (int c = 1; c <= n; ++c) {
        const auto codes = CellCodes(c, k);
        // Multiplying the genotype frequencies treats the model's SNPs as independent.
        double f = 1.0;
        for (int t = 0; t < k; ++t)
            f = f * GenotypeFrequency(model.mafs[static_cast<std::size_t>(t)], codes[static_cast<std::size_t>(t)]);
        const double penetrance = model.penetrance[static_cast<std::size_t>(c - 1)];
        weights[static_cast<std::size_t>(c)] = f * (unaffected ? 1 - penetrance : penetrance);
        sum = sum + weights[static_cast<std::size_t>(c)];
    }
    std::vector<double> bounds(static_cast<std::size_t>(n) + 1, 0.0);
    // Weights 0.02, 0.03 and 0.05 give bounds 0, 0.2, 0.5 and 1. Rounding can leave the last bound
    // just under 1.
    for (int c = 1; c <= n; ++c)
        bounds[static_cast<std::size_t>(c)] = weights[static_cast<std::size_t>(c)] / sum + bounds[static_cast<std::size_t>(c - 1)];
    return bounds;
}

// With those bounds u = 0.2 falls in cell 2, as the lower end is inclusive. A cell of zero weight
// has equal bounds and is never chosen.
int DiseaseModelSpec::CellIn(const std::vector<double>& bounds, double u) {
    const int n = static_cast<int>(bounds.size()) - 1;
    for (int c = 1; c <= n; ++c)
        if (bounds[static_cast<std::size_t>(c - 1)] <= u && u < bounds[static_cast<std::size_t>(c)]) return c;
    return 0;
}

void RunDescription::useMafs(const Registry<double>& mafs) {
    // SNP S sits at index S, so S + 1 elements are needed; the check comes before anything is
    // changed.
    if (mafs.size() <= snps) throw InvalidArgumentError();
    snpMafs = MafsOf(mafs, snps);
    for (DiseaseModelSpec& model : models) {
        for (int t = 0; t < model.k(); ++t)
            model.mafs[static_cast<std::size_t>(t)] = mafs.at(model.positions[static_cast<std::size_t>(t)]);
        model.bounds = CumulativeBounds(model);
        if (design.unaffectedControls || !design.shares.empty()) model.controlBounds = CumulativeBounds(model, true);
    }
    for (LdPairSpec& pair : pairs) {
        pair.anchorMaf = mafs.at(pair.anchor);
        pair.partnerMaf = mafs.at(pair.partner);
        pair.byAnchorCode = LdTables(pair.anchorMaf, pair.partnerMaf, pair.r2);
    }
}

RunDescription DescribeRun(const Study& study, const Registry<double>& snpMafs) {
    RunDescription run;
    // Assigns the Study base alone, leaving the run's own fields at their defaults. The models are
    // copies, so useMafs does not touch the study.
    static_cast<Study&>(run) = study;
    run.snpMafs = MafsOf(snpMafs, study.snps);
    return run;
}

RunDescription BeginRun(const Study& study, GeneratorPosition& at) {
    // Must precede DescribeRun: growth that moved the storage would leave an earlier span
    // dangling.
    at.snpMafs.setGrow(std::int64_t{study.snps} + 1, 0.0);
    return DescribeRun(study, at.snpMafs);
}

// Word for word, the blank at the end of each line included.
void ListLdPair(MessageSink& out, const LdPairSpec& pair) {
    out.append(Line("Number of LD model: %d ", pair.number));
    out.append(Line("MAF1: %f ", pair.anchorMaf));
    out.append(Line("MAF2: %f ", pair.partnerMaf));
    out.append(Line("LD (r^2): %f ", pair.r2));
    out.append(Line("Position 1: %d ", pair.anchor));
    out.append(Line("Position 2: %d ", pair.partner));
}

}  // namespace tarvex
