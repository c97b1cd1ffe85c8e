#include "PenetranceCommand.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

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

#include "DescribedPenetrance.h"
#include "Detection.h"
#include "ExitStatus.h"
#include "Genetics.h"
#include "HelpText.h"
#include "Lines.h"
#include "ModelEntry.h"
#include "Penetrance.h"
#include "PenetranceCheck.h"
#include "PenetranceMaking.h"
#include "PenetranceText.h"
#include "ResultFile.h"
#include "ScenarioRun.h"

namespace tarvex::cli {

using namespace scenario;   // the exit statuses, scenarios and their runs

namespace {

// The table of a penetrance file of k SNPs, read and checked as "Check" does;
// none, with Check's message told, when it does not pass.
std::optional<std::vector<double>> PassingTable(const std::string& file, int k) {
    CheckedPenetrance checked = CheckPenetranceTableFile(file, k);
    if (!checked.passed()) {
        Complain(fmt::format("{}: {}", file, checked.said()));
        return std::nullopt;
    }
    return std::move(checked.table);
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

std::optional<std::string> ReadWhole(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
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
    const auto table = PassingTable(file, static_cast<int>(mafs.size()));
    if (!table) return kCheckFailed;
    const PowerStudy study{cases, controls, alpha};
    if (const std::string why = PowerStudyRefusal(study); !why.empty()) {
        Complain(why);
        return kBadUsage;
    }
    const std::string text = json ? PenetranceDescriptionJson(file, mafs, *table, study)
                                  : PenetranceDescriptionText(file, mafs, *table, study);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kSucceeded;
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
                            fmt::format("quantile {}, rank {} of {}, ", PenetranceFigure(q.q), at + 1, m), {}});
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
                PenetranceFigure(*prevalence).c_str(),
                quantiles.empty() ? "" : byCor ? ", ranked by COR from the hardest (lowest)"
                                               : ", ranked by EDM from the hardest (lowest)");
    for (const Kept& one : kept) {
        const Difficulty d = DifficultyOf(mafs, one.table);
        std::printf("%s: %sseed %llu, h2 %s, EDM %s, COR %s\n", one.file.c_str(), one.label.c_str(),
                    static_cast<unsigned long long>(one.seed),
                    PenetranceFigure(SummarizePenetrance(mafs, one.table).heritability).c_str(), PenetranceFigure(d.edm).c_str(),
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
                    static_cast<unsigned long long>(*seed), PenetranceFigure(made.theta).c_str(), PenetranceFigure(made.vertex).c_str());
    } else {
        // at the bound theta is -1 + 1e-15 or 1e15, which 10 digits would not show
        std::printf("%s table: alpha %s, theta %s\n", model.c_str(), PenetranceFigure(made.alpha).c_str(),
                    atBound ? fmt::format("{:.15g}", made.theta).c_str() : PenetranceFigure(made.theta).c_str());
        if (atBound)
            std::printf("its heritability approaches but never reaches its supremum as theta %s: this is the table "
                        "at the bound of the effect\n",
                        made.theta < 0 ? "approaches -1" : "grows without bound");
    }
    std::printf("prevalence K: %s\nheritability h2: %s\nwritten: %s (%d values)\n", PenetranceFigure(summary.prevalence).c_str(),
                PenetranceFigure(summary.heritability).c_str(), output.c_str(), CellCount(k));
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
    std::printf("prevalence K: %s (the file states %s)\n", PenetranceFigure(summary.prevalence).c_str(),
                PenetranceFigure(model.prevalence).c_str());
    std::printf("heritability h2: %s (the file states %s)\n", PenetranceFigure(summary.heritability).c_str(),
                PenetranceFigure(model.heritability).c_str());
    std::printf("written: %s (%d values)\n", output.c_str(), CellCount(k));
    return kSucceeded;
}

int PenetranceCommand::Options::exportModel() const {
    if (!UsableMafs(mafs)) return kBadUsage;
    const auto table = PassingTable(file, static_cast<int>(mafs.size()));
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
