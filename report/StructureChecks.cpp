#include "StructureChecks.h"

#include <boost/math/distributions/students_t.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "InParallel.h"

namespace tarvex::report {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Fixed(double v) { return std::isnan(v) ? "NA" : fmt::format("{:.4g}", v); }

Verdict JudgedAt(std::string check, double p, std::string figure) {
    return Verdict{std::move(check), !(p < kVerdictLevel), p, std::move(figure)};
}

// The thinned SNPs' codes; all are chosen columns of the tally (ChosenSnps).
CodeColumns ThinnedColumns(const DataSetTally& tally, const std::vector<std::int32_t>& positions) {
    CodeColumns columns;
    for (const std::int32_t p : positions)
        if (const auto at = tally.columns.find(p); at != tally.columns.end()) columns.push_back(&at->second);
    return columns;
}

// Each population's rows, 0-based, in file order.
std::vector<std::vector<std::int64_t>> RowsByPopulation(const StructureResult& s) {
    std::vector<std::vector<std::int64_t>> rows(s.populations.size());
    for (std::size_t r = 0; r < s.populationOf.size(); ++r)
        rows[static_cast<std::size_t>(s.populationOf[r])].push_back(static_cast<std::int64_t>(r));
    return rows;
}

// A population as a mixture of the unadmixed ones, for the Fst target: an admixed population's
// individuals' mean shares as the ancestry file gives them (the sample's, whose own sampling error no
// jackknife over SNPs sees). Empty where it has none (a source that is admixed itself).
std::vector<double> MixtureOf(const Truth& truth, const AncestryTable& table, const std::vector<std::int64_t>& rows,
                              std::size_t k) {
    const auto& populations = truth.populations;
    std::vector<double> x(populations.size(), 0);
    if (populations[k].ancestry.empty()) {
        x[k] = 1;
        return x;
    }
    for (const std::int64_t r : rows)
        for (std::size_t source = 0; source < x.size(); ++source)
            x[source] += table.shares[static_cast<std::size_t>(r)][source] / static_cast<double>(rows.size());
    for (std::size_t source = 0; source < x.size(); ++source)
        if (x[source] > 0 && !populations[source].ancestry.empty()) return {};
    return x;
}

// The target of a pair: Balding-Nichols populations of the truth's F, else NaN (a panel's populations).
double FstTarget(const Truth& truth, const AncestryTable& table, const std::vector<std::vector<std::int64_t>>& rows,
                 std::size_t first, std::size_t second) {
    std::vector<double> drift(truth.populations.size(), 0);
    const std::vector<double> x = MixtureOf(truth, table, rows[first], first),
                              y = MixtureOf(truth, table, rows[second], second);
    if (x.empty() || y.empty()) return kNaN;
    for (std::size_t k = 0; k < drift.size(); ++k) {
        if (x[k] == 0 && y[k] == 0) continue;
        if (!truth.populations[k].fst) return kNaN;
        drift[k] = *truth.populations[k].fst;
    }
    return BaldingNicholsFst(x, y, drift);
}

void FstVerdicts(Analysis& a, const CodeColumns& columns, const Truth& truth, const AncestryTable& table) {
    StructureResult& s = *a.structure;
    const auto rows = RowsByPopulation(s);
    for (std::size_t x = 0; x < rows.size(); ++x)
        for (std::size_t y = x + 1; y < rows.size(); ++y) {
            if (rows[x].empty() || rows[y].empty()) continue;
            PairFst f = HudsonFst(columns, rows[x], rows[y]);
            f.first = static_cast<int>(x), f.second = static_cast<int>(y);
            f.target = FstTarget(truth, table, rows, x, y);
            const std::string check =
                fmt::format("Fst of populations {} and {} (Hudson's) against the target", s.populations[x], s.populations[y]);
            if (std::isnan(f.target) || !(f.standardError >= 0)) {
                f.p = kNaN;
                a.notes.push_back(fmt::format("{}: Fst = {} (block-jackknife standard error {}) over {} SNPs is shown, "
                                              "not judged: {}.",
                                              check, Fixed(f.fst), Fixed(f.standardError), f.snps,
                                              std::isnan(f.target) ? "their allele frequencies have no Balding-Nichols F"
                                                                   : "too few SNPs for a standard error"));
            } else {
                const double z = f.standardError > 0 ? (f.fst - f.target) / f.standardError : kNaN;
                f.p = std::isnan(z) ? (f.fst == f.target ? 1 : 0)
                                    : 2 * boost::math::cdf(boost::math::complement(
                                              boost::math::students_t(f.blocks - 1), std::fabs(z)));
                a.verdicts.push_back(JudgedAt(
                    check, f.p,
                    fmt::format("Fst = {} (block-jackknife standard error {}, {} blocks) over {} SNPs against the "
                                "Balding-Nichols target {}; p by Student's t on {} df",
                                Fixed(f.fst), Fixed(f.standardError), f.blocks, f.snps, Fixed(f.target), f.blocks - 1)));
            }
            s.fst.push_back(f);
        }
}

// The thinned SNPs the trend test's chi-square law holds for: 10 copies of either allele at the least.
CodeColumns CommonEnough(const CodeColumns& columns, const std::vector<std::int64_t>& rows) {
    CodeColumns common;
    for (const auto* column : columns) {
        double copies = 0, minor = 0;
        for (const std::int64_t r : rows)
            if (const std::uint8_t c = (*column)[static_cast<std::size_t>(r)]; c >= 1) copies += 2, minor += c - 1;
        if (std::min(minor, copies - minor) >= 10) common.push_back(column);
    }
    return common;
}

void InflationVerdict(Analysis& a, const DataSetTally& tally, const CodeColumns& columns, const Truth& truth,
                      unsigned threads) {
    StructureResult& s = *a.structure;
    if (a.quantitative || a.cases == 0 || a.controls == 0 || s.components.scores.empty()) return;
    std::vector<std::int64_t> rows;
    std::vector<double> status;
    for (std::size_t r = 0; r < tally.status.size(); ++r)
        if (tally.status[r] != Status::Unknown) {
            rows.push_back(static_cast<std::int64_t>(r));
            status.push_back(tally.status[r] == Status::Case ? 1 : 0);
        }
    const CodeColumns common = CommonEnough(columns, rows);
    AdjustedInflation& f = s.inflation;
    f.components = static_cast<int>(s.components.scores.size());
    f.individuals = std::ssize(rows);
    f.before = GenomicInflation(TrendChiSquares(common, rows, status, {}, threads));
    f.after = GenomicInflation(TrendChiSquares(common, rows, status, s.components.scores, threads));
    s.inflationMade = f.after.count > 0;
    if (!s.inflationMade) return;
    const std::string figure = fmt::format(
        "trend test over {} thinned SNPs: lambda = {} unadjusted, {} (standard error {}) on the residuals of genotypes "
        "and status regressed on the top {} components",
        f.after.count, Fixed(f.before.lambda), Fixed(f.after.lambda), Fixed(f.after.standardError), f.components);
    const std::string check = fmt::format("Genomic inflation after adjusting for the top {} components", f.components);
    if (truth.panel)   // the median's exact law takes independent SNPs, as the unadjusted check does
        a.notes.push_back(fmt::format("{}: {}; shown, not judged, as neighbouring panel SNPs' tests move together.",
                                      check, figure));
    else
        a.verdicts.push_back(JudgedAt(check, f.after.p, figure + "; p by the median's exact law"));
}

// The unadmixed individuals' allele frequencies of a source, a half copy added to each allele.
std::vector<double> SourceFrequencies(const CodeColumns& columns, const std::vector<std::int64_t>& rows) {
    std::vector<double> p;
    for (const auto* column : columns) {
        double copies = 0, minor = 0;
        for (const std::int64_t r : rows)
            if (const std::uint8_t c = (*column)[static_cast<std::size_t>(r)]; c >= 1) copies += 2, minor += c - 1;
        p.push_back((minor + 0.5) / (copies + 1));
    }
    return p;
}

double PooledCorrelation(const AdmixtureFit& fit) {
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (std::size_t i = 0; i < fit.rows.size(); ++i)
        for (std::size_t k = 0; k < fit.sources.size(); ++k) {
            const double x = fit.estimated[i][k], y = fit.truth[i][k];
            n += 1, sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
        }
    const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
    return vx > 0 && vy > 0 ? (sxy - sx * sy / n) / std::sqrt(vx * vy) : kNaN;
}

AdmixtureFit FitAdmixed(const CodeColumns& columns, const std::vector<std::vector<std::int64_t>>& rows,
                        const AncestryTable& table, std::size_t admixed, const std::vector<int>& sources,
                        unsigned threads) {
    AdmixtureFit fit;
    fit.population = static_cast<int>(admixed);
    fit.sources = sources;
    fit.rows = rows[admixed];
    std::vector<std::vector<double>> frequencies;
    for (const int k : sources) frequencies.push_back(SourceFrequencies(columns, rows[static_cast<std::size_t>(k)]));
    fit.estimated.resize(fit.rows.size());
    fit.truth.resize(fit.rows.size());
    InParallel(std::ssize(fit.rows), threads, [&](std::int64_t begin, std::int64_t end) {
        std::vector<int> genotypes(columns.size());
        for (std::int64_t i = begin; i < end; ++i) {
            const auto row = static_cast<std::size_t>(fit.rows[static_cast<std::size_t>(i)]);
            for (std::size_t j = 0; j < columns.size(); ++j) genotypes[j] = static_cast<int>((*columns[j])[row]) - 1;
            fit.estimated[static_cast<std::size_t>(i)] = EstimateAncestry(genotypes, frequencies);
            for (const int k : sources) fit.truth[static_cast<std::size_t>(i)].push_back(table.shares[row][static_cast<std::size_t>(k)]);
        }
    }, 16);
    double error = 0;
    for (std::size_t i = 0; i < fit.rows.size(); ++i)
        for (std::size_t k = 0; k < sources.size(); ++k) error += std::fabs(fit.estimated[i][k] - fit.truth[i][k]);
    fit.meanAbsoluteError = fit.rows.empty() ? kNaN : error / static_cast<double>(fit.rows.size() * sources.size());
    fit.correlation = fit.rows.empty() ? kNaN : PooledCorrelation(fit);
    return fit;
}

void AdmixtureVerdicts(Analysis& a, const CodeColumns& columns, const Truth& truth, const AncestryTable& table,
                       unsigned threads) {
    StructureResult& s = *a.structure;
    const auto rows = RowsByPopulation(s);
    for (std::size_t k = 0; k < truth.populations.size(); ++k) {
        const TruthPopulation& population = truth.populations[k];
        if (population.ancestry.empty() || rows[k].empty()) continue;
        std::vector<int> sources;
        for (const auto& [source, share] : population.ancestry) {
            const auto at = std::find(s.populations.begin(), s.populations.end(), source);
            const auto index = static_cast<std::size_t>(at - s.populations.begin());
            if (!truth.populations[index].ancestry.empty() || rows[index].empty()) {
                a.notes.push_back(fmt::format("Ancestry of population {}: not estimated, as its source {} has no "
                                              "unadmixed individuals to take allele frequencies from.",
                                              population.name, source));
                sources.clear();
                break;
            }
            sources.push_back(static_cast<int>(index));
        }
        if (sources.empty()) continue;
        AdmixtureFit fit = FitAdmixed(columns, rows, table, k, sources, threads);
        const std::string check = fmt::format("Ancestry of population {}'s individuals, estimated against the truth",
                                              population.name);
        const std::string figure = fmt::format(
            "Pearson correlation {} over {} individuals and {} sources (at least {} passes); mean absolute error {}; "
            "maximum likelihood on {} thinned SNPs at the sources' allele frequencies in their unadmixed individuals",
            Fixed(fit.correlation), fit.rows.size(), sources.size(), kAncestryCorrelation, Fixed(fit.meanAbsoluteError),
            columns.size());
        if (std::isnan(fit.correlation)) {
            a.notes.push_back(check + ": not judged, as the true shares do not vary; " + figure + ".");
        } else {
            Verdict v{check, fit.correlation >= kAncestryCorrelation, kNaN, figure};
            v.byBound = true;
            a.verdicts.push_back(std::move(v));
        }
        s.admixture.push_back(std::move(fit));
    }
}

}  // namespace

void StructureVerdicts(Analysis& a, const DataSetTally& tally, const Truth& truth, unsigned threads) {
    a.structure.emplace();
    StructureResult& s = *a.structure;
    for (const TruthPopulation& p : truth.populations) s.populations.push_back(p.name);
    const std::vector<std::int32_t> positions = StructureSnps(truth);
    const CodeColumns columns = ThinnedColumns(tally, positions);
    const CodeColumns componentColumns = ThinnedColumns(tally, ComponentSnps(positions));
    std::optional<AncestryTable> table;
    const std::string path = AncestryPath(truth);
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored)) {
        table = ReadAncestryTable(path, truth, tally.status);
        s.ancestryPath = path;
        s.populationOf = table->population;
    } else {
        a.notes.push_back(fmt::format("No ancestry file {}: the individuals' populations are unknown, so no Fst and no "
                                      "ancestry is checked, and the components are drawn in one colour.",
                                      path));
    }
    s.components = PrincipalComponents(componentColumns, tally.individuals(), kComponents, threads);
    if (!s.components.failure.empty())
        a.notes.push_back("Principal components: none computed: " + s.components.failure + ".");
    if (table) FstVerdicts(a, columns, truth, *table);
    InflationVerdict(a, tally, columns, truth, threads);
    if (table) AdmixtureVerdicts(a, componentColumns, truth, *table, threads);
}

}  // namespace tarvex::report
