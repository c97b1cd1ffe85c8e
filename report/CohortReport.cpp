#include "CohortReport.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include "Cohort.h"
#include "Statistics.h"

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
    for (const auto& [r, column] : columns)
        if (static_cast<std::int64_t>(column.size()) != members)
            throw ReportRefusal(ErrorKind::InputFile, fmt::format("report: {}: {} members, the cohort {}", path,
                                                                  column.size(), members));
    return columns;
}

// Each member's cell of a model (-1 with a missing call), from the cohort's own calls.
std::vector<int> Cells(cohort::Cohort& cohort, const TruthCohortModel& model) {
    std::vector<int> cells(static_cast<std::size_t>(cohort.size()), 0);
    for (const TruthCohortSnp& snp : model.snps) {
        const std::int64_t j = snp.index - 1;
        if (j < 0 || j >= static_cast<std::int64_t>(cohort.snps().size()) || cohort.snps()[static_cast<std::size_t>(j)].id != snp.id)
            throw ReportRefusal(ErrorKind::InputFile,
                                fmt::format("report: the cohort's SNP {} is not {}: the truth is of another cohort", snp.index, snp.id));
        const auto minor = cohort::MinorOf(cohort.snps()[static_cast<std::size_t>(j)], cohort.read({j})[0]);
        for (std::size_t i = 0; i < cells.size(); ++i)
            cells[i] = cells[i] < 0 || minor.calls[i] == cohort::kMissingCall ? -1 : 3 * cells[i] + minor.calls[i];
    }
    return cells;
}

void Judge(Analysis& a, std::string check, double p, std::string figure) {
    a.verdicts.push_back({std::move(check), p >= kVerdictLevel, p, std::move(figure), false});
}

// The cases' cells of a single model against P(g) f(g) / K over the cohort's own cell counts.
void JudgeCases(Analysis& a, int run, const std::vector<int>& cells, const std::vector<double>& column,
                const std::vector<double>& table, double code, const char* who, bool penetrance) {
    std::vector<double> members(table.size(), 0);
    std::vector<std::int64_t> seen(table.size(), 0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i] < 0) continue;
        members[static_cast<std::size_t>(cells[i])] += 1;
        if (column[i] == code) ++seen[static_cast<std::size_t>(cells[i])];
    }
    std::vector<double> p(table.size());
    for (std::size_t c = 0; c < table.size(); ++c) p[c] = members[c] * (penetrance ? table[c] : 1 - table[c]);
    const double total = std::accumulate(p.begin(), p.end(), 0.0);
    if (!(total > 0)) return;
    for (double& x : p) x /= total;
    const GoodnessOfFit fit = FitCounts(seen, p, 2000);
    Judge(a, fmt::format("replicate {}: the {}' genotypes at the model SNPs against P(g) {} over the cohort", run, who,
                         penetrance ? "f(g) / K" : "(1 - f(g)) / (1 - K)"),
          fit.p, fmt::format("chi-square {:.4g}, {} df", fit.chiSquare, fit.df));
}

void JudgeCaseControl(Analysis& a, const CohortTruth& t, const TruthCohortRun& run, const std::vector<std::vector<int>>& cells,
                      const std::vector<double>& column) {
    const std::size_t n = column.size();
    std::int64_t cases = 0, controls = 0;
    for (const double v : column) cases += v == 2, controls += v == 1;
    if (cases != run.cases || controls != run.controls)
        Judge(a, fmt::format("replicate {}: cases and controls as the truth gives them", run.run), 0,
              fmt::format("{} and {} in the .pheno, {} and {} in the truth", cases, controls, run.cases, run.controls));
    if (t.entries.size() != 1) {
        a.notes.push_back(fmt::format("replicate {}: {} models act together: their cells are not judged one by one", run.run,
                                      t.entries.size()));
        return;
    }
    const std::vector<double>& table = t.entries[0].table;
    if (!t.cases) {   // every member keeps its status: the affected count against n K realised
        double k = 0;
        std::int64_t with = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (cells[0][i] >= 0) k += table[static_cast<std::size_t>(cells[0][i])], ++with;
        k = with > 0 ? k / static_cast<double>(with) : 0;
        Judge(a, fmt::format("replicate {}: affected members against the cohort-realised K", run.run),
              BinomialTwoSided(cases, with, k), fmt::format("{} of {}, K = {:.4g}", cases, with, k));
    }
    JudgeCases(a, run.run, cells[0], column, table, 2, "cases", true);
    if (t.cases && !t.controlsFromPopulation) JudgeCases(a, run.run, cells[0], column, table, 1, "controls", false);
}

void JudgeTrait(Analysis& a, const CohortTruth& t, const TruthCohortRun& run, const std::vector<std::vector<int>>& cells,
                const std::vector<double>& column) {
    double n = 0, sg = 0, sy = 0, sgg = 0, syy = 0, sgy = 0;
    for (std::size_t i = 0; i < column.size(); ++i) {
        double g = 0;
        bool called = true;
        for (std::size_t m = 0; m < cells.size(); ++m) {
            if (cells[m][i] < 0) called = false;
            else g += t.entries[m].table[static_cast<std::size_t>(cells[m][i])];
        }
        if (!called) continue;
        const double y = column[i];
        n += 1, sg += g, sy += y, sgg += g * g, syy += y * y, sgy += g * y;
    }
    const double cov = sgy / n - sg / n * sy / n, vg = sgg / n - sg / n * sg / n, vy = syy / n - sy / n * sy / n;
    const double r = vg > 0 && vy > 0 ? cov / std::sqrt(vg * vy) : 0;
    const double z = (std::atanh(r) - std::atanh(std::sqrt(t.heritability))) * std::sqrt(n - 3);
    Judge(a, fmt::format("replicate {}: the trait's variance the models explain against h2", run.run), NormalTwoSided(z),
          fmt::format("r2 = {:.4g} over {} members, h2 = {}", r * r, static_cast<std::int64_t>(n), t.heritability));
}

std::string Escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

}  // namespace

Analysis AnalyseCohort(const ReportJob& job, const CohortTruth& t) {
    const std::filesystem::path folder = std::filesystem::path(t.path).parent_path();
    Analysis a;
    a.dataSet = job.dataSet.empty() ? (folder / t.cohort).string() : job.dataSet;
    a.kind = "cohort phenotypes";
    a.quantitative = t.quantitative;
    try {
        const std::unique_ptr<cohort::Cohort> cohort = cohort::OpenCohort(a.dataSet);
        if (cohort->size() != t.individuals || static_cast<std::int64_t>(cohort->snps().size()) != t.snps)
            throw ReportRefusal(ErrorKind::InputFile,
                                fmt::format("report: {} holds {} members and {} SNPs, the truth's cohort {} and {}",
                                            a.dataSet, cohort->size(), cohort->snps().size(), t.individuals, t.snps));
        const auto pheno = ReadPheno((folder / t.pheno).string(), cohort->size());
        for (const TruthCohortRun& run : t.replicates) {
            const auto column = pheno.find(run.run);
            if (column == pheno.end())
                throw ReportRefusal(ErrorKind::InputFile, fmt::format("report: {} has no column P{}", t.pheno, run.run));
            std::vector<std::vector<int>> cells;
            for (const TruthCohortModel& model : run.models) cells.push_back(Cells(*cohort, model));
            if (t.quantitative) JudgeTrait(a, t, run, cells, column->second);
            else JudgeCaseControl(a, t, run, cells, column->second);
            if (a.cases == 0) a.cases = run.cases, a.controls = run.controls;
        }
    } catch (const cohort::CohortError& e) {
        throw ReportRefusal(ErrorKind::InputFile, fmt::format("report: {}", e.what()));
    }
    return a;
}

std::string CohortReportJson(const Analysis& a) {
    nlohmann::ordered_json json{{"data_set", a.dataSet}, {"kind", a.kind}, {"verdicts", nlohmann::ordered_json::array()},
                                {"notes", a.notes}};
    for (const Verdict& v : a.verdicts)
        json["verdicts"].push_back({{"check", v.check}, {"within", v.within}, {"p", v.p}, {"figure", v.figure}});
    return json.dump(2) + "\n";
}

std::string CohortReportHtml(const Analysis& a) {
    std::string rows;
    for (const Verdict& v : a.verdicts)
        rows += fmt::format("<tr><td>{}</td><td>{}</td><td>{:.4g}</td><td>{}</td></tr>\n",
                            v.within ? "within sampling error" : "<b>NOT within sampling error</b>", Escape(v.check), v.p,
                            Escape(v.figure));
    std::string notes;
    for (const std::string& note : a.notes) notes += "<li>" + Escape(note) + "</li>\n";
    return fmt::format("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Tarvex report: {0}</title></head>\n"
                       "<body><h1>Phenotypes on the cohort {0}</h1>\n<table>\n<tr><th>verdict</th><th>check</th>"
                       "<th>p</th><th>figures</th></tr>\n{1}</table>\n<ul>{2}</ul>\n</body></html>\n",
                       Escape(a.dataSet), rows, notes);
}

}  // namespace tarvex::report
