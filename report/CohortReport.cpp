/*
 * Checks phenotypes drawn on a cohort against the truth they were drawn from, and writes the
 * outcome as JSON or as an HTML page. AnalyseCohort opens the cohort, reads the phenotype columns,
 * codes each member's genotype cell per model and hands each replicate to the trait or the
 * case-control judge. The judges append verdicts, notes and model results to one Analysis, which
 * the two writers only read. Phenotype values and cells are matched by member position alone, so
 * both must stay in cohort order. The HTML writer also needs the truth that AnalyseCohort stores
 * in the Analysis.
 */
#include "CohortReport.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include "Cohort.h"
#include "PageParts.h"
#include "Statistics.h"
#include "Svg.h"

namespace tarvex::report {

namespace {

// The .pheno's columns by replicate number: 2, 1, -9, or a trait's values.
std::map<int, std::vector<double>> ReadPheno(const std::string& path, std::int64_t members) {
    std::ifstream in(path);
    if (!in) throw ReportRefusal(ErrorKind::InputFile, fmt::format("report: {}: cannot be read", path));
    std::string line;
    std::getline(in, line);
    std::istringstream header(line);
    std::vector<int> runs;
    // Only names of P and something more are taken, so P3 gives run 3. The values below are read
    // in this order, from the third field on.
    for (std::string name; header >> name;)
        if (name.size() > 1 && name[0] == 'P') runs.push_back(std::stoi(name.substr(1)));
    std::map<int, std::vector<double>> columns;
    for (int number = 2; std::getline(in, line); ++number) {
        std::istringstream fields(line);
        std::string fid, iid;
        fields >> fid >> iid;
        for (const int r : runs) {
            double value = 0;
            if (!(fields >> value))
                throw ReportRefusal(ErrorKind::InputFile, fmt::format("report: {}:{}: fewer values than P columns", path, number));
            columns[r].push_back(value);
        }
    }
    // Later code indexes a column by cohort member, so a column of another length is refused here.
    // With no P column the map is empty, and the caller refuses at its first lookup.
    for (const auto& [r, column] : columns)
        if (static_cast<std::int64_t>(column.size()) != members)
            throw ReportRefusal(ErrorKind::InputFile, fmt::format("report: {}: {} members, the cohort {}", path,
                                                                  column.size(), members));
    return columns;
}

// Each member's cell of a model (-1 with a missing call), from the cohort's own calls.
std::vector<int> Cells(cohort::Cohort& cohort, const TruthCohortModel& model) {
    // Every member starts at cell 0, and each SNP adds a base-3 digit, the first SNP being the
    // most significant. Minor-allele counts 2, 0, 1 give 2, then 6, then 19. The tables must be
    // laid out in the same order.
    std::vector<int> cells(static_cast<std::size_t>(cohort.size()), 0);
    for (const TruthCohortSnp& snp : model.snps) {
        const std::int64_t j = snp.index - 1;
        // The truth's index is 1-based. The range is tested before the ID is looked up, and the ID
        // must match too, since a cohort of the same size could hold other SNPs.
        if (j < 0 || j >= static_cast<std::int64_t>(cohort.snps().size()) || cohort.snps()[static_cast<std::size_t>(j)].id != snp.id)
            throw ReportRefusal(ErrorKind::InputFile,
                                fmt::format("report: the cohort's SNP {} is not {}: the truth is of another cohort", snp.index, snp.id));
        const auto minor = cohort::MinorOf(cohort.snps()[static_cast<std::size_t>(j)], cohort.read({j})[0]);
        // Once a member is at -1 it stays there, whatever its later calls are.
        for (std::size_t i = 0; i < cells.size(); ++i)
            cells[i] = cells[i] < 0 || minor.calls[i] == cohort::kMissingCall ? -1 : 3 * cells[i] + minor.calls[i];
    }
    return cells;
}

// Adds one verdict, within when p reaches kVerdictLevel; a NaN p compares false and so is not
// within.
void Judge(Analysis& a, std::string check, double p, std::string figure) {
    a.verdicts.push_back({std::move(check), p >= kVerdictLevel, p, std::move(figure), false});
}

// The cases' cells of a single model against P(g) f(g) / K over the cohort's own
// cell counts (the controls' against P(g) (1 - f(g)) / (1 - K)), kept in `r` for the page.
void JudgeCases(Analysis& a, int run, const std::vector<int>& cells, const std::vector<double>& column,
                const std::vector<double>& table, double code, const char* who, bool penetrance, ModelResult& r) {
    // `members` counts everyone with a cell, whatever their status, and gives P(g); `seen` counts
    // only those whose phenotype equals `code`.
    std::vector<double> members(table.size(), 0);
    std::vector<std::int64_t> seen(table.size(), 0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i] < 0) continue;
        members[static_cast<std::size_t>(cells[i])] += 1;
        if (column[i] == code) ++seen[static_cast<std::size_t>(cells[i])];
    }
    const double everyone = std::accumulate(members.begin(), members.end(), 0.0);
    // The same `r` may come through twice, for cases and then for controls, so the shares are
    // rebuilt rather than appended to.
    r.population.clear();
    for (const double m : members) r.population.push_back(everyone > 0 ? m / everyone : 0);
    std::vector<double> p(table.size());
    // The weights need no division by K or 1 - K, as scaling them to sum to 1 does that. Cells of
    // 50, 40 and 10 members with f of 0.1, 0.2 and 0.5 weigh 5, 8 and 5, so the cases are expected
    // at 0.278, 0.444 and 0.278.
    for (std::size_t c = 0; c < table.size(); ++c) p[c] = members[c] * (penetrance ? table[c] : 1 - table[c]);
    const double total = std::accumulate(p.begin(), p.end(), 0.0);
    // With no weight there is nothing to scale by: no verdict is added, and the expected shares in
    // `r` stay empty, which makes the page leave out these bars.
    if (!(total > 0)) return;
    for (double& x : p) x /= total;
    const GoodnessOfFit fit = FitCounts(seen, p, 2000);
    (penetrance ? r.caseCells : r.controlCells) = seen;
    (penetrance ? r.caseExpected : r.controlExpected) = p;
    (penetrance ? r.caseFit : r.controlFitConditional) = fit;
    Judge(a, fmt::format("replicate {}: the {}' genotypes at the model SNPs against P(g) {} over the cohort", run, who,
                         penetrance ? "f(g) / K" : "(1 - f(g)) / (1 - K)"),
          fit.p, fmt::format("chi-square {:.4g}, {} df", fit.chiSquare, fit.df));
}

// A replicate's model as the page shows it: its SNPs by cohort index and ID, its table, K realised.
ModelResult ModelOf(const TruthCohortModel& model, const std::vector<double>& table) {
    // The penetrance table comes from the truth's entry, while prevalence and heritability are
    // this replicate's realised ones.
    ModelResult r;
    r.model.number = model.number;
    for (const TruthCohortSnp& snp : model.snps) {
        r.model.positions.push_back(static_cast<std::int32_t>(snp.index));
        r.model.ids.push_back(snp.id);
        r.model.mafs.push_back(snp.maf);
    }
    r.model.penetrance = table;
    r.model.prevalence = model.realised.prevalence;
    r.model.heritability = model.realised.heritability;
    return r;
}

// Judges one replicate's statuses. The counts are compared first, then, for a single model only,
// the affected share and the genotype cells.
void JudgeCaseControl(Analysis& a, const CohortTruth& t, const TruthCohortRun& run, const std::vector<std::vector<int>>& cells,
                      const std::vector<double>& column) {
    const std::size_t n = column.size();
    std::int64_t cases = 0, controls = 0;
    // 2 is a case and 1 a control; a -9 adds to neither.
    for (const double v : column) cases += v == 2, controls += v == 1;
    // A verdict is added only on a mismatch, with p given as 0; the checks below still run.
    if (cases != run.cases || controls != run.controls)
        Judge(a, fmt::format("replicate {}: cases and controls as the truth gives them", run.run), 0,
              fmt::format("{} and {} in the .pheno, {} and {} in the truth", cases, controls, run.cases, run.controls));
    // With several models a member's risk does not follow from one table, so a note takes the
    // place of the cell checks and no ModelResult is added.
    if (t.entries.size() != 1) {
        a.notes.push_back(fmt::format("replicate {}: {} models act together: their cells are not judged one by one", run.run,
                                      t.entries.size()));
        return;
    }
    const std::vector<double>& table = t.entries[0].table;
    if (!t.cases) {   // every member keeps its status: the affected count against n K realised
        // K is the mean penetrance over the members with calls, not the Hardy-Weinberg figure:
        // three members at 0.1, 0.1 and 0.4 give K = 0.2. Members without a cell are left out of
        // both the sum and the number of trials.
        double k = 0;
        std::int64_t with = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (cells[0][i] >= 0) k += table[static_cast<std::size_t>(cells[0][i])], ++with;
        k = with > 0 ? k / static_cast<double>(with) : 0;
        Judge(a, fmt::format("replicate {}: affected members against the cohort-realised K", run.run),
              BinomialTwoSided(cases, with, k), fmt::format("{} of {}, K = {:.4g}", cases, with, k));
    }
    // There is one entry here, so the run's first model is the one that `table` belongs to.
    ModelResult r = ModelOf(run.models[0], table);
    JudgeCases(a, run.run, cells[0], column, table, 2, "cases", true, r);
    // Controls drawn from the population are not all unaffected, so 1 - f(g) would not describe
    // them. Where every member keeps its status, only the cases' cells are judged.
    if (t.cases && !t.controlsFromPopulation) JudgeCases(a, run.run, cells[0], column, table, 1, "controls", false, r);
    a.models.push_back(std::move(r));
}

// Correlates the trait with the genetic value the tables give, and compares that correlation with
// the square root of the target heritability.
void JudgeTrait(Analysis& a, const CohortTruth& t, const TruthCohortRun& run, const std::vector<std::vector<int>>& cells,
                const std::vector<double>& column) {
    double n = 0, sg = 0, sy = 0, sgg = 0, syy = 0, sgy = 0;
    for (std::size_t i = 0; i < column.size(); ++i) {
        double g = 0;
        bool called = true;
        // A member's genetic value is the sum of its cells' values over the models, run.models and
        // t.entries being paired by position. A missing call in one model drops the member from
        // all the sums.
        for (std::size_t m = 0; m < cells.size(); ++m) {
            if (cells[m][i] < 0) called = false;
            else g += t.entries[m].table[static_cast<std::size_t>(cells[m][i])];
        }
        if (!called) continue;
        const double y = column[i];
        n += 1, sg += g, sy += y, sgg += g * g, syy += y * y, sgy += g * y;
    }
    // Covariance and variances as means of products less products of means; all divide by n, so
    // the divisor cancels in r.
    const double cov = sgy / n - sg / n * sy / n, vg = sgg / n - sg / n * sg / n, vy = syy / n - sy / n * sy / n;
    // A constant trait or genetic value has no correlation, so r is set to 0 rather than dividing
    // by zero.
    const double r = vg > 0 && vy > 0 ? cov / std::sqrt(vg * vy) : 0;
    // Fisher's transform makes the correlation near normal with standard error 1 / sqrt(n - 3).
    // For h2 = 0.25 the expected r is 0.5; an r of 0.52 over 1003 members gives (0.5763 - 0.5493)
    // * 31.62, a z of about 0.85.
    const double z = (std::atanh(r) - std::atanh(std::sqrt(t.heritability))) * std::sqrt(n - 3);
    Judge(a, fmt::format("replicate {}: the trait's variance the models explain against h2", run.run), NormalTwoSided(z),
          fmt::format("r2 = {:.4g} over {} members, h2 = {}", r * r, static_cast<std::int64_t>(n), t.heritability));
}

}  // namespace

// Runs every check. The truth's cohort and .pheno names are taken relative to the truth file's
// folder, though a data set named in the job replaces the cohort's path. Input that does not match
// the truth ends in a ReportRefusal, not in a failed verdict.
Analysis AnalyseCohort(const ReportJob& job, const CohortTruth& t) {
    const std::filesystem::path folder = std::filesystem::path(t.path).parent_path();
    Analysis a;
    a.dataSet = job.dataSet.empty() ? (folder / t.cohort).string() : job.dataSet;
    a.kind = "cohort phenotypes";
    a.quantitative = t.quantitative;
    a.cohort = t;
    try {
        // The places must be gathered before OpenCohort, since that call is where the needs are
        // passed.
        cohort::CohortNeeds needs;   // a plain VCF keeps the model SNPs' calls in its one pass
        for (const TruthCohortRun& run : t.replicates)
            for (const TruthCohortModel& model : run.models)
                for (const TruthCohortSnp& snp : model.snps) needs.named.push_back(snp.place);
        const std::unique_ptr<cohort::Cohort> cohort = cohort::OpenCohort(a.dataSet, needs);
        // Checked before any SNP is read, so that a wrong cohort is refused with its sizes.
        if (cohort->size() != t.individuals || static_cast<std::int64_t>(cohort->snps().size()) != t.snps)
            throw ReportRefusal(ErrorKind::InputFile,
                                fmt::format("report: {} holds {} members and {} SNPs, the truth's cohort {} and {}",
                                            a.dataSet, cohort->size(), cohort->snps().size(), t.individuals, t.snps));
        // Read once, as the one file holds the columns of all replicates.
        const auto pheno = ReadPheno((folder / t.pheno).string(), cohort->size());
        for (const TruthCohortRun& run : t.replicates) {
            const auto column = pheno.find(run.run);
            if (column == pheno.end())
                throw ReportRefusal(ErrorKind::InputFile, fmt::format("report: {} has no column P{}", t.pheno, run.run));
            std::vector<std::vector<int>> cells;
            // One vector of cells per model, in the order of run.models, which the judges rely on.
            for (const TruthCohortModel& model : run.models) cells.push_back(Cells(*cohort, model));
            if (t.quantitative) JudgeTrait(a, t, run, cells, column->second);
            else JudgeCaseControl(a, t, run, cells, column->second);
            // The header figures come from the first replicate that has cases; later ones do not
            // overwrite them.
            if (a.cases == 0) a.cases = run.cases, a.controls = run.controls;
        }
    } catch (const cohort::CohortError& e) {
        // Callers thus see a cohort reader's failure as the same kind of refusal as the report's
        // own.
        throw ReportRefusal(ErrorKind::InputFile, fmt::format("report: {}", e.what()));
    }
    return a;
}

std::string CohortReportJson(const Analysis& a) {
    // The ordered type keeps the keys in the order written here, so equal analyses give equal
    // text.
    nlohmann::ordered_json json{{"data_set", a.dataSet}, {"kind", a.kind}, {"verdicts", nlohmann::ordered_json::array()},
                                {"notes", a.notes}};
    for (const Verdict& v : a.verdicts)
        json["verdicts"].push_back({{"check", v.check}, {"within", v.within}, {"p", v.p}, {"figure", v.figure}});
    return json.dump(2) + "\n";
}

namespace {

std::string Summary(const Analysis& a) {
    const CohortTruth& t = *a.cohort;
    std::string s = "<section><h2>Summary</h2><table class=\"facts\">\n";
    // Both cells are escaped here, so callers pass plain text and must not escape it themselves.
    const auto row = [&](const std::string& name, const std::string& value) {
        s += fmt::format("<tr><th>{}</th><td>{}</td></tr>\n", Escaped(name), Escaped(value));
    };
    row("Data set", fmt::format("{} ({}, phenotypes drawn on a cohort)", a.dataSet, t.cohortFormat));
    row("Members", std::to_string(t.individuals));
    row("SNPs", std::to_string(t.snps));
    if (t.quantitative)
        row("Trait", fmt::format("quantitative: mean {}, sd {}, target h\u00b2 {} in this cohort", Number(t.mean),
                                 Number(t.sd), Number(t.heritability)));
    else if (t.cases)
        row("Design", fmt::format("{} cases among the affected, {} controls among {}", *t.cases, t.controls.value_or(0),
                                  t.controlsFromPopulation ? "every member but the cases" : "the unaffected"));
    else
        row("Design", "a cohort: every member with calls keeps its status");
    row("Truth file", t.path);
    row("Seed", std::to_string(t.seed));
    row("Replicates", fmt::format("{} of {}", t.replicates.size(), t.runs));
    row("Disease models", std::to_string(t.entries.size()));
    s += "</table>\n";
    return s + Checks(a) + "</section>\n";
}

// A replicate: its counts, each model's SNPs with their cohort MAFs and its
// figures under Hardy-Weinberg and as realised, and a single model's cells.
std::string Replicate(const Analysis& a, const TruthCohortRun& run) {
    const CohortTruth& t = *a.cohort;
    // The paragraph is left open; whichever branch follows adds its figures and closes it.
    std::string s = fmt::format("<h3>Replicate {}</h3>\n<p>{} members excluded (a missing call at a model SNP)", run.run,
                                run.excluded);
    if (t.quantitative)
        s += fmt::format("; V_G {} over the others, h\u00b2 {} realised.</p>\n", Number(run.geneticVariance),
                         Number(run.realisedHeritability));
    else
        s += fmt::format("; {} affected among the others; {} cases and {} controls.</p>\n", run.affected, run.cases,
                         run.controls);
    const char* figure = t.quantitative ? "V_G" : "K";
    for (const TruthCohortModel& m : run.models) {
        s += fmt::format("<table><tr><th>Model {}</th><th>ID</th><th>Place</th><th>Minor allele</th><th>Cohort MAF</th>"
                         "</tr>\n",
                         m.number);
        for (const TruthCohortSnp& snp : m.snps)
            s += fmt::format("<tr><td>SNP {}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n", snp.index,
                             Escaped(snp.id), Escaped(snp.place), Escaped(snp.minorAllele), Number(snp.maf));
        const auto value = [&](const TruthCohortFigures& f) {
            return t.quantitative ? Number(f.heritability.value_or(0))
                                  : fmt::format("{} (h\u00b2 {})", Number(f.prevalence),
                                                f.heritability ? Number(*f.heritability) : "undefined");
        };
        s += fmt::format("<tr><th>{} under HWE</th><td colspan=\"4\">{}</td></tr>\n<tr><th>{} realised</th>"
                         "<td colspan=\"4\">{}</td></tr>\n</table>\n",
                         figure, value(m.hwe), figure, value(m.realised));
    }
    return s;
}

}  // namespace

std::string CohortReportHtml(const Analysis& a) {
    std::string replicates = "<section><h2>Per replicate</h2>\n<p class=\"note\">Each replicate's planted model "
                             "against the cohort's own genotypes: the cells' shares of the cases against P(g) f(g) / K "
                             "and of unaffected controls against P(g) (1 - f(g)) / (1 - K), P(g) the cohort's own "
                             "cell frequencies, not Hardy-Weinberg's.</p>\n";
    // Index of the next unused ModelResult. The case-control judge adds one per replicate when the
    // truth has a single entry, in replicate order, so the counter moves only for judged
    // replicates.
    std::size_t model = 0;
    for (const TruthCohortRun& run : a.cohort->replicates) {
        replicates += Replicate(a, run);
        // The same conditions under which a ModelResult was added; changing them in one place
        // alone would put one replicate's bars under another.
        const bool judged = !a.cohort->quantitative && a.cohort->entries.size() == 1 && model < a.models.size();
        if (!judged) continue;
        const ModelResult& r = a.models[model++];
        // Empty expected shares mean that this group was not judged, so it gets no bars.
        if (!r.caseExpected.empty()) replicates += CellBars(r, true);
        if (!r.controlExpected.empty()) replicates += CellBars(r, false, "P(g): the cohort's own cell frequencies");
    }
    // Closes the section opened with the introductory note above.
    return ReportPage(a, Summary(a) + replicates + "</section>\n");
}

}  // namespace tarvex::report
