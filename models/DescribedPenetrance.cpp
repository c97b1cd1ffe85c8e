#include "DescribedPenetrance.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "Detection.h"
#include "Penetrance.h"
#include "PenetranceText.h"

namespace tarvex {

std::string PenetranceFigure(double value) { return fmt::format("{:.10g}", value); }

std::string PenetranceFigure(const std::optional<double>& value) {
    return value ? PenetranceFigure(*value) : std::string("undefined");
}

std::string OddsFigure(const std::optional<double>& value) {
    if (!value) return "undefined";
    return std::isinf(*value) ? std::string("inf") : PenetranceFigure(*value);
}

namespace {

using Json = nlohmann::ordered_json;

std::string Figure(double value) { return PenetranceFigure(value); }

std::string HeritabilityNote(double prevalence) {
    return fmt::format("undefined: the prevalence is {}, and heritability divides by K(1 - K)", prevalence);
}

std::string SnpList(const std::vector<int>& snps) {
    return fmt::format("{} {}", snps.size() == 1 ? "SNP" : "SNPs", fmt::join(snps, " "));
}

// What the description adds on detection: EDM and COR, and the power of the
// tests when a study's size is given.
struct DetectionFigures {
    Difficulty difficulty;
    std::optional<DetectionPower> power;
    double cases = 0, controls = 0, alpha = 0.05;
};

DetectionFigures FiguresOf(const std::vector<double>& mafs, const std::vector<double>& table, const PowerStudy& study) {
    DetectionFigures figures{DifficultyOf(mafs, table), std::nullopt, study.cases.value_or(0),
                             study.controls.value_or(0), study.alpha};
    if (study.cases && figures.difficulty.edm)
        figures.power = PowerOf(mafs, table, *study.cases, *study.controls, study.alpha);
    return figures;
}

// ---- text ------------------------------------------------------------------

std::string SummaryText(const std::string& name, const PenetranceDescription& d) {
    const int k = static_cast<int>(d.mafs.size());
    std::string text = fmt::format("penetrance table {}: {} SNP{}, MAFs {}\n", name, k, k == 1 ? "" : "s",
                                   fmt::join(d.mafs, ", "));
    text += fmt::format("prevalence K: {}\n", Figure(d.summary.prevalence));
    text += "heritability h2: " +
            (d.summary.heritability ? Figure(*d.summary.heritability) : HeritabilityNote(d.summary.prevalence)) + "\n";
    return text;
}

std::string MarginalsText(const PenetranceDescription& d) {
    const int k = static_cast<int>(d.mafs.size());
    std::string text = "marginal penetrances (codes 1 2 3):\n";
    for (int t = 0; t < k; ++t) {
        const auto& f = d.snpMarginals[static_cast<std::size_t>(t)];
        text += fmt::format("  SNP {}: {} {} {}\n", t + 1, Figure(f[0]), Figure(f[1]), Figure(f[2]));
    }
    if (k == 1) return text + "pure, strict: not for a 1-way model (it has no proper subset of SNPs)\n";
    text += "marginal tables of proper subsets (flat: every value is K within 1e-9):\n";
    for (const SubsetMarginal& s : d.subsets)
        text += fmt::format("  {}: {}\n", SnpList(s.snps), s.flat ? "flat" : "not flat");
    text += fmt::format("pure: {}\n", d.pure ? "yes (no single SNP has a marginal effect)" : "no");
    text += fmt::format("strict: {}\n", d.strict ? "yes (no proper subset of SNPs has a marginal effect)" : "no");
    return text;
}

std::string DetectionText(const DetectionFigures& f) {
    if (!f.difficulty.edm) return "difficulty: undefined without both cases and controls\n";
    std::string text =
        fmt::format("difficulty: EDM {}, COR {}\n", Figure(*f.difficulty.edm), OddsFigure(f.difficulty.cor));
    if (!f.power) return text;
    text += fmt::format("power at alpha {} with {} cases and {} controls:\n", Figure(f.alpha), Figure(f.cases),
                        Figure(f.controls));
    for (std::size_t t = 0; t < f.power->allelic.size(); ++t)
        text += fmt::format("  allelic test (1 df), SNP {}: {} (noncentrality {})\n", t + 1,
                            Figure(f.power->allelic[t].power), Figure(f.power->allelic[t].noncentrality));
    text += fmt::format("  genotype test ({} df): {} (noncentrality {})\n", f.power->genotype.degreesOfFreedom,
                        Figure(f.power->genotype.power), Figure(f.power->genotype.noncentrality));
    return text;
}

std::string CellsText(const PenetranceDescription& d) {
    const int k = static_cast<int>(d.mafs.size());
    std::string text = fmt::format(
        "cells: genotypes, P(g), f(g), P(g | case), P(g | control), odds ratio against {}\n", CellGenotypes(1, k));
    for (std::size_t c = 0; c < d.cells.size(); ++c) {
        const PenetranceCell& cell = d.cells[c];
        text += fmt::format("  {}\t{}\t{}\t{}\t{}\t{}\n", CellGenotypes(static_cast<int>(c) + 1, k),
                            Figure(cell.probability), Figure(cell.penetrance),
                            cell.caseProbability ? Figure(*cell.caseProbability) : "none (K = 0)",
                            cell.controlProbability ? Figure(*cell.controlProbability) : "none (K = 1)",
                            OddsFigure(cell.oddsRatio));
    }
    return text;
}

// ---- JSON ------------------------------------------------------------------

Json OptionalJson(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// An odds ratio: JSON has no infinity, so an infinite one is null with a flag beside it.
void AddOdds(Json& json, const std::string& key, const std::optional<double>& value) {
    const bool infinite = value && std::isinf(*value);
    json[key] = infinite ? Json(nullptr) : OptionalJson(value);
    if (infinite) json[key + "_infinite"] = true;
}

Json TestJson(const TestPower& test) {
    return {{"power", test.power}, {"noncentrality", test.noncentrality}, {"df", test.degreesOfFreedom}};
}

void AddSummaryJson(Json& json, const std::string& name, const PenetranceDescription& d) {
    json["file"] = name;
    json["mafs"] = d.mafs;
    json["prevalence"] = d.summary.prevalence;
    json["heritability"] = OptionalJson(d.summary.heritability);
    if (!d.summary.heritability) json["heritability_note"] = HeritabilityNote(d.summary.prevalence);
    json["marginal_penetrances"] = d.snpMarginals;
    json["subsets"] = Json::array();
    for (const SubsetMarginal& s : d.subsets)
        json["subsets"].push_back({{"snps", s.snps}, {"marginal", s.values}, {"flat", s.flat}});
    json["pure"] = d.pure;
    json["strict"] = d.strict;
}

void AddDetectionJson(Json& json, const DetectionFigures& f) {
    json["edm"] = OptionalJson(f.difficulty.edm);
    AddOdds(json, "cor", f.difficulty.cor);
    if (!f.power) return;
    Json power;
    power["alpha"] = f.alpha;
    power["cases"] = f.cases;
    power["controls"] = f.controls;
    power["allelic"] = Json::array();
    for (const TestPower& test : f.power->allelic) power["allelic"].push_back(TestJson(test));
    power["genotype"] = TestJson(f.power->genotype);
    json["power"] = power;
}

Json CellsJson(const PenetranceDescription& d) {
    const int k = static_cast<int>(d.mafs.size());
    Json cells = Json::array();
    for (std::size_t c = 0; c < d.cells.size(); ++c) {
        const PenetranceCell& cell = d.cells[c];
        Json one;
        one["cell"] = c + 1;
        one["codes"] = std::vector<int>(cell.codes.begin(), cell.codes.begin() + k);
        one["genotypes"] = CellGenotypes(static_cast<int>(c) + 1, k);
        one["probability"] = cell.probability;
        one["penetrance"] = cell.penetrance;
        one["case"] = OptionalJson(cell.caseProbability);
        one["control"] = OptionalJson(cell.controlProbability);
        AddOdds(one, "odds_ratio", cell.oddsRatio);
        cells.push_back(one);
    }
    return cells;
}

}  // namespace

std::string PowerStudyRefusal(const PowerStudy& study) {
    if (study.cases.has_value() != study.controls.has_value())
        return "--cases and --controls: give both or neither";
    if (study.cases && !(*study.cases >= 1 && *study.controls >= 1 && std::isfinite(*study.cases) &&
                         std::isfinite(*study.controls)))
        return "--cases and --controls: a study needs 1 case and 1 control at least";
    if (!(study.alpha > 0 && study.alpha < 1))
        return fmt::format("--alpha: the level {} must lie above 0 and below 1", study.alpha);
    return {};
}

std::string PenetranceDescriptionText(const std::string& name, const std::vector<double>& mafs,
                                      const std::vector<double>& table, const PowerStudy& study) {
    const PenetranceDescription d = DescribePenetrance(mafs, table);
    return SummaryText(name, d) + MarginalsText(d) + DetectionText(FiguresOf(mafs, table, study)) + CellsText(d);
}

std::string PenetranceDescriptionJson(const std::string& name, const std::vector<double>& mafs,
                                      const std::vector<double>& table, const PowerStudy& study) {
    const PenetranceDescription d = DescribePenetrance(mafs, table);
    Json json;
    AddSummaryJson(json, name, d);
    AddDetectionJson(json, FiguresOf(mafs, table, study));
    json["cells"] = CellsJson(d);
    return json.dump(2) + "\n";
}

}  // namespace tarvex
