#include "PenetranceCommand.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>

#include "Detection.h"
#include "ExitStatus.h"
#include "Genetics.h"
#include "HelpText.h"
#include "Lines.h"
#include "ModelEntry.h"
#include "Penetrance.h"
#include "PenetranceMaking.h"
#include "PenetranceText.h"
#include "ResultFile.h"
#include "ScenarioRun.h"

namespace tarvex::cli {

using namespace scenario;   // the exit statuses, scenarios and their runs

namespace {

class CollectedLines : public MessageSink {
public:
    void append(const std::string& line) override {
        if (!text.empty()) text += '\n';
        text += line;
    }
    std::string text;
};

// The table of a penetrance file of k SNPs, read and checked as "Check" does;
// none, with Check's message told, when it does not pass.
std::optional<std::vector<double>> CheckedTable(const std::string& file, int k) {
    SimulationState state = DialogStartState();
    state.m_penetranceFile = file;
    state.m_kWaySel = k - 1;
    CollectedLines lines;
    if (CheckPenetranceFile(state, lines) != PenetranceVerdict::Passed) {
        Complain(fmt::format("{}: {}", file, lines.text));
        return std::nullopt;
    }
    std::vector<double> table;
    for (std::int64_t j = 1; j < state.m_filePenetrance.size(); ++j) table.push_back(state.m_filePenetrance.at(j));
    return table;
}

// Writes beside the target under a name of its own and moves into place (as
// a population's files), so that a failed write leaves no partial file, keeps
// the old one, and touches no other file.
bool WriteText(const std::string& file, const std::string& text) {
    try {
        ResultFile out(file);
        out.append(text.data(), text.size());
        out.commit();
    } catch (const FileError& e) {
        Complain(e.what());
        return false;
    }
    return true;
}

std::string Figure(double value) { return fmt::format("{:.10g}", value); }
std::string Figure(const std::optional<double>& value) { return value ? Figure(*value) : std::string("undefined"); }

std::string OddsFigure(const std::optional<double>& value) {
    if (!value) return "undefined";
    return std::isinf(*value) ? std::string("inf") : Figure(*value);
}

std::string HeritabilityNote(double prevalence) {
    return fmt::format("undefined: the prevalence is {}, and heritability divides by K(1 - K)", prevalence);
}

std::string SnpList(const std::vector<int>& snps) {
    return fmt::format("{} {}", snps.size() == 1 ? "SNP" : "SNPs", fmt::join(snps, " "));
}

// What describe adds on detection: EDM and COR, and the power of the tests
// when a study's size is given.
struct DetectionFigures {
    Difficulty difficulty;
    std::optional<DetectionPower> power;
    double cases = 0, controls = 0, alpha = 0.05;
};

std::string DetectionText(const DetectionFigures& f) {
    if (!f.difficulty.edm) return "difficulty: undefined without both cases and controls\n";
    std::string text = fmt::format("difficulty: EDM {}, COR {}\n", Figure(*f.difficulty.edm), OddsFigure(f.difficulty.cor));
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

std::string DescriptionText(const std::string& file, const PenetranceDescription& d) {
    const int k = static_cast<int>(d.mafs.size());
    std::string text = fmt::format("penetrance table {}: {} SNP{}, MAFs {}\n", file, k, k == 1 ? "" : "s",
                                   fmt::join(d.mafs, ", "));
    text += fmt::format("prevalence K: {}\n", Figure(d.summary.prevalence));
    text += "heritability h2: " +
            (d.summary.heritability ? Figure(*d.summary.heritability) : HeritabilityNote(d.summary.prevalence)) + "\n";
    text += "marginal penetrances (codes 1 2 3):\n";
    for (int t = 0; t < k; ++t) {
        const auto& f = d.snpMarginals[static_cast<std::size_t>(t)];
        text += fmt::format("  SNP {}: {} {} {}\n", t + 1, Figure(f[0]), Figure(f[1]), Figure(f[2]));
    }
    if (k == 1) {
        text += "pure, strict: not for a 1-way model (it has no proper subset of SNPs)\n";
    } else {
        text += "marginal tables of proper subsets (flat: every value is K within 1e-9):\n";
        for (const SubsetMarginal& s : d.subsets)
            text += fmt::format("  {}: {}\n", SnpList(s.snps), s.flat ? "flat" : "not flat");
        text += fmt::format("pure: {}\n", d.pure ? "yes (no single SNP has a marginal effect)" : "no");
        text += fmt::format("strict: {}\n", d.strict ? "yes (no proper subset of SNPs has a marginal effect)" : "no");
    }
    text += fmt::format("cells: genotypes, P(g), f(g), P(g | case), P(g | control), odds ratio against {}\n",
                        CellGenotypes(1, k));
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

nlohmann::ordered_json OptionalJson(const std::optional<double>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json TestJson(const TestPower& test) {
    return {{"power", test.power}, {"noncentrality", test.noncentrality}, {"df", test.degreesOfFreedom}};
}

void AddDetectionJson(nlohmann::ordered_json& json, const DetectionFigures& f) {
    json["edm"] = OptionalJson(f.difficulty.edm);
    const bool infinite = f.difficulty.cor && std::isinf(*f.difficulty.cor);
    json["cor"] = infinite ? nlohmann::ordered_json(nullptr) : OptionalJson(f.difficulty.cor);
    if (infinite) json["cor_infinite"] = true;
    if (!f.power) return;
    nlohmann::ordered_json power;
    power["alpha"] = f.alpha;
    power["cases"] = f.cases;
    power["controls"] = f.controls;
    power["allelic"] = nlohmann::ordered_json::array();
    for (const TestPower& test : f.power->allelic) power["allelic"].push_back(TestJson(test));
    power["genotype"] = TestJson(f.power->genotype);
    json["power"] = power;
}

std::string DescriptionJson(const std::string& file, const PenetranceDescription& d) {
    const int k = static_cast<int>(d.mafs.size());
    nlohmann::ordered_json json;
    json["file"] = file;
    json["mafs"] = d.mafs;
    json["prevalence"] = d.summary.prevalence;
    json["heritability"] = OptionalJson(d.summary.heritability);
    if (!d.summary.heritability) json["heritability_note"] = HeritabilityNote(d.summary.prevalence);
    json["marginal_penetrances"] = d.snpMarginals;
    json["subsets"] = nlohmann::ordered_json::array();
    for (const SubsetMarginal& s : d.subsets)
        json["subsets"].push_back({{"snps", s.snps}, {"marginal", s.values}, {"flat", s.flat}});
    json["pure"] = d.pure;
    json["strict"] = d.strict;
    json["cells"] = nlohmann::ordered_json::array();
    for (std::size_t c = 0; c < d.cells.size(); ++c) {
        const PenetranceCell& cell = d.cells[c];
        nlohmann::ordered_json one;
        one["cell"] = c + 1;
        one["codes"] = std::vector<int>(cell.codes.begin(), cell.codes.begin() + k);
        one["genotypes"] = CellGenotypes(static_cast<int>(c) + 1, k);
        one["probability"] = cell.probability;
        one["penetrance"] = cell.penetrance;
        one["case"] = OptionalJson(cell.caseProbability);
        one["control"] = OptionalJson(cell.controlProbability);
        const bool infinite = cell.oddsRatio && std::isinf(*cell.oddsRatio);
        one["odds_ratio"] = infinite ? nlohmann::ordered_json(nullptr) : OptionalJson(cell.oddsRatio);
        if (infinite) one["odds_ratio_infinite"] = true;
        json["cells"].push_back(one);
    }
    return json.dump(2) + "\n";
}

// The description's JSON with the detection figures after the labels.
std::string DescriptionJson(const std::string& file, const PenetranceDescription& d, const DetectionFigures& f) {
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(DescriptionJson(file, d));
    nlohmann::ordered_json ordered;
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (it.key() == "cells") AddDetectionJson(ordered, f);
        ordered[it.key()] = it.value();
    }
    return ordered.dump(2) + "\n";
}

std::optional<std::string> ReadWhole(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// The detection figures of a table, with the power of a study when its size is given.
DetectionFigures FiguresOf(const std::vector<double>& mafs, const std::vector<double>& table,
                           std::optional<double> cases, std::optional<double> controls, double alpha) {
    DetectionFigures figures{DifficultyOf(mafs, table), std::nullopt, cases.value_or(0), controls.value_or(0), alpha};
    if (cases && figures.difficulty.edm) figures.power = PowerOf(mafs, table, *cases, *controls, alpha);
    return figures;
}

}  // namespace

struct PenetranceCommand::Options {
    CLI::App* penetrance = nullptr;
    CLI::App* describe = nullptr;
    CLI::App* make = nullptr;
    CLI::App* import = nullptr;
    CLI::App* exportTo = nullptr;

    std::string file;
    std::vector<double> mafs;
    bool json = false;
    std::string output;

    std::string model;
    std::optional<double> prevalence, effect;
    std::optional<std::string> heritability;   // a number, or "max"
    bool strict = false;
    bool protective = false;
    std::optional<std::uint64_t> seed;
    std::optional<long long> count;
    std::vector<std::string> quantiles;
    std::optional<std::string> rankBy;
    std::optional<double> cases, controls;
    double alpha = 0.05;

    int describeTable() const;
    int makeTable() const;
    std::string populationRefusal(bool largest) const;
    int makePopulation(const StrictPolytope& tables, double heritability) const;
    int importModel() const;
    int exportModel() const;
};

PenetranceCommand::PenetranceCommand(CLI::App& app) : m_options(std::make_unique<Options>()) {
    Options& o = *m_options;
    o.penetrance = app.add_subcommand("penetrance", "Describe, make, import and export penetrance tables");
    o.penetrance->require_subcommand(1);
    o.penetrance->footer(
        "Tables assume Hardy-Weinberg proportions and linkage equilibrium between the model's SNPs.\n"
        "Exit status: 0 done; 1 a file failed the check or a target was refused (nothing written); 2 bad usage;\n"
        "4 the file could not be written.");
    const std::string mafHelp = "The model's MAFs, comma-separated: k = 1..4 values";

    o.describe = o.penetrance->add_subcommand("describe", "Prevalence, heritability, marginal penetrances, "
                                                          "case and control distributions, odds ratios");
    Takes(o.describe->add_option("file", o.file, "Penetrance file of 3^k values")->required(), "FILE");
    Takes(o.describe->add_option("--maf", o.mafs, mafHelp)->required()->delimiter(',')->allow_extra_args(false), "LIST");
    o.describe->add_flag("--json", o.json, "The same numbers as JSON");
    auto* cases = Takes(o.describe->add_option("--cases", o.cases, "Cases of a study: print the power of its tests"), "N");
    auto* controls = Takes(o.describe->add_option("--controls", o.controls, "Controls of that study"), "N");
    cases->needs(controls);
    controls->needs(cases);
    Takes(o.describe->add_option("--alpha", o.alpha, "Level of the tests (default 0.05)")->needs(cases), "X");

    o.make = o.penetrance->add_subcommand("make", "A penetrance file made to a target prevalence and heritability");
    auto* model = Takes(o.make->add_option("--model", o.model, "Family: " + FamilyNames()), "NAME");
    Takes(o.make->add_option("--maf", o.mafs, mafHelp)->required()->delimiter(',')->allow_extra_args(false), "LIST");
    Takes(o.make->add_option("--prevalence", o.prevalence, "Population prevalence K")->required(), "X");
    auto* effect = Takes(o.make->add_option("--effect", o.effect,
                                            "The family's effect theta (below 0 protective: above -1 but for additive)"),
                         "X");
    auto* heritability = o.make->add_option("--heritability", o.heritability,
                                            "Target heritability h2 (theta is solved for it), or max: the largest the "
                                            "family (or the strict table of the seed) attains")
                             ->excludes(effect);
    Takes(heritability, "X|max");
    auto* protective = o.make->add_flag("--protective", o.protective,
                                        "With --heritability: solve for a protective effect (theta < 0)")
                           ->needs(heritability)
                           ->needs(model);
    auto* strict = o.make->add_flag("--strict", o.strict,
                                    "A random table with no marginal effect at any proper subset of its SNPs");
    strict->excludes(model)->excludes(effect)->excludes(protective);
    Takes(o.make->add_option("--seed", o.seed, "Seed of the random strict table (with --count, of the first)")
              ->needs(strict),
          "N");
    auto* count = o.make->add_option("--count", o.count,
                                     "Make this many strict tables, of seeds S, S + 1, ...: FILE_1.txt ... FILE_M.txt")
                      ->needs(strict);
    Takes(count, "M");
    auto* quantiles = o.make->add_option("--quantiles", o.quantiles,
                                         "Of the --count tables keep those at these quantiles of difficulty "
                                         "(comma-separated, each 0 to 1): FILE_q25.txt ...")
                          ->delimiter(',')
                          ->allow_extra_args(false)
                          ->needs(count);
    Takes(quantiles, "LIST");
    Takes(o.make->add_option("--rank-by", o.rankBy, "Difficulty measure of --quantiles: edm (default) or cor")
              ->needs(quantiles),
          "NAME");
    Takes(o.make->add_option("-o,--output", o.output, "Penetrance file to write")->required(), "FILE");

    o.import = o.penetrance->add_subcommand("import", "A penetrance file from a GAMETES-style model file");
    Takes(o.import->add_option("file", o.file, "Model file")->required(), "FILE");
    Takes(o.import->add_option("-o,--output", o.output, "Penetrance file to write")->required(), "FILE");

    o.exportTo = o.penetrance->add_subcommand("export", "A GAMETES-style model file from a penetrance file");
    Takes(o.exportTo->add_option("file", o.file, "Penetrance file of 3^k values")->required(), "FILE");
    Takes(o.exportTo->add_option("--maf", o.mafs, mafHelp)->required()->delimiter(',')->allow_extra_args(false), "LIST");
    Takes(o.exportTo->add_option("-o,--output", o.output, "Model file to write")->required(), "FILE");
}

PenetranceCommand::~PenetranceCommand() = default;

bool PenetranceCommand::parsed() const { return m_options->penetrance->parsed(); }

int PenetranceCommand::run() const {
    const Options& o = *m_options;
    if (o.describe->parsed()) return o.describeTable();
    if (o.make->parsed()) return o.makeTable();
    if (o.import->parsed()) return o.importModel();
    return o.exportModel();
}

namespace {

// The MAFs of a table that is read: 1..4 of them, each in (0, 1).
bool UsableMafs(const std::vector<double>& mafs) {
    const std::string why = TargetRefusal(mafs, 0.5, std::nullopt);
    if (!why.empty()) Complain("--maf: " + why);
    return why.empty();
}

}  // namespace

int PenetranceCommand::Options::describeTable() const {
    if (!UsableMafs(mafs)) return kBadUsage;
    const auto table = CheckedTable(file, static_cast<int>(mafs.size()));
    if (!table) return kCheckFailed;
    std::string refusal;
    std::string text = PenetranceDescriptionJson(file, mafs, *table, cases, controls, alpha, refusal);
    if (!refusal.empty()) {
        Complain(refusal);
        return kBadUsage;
    }
    if (!json) {
        const PenetranceDescription d = DescribePenetrance(mafs, *table);
        text = DescriptionText(file, d);
        text.insert(text.find("cells: genotypes"), DetectionText(FiguresOf(mafs, *table, cases, controls, alpha)));
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kSucceeded;
}

std::string PenetranceDescriptionJson(const std::string& file, const std::vector<double>& mafs,
                                      const std::vector<double>& table, std::optional<double> cases,
                                      std::optional<double> controls, double alpha, std::string& refusal) {
    if (cases && !(*cases >= 1 && *controls >= 1 && std::isfinite(*cases) && std::isfinite(*controls))) {
        refusal = "--cases and --controls: a study needs 1 case and 1 control at least";
        return "";
    }
    if (!(alpha > 0 && alpha < 1)) {
        refusal = fmt::format("--alpha: the level {} must lie above 0 and below 1", alpha);
        return "";
    }
    return DescriptionJson(file, DescribePenetrance(mafs, table), FiguresOf(mafs, table, cases, controls, alpha));
}

namespace {

// --heritability: a number, or "max" (infinity, which every maker refuses with its largest).
std::optional<double> HeritabilityNamed(const std::string& text) {
    if (text == "max") return std::numeric_limits<double>::infinity();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') return std::nullopt;
    return value;
}

// The most tables --count makes: a population's tables are all made before
// any is written.
constexpr long long kMostTables = 100000;

// A quantile of --quantiles and the name it gives its file: 0.25 -> "q25",
// 0.125 -> "q12.5".
struct Quantile {
    double q = 0;
    std::string name;
};

// The quantiles as typed: numbers in [0, 1], in any order, none twice (two that
// name the same file count as the same). The refusal text, or empty.
std::string ReadQuantiles(const std::vector<std::string>& typed, std::vector<Quantile>& read) {
    for (const std::string& text : typed) {
        char* end = nullptr;
        const double q = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(q >= 0 && q <= 1))
            return fmt::format("--quantiles: '{}' is not a quantile: each must be a number from 0 to 1", text);
        const Quantile quantile{q, "q" + fmt::format("{:.10g}", q * 100)};
        for (std::size_t i = 0; i < read.size(); ++i)
            if (read[i].name == quantile.name)
                return fmt::format("--quantiles: {} and {} are the same quantile ({}): give each once", typed[i], text,
                                   quantile.name);
        read.push_back(quantile);
    }
    return {};
}

// FILE_suffix.txt, FILE being the -o name without ".txt".
std::string PopulationFile(const std::string& output, const std::string& suffix) {
    const bool txt = output.size() > 4 && output.compare(output.size() - 4, 4, ".txt") == 0;
    return fmt::format("{}_{}.txt", txt ? output.substr(0, output.size() - 4) : output, suffix);
}

}  // namespace

std::string PenetranceCommand::Options::populationRefusal(bool largest) const {
    if (!count) return {};
    if (*count < 1 || *count > kMostTables)
        return fmt::format("--count: {} tables asked for; give 1 to {}", *count, kMostTables);
    if (*seed > std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(*count - 1))
        return fmt::format("--seed: the seeds {} to {} + {} do not fit in 64 bits", *seed, *seed, *count - 1);
    if (largest) return "--count with --heritability max: every seed gives the one table of the largest h2";
    std::vector<Quantile> read;
    if (std::string why = ReadQuantiles(quantiles, read); !why.empty()) return why;
    if (rankBy && *rankBy != "edm" && *rankBy != "cor")
        return fmt::format("--rank-by: '{}' is neither edm nor cor", *rankBy);
    return {};
}

int PenetranceCommand::Options::makePopulation(const StrictPolytope& tables, double heritability) const {
    const auto m = static_cast<std::uint64_t>(*count);
    struct Kept {
        std::string file;
        std::uint64_t seed = 0;
        std::string label;
        std::vector<double> table;
    };
    std::vector<Kept> kept;
    const bool byCor = rankBy == "cor";
    if (quantiles.empty()) {
        for (std::uint64_t i = 1; i <= m; ++i) kept.push_back({PopulationFile(output, std::to_string(i)), *seed + i - 1, "", {}});
    } else {
        std::vector<Quantile> read;
        ReadQuantiles(quantiles, read);
        const auto ranked = RankStrictTables(tables, heritability, *seed, m,
                                             byCor ? DifficultyMeasure::Cor : DifficultyMeasure::Edm);
        for (const Quantile& q : read) {
            const std::size_t at = QuantilePosition(q.q, ranked.size());
            kept.push_back({PopulationFile(output, q.name), ranked[at].seed,
                            fmt::format("quantile {}, rank {} of {}, ", Figure(q.q), at + 1, m), {}});
        }
    }
    for (Kept& one : kept) {
        one.table = MakeStrict(tables, heritability, one.seed).table;
        if (std::string why = UnusableTable(one.table); !why.empty()) {
            Complain(fmt::format("the table of seed {}: {}; nothing written", one.seed, why));
            return kCheckFailed;
        }
    }
    const int k = static_cast<int>(mafs.size());
    // All the files or none: each is written beside its target and all move
    // into place together, so a write that fails leaves no table of this
    // population and every file of an earlier one as it was.
    try {
        std::vector<std::unique_ptr<ResultFile>> files;
        std::vector<ResultFile*> all;
        for (const Kept& one : kept) {
            files.push_back(std::make_unique<ResultFile>(one.file));
            const std::string text = PenetranceFileText(one.table, k);
            files.back()->append(text.data(), text.size());
            all.push_back(files.back().get());
        }
        ResultFile::CommitAll(all);
    } catch (const FileError& e) {
        Complain(fmt::format("{} No table written.", e.what()));
        return ExitStatusOf(e.kind());
    }
    std::printf("%llu strict tables of seeds %llu to %llu (table i of seed %llu + i - 1) at prevalence K %s%s\n",
                static_cast<unsigned long long>(m), static_cast<unsigned long long>(*seed),
                static_cast<unsigned long long>(*seed + m - 1), static_cast<unsigned long long>(*seed),
                Figure(*prevalence).c_str(),
                quantiles.empty() ? "" : byCor ? ", ranked by COR from the hardest (lowest)"
                                               : ", ranked by EDM from the hardest (lowest)");
    for (const Kept& one : kept) {
        const Difficulty d = DifficultyOf(mafs, one.table);
        std::printf("%s: %sseed %llu, h2 %s, EDM %s, COR %s\n", one.file.c_str(), one.label.c_str(),
                    static_cast<unsigned long long>(one.seed),
                    Figure(SummarizePenetrance(mafs, one.table).heritability).c_str(), Figure(d.edm).c_str(),
                    OddsFigure(d.cor).c_str());
    }
    return kSucceeded;
}

int PenetranceCommand::Options::makeTable() const {
    std::optional<double> target;
    if (heritability && !(target = HeritabilityNamed(*heritability))) {
        Complain(fmt::format("--heritability: '{}' is neither a number nor max", *heritability));
        return kBadUsage;
    }
    const bool largest = heritability == "max";
    bool atBound = false;   // max of a supremum that is never reached
    MadePenetrance made;
    if (strict) {
        if (!target || !seed) {
            Complain("make --strict needs --heritability and --seed");
            return kBadUsage;
        }
        if (std::string why = populationRefusal(largest); !why.empty()) {
            Complain(why + "; nothing written");
            return kBadUsage;
        }
        if (std::string why = StrictTargetRefusal(mafs, *prevalence, target); !why.empty()) {
            made.refusal = why;
        } else {
            const StrictPolytope tables(mafs, *prevalence, largest ? std::nullopt : target);
            if (count && *target <= tables.largestHeritability()) return makePopulation(tables, *target);
            made = MakeStrict(tables, largest ? tables.largestHeritability() : *target, *seed);
        }
    } else {
        const std::optional<PenetranceFamily> family = FamilyNamed(model);
        if (!family) {
            Complain(fmt::format("make needs --model with one of: {} (or --strict)", FamilyNames()));
            return kBadUsage;
        }
        if (!effect && !target) {
            Complain("make --model needs --effect or --heritability");
            return kBadUsage;
        }
        made = MakeFamilyTable(*family, mafs, *prevalence, effect, target.value_or(0), protective, atBound);
    }
    if (made.made() && !UnusableTable(made.table).empty()) made.refusal = UnusableTable(made.table);
    if (!made.made()) {
        Complain(made.refusal + "; nothing written");
        return kCheckFailed;
    }
    const int k = static_cast<int>(mafs.size());
    if (!WriteText(output, PenetranceFileText(made.table, k))) return kRunFailed;
    const PenetranceSummary summary = SummarizePenetrance(mafs, made.table);
    if (strict) {
        std::printf("strict table of seed %llu: from the edge along a random direction, %s of the way towards a "
                    "vertex table of h2 %s\n",
                    static_cast<unsigned long long>(*seed), Figure(made.theta).c_str(), Figure(made.vertex).c_str());
    } else {
        // at the bound theta is -1 + 1e-15 or 1e15, which 10 digits would not show
        std::printf("%s table: alpha %s, theta %s\n", model.c_str(), Figure(made.alpha).c_str(),
                    atBound ? fmt::format("{:.15g}", made.theta).c_str() : Figure(made.theta).c_str());
        if (atBound)
            std::printf("its heritability approaches but never reaches its supremum as theta %s: this is the table "
                        "at the bound of the effect\n",
                        made.theta < 0 ? "approaches -1" : "grows without bound");
    }
    std::printf("prevalence K: %s\nheritability h2: %s\nwritten: %s (%d values)\n", Figure(summary.prevalence).c_str(),
                Figure(summary.heritability).c_str(), output.c_str(), CellCount(k));
    return kSucceeded;
}

int PenetranceCommand::Options::importModel() const {
    const std::optional<std::string> text = ReadWhole(file);
    if (!text) {
        Complain(fmt::format("cannot read {}", file));
        return kCheckFailed;
    }
    ModelFile model;
    try {
        model = ReadModelFile(*text);
    } catch (const ModelFileError& e) {
        Complain(fmt::format("{}: {}", file, e.what()));
        return ExitStatusOf(e.kind());
    }
    const int k = static_cast<int>(model.mafs.size());
    if (!WriteText(output, PenetranceFileText(model.table, k))) return kRunFailed;
    const PenetranceSummary summary = SummarizePenetrance(model.mafs, model.table);
    std::printf("attributes: %s\nMAFs: %s\n", fmt::format("{}", fmt::join(model.names, " ")).c_str(),
                fmt::format("{}", fmt::join(model.mafs, ",")).c_str());
    std::printf("prevalence K: %s (the file states %s)\n", Figure(summary.prevalence).c_str(),
                Figure(model.prevalence).c_str());
    std::printf("heritability h2: %s (the file states %s)\n", Figure(summary.heritability).c_str(),
                Figure(model.heritability).c_str());
    std::printf("written: %s (%d values)\n", output.c_str(), CellCount(k));
    return kSucceeded;
}

int PenetranceCommand::Options::exportModel() const {
    if (!UsableMafs(mafs)) return kBadUsage;
    const auto table = CheckedTable(file, static_cast<int>(mafs.size()));
    if (!table) return kCheckFailed;
    const PenetranceSummary summary = SummarizePenetrance(mafs, *table);
    ModelFile model;
    model.mafs = mafs;
    model.prevalence = summary.prevalence;
    model.heritability = summary.heritability;
    model.table = *table;
    if (!WriteText(output, ModelFileText(model))) return kRunFailed;
    std::printf("written: %s (%zu values)\n", output.c_str(), table->size());
    return kSucceeded;
}

}  // namespace tarvex::cli
