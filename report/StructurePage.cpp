#include "StructurePage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "Svg.h"

namespace tarvex::report {

namespace {

using Json = nlohmann::ordered_json;

// Colours told apart with colour-blindness too (Okabe and Ito), a population each, in the truth's order.
const char* const kPopulationColours[] = {"#0072b2", "#e69f00", "#009e73", "#cc79a7", "#d55e00", "#56b4e9", "#f0e442", "#000000"};
const char* const kUnknownColour = "#8c959d";

std::string Number(double v) { return std::isnan(v) ? "NA" : fmt::format("{:.4g}", v); }
Json NumberJson(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

const char* ColourOf(int population) {
    return population < 0 ? kUnknownColour : kPopulationColours[static_cast<std::size_t>(population) % std::size(kPopulationColours)];
}

std::pair<double, double> Range(const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const double pad = std::max(0.05 * (*high - *low), 1e-6);
    return {*low - pad, *high + pad};
}

std::string ComponentPlot(const StructureResult& s) {
    const Components& c = s.components;
    if (c.scores.size() < 2) return "";
    const auto [xLow, xHigh] = Range(c.scores[0]);
    const auto [yLow, yHigh] = Range(c.scores[1]);
    SvgPlot plot(fmt::format("Principal components 1 and 2 of {} individuals over {} SNPs", c.scores[0].size(), c.snps),
                 {xLow, xHigh, fmt::format("PC1 ({:.2f}% of the variance)", 100 * c.varianceShares[0])},
                 {yLow, yHigh, fmt::format("PC2 ({:.2f}% of the variance)", 100 * c.varianceShares[1])}, 620, 460);
    const int groups = static_cast<int>(s.populations.size());
    for (int k = s.populationOf.empty() ? -1 : 0; k < (s.populationOf.empty() ? 0 : groups); ++k) {
        std::vector<std::pair<double, double>> points;
        for (std::size_t r = 0; r < c.scores[0].size(); ++r)
            if (s.populationOf.empty() || s.populationOf[r] == k) points.emplace_back(c.scores[0][r], c.scores[1][r]);
        plot.dots(points, ColourOf(k), 4);
        plot.legend(k < 0 ? "individual (population unknown)" : "population " + s.populations[static_cast<std::size_t>(k)],
                    ColourOf(k));
    }
    return plot.svg();
}

std::string ComponentTables(const StructureResult& s) {
    const Components& c = s.components;
    std::string t = "<table><tr><th>Component</th><th>Eigenvalue</th><th>Share of the variance</th></tr>\n";
    for (std::size_t k = 0; k < c.eigenvalues.size(); ++k)
        t += fmt::format("<tr><td>PC{}</td><td>{}</td><td>{:.3f}%</td></tr>\n", k + 1, Number(c.eigenvalues[k]),
                         100 * c.varianceShares[k]);
    t += "</table>\n";
    if (s.populationOf.empty() || c.scores.size() < 2) return t;
    t += "<table><tr><th>Population</th><th>Individuals</th><th>Mean PC1</th><th>Mean PC2</th></tr>\n";
    for (std::size_t k = 0; k < s.populations.size(); ++k) {
        double n = 0, x = 0, y = 0;
        for (std::size_t r = 0; r < s.populationOf.size(); ++r)
            if (s.populationOf[r] == static_cast<int>(k)) n += 1, x += c.scores[0][r], y += c.scores[1][r];
        t += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", Escaped(s.populations[k]), n,
                         Number(n > 0 ? x / n : NAN), Number(n > 0 ? y / n : NAN));
    }
    return t + "</table>\n";
}

std::string FstTable(const StructureResult& s) {
    if (s.fst.empty()) return "";
    std::string t = "<h3>Fst per pair of populations</h3>\n<table><tr><th>Populations</th><th>Hudson's Fst</th>"
                    "<th>Standard error</th><th>Target</th><th>p</th><th>SNPs</th></tr>\n";
    for (const PairFst& f : s.fst)
        t += fmt::format("<tr><td>{} and {}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                         Escaped(s.populations[static_cast<std::size_t>(f.first)]),
                         Escaped(s.populations[static_cast<std::size_t>(f.second)]), Number(f.fst),
                         Number(f.standardError), std::isnan(f.target) ? "none" : Number(f.target), Number(f.p), f.snps);
    return t + "</table>\n<p class=\"note\">Hudson's estimator as Bhatia et al. (2013) take it: the sum over SNPs of "
               "(p1 - p2)\u00b2 - p1(1 - p1)/(n1 - 1) - p2(1 - p2)/(n2 - 1) over the sum of p1(1 - p2) + p2(1 - p1), "
               "n the allele copies typed; its standard error a delete-a-block jackknife over contiguous blocks of "
               "the SNPs. Two Balding-Nichols populations drawn from one ancestor with F_A and F_B target "
               "(F_A + F_B)/2; an admixed population is the mixture of its sources' frequencies.</p>\n";
}

std::string InflationTable(const StructureResult& s) {
    if (!s.inflationMade) return "";
    const AdjustedInflation& f = s.inflation;
    return fmt::format(
        "<h3>Genomic inflation before and after adjusting</h3>\n<table><tr><th></th><th>Unadjusted</th>"
        "<th>Adjusted for the top {} components</th></tr>\n"
        "<tr><th>\u03bb (median \u03c7\u00b2 / 0.4549)</th><td>{}</td><td>{}</td></tr>\n"
        "<tr><th>Standard error</th><td>{}</td><td>{}</td></tr>\n"
        "<tr><th>p (median's exact law)</th><td>{}</td><td>{}</td></tr>\n"
        "<tr><th>SNPs</th><td>{}</td><td>{}</td></tr>\n</table>\n"
        "<p class=\"note\">The Armitage trend test (n - K - 1) r\u00b2 of the thinned SNPs over {} individuals with a "
        "status: r the correlation of the genotype and the status, each the residual of its regression on an "
        "intercept and the top K components' scores (EIGENSTRAT's adjustment; K = 0 unadjusted). SNPs with fewer "
        "than 10 copies of an allele are left out.</p>\n",
        f.components, Number(f.before.lambda), Number(f.after.lambda), Number(f.before.standardError),
        Number(f.after.standardError), Number(f.before.p), Number(f.after.p), f.before.count, f.after.count,
        f.individuals);
}

std::string AdmixtureSection(const StructureResult& s) {
    std::string t;
    for (const AdmixtureFit& fit : s.admixture) {
        const std::string& name = s.populations[static_cast<std::size_t>(fit.population)];
        SvgPlot plot(fmt::format("Population {}: estimated ancestry against the truth", name),
                     {0, 1, "true share of the source (0 to 1)"}, {0, 1, "estimated share (0 to 1)"}, 560, 420);
        plot.line(0, 0, 1, 1, "#333", 1.2, true);
        for (std::size_t k = 0; k < fit.sources.size(); ++k) {
            std::vector<std::pair<double, double>> points;
            for (std::size_t i = 0; i < fit.rows.size(); ++i) points.emplace_back(fit.truth[i][k], fit.estimated[i][k]);
            plot.dots(points, ColourOf(fit.sources[k]), 4);
            plot.legend("share of " + s.populations[static_cast<std::size_t>(fit.sources[k])], ColourOf(fit.sources[k]));
        }
        plot.legend("identity", "#333", "dashed");
        t += plot.svg();
        t += fmt::format("<p>{} individuals: Pearson correlation {} of the estimated shares with the true ones, mean "
                         "absolute error {}.</p>\n",
                         fit.rows.size(), Number(fit.correlation), Number(fit.meanAbsoluteError));
    }
    if (!t.empty())
        t = "<h3>Admixed individuals' global ancestry</h3>\n" + t +
            "<p class=\"note\">Each admixed individual's shares maximise the binomial likelihood of its genotypes at "
            "the thinned SNPs, the minor allele's frequency there the shares' mixture of the sources' frequencies "
            "(estimated from their unadmixed individuals, half a copy added to each allele), the shares kept on the "
            "simplex (Newton's steps, projected). The true shares are the ancestry file's.</p>\n";
    return t;
}

}  // namespace

std::string StructureSection(const Analysis& a) {
    if (!a.structure) return "";
    const StructureResult& s = *a.structure;
    std::string t = "<section><h2>Population structure</h2>\n";
    if (!s.ancestryPath.empty()) t += "<p>Populations from " + Escaped(s.ancestryPath) + ".</p>\n";
    t += ComponentPlot(s);
    if (s.components.failure.empty()) t += ComponentTables(s);
    t += fmt::format("<p class=\"note\">The components are the top eigenvectors of X X\u1d40 / M over {} thinned SNPs "
                     "(every k-th SNP outside the models, the LD pairs and a model SNP's 500 kb, at most {}; Fst and "
                     "\u03bb take up to {} MB of the SNPs' codes, a byte an individual), X the "
                     "genotypes standardised as Patterson et al. (2006) do: (g - mean) / \u221a(p(1 - p)), p = (1 + "
                     "\u03a3g) / (2 + 2n), a missing call 0; by Spectra's Lanczos solver. With a reference panel the "
                     "thinned SNPs keep the panel's LD: no pruning is made, so a region's haplotype blocks weigh in the "
                     "components too.</p>\n",
                     s.components.snps, kComponentSnps, kStructureBytes / 1'000'000);
    t += FstTable(s) + InflationTable(s) + AdmixtureSection(s);
    return t + "</section>\n";
}

Json StructureJson(const StructureResult& s) {
    const Components& c = s.components;
    Json json{{"populations", s.populations},
              {"ancestry_file", s.ancestryPath.empty() ? Json(nullptr) : Json(s.ancestryPath)},
              {"components", {{"snps", c.snps}, {"eigenvalues", c.eigenvalues}, {"variance_shares", c.varianceShares}}}};
    json["fst"] = Json::array();
    for (const PairFst& f : s.fst)
        json["fst"].push_back({{"populations", {s.populations[static_cast<std::size_t>(f.first)],
                                                s.populations[static_cast<std::size_t>(f.second)]}},
                               {"fst", NumberJson(f.fst)},
                               {"standard_error", NumberJson(f.standardError)},
                               {"target", NumberJson(f.target)},
                               {"p", NumberJson(f.p)},
                               {"snps", f.snps},
                               {"blocks", f.blocks}});
    if (s.inflationMade) {
        const AdjustedInflation& f = s.inflation;
        json["inflation"] = {{"test", "Armitage trend, (n - K - 1) r^2"},
                             {"components", f.components},
                             {"individuals", f.individuals},
                             {"snps", f.after.count},
                             {"lambda_unadjusted", NumberJson(f.before.lambda)},
                             {"lambda_adjusted", NumberJson(f.after.lambda)},
                             {"lambda_adjusted_standard_error", NumberJson(f.after.standardError)},
                             {"p_adjusted", NumberJson(f.after.p)}};
    }
    json["admixture"] = Json::array();
    for (const AdmixtureFit& fit : s.admixture) {
        Json sources = Json::array();
        for (const int k : fit.sources) sources.push_back(s.populations[static_cast<std::size_t>(k)]);
        json["admixture"].push_back({{"population", s.populations[static_cast<std::size_t>(fit.population)]},
                                     {"sources", sources},
                                     {"individuals", fit.rows.size()},
                                     {"correlation", NumberJson(fit.correlation)},
                                     {"mean_absolute_error", NumberJson(fit.meanAbsoluteError)}});
    }
    return json;
}

std::string IndividualLine(const StructureResult& s, std::size_t row) {
    Json line{{"row", row + 1}};
    line["population"] = s.populationOf.empty() ? Json(nullptr) : Json(s.populations[static_cast<std::size_t>(s.populationOf[row])]);
    Json pcs = Json::array();
    for (const std::vector<double>& score : s.components.scores) pcs.push_back(score[row]);
    line["pcs"] = pcs;
    for (const AdmixtureFit& fit : s.admixture) {
        const auto at = std::lower_bound(fit.rows.begin(), fit.rows.end(), static_cast<std::int64_t>(row));
        if (at != fit.rows.end() && *at == static_cast<std::int64_t>(row))
            line["ancestry_estimate"] = fit.estimated[static_cast<std::size_t>(at - fit.rows.begin())];
    }
    return line.dump();
}

}  // namespace tarvex::report
