#include "Analysis.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "Cores.h"
#include "Genetics.h"
#include "InParallel.h"
#include "Penetrance.h"
#include "StructureChecks.h"
#include "ThreadPool.h"
#include "TruthFile.h"

namespace tarvex::report {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// tables drawn for a model's fit where cells are pooled
constexpr int kFitDraws = 5000;

Verdict Judged(std::string check, double p, std::string figure) {
    return Verdict{std::move(check), !(p < kVerdictLevel), p, std::move(figure)};
}

// The smallest of `tests` p-values, as one p-value for them all: at most 1,
// and below the level only when one test alone is, whatever their count.
double Bonferroni(double smallest, std::int64_t tests) { return std::min(1.0, smallest * static_cast<double>(tests)); }

// Up to kWorstListed positions, those with `worse` first; `counts` leaves out SNPs not measured.
template <typename Counts, typename Worse>
std::vector<std::int32_t> Worst(const std::vector<SnpResult>& snps, Counts counts, Worse worse) {
    std::vector<std::int32_t> positions;
    for (std::size_t j = 0; j < snps.size(); ++j)
        if (counts(snps[j])) positions.push_back(static_cast<std::int32_t>(j + 1));
    const auto listed = std::min(positions.size(), kWorstListed);
    std::partial_sort(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(listed), positions.end(),
                      [&](std::int32_t x, std::int32_t y) {
                          return worse(snps[static_cast<std::size_t>(x - 1)], snps[static_cast<std::size_t>(y - 1)]);
                      });
    positions.resize(listed);
    return positions;
}

SnpResult SnpFigures(const SnpTally& t) {
    SnpResult r;
    const CodeCounts& c = t.controls;
    r.controlsTyped = c[0] + c[1] + c[2];
    r.controlMaf = r.controlsTyped > 0 ? static_cast<double>(c[1] + 2 * c[2]) / static_cast<double>(2 * r.controlsTyped) : kNaN;
    r.hweP = 1;   // set by ExactTests
    const auto minor = [](const CodeCounts& k) { return static_cast<double>(k[1] + 2 * k[2]); };
    const auto major = [](const CodeCounts& k) { return static_cast<double>(2 * k[0] + k[1]); };
    r.allelic = AllelicAssociation(minor(t.cases), major(t.cases), minor(c), major(c));
    return r;
}

// The exact test of every SNP in controls. SNPs of the same numbers of
// individuals and rare alleles share the test's null distribution: taken in that
// order, each distribution is made once.
void ExactTests(const DataSetTally& tally, std::vector<SnpResult>& results, unsigned threads) {
    const auto key = [&](std::size_t j) {
        const CodeCounts& c = tally.snps[j].controls;
        return std::pair{c[0] + c[1] + c[2], std::min(2 * c[0] + c[1], 2 * c[2] + c[1])};
    };
    std::vector<std::size_t> order(results.size());
    for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    InParallel(static_cast<std::int64_t>(order.size()), threads, [&](std::int64_t begin, std::int64_t end) {
        HardyWeinbergNull null;
        std::pair<std::int64_t, std::int64_t> made{-1, -1};
        for (std::int64_t k = begin; k < end; ++k) {
            const std::size_t j = order[static_cast<std::size_t>(k)];
            if (key(j) != made) {
                made = key(j);
                null.reset(made.first, made.second);
            }
            results[j].hweP = null.p(tally.snps[j].controls[1]);
        }
    });
}

ModelResult ModelFigures(const TruthModel& model, const DataSetTally& tally, bool quantitative) {
    ModelResult r;
    r.model = model;
    const int k = static_cast<int>(model.positions.size());
    const int cells = CellCount(k);
    for (const std::int32_t p : model.positions) r.inData = r.inData && tally.columns.count(p) > 0;
    if (!quantitative) {   // a quantitative trait's table holds values, no penetrances
        const CaseControlDistributions d = GenotypeDistributions(model.mafs, model.penetrance);
        r.caseExpected = d.cases;
        r.controlExpected = d.controls;
    }
    r.population = GenotypeProbabilities(model.mafs);
    if (!r.inData) return r;

    r.caseCells.assign(static_cast<std::size_t>(cells), 0);
    r.controlCells.assign(static_cast<std::size_t>(cells), 0);
    std::vector<const std::vector<std::uint8_t>*> columns;
    for (const std::int32_t p : model.positions) columns.push_back(&tally.columns.at(p));
    for (std::size_t i = 0; i < tally.status.size(); ++i) {
        const Status s = tally.status[i];
        if (s == Status::Unknown) continue;
        int cell = 0;
        bool typed = true;
        for (const auto* column : columns) {
            const std::uint8_t code = (*column)[i];
            typed = typed && code >= 1;
            cell = 3 * cell + code - 1;
        }
        if (!typed) continue;
        (s == Status::Case ? r.caseCells : r.controlCells)[static_cast<std::size_t>(cell)] += 1;
    }
    if (!r.caseExpected.empty()) r.caseFit = FitCounts(r.caseCells, r.caseExpected, kFitDraws);
    r.controlFit = FitCounts(r.controlCells, r.population, kFitDraws);
    if (!r.controlExpected.empty()) r.controlFitConditional = FitCounts(r.controlCells, r.controlExpected);

    for (int t = 0; t < k; ++t) {
        ModelSnp snp;
        snp.position = model.positions[static_cast<std::size_t>(t)];
        // the model's cases carry the minor allele at the rate of P(g | case)'s margin;
        // the controls at the SNP's MAF
        double caseMaf = 0;
        for (int c = 1; c <= cells && !r.caseExpected.empty(); ++c)
            caseMaf += r.caseExpected[static_cast<std::size_t>(c - 1)] * (CellCodes(c, k)[static_cast<std::size_t>(t)] - 1) / 2.0;
        const double maf = model.mafs[static_cast<std::size_t>(t)];
        snp.expectedOddsRatio = r.caseExpected.empty() ? kNaN : (caseMaf / (1 - caseMaf)) / (maf / (1 - maf));
        snp.observed = SnpFigures(tally.snps[static_cast<std::size_t>(snp.position - 1)]).allelic;
        if (static_cast<std::size_t>(t) < model.tags.size())
            for (const TruthTag& tag : model.tags[static_cast<std::size_t>(t)])
                if (tag.position >= 1 && tag.position <= std::ssize(tally.snps))
                    snp.tags.push_back({tag, SnpFigures(tally.snps[static_cast<std::size_t>(tag.position - 1)]).allelic,
                                        tag.r2 * snp.observed.chiSquare});
        r.snps.push_back(snp);
    }
    return r;
}

PairResult PairFigures(const TruthPair& pair, const DataSetTally& tally) {
    PairResult r;
    r.pair = pair;
    r.inData = tally.columns.count(pair.anchor) > 0 && tally.columns.count(pair.partner) > 0;
    if (!r.inData) return r;
    // controls only: their anchor codes are the background ones whatever the pair's mode
    std::array<std::array<std::int64_t, 3>, 3> table{};
    const auto& anchor = tally.columns.at(pair.anchor);
    const auto& partner = tally.columns.at(pair.partner);
    for (std::size_t i = 0; i < tally.status.size(); ++i)
        if (tally.status[i] == Status::Control && anchor[i] >= 1 && partner[i] >= 1)
            table[anchor[i] - 1u][partner[i] - 1u] += 1;
    r.realised = GenotypeCorrelation(table);
    r.low = std::max(0.0, r.realised.r2 - 1.959964 * r.realised.r2StandardError);
    r.high = std::min(1.0, r.realised.r2 + 1.959964 * r.realised.r2StandardError);
    // the table the pair's controls are drawn from: the anchor in Hardy-Weinberg proportions,
    // the partner's code by the anchor's
    std::array<std::array<double, 3>, 3> expected{};
    const std::array<CodeBounds, 3> bounds = LdTables(pair.anchorMaf, pair.partnerMaf, pair.r2);
    for (std::size_t g = 0; g < 3; ++g) {
        const double row = GenotypeFrequency(pair.anchorMaf, static_cast<int>(g + 1));
        const CodeBounds& b = bounds[g];
        expected[g] = {row * b.c1, row * (b.c2 - b.c1), row * (1 - b.c2)};
    }
    r.expected = ExpectedCorrelation(expected, r.realised.n);
    r.p = CorrelationTestP(expected, r.realised.n, r.realised.r2);
    return r;
}

std::string Fixed(double v) { return std::isnan(v) ? "NA" : fmt::format("{:.4g}", v); }

// Screened controls follow P(g | control) at a model's SNPs: neither its MAF
// nor Hardy-Weinberg equilibrium holds there in them.
// With a reference panel, a model SNP's neighbours share its association
// through LD: within the tag window they are no background SNPs.
void MarkNearModels(const Truth& truth, std::vector<SnpResult>& snps) {
    if (truth.snpPositions.size() != snps.size()) return;
    for (const TruthModel& m : truth.models)
        for (const std::int32_t at : m.positions) {
            if (at < 1 || at > static_cast<std::int32_t>(snps.size())) continue;
            const auto model = static_cast<std::size_t>(at - 1);
            for (std::size_t j = 0; j < snps.size(); ++j)
                if (snps[j].role == SnpRole::Background && truth.snpChromosomes[j] == truth.snpChromosomes[model] &&
                    std::llabs(truth.snpPositions[j] - truth.snpPositions[model]) <= kNearModel)
                    snps[j].role = SnpRole::Near;
        }
}

// Screened controls follow the models at their SNPs, and, with a reference
// panel, at the SNPs near them through the panel's LD: no set MAF or
// Hardy-Weinberg proportions hold for their controls there.
bool ScreenedAt(const std::optional<Truth>& truth, const SnpResult& snp) {
    return truth && truth->unaffectedControls && (snp.role == SnpRole::Model || snp.role == SnpRole::Near);
}

Verdict UnaffectedControlVerdict(const TruthModel& model, const ModelResult& r) {
    return Judged(fmt::format("Disease model {}: genotypes of controls against P(g | control)", model.number),
                  r.controlExpected.empty() ? kNaN : r.controlFitConditional.p,
                  fmt::format("chi-square {:.2f} on {} df; against P(g) p = {} (controls are screened: drawn "
                              "unaffected)",
                              r.controlFitConditional.chiSquare, r.controlFitConditional.df, Fixed(r.controlFit.p)));
}

// Where models share the cases, a model's SNPs in the cases follow the mixture
// s P(g | case) + (1 - s) Q, Q being P(g), or P(g | control) with screened controls.
Verdict MixtureCaseVerdict(const TruthModel& model, const ModelResult& r, bool screened) {
    const double s = *model.share;
    const std::vector<double>& others = screened && !r.controlExpected.empty() ? r.controlExpected : r.population;
    std::vector<double> mixture(r.caseExpected.size());
    for (std::size_t c = 0; c < mixture.size(); ++c) mixture[c] = s * r.caseExpected[c] + (1 - s) * others[c];
    const GoodnessOfFit fit = FitCounts(r.caseCells, mixture);
    return Judged(fmt::format("Disease model {}: genotypes of cases against its share of them", model.number), fit.p,
                  fmt::format("chi-square {:.2f} on {} df against {} P(g | case) + {} {}", fit.chiSquare, fit.df,
                              Fixed(s), Fixed(1 - s), screened ? "P(g | control)" : "P(g)"));
}

// Heterogeneity, cause by cause: the cases a model caused against its P(g | case),
// the other cases at its SNPs against P(g) (or P(g | control) with screened controls).
void CauseVerdicts(Analysis& a, const DataSetTally& tally, const Truth& truth) {
    const std::vector<int> causes = ReadSampleCauses(truth.samplesPath, tally.status.size());
    for (const ModelResult& r : a.models) {
        if (!r.inData || r.caseExpected.empty()) continue;
        const std::size_t cells = r.caseExpected.size();
        std::vector<std::int64_t> caused(cells, 0), others(cells, 0);
        for (std::size_t i = 0; i < tally.status.size(); ++i) {
            if (tally.status[i] != Status::Case || causes[i] == 0) continue;
            int cell = 0;
            bool typed = true;
            for (const std::int32_t p : r.model.positions) {
                const std::uint8_t code = tally.columns.at(p)[i];
                typed = typed && code >= 1;
                cell = 3 * cell + code - 1;
            }
            if (typed) ++(causes[i] == r.model.number ? caused : others)[static_cast<std::size_t>(cell)];
        }
        const std::vector<double>& q =
            truth.unaffectedControls && !r.controlExpected.empty() ? r.controlExpected : r.population;
        const GoodnessOfFit own = FitCounts(caused, r.caseExpected), rest = FitCounts(others, q);
        a.verdicts.push_back(Judged(fmt::format("Disease model {}: the cases it caused against P(g | case)", r.model.number),
                                    own.p, fmt::format("chi-square {:.2f} on {} df", own.chiSquare, own.df)));
        a.verdicts.push_back(Judged(
            fmt::format("Disease model {}: the cases other models caused against {}", r.model.number,
                        truth.unaffectedControls ? "P(g | control)" : "P(g)"),
            rest.p, fmt::format("chi-square {:.2f} on {} df", rest.chiSquare, rest.df)));
    }
}

// The cell of `model` individual i is in, 0-based, or -1 where a call is missing.
int CellOf(const TruthModel& model, const DataSetTally& tally, std::size_t i) {
    int cell = 0;
    for (const std::int32_t p : model.positions) {
        const std::uint8_t code = tally.columns.at(p)[i];
        if (code < 1) return -1;
        cell = 3 * cell + code - 1;
    }
    return cell;
}

// Both tails of a chi-square of `df` degrees of freedom at x.
double ChiSquareTwoSided(double x, double df) {
    const double upper = ChiSquareTail(x, df);
    return std::min(1.0, 2 * std::min(upper, 1 - upper));
}

// A trait's scale: the genetic values' factor onto the trait, the variance the
// genotypes leave, and each model's mean and variance of values in the population.
struct TraitScale {
    double scale = 0, noise = 0;
    std::vector<double> means, variances;
};

TraitScale TraitScaleOf(const Analysis& a, const TruthTrait& t) {
    TraitScale s;
    s.scale = t.geneticVariance > 0 ? t.sd * std::sqrt(t.heritability / t.geneticVariance) : 0;
    s.noise = t.sd * t.sd * (1 - t.heritability);
    for (const ModelResult& r : a.models) {
        double m = 0, square = 0;
        for (std::size_t c = 0; c < r.population.size(); ++c) {
            m += r.population[c] * r.model.penetrance[c];
            square += r.population[c] * r.model.penetrance[c] * r.model.penetrance[c];
        }
        s.means.push_back(m);
        s.variances.push_back(std::max(0.0, square - m * m));
    }
    return s;
}

// The sums the trait's checks take: over individuals typed at every model, of
// their summed value G and trait y; per model and cell, the count, the sum of y
// and of y^2. Summed in sorted order, so that the figures do not hang on the
// order of the rows (rows in another order give them to the last bit).
struct TraitSums {
    double n = 0, sy = 0, sg = 0, syy = 0, sgg = 0, sgy = 0;
    std::vector<std::vector<std::array<double, 3>>> cells;
};

TraitSums TraitSumsOf(const Analysis& a, const DataSetTally& tally) {
    std::vector<std::pair<double, double>> gy;
    std::vector<std::vector<std::pair<int, double>>> byCell(a.models.size());
    for (std::size_t i = 0; i < tally.traits.size(); ++i) {
        const double y = tally.traits[i];
        if (!std::isfinite(y)) continue;
        double g = 0;
        bool typed = true;
        for (std::size_t m = 0; m < a.models.size(); ++m) {
            const int cell = a.models[m].inData ? CellOf(a.models[m].model, tally, i) : -1;
            if (cell < 0) {
                typed = false;
                continue;
            }
            g += a.models[m].model.penetrance[static_cast<std::size_t>(cell)];
            byCell[m].emplace_back(cell, y);
        }
        if (typed) gy.emplace_back(g, y);
    }
    std::sort(gy.begin(), gy.end());
    TraitSums s;
    for (const auto& [g, y] : gy) s.n += 1, s.sy += y, s.sg += g, s.syy += y * y, s.sgg += g * g, s.sgy += g * y;
    for (std::size_t m = 0; m < a.models.size(); ++m) {
        s.cells.emplace_back(a.models[m].population.size(), std::array<double, 3>{});
        std::sort(byCell[m].begin(), byCell[m].end());
        for (const auto& [cell, y] : byCell[m]) {
            auto& sums = s.cells[m][static_cast<std::size_t>(cell)];
            sums[0] += 1, sums[1] += y, sums[2] += y * y;
        }
    }
    return s;
}

// The regression of the trait on the models' summed values: its R2 against
// the target h2, its slope against the scale and its residual sd against the noise's.
void RegressionVerdict(Analysis& a, const TruthTrait& t, const TraitScale& scale, const TraitSums& s,
                       TraitResult& result) {
    const double n = s.n;
    const double sxx = n > 0 ? s.sgg - s.sg * s.sg / n : 0, syyc = n > 0 ? s.syy - s.sy * s.sy / n : 0,
                 sxy = n > 0 ? s.sgy - s.sg * s.sy / n : 0;
    if (!(n > 2 && sxx > 0 && syyc > 0)) return;
    const double r = sxy / std::sqrt(sxx * syyc);
    result.realisedHeritability = r * r;
    const double z = std::atanh(std::clamp(r, -0.999999, 0.999999)), half = 1.959964 / std::sqrt(n - 3);
    const double lo = std::tanh(z - half), hi = std::tanh(z + half);
    result.low = lo > 0 ? lo * lo : hi < 0 ? hi * hi : 0;
    result.high = std::max(lo * lo, hi * hi);
    result.slope = sxy / sxx;
    const double residual = std::max(0.0, syyc - sxy * sxy / sxx);
    result.residualSd = std::sqrt(residual / (n - 2));
    if (scale.noise > 0) {
        result.slopeP = NormalTwoSided((result.slope - scale.scale) / std::sqrt(scale.noise / sxx));
        result.residualP = ChiSquareTwoSided(residual / scale.noise, n - 2);
    } else {   // h2 = 1: the trait is its genetic values, exactly
        const bool exact =
            std::fabs(result.slope - scale.scale) <= 1e-6 * std::max(1.0, scale.scale) && residual <= 1e-9 * syyc;
        result.slopeP = result.residualP = exact ? 1 : 0;
    }
    const auto logOf = [](double p) { return std::log(std::max(p, 1e-300)); };
    result.p = ChiSquareTail(-2 * (logOf(result.slopeP) + logOf(result.residualP)), 4);
    a.verdicts.push_back(Judged(
        "Quantitative trait: realised heritability against the target h2", result.p,   // a gate's name: kept
        fmt::format("R2 = {} (of the trait on the models' summed values, 95% CI {} to {}) against the target h2 {}; "
                    "the variance of the scaled values over the trait's {} (the truth file's realised_heritability, "
                    "the genetic variance over the trait's, {}); "
                    "slope {} against {} (p = {}), residual sd {} against {} (p = {}), over {} individuals; p by "
                    "Fisher's method",
                    Fixed(result.realisedHeritability), Fixed(result.low), Fixed(result.high), Fixed(t.heritability),
                    Fixed(scale.scale * scale.scale * sxx / syyc), Fixed(t.realisedHeritability), Fixed(result.slope),
                    Fixed(scale.scale), Fixed(result.slopeP), Fixed(result.residualSd),
                    Fixed(result.expectedResidualSd), Fixed(result.residualP), result.individuals)));
}

// Model m's mean trait per genotype cell against its values on the trait's scale.
TraitModel CellVerdict(Analysis& a, const TruthTrait& t, const TraitScale& scale, const TraitSums& s, std::size_t m) {
    const ModelResult& r = a.models[m];
    TraitModel model;
    model.number = r.model.number;
    // a cell's individuals vary by the other models' values and the noise
    const double spread = scale.scale * scale.scale * std::max(0.0, t.geneticVariance - scale.variances[m]) + scale.noise;
    bool exact = true;
    for (std::size_t c = 0; c < r.population.size(); ++c) {
        const auto& [count, sum, squares] = s.cells[m][c];
        TraitCell cell;
        cell.n = static_cast<std::int64_t>(count);
        cell.expected = t.mean + scale.scale * (r.model.penetrance[c] - scale.means[m]);
        cell.mean = cell.low = cell.high = kNaN;
        if (count > 0) {
            cell.mean = sum / count;
            const double sd = count > 1 ? std::sqrt(std::max(0.0, (squares - sum * sum / count) / (count - 1)))
                                        : std::sqrt(spread);
            cell.low = cell.mean - 1.959964 * sd / std::sqrt(count);
            cell.high = cell.mean + 1.959964 * sd / std::sqrt(count);
            const double off = cell.mean - cell.expected;
            if (spread > 0) model.chiSquare += off * off * count / spread;
            else exact = exact && std::fabs(off) <= 1e-6 * std::max(1.0, std::fabs(cell.expected));
            ++model.df;
        }
        model.cells.push_back(cell);
    }
    model.p = model.df == 0 ? 1 : spread > 0 ? ChiSquareTail(model.chiSquare, model.df) : exact ? 1 : 0;
    a.verdicts.push_back(Judged(
        fmt::format("Disease model {}: mean trait per genotype cell against its values on the trait's scale",
                    model.number),
        model.p,
        fmt::format("chi-square {:.2f} on {} df (cells' means against mean + sd sqrt(h2 / V_G) (value - "
                    "E[value]), each of variance {} / n)",
                    model.chiSquare, model.df, Fixed(spread))));
    return model;
}

// A quantitative trait against its truth: the regression of the trait on the models' summed values, and each
// model's mean trait per genotype cell against its values on the trait's scale.
void TraitVerdicts(Analysis& a, const DataSetTally& tally, const Truth& truth) {
    const TruthTrait& t = *truth.trait;
    const TraitScale scale = TraitScaleOf(a, t);
    const TraitSums sums = TraitSumsOf(a, tally);
    TraitResult result;
    result.expectedSlope = scale.scale;
    result.expectedResidualSd = std::sqrt(scale.noise);
    result.individuals = static_cast<std::int64_t>(sums.n);
    RegressionVerdict(a, t, scale, sums, result);
    for (std::size_t m = 0; m < a.models.size(); ++m)
        if (a.models[m].inData) result.models.push_back(CellVerdict(a, t, scale, sums, m));
    a.trait = std::move(result);
}

// The missing calls against the truth's rate: each call is missing alone with
// that probability, so their number is binomial (none at all at rate 0).
void CallVerdicts(Analysis& a, const DataSetTally& tally, const Truth& truth) {
    std::int64_t typed = 0;
    for (const SnpTally& s : tally.snps)
        for (int g = 0; g < 3; ++g) typed += s.cases[static_cast<std::size_t>(g)] + s.controls[static_cast<std::size_t>(g)];
    const std::int64_t calls = (a.cases + a.controls) * static_cast<std::int64_t>(tally.snps.size());
    const std::int64_t missing = calls - typed;
    if (calls > 0 && (missing > 0 || truth.missingRate > 0)) {
        const double n = static_cast<double>(calls), rate = truth.missingRate;
        const double p = rate <= 0 || rate >= 1 ? (static_cast<double>(missing) == n * rate ? 1.0 : 0.0)
                                                : NormalTwoSided((static_cast<double>(missing) - n * rate) /
                                                                 std::sqrt(n * rate * (1 - rate)));
        a.verdicts.push_back(Judged("Missing calls against the missing rate", p,
                                    fmt::format("{} of {} calls missing ({:.5f}) against the rate {}", missing, calls,
                                                static_cast<double>(missing) / n, rate)));
    }
    if (truth.errorRate > 0)
        a.notes.push_back(fmt::format("Calls were made wrong at the rate {}: the MAF and Hardy-Weinberg checks do not "
                                      "allow for that, and fail once the data set is large enough to show it.",
                                      truth.errorRate));
}

// ---- the checks Analyse makes, in the order their verdicts are listed --------

// A quantitative trait's individuals are counted among the controls: every check of controls takes them all.
const char* Among(const Analysis& a) { return a.quantitative ? "all individuals" : "controls"; }

// Throws TruthError when the truth describes another data set.
void RequireTruthFits(const DataSetTally& tally, const Truth& truth) {
    const auto snps = static_cast<std::int64_t>(tally.snps.size());
    if (truth.trait.has_value() != tally.quantitative)
        throw TruthError(fmt::format("{} describes {}; the data set's phenotypes are {}", truth.path,
                                     truth.trait ? "a quantitative trait" : "cases and controls",
                                     tally.quantitative ? "a quantitative trait" : "case-control status"));
    if (truth.cases != tally.cases || truth.controls != tally.controls || truth.snps != snps)
        throw TruthError(fmt::format("{} describes {} cases, {} controls and {} SNPs; the data set holds {}, {} and {}",
                                     truth.path, truth.cases, truth.controls, truth.snps, tally.cases,
                                     tally.controls, snps));
}

void NoteTurnedAround(Analysis& a, const DataSetTally& tally) {
    if (tally.turnedAround.empty()) return;
    std::string named;
    for (std::size_t k = 0; k < std::min<std::size_t>(tally.turnedAround.size(), 5); ++k)
        named += (k ? ", " : "") + tally.snpNames[static_cast<std::size_t>(tally.turnedAround[k] - 1)];
    a.notes.push_back(fmt::format("{} of {} SNPs count the major allele G in the data set's files ({}{}): they are "
                                  "turned around, so that every figure counts the minor allele A.",
                                  tally.turnedAround.size(), tally.snps.size(), named,
                                  tally.turnedAround.size() > 5 ? ", …" : ""));
}

// Every SNP's figures in controls and its allelic test, the exact tests included.
void SnpResults(Analysis& a, const DataSetTally& tally, unsigned threads) {
    a.snps.resize(tally.snps.size());
    InParallel(std::ssize(tally.snps), threads, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t j = begin; j < end; ++j)
            a.snps[static_cast<std::size_t>(j)] = SnpFigures(tally.snps[static_cast<std::size_t>(j)]);
    });
    ExactTests(tally, a.snps, threads);
}

// The SNPs of the LD pairs and the models, and those near a model SNP.
void MarkRoles(Analysis& a, const Truth& truth) {
    const auto snps = std::ssize(a.snps);
    for (const TruthPair& p : truth.pairs)
        for (const std::int32_t at : {p.anchor, p.partner})
            if (at >= 1 && at <= snps) a.snps[static_cast<std::size_t>(at - 1)].role = SnpRole::Ld;
    for (const TruthModel& m : truth.models)
        for (const std::int32_t at : m.positions)
            if (at >= 1 && at <= snps) a.snps[static_cast<std::size_t>(at - 1)].role = SnpRole::Model;
    MarkNearModels(truth, a.snps);
    const auto near = std::count_if(a.snps.begin(), a.snps.end(), [](const SnpResult& s) { return s.role == SnpRole::Near; });
    if (truth.unaffectedControls && near > 0)
        a.notes.push_back(fmt::format("Screened controls: the {} SNPs within {} kb of a model SNP are left out of the "
                                      "controls' MAF and Hardy-Weinberg checks, since through the panel's LD their "
                                      "controls follow the models too.",
                                      near, kNearModel / 1000));
}

// Each SNP's MAF in controls against its set MAF: z and the exact binomial p.
// Every SNP keeps its MAF there, model SNPs and LD partners too.
void MafTests(Analysis& a, const DataSetTally& tally, const std::optional<Truth>& truth, unsigned threads) {
    InParallel(std::ssize(a.snps), threads, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t j = begin; j < end; ++j) {
            SnpResult& s = a.snps[static_cast<std::size_t>(j)];
            const double p = truth->snpMafs[static_cast<std::size_t>(j)];
            // screened controls follow P(g | control) at the models' SNPs, not the set MAF
            if (s.controlsTyped == 0 || ScreenedAt(truth, s)) continue;
            const double alleles = 2.0 * static_cast<double>(s.controlsTyped);
            if (!(p > 0 && p < 1)) {   // a set MAF of 0 (or 1) allows no copy of the other allele at all
                const bool held = s.controlMaf == p;
                s.mafZ = held ? 0 : std::copysign(std::numeric_limits<double>::infinity(), s.controlMaf - p);
                s.mafP = held ? 1 : 0;
                continue;
            }
            s.mafZ = (s.controlMaf - p) / std::sqrt(p * (1 - p) / alleles);
            const CodeCounts& c = tally.snps[static_cast<std::size_t>(j)].controls;
            s.mafP = BinomialTwoSided(c[1] + 2 * c[2], 2 * s.controlsTyped, p);
        }
    });
}

// The MAF tests summed: the sum of z^2 over the SNPs common enough (pooled),
// with its exact variance, and the SNP furthest off among all tested.
struct MafSums {
    double sum = 0, variance = 0, worst = 0;
    std::int64_t pooled = 0, tested = 0, worstAt = 0, leastAt = 0;   // positions 1-based
};

MafSums SumMafTests(const Analysis& a, const Truth& truth) {
    MafSums m;
    for (std::size_t j = 0; j < a.snps.size(); ++j) {
        const SnpResult& s = a.snps[j];
        if (std::isnan(s.mafZ)) continue;
        const std::int64_t at = static_cast<std::int64_t>(j) + 1;
        if (m.tested++ == 0 || s.mafP < a.snps[static_cast<std::size_t>(m.leastAt - 1)].mafP ||
            (s.mafP == a.snps[static_cast<std::size_t>(m.leastAt - 1)].mafP &&
             std::fabs(s.mafZ) > std::fabs(a.snps[static_cast<std::size_t>(m.leastAt - 1)].mafZ)))
            m.leastAt = at;
        const double p = truth.snpMafs[j];
        const double alleles = 2.0 * static_cast<double>(s.controlsTyped);
        if (alleles * std::min(p, 1 - p) < kPooledMafCopies) continue;
        // E z^2 = 1, var z^2 = 2 + (1 - 6pq) / (2N pq)
        m.sum += s.mafZ * s.mafZ;
        m.variance += 2 + (1 - 6 * p * (1 - p)) / (alleles * p * (1 - p));
        ++m.pooled;
        if (std::fabs(s.mafZ) > std::fabs(m.worst)) m.worst = s.mafZ, m.worstAt = at;
    }
    return m;
}

// A check over the SNPs in controls with fewer SNPs than this to judge (the
// rest left out, as screened controls' near the models are) is not judged: a
// note says how many it had, where a pass would say nothing was wrong.
constexpr std::int64_t kFewestJudged = 5;

bool TooFewToJudge(Analysis& a, const std::string& check, std::int64_t judged) {
    if (judged >= kFewestJudged) return false;
    a.notes.push_back(judged == 0 ? fmt::format("{}: not judged, as no SNP is left to judge.", check)
                                  : fmt::format("{}: not judged, as only {} SNPs are left to judge (fewer than {}).",
                                                check, judged, kFewestJudged));
    return true;
}

// The pooled MAF check: the sum against a chi-square scaled to its exact mean and variance.
void PooledMafVerdict(Analysis& a, const DataSetTally& tally, const Truth& truth, const MafSums& m) {
    // the sum's law takes independent SNPs: with a panel's LD its z move together in blocks
    if (m.pooled > 0 && truth.panel)
        a.notes.push_back(fmt::format(
            "MAF in {}: the sum of squared z = {:.1f} over {} SNPs is shown, not judged: the reference panel's LD "
            "makes neighbouring SNPs' z move together, which the sum's law for independent SNPs does not allow "
            "for. The SNP furthest off is judged on its own.",
            Among(a), m.sum, m.pooled));
    else if (m.pooled > 0 && !TooFewToJudge(a, fmt::format("MAF in {} against the set MAF", Among(a)), m.pooled)) {
        const double scale = m.variance / (2.0 * static_cast<double>(m.pooled));
        const double df = 2.0 * static_cast<double>(m.pooled) * static_cast<double>(m.pooled) / m.variance;
        a.verdicts.push_back(Judged(
            fmt::format("MAF in {} against the set MAF", Among(a)), ChiSquareTail(m.sum / scale, df),
            fmt::format("sum of squared z = {:.1f} over {} SNPs; largest |z| {:.2f} at {}", m.sum, m.pooled,
                        std::fabs(m.worst), tally.snpNames[static_cast<std::size_t>(m.worstAt - 1)])));
    }
    if (m.tested > m.pooled)
        a.notes.push_back(fmt::format(
            "{} of {} SNPs have a set MAF too rare for the pooled MAF check (fewer than {} copies of an allele "
            "expected in controls): the exact binomial test judges them one by one.",
            m.tested - m.pooled, m.tested, kPooledMafCopies));
}

// One SNP far off passes the sum over thousands: the smallest exact p is judged on its own.
void FurthestMafVerdict(Analysis& a, const DataSetTally& tally, const Truth& truth, const MafSums& m) {
    if (m.tested == 0 ||
        TooFewToJudge(a, fmt::format("MAF in {} against the set MAF, the SNP furthest off", Among(a)), m.tested))
        return;
    const auto at = static_cast<std::size_t>(m.leastAt - 1);
    const SnpResult& s = a.snps[at];
    a.verdicts.push_back(Judged(
        fmt::format("MAF in {} against the set MAF, the SNP furthest off", Among(a)), Bonferroni(s.mafP, m.tested),
        fmt::format("exact binomial p = {:.3g} (|z| = {:.2f}) at {} ({}; set MAF {:.4g}, in {} {:.4f}); "
                    "Bonferroni over {} SNPs",
                    s.mafP, std::fabs(s.mafZ), tally.snpNames[at], RoleName(s.role), truth.snpMafs[at], Among(a),
                    s.controlMaf, m.tested)));
    a.verdicts.back().perSnp = true;
}

// The set MAFs, in controls; without a truth, a note that only the data is checked.
void MafVerdicts(Analysis& a, const DataSetTally& tally, const std::optional<Truth>& truth, unsigned threads) {
    for (SnpResult& s : a.snps) s.mafZ = s.mafP = kNaN;
    if (!truth) {
        a.notes.push_back("No truth file: the set MAFs, the disease models and the LD pairs are unknown, so only what "
                          "the data alone shows is checked.");
        return;
    }
    if (a.controls == 0) return;
    MafTests(a, tally, truth, threads);
    const MafSums sums = SumMafTests(a, *truth);
    PooledMafVerdict(a, tally, *truth, sums);
    FurthestMafVerdict(a, tally, *truth, sums);
}

// Hardy-Weinberg equilibrium in controls: the number of SNPs with exact p
// below the level against its binomial law, and the SNP furthest off.
void HweVerdicts(Analysis& a, const DataSetTally& tally, const std::optional<Truth>& truth) {
    if (a.controls == 0 || a.snps.empty()) return;
    const auto counted = [&](const SnpResult& s) { return s.controlsTyped > 0 && !ScreenedAt(truth, s); };
    const auto tested = std::count_if(a.snps.begin(), a.snps.end(), counted);
    const auto low = std::count_if(a.snps.begin(), a.snps.end(),
                                   [&](const SnpResult& s) { return counted(s) && s.hweP < kVerdictLevel; });
    const double chance = static_cast<double>(tested) * kVerdictLevel;
    // the count's binomial law takes independent SNPs, as the pooled MAF check's does
    if (truth && truth->panel)
        a.notes.push_back(fmt::format("Hardy-Weinberg equilibrium in {}: {} of {} SNPs with exact p < {} ({:.2f} "
                                      "expected by chance) is shown, not judged, as the pooled MAF check is with a "
                                      "reference panel. The SNP furthest off is judged on its own.",
                                      Among(a), low, tested, kVerdictLevel, chance));
    else if (!TooFewToJudge(a, fmt::format("Hardy-Weinberg equilibrium in {}", Among(a)), tested))
        a.verdicts.push_back(Judged(fmt::format("Hardy-Weinberg equilibrium in {}", Among(a)),
                                    BinomialUpperTail(low, tested, kVerdictLevel),
                                    fmt::format("{} of {} SNPs with exact p < {}; {:.2f} expected by chance", low,
                                                tested, kVerdictLevel, chance)));
    if (tested == 0 ||
        TooFewToJudge(a, fmt::format("Hardy-Weinberg equilibrium in {}, the SNP furthest off", Among(a)), tested))
        return;
    const auto least = static_cast<std::size_t>(
        std::min_element(a.snps.begin(), a.snps.end(), [&](const SnpResult& x, const SnpResult& y) {
            return (counted(x) ? x.hweP : 2) < (counted(y) ? y.hweP : 2);
        }) - a.snps.begin());
    a.verdicts.push_back(Judged(
        fmt::format("Hardy-Weinberg equilibrium in {}, the SNP furthest off", Among(a)),
        Bonferroni(a.snps[least].hweP, tested),
        fmt::format("exact p = {:.3g} at {} ({}); Bonferroni over {} SNPs", a.snps[least].hweP, tally.snpNames[least],
                    RoleName(a.snps[least].role), tested)));
    a.verdicts.back().perSnp = true;
}

// The allelic chi-squares of the background SNPs whose law holds: every cell
// of the allele table expected 5 times or more; rarer SNPs would pull lambda
// off on their own, and a note counts them.
std::vector<double> BackgroundChiSquares(Analysis& a, const DataSetTally& tally) {
    std::vector<double> background;
    std::int64_t rare = 0;
    for (std::size_t j = 0; j < a.snps.size(); ++j) {
        if (a.snps[j].role != SnpRole::Background || std::isnan(a.snps[j].allelic.chiSquare)) continue;
        const SnpTally& t = tally.snps[j];
        const auto typed = [](const CodeCounts& k) { return 2.0 * static_cast<double>(k[0] + k[1] + k[2]); };
        const double minor = static_cast<double>(t.cases[1] + 2 * t.cases[2] + t.controls[1] + 2 * t.controls[2]);
        const double all = typed(t.cases) + typed(t.controls);
        const double least = std::min(minor, all - minor) * std::min(typed(t.cases), typed(t.controls)) / all;
        if (least < 5) {
            ++rare;
            continue;
        }
        background.push_back(a.snps[j].allelic.chiSquare);
    }
    if (rare > 0)
        a.notes.push_back(fmt::format("{} SNPs outside the models and LD pairs have an allele too rare for the "
                                      "allelic test's chi-square law (a cell expected fewer than 5 times): "
                                      "lambda leaves them out.",
                                      rare));
    return background;
}

// Genomic inflation of the background SNPs' allelic tests.
void InflationVerdict(Analysis& a, const DataSetTally& tally, const std::optional<Truth>& truth) {
    if (a.cases == 0 || a.controls == 0 || a.snps.empty()) return;
    a.inflation = GenomicInflation(BackgroundChiSquares(a, tally));
    if (a.inflation.count == 0) return;
    // the median's exact law takes independent SNPs; a panel's LD makes neighbours' tests move together
    if (truth && truth->panel)
        a.notes.push_back(fmt::format(
            "lambda = {:.4f} over {} SNPs is shown, not judged: the reference panel's LD makes neighbouring "
            "SNPs' tests move together, which the median's exact law for independent SNPs does not allow for. "
            "SNPs within {} kb of a model SNP are left out of the background checks.",
            a.inflation.lambda, a.inflation.count, kNearModel / 1000));
    else
        a.verdicts.push_back(Judged(
            truth ? "Genomic inflation of SNPs outside the models and LD pairs" : "Genomic inflation", a.inflation.p,
            fmt::format("lambda = {:.4f} (standard error {:.4f}) over {} SNPs; p by the median's exact law",
                        a.inflation.lambda, a.inflation.standardError, a.inflation.count)));
}

// The strongest association outside the models and LD pairs: an unexplained
// association at one SNP (a model the truth leaves out) moves lambda not at all.
void StrongestAssociationVerdict(Analysis& a, const DataSetTally& tally, const std::optional<Truth>& truth) {
    if (!truth || a.cases == 0 || a.controls == 0) return;
    std::int64_t tested = 0;
    std::size_t least = 0;
    for (std::size_t j = 0; j < a.snps.size(); ++j) {
        if (a.snps[j].role != SnpRole::Background || !(a.snps[j].allelic.p >= 0)) continue;
        if (tested++ == 0 || a.snps[j].allelic.p < a.snps[least].allelic.p) least = j;
    }
    if (tested == 0) return;
    a.verdicts.push_back(Judged(
        "Association of SNPs outside the models and LD pairs, the strongest", Bonferroni(a.snps[least].allelic.p, tested),
        fmt::format("allelic p = {:.3g} at {} (odds ratio {:.3f}); Bonferroni over {} SNPs", a.snps[least].allelic.p,
                    tally.snpNames[least], a.snps[least].allelic.oddsRatio, tested)));
    a.verdicts.back().perSnp = true;
}

void ListWorst(Analysis& a, bool withTruth) {
    a.worst.hwe = Worst(a.snps, [](const SnpResult& s) { return s.controlsTyped > 0; },
                        [](const SnpResult& x, const SnpResult& y) { return x.hweP < y.hweP; });
    a.worst.maf = Worst(a.snps, [](const SnpResult& s) { return !std::isnan(s.mafZ); },
                        [](const SnpResult& x, const SnpResult& y) {
                            return x.mafP != y.mafP ? x.mafP < y.mafP : std::fabs(x.mafZ) > std::fabs(y.mafZ);
                        });
    if (withTruth)
        a.worst.association = Worst(
            a.snps, [](const SnpResult& s) { return s.role == SnpRole::Background && s.allelic.p >= 0; },
            [](const SnpResult& x, const SnpResult& y) { return x.allelic.p < y.allelic.p; });
}

// Each LD pair's r2 in controls against its target.
void PairVerdicts(Analysis& a, const DataSetTally& tally, const Truth& truth) {
    for (const TruthPair& pair : truth.pairs) {
        PairResult r = PairFigures(pair, tally);
        if (!r.inData) {
            a.notes.push_back(fmt::format("LD pair {} lies beyond the data set's {} SNPs (SNPs {} and {}).", pair.number,
                                          tally.snps.size(), pair.anchor, pair.partner));
        } else if (a.controls > 0) {
            a.verdicts.push_back(Judged(
                fmt::format("LD pair {} (SNPs {} and {}): r2 in controls", pair.number, pair.anchor, pair.partner), r.p,
                fmt::format("r2 = {} (95% CI {} to {}) against the target {} (standard error there {}, tables drawn "
                            "from the target's); ceiling MaxR2 {}",
                            Fixed(r.realised.r2), Fixed(r.low), Fixed(r.high), Fixed(pair.r2),
                            Fixed(r.expected.r2StandardError), Fixed(pair.maxR2))));
        }
        a.pairs.push_back(std::move(r));
    }
}

// A model's genotypes in the cases: against P(g | case), or the mixture where models share the cases.
void ModelCaseVerdict(Analysis& a, const ModelResult& r, const Truth& truth) {
    if (a.cases == 0 || r.caseExpected.empty()) return;
    if (r.model.share) {
        a.verdicts.push_back(MixtureCaseVerdict(r.model, r, truth.unaffectedControls));
        return;
    }
    a.verdicts.push_back(Judged(
        fmt::format("Disease model {}: genotypes of cases against P(g | case)", r.model.number), r.caseFit.p,
        fmt::format("chi-square {:.2f} on {} df{}{}", r.caseFit.chiSquare, r.caseFit.df,
                    r.caseFit.drawn ? ", p by tables drawn from P(g | case)" : "",
                    r.caseFit.impossible ? "; cases in cells of penetrance 0" : "")));
}

// A model's genotypes in the controls (of a trait, in everyone): against P(g),
// or P(g | control) where the controls are screened.
void ModelControlVerdict(Analysis& a, const ModelResult& r, const Truth& truth) {
    if (a.quantitative)
        a.verdicts.push_back(Judged(
            fmt::format("Disease model {}: genotypes of all individuals against P(g)", r.model.number), r.controlFit.p,
            fmt::format("chi-square {:.2f} on {} df{}", r.controlFit.chiSquare, r.controlFit.df,
                        r.controlFit.drawn ? ", p by tables drawn from P(g)" : "")));
    else if (a.controls > 0 && truth.unaffectedControls)
        a.verdicts.push_back(UnaffectedControlVerdict(r.model, r));
    else if (a.controls > 0)
        a.verdicts.push_back(Judged(
            fmt::format("Disease model {}: genotypes of controls against P(g)", r.model.number), r.controlFit.p,
            fmt::format("chi-square {:.2f} on {} df{}; against P(g | control) p = {} (controls are drawn "
                        "without regard to the disease)",
                        r.controlFit.chiSquare, r.controlFit.df, r.controlFit.drawn ? ", p by tables drawn from P(g)" : "",
                        r.controlExpected.empty() ? "NA" : Fixed(r.controlFitConditional.p))));
}

void ModelVerdicts(Analysis& a, const DataSetTally& tally, const Truth& truth) {
    for (const TruthModel& model : truth.models) {
        ModelResult r = ModelFigures(model, tally, a.quantitative);
        if (!r.inData) {
            a.notes.push_back(
                fmt::format("Disease model {} has SNPs beyond the data set's {} SNPs.", model.number, tally.snps.size()));
        } else {
            ModelCaseVerdict(a, r, truth);
            ModelControlVerdict(a, r, truth);
        }
        a.models.push_back(std::move(r));
    }
}

// With a reference panel: the LD of nearby SNP pairs against what copying the panel keeps.
void LdDecayVerdict(Analysis& a, const DataSetTally& tally, const Truth& truth) {
    std::string note;
    a.ldDecay = PanelLdDecay(truth, tally, note);
    if (!note.empty()) a.notes.push_back(note);
    if (!a.ldDecay || a.ldDecay->keptPairs <= 1) return;
    a.verdicts.push_back(Judged(
        "LD of SNP pairs within 100 kb against the reference panel's", a.ldDecay->p,
        fmt::format("LD kept {:.3f} (standard error {:.3f}) of what copying the panel at Ne = {:g} keeps, "
                    "judged against {} to {}, over {} pairs of SNPs of panel MAF 0.05 or more; Pearson "
                    "correlation of the r\u00b2 of all {} pairs {:.3f}",
                    a.ldDecay->kept, a.ldDecay->keptSe, a.ldDecay->ne, kKeptBand[0], kKeptBand[1],
                    a.ldDecay->keptPairs, a.ldDecay->pairs, a.ldDecay->pearson)));
}

// A structured study's individuals come from populations of their own frequencies: the checks against
// one population's (the set MAFs, Hardy-Weinberg proportions, no association, the models' P(g)) are
// shown from `first` on, as notes, and not judged.
void ShownNotJudged(Analysis& a, std::size_t first) {
    for (std::size_t v = first; v < a.verdicts.size(); ++v)
        a.notes.push_back(fmt::format("{}: {} (p = {}). Shown, not judged: the individuals come from populations of "
                                      "allele frequencies of their own, and this check takes one population's.",
                                      a.verdicts[v].check, a.verdicts[v].figure, Fixed(a.verdicts[v].p)));
    a.verdicts.resize(first);
}

}  // namespace

std::vector<std::int32_t> ChosenSnps(const std::optional<Truth>& truth) {
    std::vector<std::int32_t> chosen;
    if (!truth) return chosen;
    for (const TruthModel& m : truth->models) chosen.insert(chosen.end(), m.positions.begin(), m.positions.end());
    for (const TruthPair& p : truth->pairs) {
        chosen.push_back(p.anchor);
        chosen.push_back(p.partner);
    }
    if (truth->panel)
        for (const std::int32_t j : LdDecaySnps(*truth->panel)) chosen.push_back(j);
    if (!truth->populations.empty())
        for (const std::int32_t j : StructureSnps(*truth)) chosen.push_back(j);
    return chosen;
}

Analysis Analyse(const std::string& dataSet, const DataSetTally& tally, const std::optional<Truth>& truth,
                 unsigned threads) {
    if (truth) RequireTruthFits(tally, *truth);
    Analysis a;
    a.dataSet = dataSet;
    a.kind = tally.kind;
    a.cases = tally.cases;
    a.controls = tally.controls;
    a.unknown = tally.unknown;
    a.snpNames = tally.snpNames;
    a.truth = truth;
    a.quantitative = tally.quantitative;
    NoteTurnedAround(a, tally);
    SnpResults(a, tally, threads);
    if (truth) MarkRoles(a, *truth);
    MafVerdicts(a, tally, truth, threads);
    HweVerdicts(a, tally, truth);
    InflationVerdict(a, tally, truth);
    StrongestAssociationVerdict(a, tally, truth);
    ListWorst(a, truth.has_value());
    if (!truth) return a;
    const bool structured = !truth->populations.empty();
    if (structured) ShownNotJudged(a, 0);
    CallVerdicts(a, tally, *truth);
    PairVerdicts(a, tally, *truth);
    const std::size_t onePopulation = a.verdicts.size();
    ModelVerdicts(a, tally, *truth);
    if (truth->panel) LdDecayVerdict(a, tally, *truth);
    if (!truth->samplesPath.empty()) CauseVerdicts(a, tally, *truth);
    if (truth->trait) TraitVerdicts(a, tally, *truth);
    if (structured) {
        ShownNotJudged(a, onePopulation);
        // the structure's checks count unrelated cases and controls of each population; families' members are neither
        if (truth->families)
            a.notes.push_back("Populations: the structure's checks (Fst, ancestry, inflation) are not made for families; "
                              "PREFIX.ancestry.tsv gives each member its family's population");
        else
            StructureVerdicts(a, tally, *truth, threads);
    }
    return a;
}

}  // namespace tarvex::report
