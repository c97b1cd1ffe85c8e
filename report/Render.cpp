#include "Render.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <cmath>

#include "Genetics.h"
#include "PageParts.h"
#include "StructurePage.h"
#include "Svg.h"

namespace tarvex::report {

std::string Number(double v) { return std::isnan(v) ? "NA" : fmt::format("{:.4g}", v); }

namespace {

const char* const kBackground = "#8c959d";
const char* const kModelColour = "#c0392b";
const char* const kLdColour = "#1f6fb2";
const char* const kNearColour = "#d9a441";
const char* const kExpectedColour = "#e69b2e";
const char* const kObservedColour = "#2c6e49";

// Whom the MAF and Hardy-Weinberg figures are of: a quantitative trait's individuals are all counted.
const char* Among(const Analysis& a) { return a.quantitative ? "all individuals" : "controls"; }

double MinusLog10(double p) { return p > 0 ? -std::log10(p) : 320; }

std::string Summary(const Analysis& a) {
    std::string s = "<section><h2>Summary</h2><table class=\"facts\">\n";
    const auto row = [&](const std::string& name, const std::string& value) {
        s += fmt::format("<tr><th>{}</th><td>{}</td></tr>\n", Escaped(name), Escaped(value));
    };
    row("Data set", a.dataSet + " (" + a.kind + ")");
    row("Individuals", std::to_string(a.cases + a.controls + a.unknown));
    if (a.quantitative && a.truth && a.truth->trait) {
        const TruthTrait& t = *a.truth->trait;
        row("Trait", fmt::format("quantitative: mean {}, sd {}, target h\u00b2 {}, V_G {}", Number(t.mean), Number(t.sd),
                                 Number(t.heritability), Number(t.geneticVariance)));
    } else if (a.quantitative) {
        row("Trait", "quantitative");
    } else {
        row("Cases", std::to_string(a.cases));
        row("Controls", std::to_string(a.controls));
    }
    if (a.unknown > 0) row("Without case or control status (left out)", std::to_string(a.unknown));
    row("SNPs", std::to_string(a.snps.size()));
    if (a.truth) {
        row("Truth file", a.truth->path);
        row("Seed", a.truth->seed ? std::to_string(*a.truth->seed) : "not recorded");
        row("Disease models", std::to_string(a.truth->models.size()));
        row("LD pairs", std::to_string(a.truth->pairs.size()));
    } else {
        row("Truth file", "none given");
    }
    s += "</table>\n";
    return s + Checks(a) + "</section>\n";
}

}  // namespace

std::string Checks(const Analysis& a) {
    std::string s = "<h3>Checks</h3>\n<ul class=\"verdicts\">\n";
    for (const Verdict& v : a.verdicts)
        s += fmt::format("<li class=\"{}\"><b>{}</b> {}: {}{}{}</li>\n", v.within ? "pass" : "fail",
                         v.byBound ? (v.within ? "&#10003; within its bound" : "&#10007; not within its bound")
                         : v.within ? "&#10003; within sampling error" : "&#10007; not within sampling error",
                         Escaped(v.check), Escaped(v.figure), v.byBound ? "" : " (p = " + Number(v.p) + ")",
                         v.perSnp ? " <a href=\"#worst\">the worst SNPs</a>" : "");
    if (a.verdicts.empty()) s += "<li>Nothing to check: the data set has no SNPs or no controls.</li>\n";
    s += "</ul>\n";
    for (const std::string& note : a.notes) s += "<p class=\"note\">" + Escaped(note) + "</p>\n";
    s += fmt::format("<p class=\"note\">A check is within sampling error when its p-value is at least {}.</p>\n",
                     kVerdictLevel);
    return s;
}

namespace {

std::vector<std::pair<double, double>> ByRole(const Analysis& a, SnpRole role, auto&& point) {
    std::vector<std::pair<double, double>> points;
    for (std::size_t j = 0; j < a.snps.size(); ++j)
        if (a.snps[j].role == role) points.push_back(point(j));
    return points;
}

void RoleDots(SvgPlot& plot, const Analysis& a, auto&& point) {
    plot.dots(ByRole(a, SnpRole::Background, point), kBackground, 3);
    plot.dots(ByRole(a, SnpRole::Near, point), kNearColour, 3);
    plot.dots(ByRole(a, SnpRole::Ld, point), kLdColour, 6);
    plot.dots(ByRole(a, SnpRole::Model, point), kModelColour, 6);
    plot.legend("background SNP", kBackground);
    if (std::any_of(a.snps.begin(), a.snps.end(), [](const SnpResult& s) { return s.role == SnpRole::Near; }))
        plot.legend("within 500 kb of a model SNP", kNearColour);
    if (a.truth && !a.truth->pairs.empty()) plot.legend("LD pair SNP", kLdColour);
    if (a.truth && !a.truth->models.empty()) plot.legend("disease model SNP", kModelColour);
}

// A QQ plot of p-values against the uniform. The observed axis stops at twice
// the expected one (10 at the least): one SNP at p = 1e-150 would squash every
// other into a corner; SNPs beyond it are drawn on its edge, marked.
std::string QqPlot(const std::string& title, std::vector<double> ps, const std::string& label,
                   const std::string& expectedLabel) {
    std::sort(ps.begin(), ps.end());
    const auto m = static_cast<double>(ps.size());
    const double expectedTop = ps.empty() ? 1 : -std::log10(0.5 / m);
    const double cap = std::max(10.0, 2 * expectedTop);
    std::vector<std::pair<double, double>> points, beyond;
    double top = std::max(1.0, expectedTop);
    // the crowd of large p-values is thinned: every point above -log10 p = 2, at most ~3000 below
    const std::size_t thin = std::max<std::size_t>(1, ps.size() / 3000);
    for (std::size_t i = 0; i < ps.size(); ++i) {
        const double expected = -std::log10((static_cast<double>(i) + 0.5) / m);
        if (expected < 2 && i % thin != 0) continue;
        const double observed = MinusLog10(ps[i]);
        (observed > cap ? beyond : points).emplace_back(expected, std::min(observed, cap));
        top = std::max(top, std::min(observed, cap));
    }
    top = std::ceil(top * 1.05);
    SvgPlot qq(title, {0, top, "expected -log10 p (uniform)"}, {0, top, "observed -log10 p"});
    qq.line(0, 0, top, top, "#333", 1.2, true);
    qq.dots(points, kObservedColour, 4);
    for (const auto& [x, y] : beyond) qq.marker(x, y, "#b03a2e", "diamond");
    qq.legend(label, kObservedColour);
    if (!beyond.empty())
        qq.legend(fmt::format("beyond the axis ({} SNP{} with p below 1e-{:.0f})", beyond.size(),
                              beyond.size() == 1 ? "" : "s", cap),
                  "#b03a2e", "diamond");
    qq.legend(expectedLabel, "#333", "dashed");
    return qq.svg();
}

std::string PerSnp(const Analysis& a) {
    std::string s = "<section><h2>Per SNP</h2>\n";
    if (a.truth) {
        double top = 0.05;
        for (std::size_t j = 0; j < a.snps.size(); ++j)
            top = std::max({top, a.truth->snpMafs[j], std::isnan(a.snps[j].controlMaf) ? 0 : a.snps[j].controlMaf});
        top = std::min(1.0, std::ceil(top * 20 + 0.5) / 20);
        SvgPlot plot(fmt::format("MAF in {} against the set MAF", Among(a)), {0, top, "set MAF (minor allele frequency, 0 to 1)"},
                     {0, top, fmt::format("observed MAF in {} (0 to 1)", Among(a))});
        plot.line(0, 0, top, top, "#333", 1.2, true);
        RoleDots(plot, a, [&](std::size_t j) { return std::pair{a.truth->snpMafs[j], a.snps[j].controlMaf}; });
        plot.legend("identity (observed = set)", "#333", "dashed");
        s += plot.svg();
    }
    // QQ plots of the exact test's p-values in controls, and of the allelic test's
    std::vector<double> hwe, allelic;
    for (const SnpResult& r : a.snps) {
        if (r.controlsTyped > 0) hwe.push_back(r.hweP);
        if (r.role == SnpRole::Background && r.allelic.p >= 0) allelic.push_back(r.allelic.p);
    }
    s += QqPlot(fmt::format("Hardy-Weinberg exact test in {}: QQ plot of {} SNPs", Among(a), hwe.size()), hwe,
                fmt::format("SNP (exact test, {})", Among(a)), "expected under equilibrium");
    if (a.cases > 0 && a.controls > 0)
        s += QqPlot(fmt::format("Allelic test{}: QQ plot of {} SNPs", a.truth ? " outside the models and LD pairs" : "",
                                allelic.size()),
                    allelic, "SNP (allelic test)", "expected without association");
    return s + "</section>\n";
}

std::string LdPairs(const Analysis& a) {
    if (!a.truth || a.truth->pairs.empty()) return "";
    std::string s = "<section><h2>Per LD pair</h2>\n";
    const auto count = static_cast<double>(a.pairs.size());
    SvgPlot plot("Realised genotype r\u00b2 in controls against the target", {0.5, count + 0.5, "LD pair"},
                 {0, 1, "r\u00b2 of genotype codes (0 to 1)"},
                 std::max(560, 90 + 70 * static_cast<int>(a.pairs.size())));
    plot.noXTicks();
    for (std::size_t n = 0; n < a.pairs.size(); ++n) {
        const PairResult& r = a.pairs[n];
        const double at = static_cast<double>(n) + 1;
        plot.categoryLabel(at, fmt::format("{} ({}-{})", r.pair.number, r.pair.anchor, r.pair.partner), false);
        plot.line(at - 0.3, r.pair.maxR2, at + 0.3, r.pair.maxR2, "#555", 2, true);
        plot.marker(at - 0.12, r.pair.r2, kExpectedColour, "diamond");
        if (r.inData && !std::isnan(r.realised.r2)) {
            plot.line(at + 0.12, r.low, at + 0.12, r.high, kLdColour, 2);
            plot.line(at + 0.06, r.low, at + 0.18, r.low, kLdColour, 2);
            plot.line(at + 0.06, r.high, at + 0.18, r.high, kLdColour, 2);
            plot.marker(at + 0.12, r.realised.r2, kLdColour, "circle");
        }
    }
    plot.legend("target r\u00b2", kExpectedColour, "diamond");
    plot.legend("realised r\u00b2, 95% CI", kLdColour);
    plot.legend("MaxR2 ceiling", "#555", "dashed");
    s += plot.svg();
    s += "<table><tr><th>Pair</th><th>Anchor</th><th>Partner</th><th>MAFs</th><th>Target r\u00b2</th><th>MaxR2</th>"
         "<th>Realised r\u00b2</th><th>95% CI</th><th>p</th></tr>\n";
    for (const PairResult& r : a.pairs)
        s += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{} / {}</td><td>{}</td><td>{}</td><td>{}</td>"
                         "<td>{} to {}</td><td>{}</td></tr>\n",
                         r.pair.number, r.pair.anchor, r.pair.partner, Number(r.pair.anchorMaf),
                         Number(r.pair.partnerMaf), Number(r.pair.r2), Number(r.pair.maxR2),
                         r.inData ? Number(r.realised.r2) : "beyond the data", Number(r.low), Number(r.high),
                         Number(r.p));
    return s + "</table></section>\n";
}

std::string CellName(int cell, int k) {
    const auto codes = CellCodes(cell, k);
    std::string name;
    for (int t = 0; t < k; ++t) name += static_cast<char>('0' + codes[static_cast<std::size_t>(t)]);
    return name;
}

// The cells' bars of cases or of controls. A 4-way model's 81 cells are drawn in
// three plots, one for each code of its first SNP, on one scale: in one plot they
// would print at a third of the size of every other plot's text.
}  // namespace

std::string CellBars(const ModelResult& r, bool cases, const char* population) {
    const int k = static_cast<int>(r.model.positions.size());
    const int cells = CellCount(k);
    const auto& counts = cases ? r.caseCells : r.controlCells;
    const auto& expected = cases ? r.caseExpected : r.controlExpected;
    std::int64_t total = 0;
    for (const std::int64_t c : counts) total += c;
    double top = 0.05;
    for (int c = 0; c < cells; ++c) {
        if (total > 0) top = std::max(top, static_cast<double>(counts[static_cast<std::size_t>(c)]) / static_cast<double>(total));
        if (!expected.empty()) top = std::max(top, expected[static_cast<std::size_t>(c)]);
        if (!cases) top = std::max(top, r.population[static_cast<std::size_t>(c)]);
    }
    top = std::min(1.0, top * 1.15);
    const int parts = k >= 4 ? 3 : 1;
    const int shown = cells / parts;
    std::string s;
    for (int part = 0; part < parts; ++part) {
        const std::string which =
            parts > 1 ? fmt::format(", SNP {} at code {}", r.model.positions.front(), part + 1) : std::string();
        SvgPlot plot(fmt::format("Model {}: {} ({} individuals){}", r.model.number, cases ? "cases" : "controls", total,
                                 which),
                     {0.5, shown + 0.5, fmt::format("genotype cell (codes at SNPs {})", fmt::join(r.model.positions, ", "))},
                     {0, top, fmt::format("share of {} (0 to 1)", cases ? "cases" : "controls")},
                     std::max(460, 90 + 22 * shown), k >= 3 ? 420 : 380);
        plot.noXTicks();
        for (int at = 1; at <= shown; ++at) {
            const int c = part * shown + at;
            if (total > 0)
                plot.bar(at - 0.4, at, 0,
                         static_cast<double>(counts[static_cast<std::size_t>(c - 1)]) / static_cast<double>(total),
                         kObservedColour);
            if (!expected.empty()) plot.bar(at, at + 0.4, 0, expected[static_cast<std::size_t>(c - 1)], kExpectedColour);
            if (!cases) {
                const double p = r.population[static_cast<std::size_t>(c - 1)];
                plot.line(at - 0.45, p, at + 0.45, p, "#222", 1.6);
            }
            plot.categoryLabel(at, CellName(c, k), k >= 3);
        }
        plot.legend("observed share", kObservedColour, "bar");
        plot.legend(cases ? "P(g | case)" : "P(g | control)", kExpectedColour, "bar");
        if (!cases) plot.legend(population, "#222", "line");
        s += plot.svg();
    }
    return s;
}

namespace {

// With a reference panel: each model SNP's tags, the strongest first (20 at
// the most), their chi-square beside r² times the model SNP's.
std::string TagTable(const ModelResult& r) {
    std::string s;
    for (std::size_t t = 0; t < r.snps.size(); ++t) {
        std::vector<TagResult> tags = r.snps[t].tags;
        if (tags.empty()) continue;
        std::stable_sort(tags.begin(), tags.end(), [](const TagResult& x, const TagResult& y) { return x.tag.r2 > y.tag.r2; });
        s += fmt::format("<h4>Tags of model SNP {} (position {}): {} panel SNPs of r² ≥ 0.5 within 500 kb</h4>\n",
                         t + 1, r.snps[t].position, tags.size());
        s += "<table><tr><th>Tag</th><th>Position</th><th>Distance (bp)</th><th>Panel r²</th>"
             "<th>Allelic chi-square</th><th>r² × the model SNP's</th><th>Ratio</th></tr>\n";
        for (std::size_t i = 0; i < std::min<std::size_t>(tags.size(), 20); ++i) {
            const TagResult& tag = tags[i];
            s += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                             Escaped(tag.tag.id), tag.tag.position, tag.tag.distance, Number(tag.tag.r2),
                             Number(tag.observed.chiSquare), Number(tag.expectedChiSquare),
                             Number(tag.expectedChiSquare > 0 ? tag.observed.chiSquare / tag.expectedChiSquare : std::numeric_limits<double>::quiet_NaN()));
        }
        s += "</table>\n";
    }
    if (!s.empty())
        s += "<p class=\"note\">A tag's allelic chi-square is about r² times the model SNP's when the data set keeps "
             "the panel's LD; switches of the copied haplotype between the two lower it with distance.</p>\n";
    return s;
}

// With a reference panel: mean r² against distance, the data set's controls
// beside the panel's samples.
std::string LdDecaySection(const Analysis& a) {
    if (!a.ldDecay) return "";
    const LdDecay& d = *a.ldDecay;
    std::string s = "<section><h2>LD decay against the reference panel</h2>\n";
    SvgPlot plot("Mean r\u00b2 of SNP pairs against their distance", Axis{0, 500, "distance (kb)"}, Axis{0, 1, "mean r\u00b2"});
    const auto series = [&](bool data, const std::string& colour) {
        std::vector<std::pair<double, double>> points;
        for (const LdBin& bin : d.bins)
            if (bin.pairs > 0)
                points.emplace_back((bin.from + std::min<std::int64_t>(bin.to, 500000)) / 2000.0, data ? bin.data : bin.panel);
        for (std::size_t i = 1; i < points.size(); ++i)
            plot.line(points[i - 1].first, points[i - 1].second, points[i].first, points[i].second, colour, 1.2, !data);
        plot.dots(points, colour, 5);
    };
    series(false, "#888");
    series(true, kModelColour);
    plot.legend("the data set's controls", kModelColour);
    plot.legend("the panel's samples", "#888");
    s += plot.svg();
    s += fmt::format("<p>Over {} pairs within 100 kb: Pearson correlation of the pairs' r\u00b2 {}, mean absolute "
                     "difference {}. LD kept {} (standard error {}) of what copying the panel at Ne = {} keeps, "
                     "judged against {} to {} (p = {}).</p>\n",
                     d.pairs, Number(d.pearson), Number(d.meanAbsDifference), Number(d.kept), Number(d.keptSe),
                     fmt::format("{:g}", d.ne), Number(kKeptBand[0]), Number(kKeptBand[1]), Number(d.p));
    s += "<table><tr><th>Distance (kb)</th><th>Pairs</th><th>Mean r\u00b2, data set</th><th>Mean r\u00b2, panel</th></tr>\n";
    for (const LdBin& bin : d.bins)
        s += fmt::format("<tr><td>{} to {}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", bin.from / 1000,
                         std::min<std::int64_t>(bin.to, 500000) / 1000, bin.pairs, Number(bin.data), Number(bin.panel));
    return s + "</table>\n<p class=\"note\">r\u00b2 of genotype counts over about 400 SNPs spread evenly over the "
               "data set; the copied haplotype's switches lower the data set's LD with distance. The LD kept is the sum of "
               "the pairs' r\u00b2 in the data set over the sum of r\u00b2 q\u00b2 in the panel, q the chance that "
               "no switch falls between the two SNPs (exp(-4 Ne r / H), r in Morgans, H the panel's haplotypes), each "
               "r\u00b2 less its sampling bias; 1 is what the copying keeps. Its standard error is a block jackknife "
               "over the sampled SNPs.</p>\n</section>\n";
}

// A quantitative trait: each model's mean trait per genotype cell with its 95%
// interval, beside the model's value there on the trait's scale.
std::string TraitSection(const Analysis& a) {
    if (!a.trait || !a.truth || !a.truth->trait) return "";
    const TraitResult& t = *a.trait;
    std::string s = "<section><h2>Quantitative trait</h2>\n";
    s += fmt::format("<p>R\u00b2 of the trait on the models' summed values {} (95% CI {} to {}) against the target "
                     "h\u00b2 {}; slope {} against {}, residual sd {} against {}, over {} individuals. (The truth file's "
                     "realised_heritability is another figure: the genetic variance over the trait's.)</p>\n",
                     Number(t.realisedHeritability), Number(t.low), Number(t.high), Number(a.truth->trait->heritability),
                     Number(t.slope), Number(t.expectedSlope), Number(t.residualSd), Number(t.expectedResidualSd),
                     t.individuals);
    for (const TraitModel& m : t.models) {
        const auto model = std::find_if(a.models.begin(), a.models.end(),
                                        [&](const ModelResult& r) { return r.model.number == m.number; });
        const int k = static_cast<int>(model->model.positions.size());
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (const TraitCell& c : m.cells)
            for (const double v : {c.low, c.high, c.expected})
                if (std::isfinite(v)) low = std::min(low, v), high = std::max(high, v);
        const double pad = std::max(0.05 * (high - low), 1e-6);
        const int cells = static_cast<int>(m.cells.size());
        SvgPlot plot(fmt::format("Model {}: mean trait per genotype cell", m.number),
                     {0.5, cells + 0.5, fmt::format("genotype cell (codes at SNPs {})", fmt::join(model->model.positions, ", "))},
                     {low - pad, high + pad, "trait (its own units)"}, std::max(460, 90 + 22 * cells), k >= 3 ? 420 : 380);
        plot.noXTicks();
        std::vector<std::pair<double, double>> means;
        for (int at = 1; at <= cells; ++at) {
            const TraitCell& c = m.cells[static_cast<std::size_t>(at - 1)];
            if (c.n > 0) {
                plot.line(at, c.low, at, c.high, kObservedColour, 1.6);
                means.emplace_back(at, c.mean);
            }
            plot.marker(at, c.expected, kExpectedColour, "diamond");
            plot.categoryLabel(at, CellName(at, k), k >= 3);
        }
        plot.dots(means, kObservedColour, 6);
        plot.legend("mean trait, with its 95% interval", kObservedColour);
        plot.legend("the model's value on the trait's scale", kExpectedColour, "diamond");
        s += plot.svg();
        s += fmt::format("<p>Chi-square {:.2f} on {} df, p = {}.</p>\n", m.chiSquare, m.df, Number(m.p));
    }
    return s + "</section>\n";
}

std::string Models(const Analysis& a) {
    if (!a.truth || a.truth->models.empty() || a.quantitative) return "";
    std::string s = "<section><h2>Per disease model</h2>\n";
    for (const ModelResult& r : a.models) {
        const TruthModel& m = r.model;
        s += fmt::format("<h3>Model {}: SNPs {}, MAFs {}, K = {}, h\u00b2 = {}</h3>\n", m.number,
                         fmt::join(m.positions, ", "), fmt::join(m.mafs, ", "), Number(m.prevalence),
                         m.heritability ? Number(*m.heritability) : "undefined");
        if (!r.inData) {
            s += "<p class=\"note\">Some of its SNPs lie beyond the data set: nothing to show.</p>\n";
            continue;
        }
        if (a.cases > 0 && !r.caseExpected.empty()) s += CellBars(r, true);
        if (a.controls > 0) s += CellBars(r, false);
        s += "<ul>\n";
        if (a.cases > 0 && !r.caseExpected.empty())
            s += fmt::format("<li>Cases against P(g | case): chi-square {:.2f} on {} df, p = {}{}</li>\n",
                             r.caseFit.chiSquare, r.caseFit.df, Number(r.caseFit.p),
                             r.caseFit.impossible ? " (cases in cells of penetrance 0)" : "");
        if (a.controls > 0) {
            s += fmt::format("<li>Controls against P(g): chi-square {:.2f} on {} df, p = {}</li>\n", r.controlFit.chiSquare,
                             r.controlFit.df, Number(r.controlFit.p));
            if (!r.controlExpected.empty())
                s += fmt::format("<li>Controls against P(g | control): chi-square {:.2f} on {} df, p = {}. The generator "
                                 "draws controls from the population's P(g), without regard to the disease; the two "
                                 "differ by the prevalence's share of each cell.</li>\n",
                                 r.controlFitConditional.chiSquare, r.controlFitConditional.df,
                                 Number(r.controlFitConditional.p));
        }
        s += "<li>Cells with fewer than 5 expected individuals are pooled for the chi-square.</li></ul>\n";
        s += "<table><tr><th>Model SNP</th><th>Position</th><th>Allelic chi-square</th><th>p</th>"
             "<th>Odds ratio (minor allele)</th><th>95% CI</th><th>Odds ratio the model implies</th></tr>\n";
        for (std::size_t t = 0; t < r.snps.size(); ++t) {
            const ModelSnp& snp = r.snps[t];
            s += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{} to {}</td><td>{}</td></tr>\n",
                             t + 1, snp.position, Number(snp.observed.chiSquare), Number(snp.observed.p),
                             Number(snp.observed.oddsRatio), Number(snp.observed.oddsRatioLow),
                             Number(snp.observed.oddsRatioHigh), Number(snp.expectedOddsRatio));
        }
        s += "</table>\n<p class=\"note\">An odds ratio far from 1 at a model SNP is a marginal effect the model "
             "leaks; a purely epistatic model implies 1.</p>\n";
        s += TagTable(r);
    }
    return s + "</section>\n";
}

std::string Manhattan(const Analysis& a) {
    if (a.cases == 0 || a.controls == 0 || a.snps.empty()) return "";
    std::string s = "<section><h2>Allelic test of every SNP</h2>\n";
    const auto count = static_cast<double>(a.snps.size());
    double top = 4;
    for (const SnpResult& r : a.snps)
        if (!std::isnan(r.allelic.p)) top = std::max(top, MinusLog10(r.allelic.p));
    const double bonferroni = -std::log10(0.05 / count);
    top = std::ceil(std::max(top, bonferroni) * 1.08);
    // a little room at either end, so that SNP 1 and the last are not drawn on the frame
    const double pad = std::max(1.0, 0.015 * count);
    SvgPlot plot(fmt::format("Allelic test, cases against controls: lambda = {}", Number(a.inflation.lambda)),
                 {1 - pad, count + pad, "SNP position"}, {0, top, "-log10 p (allelic chi-square, 1 df)"}, 760, 400);
    // model and LD SNPs by name above the frame: at 60000 SNPs those at 10, 20 and 30 share a pixel
    std::vector<SvgPlot::Pin> pins;
    for (std::size_t j = 0; j < a.snps.size() && pins.size() < 40; ++j)
        if (a.snps[j].role == SnpRole::Model || a.snps[j].role == SnpRole::Ld)
            pins.push_back({static_cast<double>(j + 1), MinusLog10(a.snps[j].allelic.p), a.snpNames[j],
                            a.snps[j].role == SnpRole::Model ? kModelColour : kLdColour});
    plot.pins(std::move(pins));
    plot.line(1 - pad, bonferroni, count + pad, bonferroni, "#a33", 1, true);
    RoleDots(plot, a, [&](std::size_t j) { return std::pair{static_cast<double>(j + 1), MinusLog10(a.snps[j].allelic.p)}; });
    plot.legend("Bonferroni 0.05", "#a33", "dashed");
    s += plot.svg();
    s += fmt::format("<p>Genomic inflation factor \u03bb = {} (standard error {}) over {} {}SNPs.</p>\n",
                     Number(a.inflation.lambda), Number(a.inflation.standardError), a.inflation.count,
                     a.truth ? "background " : "");
    return s + "</section>\n";
}

const char* const kStyle = R"(
body { font-family: "DejaVu Sans", Arial, sans-serif; margin: 24px; color: #222; max-width: 1000px; }
h1 { font-size: 22px; } h2 { font-size: 18px; border-bottom: 1px solid #ccc; padding-bottom: 4px; } h3 { font-size: 15px; }
table { border-collapse: collapse; margin: 8px 0; font-size: 13px; display: block; max-width: 100%; overflow-x: auto; }
th, td { border: 1px solid #ccc; padding: 3px 8px; text-align: left; }
ul.verdicts { list-style: none; padding-left: 0; font-size: 14px; }
ul.verdicts li { margin: 4px 0; padding: 4px 8px; border-left: 5px solid; }
ul.verdicts li.pass { border-color: #2c6e49; background: #eef7f1; } ul.verdicts li.fail { border-color: #b03a2e; background: #fbeeee; }
li.pass b { color: #2c6e49; } li.fail b { color: #b03a2e; }
p.note { font-size: 13px; color: #555; }
svg.plot { display: block; margin: 12px 0; max-width: 100%; height: auto; font-family: inherit; }
@media print { body { margin: 0; } section { break-inside: avoid-page; } svg.plot { break-inside: avoid; } }
)";

// Marks the page once every plot is in it, for a person's browser tests and headless checks alike.
const char* const kScript = R"(<script>
document.addEventListener("DOMContentLoaded", function () {
  var plots = document.querySelectorAll("svg.plot");
  var drawn = 0;
  plots.forEach(function (p) { if (p.getBBox().width > 0) drawn++; });
  document.body.setAttribute("data-plots-drawn", drawn + " of " + plots.length);
});
</script>
)";

}  // namespace

// The SNPs furthest off by each measure, each with its role, worst first.
std::string WorstSnpsSection(const Analysis& a) {
    std::string s = "<section id=\"worst\"><h2>The worst SNPs</h2>\n";
    const auto table = [&](const std::string& title, const char* figure, const std::vector<std::int32_t>& positions,
                           auto&& value) {
        if (positions.empty()) return;
        s += fmt::format("<h3>{}</h3>\n<table><tr><th>SNP</th><th>Role</th><th>{}</th></tr>\n", title, figure);
        for (const std::int32_t p : positions) {
            const auto j = static_cast<std::size_t>(p - 1);
            s += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td></tr>\n", Escaped(a.snpNames[j]),
                             RoleName(a.snps[j].role), value(a.snps[j]));
        }
        s += "</table>\n";
    };
    table(fmt::format("By Hardy-Weinberg equilibrium in {}", Among(a)), "exact p", a.worst.hwe,
          [](const SnpResult& r) { return Number(r.hweP); });
    table(fmt::format("By MAF in {} against the set MAF", Among(a)), "exact binomial p (z)", a.worst.maf,
          [](const SnpResult& r) { return fmt::format("{} ({:.2f})", Number(r.mafP), r.mafZ); });
    table("By association, outside the models and LD pairs", "allelic p", a.worst.association,
          [](const SnpResult& r) { return Number(r.allelic.p); });
    return s + "</section>\n";
}

std::string ReportPage(const Analysis& a, const std::string& sections) {
    std::string s = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    s += fmt::format("<title>Tarvex report: {}</title>\n<style>{}</style>\n{}</head>\n<body>\n", Escaped(a.dataSet),
                     kStyle, kScript);
    s += fmt::format("<h1>Tarvex report: {}</h1>\n", Escaped(a.dataSet));
    return s + sections + "</body>\n</html>\n";
}

std::string ReportHtml(const Analysis& a) {
    return ReportPage(a, Summary(a) + WorstSnpsSection(a) + PerSnp(a) + LdPairs(a) + Models(a) + TraitSection(a) +
                             LdDecaySection(a) + StructureSection(a) + Manhattan(a));
}

std::string ReportJson(const Analysis& a) {
    using Json = nlohmann::ordered_json;
    const auto number = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
    Json json{{"data_set", a.dataSet}, {"kind", a.kind},         {"cases", a.cases},
              {"controls", a.controls}, {"without_status", a.unknown}, {"snps", a.snps.size()}};
    json["truth"] = a.truth ? Json(a.truth->path) : Json(nullptr);
    json["seed"] = a.truth && a.truth->seed ? Json(*a.truth->seed) : Json(nullptr);
    json["verdicts"] = Json::array();
    for (const Verdict& v : a.verdicts)
        json["verdicts"].push_back({{"check", v.check}, {"within", v.within}, {"p", number(v.p)}, {"figure", v.figure}});
    for (std::size_t k = 0; k < a.verdicts.size(); ++k)
        if (a.verdicts[k].byBound) json["verdicts"][k]["by_bound"] = true;   // judged against its figure's bound
    json["notes"] = a.notes;
    const auto worst = [&](const std::vector<std::int32_t>& positions, auto&& figures) {
        Json list = Json::array();
        for (const std::int32_t p : positions) {
            const auto j = static_cast<std::size_t>(p - 1);
            Json snp{{"name", a.snpNames[j]}, {"position", p}, {"role", RoleName(a.snps[j].role)}};
            figures(snp, a.snps[j]);
            list.push_back(std::move(snp));
        }
        return list;
    };
    json["worst_snps"] = {
        {"hwe", worst(a.worst.hwe, [&](Json& s, const SnpResult& r) { s["hwe_p"] = number(r.hweP); })},
        {"maf", worst(a.worst.maf, [&](Json& s, const SnpResult& r) {
             s["z"] = number(r.mafZ);
             s["p"] = number(r.mafP);
         })},
        {"association", worst(a.worst.association, [&](Json& s, const SnpResult& r) { s["p"] = number(r.allelic.p); })}};
    json["lambda"] = number(a.inflation.lambda);
    json["lambda_standard_error"] = number(a.inflation.standardError);
    json["ld_pairs"] = Json::array();
    for (const PairResult& r : a.pairs)
        json["ld_pairs"].push_back({{"pair", r.pair.number},
                                    {"anchor", r.pair.anchor},
                                    {"partner", r.pair.partner},
                                    {"target_r2", r.pair.r2},
                                    {"max_r2", r.pair.maxR2},
                                    {"in_data", r.inData},
                                    {"r2", number(r.realised.r2)},
                                    {"r2_standard_error", number(r.realised.r2StandardError)},
                                    {"ci", {number(r.low), number(r.high)}},
                                    {"p", number(r.p)}});
    if (a.ldDecay) {
        Json bins = Json::array();
        for (const LdBin& bin : a.ldDecay->bins)
            bins.push_back({{"from", bin.from}, {"to", bin.to}, {"pairs", bin.pairs}, {"data_r2", number(bin.data)},
                            {"panel_r2", number(bin.panel)}});
        json["ld_decay"] = {{"pairs_within_100kb", a.ldDecay->pairs},
                            {"pearson", number(a.ldDecay->pearson)},
                            {"mean_abs_difference", number(a.ldDecay->meanAbsDifference)},
                            {"kept", number(a.ldDecay->kept)},
                            {"kept_se", number(a.ldDecay->keptSe)},
                            {"ne", number(a.ldDecay->ne)},
                            {"p", number(a.ldDecay->p)},
                            {"bins", bins}};
    }
    json["disease_models"] = Json::array();
    for (const ModelResult& r : a.models) {
        Json m{{"model", r.model.number}, {"positions", r.model.positions}, {"in_data", r.inData},
               {"case_cells", r.caseCells}, {"control_cells", r.controlCells},
               {"p_case", r.caseExpected}, {"p_control", r.controlExpected}, {"p_population", r.population},
               {"case_fit", {{"chi_square", r.caseFit.chiSquare}, {"df", r.caseFit.df}, {"p", number(r.caseFit.p)}}},
               {"control_fit", {{"chi_square", r.controlFit.chiSquare}, {"df", r.controlFit.df}, {"p", number(r.controlFit.p)}}},
               {"control_fit_conditional",
                {{"chi_square", r.controlFitConditional.chiSquare},
                 {"df", r.controlFitConditional.df},
                 {"p", number(r.controlFitConditional.p)}}},
               {"snps", Json::array()}};
        for (const ModelSnp& snp : r.snps)
            m["snps"].push_back({{"position", snp.position},
                                 {"chi_square", number(snp.observed.chiSquare)},
                                 {"p", number(snp.observed.p)},
                                 {"odds_ratio", number(snp.observed.oddsRatio)},
                                 {"odds_ratio_ci", {number(snp.observed.oddsRatioLow), number(snp.observed.oddsRatioHigh)}},
                                 {"expected_odds_ratio", number(snp.expectedOddsRatio)}});
        for (std::size_t t = 0; t < r.snps.size(); ++t)
            if (!r.snps[t].tags.empty()) {
                Json tags = Json::array();
                for (const TagResult& tag : r.snps[t].tags)
                    tags.push_back({{"id", tag.tag.id}, {"position", tag.tag.position}, {"distance", tag.tag.distance},
                                    {"r2", tag.tag.r2}, {"chi_square", number(tag.observed.chiSquare)},
                                    {"expected_chi_square", number(tag.expectedChiSquare)}});
                m["snps"][t]["tags"] = std::move(tags);
            }
        json["disease_models"].push_back(std::move(m));
    }
    if (a.trait) {
        const TraitResult& t = *a.trait;
        Json trait{{"individuals", t.individuals},
                   {"r2", number(t.realisedHeritability)},
                   // the name R2 had first, kept for callers that read it; not the truth file's figure
                   {"realised_heritability", number(t.realisedHeritability)},
                   {"ci", {number(t.low), number(t.high)}},
                   {"target_heritability", a.truth->trait->heritability},
                   {"slope", number(t.slope)},
                   {"expected_slope", t.expectedSlope},
                   {"residual_sd", number(t.residualSd)},
                   {"expected_residual_sd", t.expectedResidualSd},
                   {"p", number(t.p)},
                   {"models", Json::array()}};
        for (const TraitModel& m : t.models) {
            Json cells = Json::array();
            for (const TraitCell& c : m.cells)
                cells.push_back({{"n", c.n}, {"mean", number(c.mean)}, {"ci", {number(c.low), number(c.high)}},
                                 {"expected", c.expected}});
            trait["models"].push_back({{"model", m.number}, {"cells", std::move(cells)}, {"chi_square", m.chiSquare},
                                       {"df", m.df}, {"p", number(m.p)}});
        }
        json["trait"] = std::move(trait);
    }
    if (a.structure) json["structure"] = StructureJson(*a.structure);
    // a SNP a line, so that a file of many SNPs stays readable
    // names from a data set's files may hold any bytes: they are carried, the bytes that are not UTF-8 as U+FFFD
    constexpr auto kCarried = Json::error_handler_t::replace;
    std::string text = json.dump(2, ' ', false, kCarried);
    text.pop_back();   // the closing brace
    if (a.structure) {   // an individual a line, as the SNPs
        text += ",\n  \"per_individual\": [";
        const std::size_t rows = a.structure->components.scores.empty() ? a.structure->populationOf.size()
                                                                         : a.structure->components.scores[0].size();
        for (std::size_t r = 0; r < rows; ++r) text += (r == 0 ? "\n    " : ",\n    ") + IndividualLine(*a.structure, r);
        text += rows == 0 ? "]" : "\n  ]";
    }
    text += ",\n  \"per_snp\": [";
    for (std::size_t j = 0; j < a.snps.size(); ++j) {
        const SnpResult& r = a.snps[j];
        const Json snp{{"name", a.snpNames[j]},        {"role", RoleName(r.role)},
                       {"control_maf", number(r.controlMaf)}, {"hwe_p", number(r.hweP)},
                       {"chi_square", number(r.allelic.chiSquare)}, {"p", number(r.allelic.p)},
                       {"odds_ratio", number(r.allelic.oddsRatio)}};
        text += (j == 0 ? "\n    " : ",\n    ") + snp.dump(-1, ' ', false, kCarried);
    }
    return text + (a.snps.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace tarvex::report
