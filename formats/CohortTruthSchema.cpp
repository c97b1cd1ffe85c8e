// The truth file of cohort phenotypes: one writer and one reader of its keys.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

#include "TruthSchema.h"

namespace tarvex {

namespace {

using Json = nlohmann::ordered_json;

// The writer puts this text under "kind", and both IsCohortTruth and ReadCohortTruth compare
// against it. Changing it makes files written earlier unrecognised.
constexpr const char* kCohortKind = "cohort phenotypes";

// An empty optional becomes an explicit null, so the key stays in the file. ReadFigures takes null
// and an absent key alike, as no value.
Json Optional(const std::optional<double>& x) { return x ? Json(*x) : Json(nullptr); }

// One pair of fields serves both kinds of trait: for a quantitative one, `prevalence` carries the
// mean and `heritability` the genetic variance, and only the key names tell them apart.
// ReadFigures picks its keys by the same flag, so the two functions must change together.
Json FiguresJson(const TruthCohortFigures& f, bool quantitative) {
    if (quantitative) return Json{{"mean", f.prevalence}, {"genetic_variance", Optional(f.heritability)}};
    return Json{{"prevalence", f.prevalence}, {"heritability", Optional(f.heritability)}};
}

// The SNPs stay in the model's order, and both sets of figures go through FiguresJson, so "hwe"
// and "realised" have the same keys within a file.
Json ModelJson(const TruthCohortModel& model, bool quantitative) {
    Json snps = Json::array();
    for (const TruthCohortSnp& s : model.snps)
        snps.push_back(Json{{"snp", s.index}, {"id", s.id}, {"place", s.place}, {"minor_allele", s.minorAllele}, {"maf", s.maf}});
    return Json{{"model", model.number},
                {"snps", snps},
                {"hwe", FiguresJson(model.hwe, quantitative)},
                {"realised", FiguresJson(model.realised, quantitative)}};
}

// A run carries either the variance keys or the three counts, never both. The reader takes the
// same branch from the trait's kind, and its Get throws on a missing key, so a key added on one
// side here needs its match there.
Json RunJson(const TruthCohortRun& run, bool quantitative) {
    Json json{{"run", run.run}, {"excluded", run.excluded}};
    if (quantitative) {
        json["genetic_variance"] = run.geneticVariance;
        json["realised_heritability"] = run.realisedHeritability;
    } else {
        json["affected"] = run.affected;
        json["cases"] = run.cases;
        json["controls"] = run.controls;
    }
    json["models"] = Json::array();
    for (const TruthCohortModel& model : run.models) json["models"].push_back(ModelJson(model, quantitative));
    return json;
}

}  // namespace

// Builds the nested parts first, then the whole object, and returns the text without writing a
// file. Json is the ordered variant, so keys appear in the order they are given here rather than
// alphabetically.
std::string CohortTruthText(const CohortTruth& t) {
    Json files = Json::array();
    for (const TruthCohortFile& f : t.cohortFiles)
        files.push_back(Json{{"file", f.file}, {"bytes", f.bytes}, {"sha256", f.sha256}, {"whole", f.whole}});
    Json entries = Json::array();
    for (const TruthCohortEntry& e : t.entries) {
        Json entry{{"model", e.number}, {t.quantitative ? "values" : "penetrance", e.table}, {"drawn", e.drawn}};
        // Unlike the figures' null, an empty share leaves its key out altogether, and the reader
        // tests for the key before asking for it.
        if (e.share) entry["share"] = *e.share;
        entries.push_back(entry);
    }
    // Stays null when no number of cases is set, which gives "sampling": null. The key must still
    // be written, because the reader demands it and takes null to mean that no sampling was done.
    Json design = nullptr;
    if (t.cases)
        design = Json{{"cases", *t.cases},
                      {"controls", t.controls.value_or(0)},
                      {"controls_from", t.controlsFromPopulation ? "population" : "unaffected"}};
    // The reader takes the kind from here before anything else that depends on it: "values" or
    // "penetrance", the runs' keys and the names of the figures.
    Json trait = t.quantitative ? Json{{"kind", "quantitative"}, {"heritability", t.heritability}, {"mean", t.mean}, {"sd", t.sd}}
                                : Json{{"kind", "case-control"}};
    Json json{{"tool", "Tarvex"},
              {"kind", kCohortKind},
              {"format_version", TruthFormatText(t.format)},
              {"version", t.version},
              {"seed", t.seed},
              {"generator", "philox"},
              {"runs", t.runs},
              {"made", t.made},
              {"recipe", t.recipe},
              {"cohort",
               {{"path", t.cohort},
                {"format", t.cohortFormat},
                {"individuals", t.individuals},
                {"snps", t.snps},
                {"files", files}}},
              {"trait", trait},
              {"sampling", design},
              {"pheno", t.pheno},
              {"files", t.files},
              {"disease_models", entries},
              {"replicates", Json::array()}};
    // One element for each run in `replicates`; the reader refuses the file if their number
    // differs from the length of "made".
    for (const TruthCohortRun& run : t.replicates) json["replicates"].push_back(RunJson(run, t.quantitative));
    return json.dump(2) + "\n";
}

namespace {

// Reads the whole file before parsing, so that a file that can't be opened and one that is not
// JSON give separate errors. The parser's own message is kept in the second.
Json Parse(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw TruthError(fmt::format("{}: cannot be read", path));
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& e) {
        throw TruthError(fmt::format("{}: not JSON: {}", path, e.what()));
    }
}

// A key's value as T, or a TruthError naming the file's line of the key.
template <class T>
T Get(const std::string& path, const Json& json, const char* key, const char* topKey) {
    // `topKey` is the top-level key that the value lies under, and it is what the error's place is
    // found by. A SNP without "maf", deep inside a run, is thus reported at "replicates", with
    // "maf" named as the missing key.
    if (!json.is_object() || !json.contains(key))
        throw TruthError(fmt::format("{}: {}: no key \"{}\"", TruthPlace(path, topKey), topKey, key));
    // A value of the wrong type lands in the handler, which quotes it as it stands in the JSON.
    // Number types convert into each other, so an "sd" written as 1 still reads as the double 1.0.
    try {
        return json.at(key).get<T>();
    } catch (const Json::exception&) {
        throw TruthError(fmt::format("{}: {}: \"{}\" is {}", TruthPlace(path, topKey), topKey, key, json.at(key).dump()));
    }
}

// The inverse of FiguresJson. The first figure must be there.
TruthCohortFigures ReadFigures(const std::string& path, const Json& j, bool quantitative) {
    TruthCohortFigures f;
    const char* first = quantitative ? "mean" : "prevalence";
    const char* second = quantitative ? "genetic_variance" : "heritability";
    f.prevalence = Get<double>(path, j, first, "replicates");
    // Null has to be ruled out before Get, which would throw on it when asked for a double.
    if (j.contains(second) && !j[second].is_null()) f.heritability = Get<double>(path, j, second, "replicates");
    return f;
}

}  // namespace

bool IsCohortTruth(const std::string& path) {
    // a file that is not JSON, or not readable, is the truth reader's to name
    std::ifstream in(path, std::ios::binary);
    // The last argument turns parse exceptions off: bad or empty input gives a discarded value,
    // which is no object, so the answer is false instead of an error. A file that fails to open
    // reads as empty and ends the same way.
    const Json json = Json::parse(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), nullptr, false);
    // The key is tested first because operator[] on a const object must not be given a key that is
    // absent.
    return json.is_object() && json.contains("kind") && json["kind"] == kCohortKind;
}

// Fills the truth from the top-level keys, with `quantitative` settled before the models and runs
// are read. Any TruthError leaves the caller without a partial result.
CohortTruth ReadCohortTruth(const std::string& path) {
    const Json json = Parse(path);
    CohortTruth t;
    t.path = path;
    // The object test comes first, since value() throws on anything but an object.
    if (!json.is_object() || json.value("tool", "") != "Tarvex" || json.value("kind", "") != kCohortKind)
        throw TruthError(fmt::format("{}: not a truth file of cohort phenotypes (\"kind\": \"{}\")", path, kCohortKind));
    const auto format = ParseTruthFormat(Get<std::string>(path, json, "format_version", "format_version"));
    if (!format) throw TruthError(fmt::format("{}: format_version is not \"MAJOR.MINOR\"", TruthPlace(path, "format_version")));
    // An empty reason means the version is accepted. This is checked ahead of the other contents,
    // so a file of a refused version is reported as that and not as lacking some key.
    if (const std::string why = TruthFormatRefusal(*format); !why.empty())
        throw TruthError(fmt::format("{}: format_version: {}", TruthPlace(path, "format_version"), why));
    t.format = *format;
    t.version = Get<std::string>(path, json, "version", "version");
    t.seed = Get<std::uint32_t>(path, json, "seed", "seed");
    t.runs = Get<int>(path, json, "runs", "runs");
    t.made = Get<std::vector<int>>(path, json, "made", "made");
    t.recipe = Get<std::vector<std::string>>(path, json, "recipe", "recipe");
    const Json& cohort = json.at("cohort");
    t.cohort = Get<std::string>(path, cohort, "path", "cohort");
    t.cohortFormat = Get<std::string>(path, cohort, "format", "cohort");
    t.individuals = Get<std::int64_t>(path, cohort, "individuals", "cohort");
    t.snps = Get<std::int64_t>(path, cohort, "snps", "cohort");
    // Get returns a copy, which the loop keeps alive while `f` refers into it.
    for (const Json& f : Get<Json>(path, cohort, "files", "cohort"))
        t.cohortFiles.push_back({Get<std::string>(path, f, "file", "cohort"), Get<std::int64_t>(path, f, "bytes", "cohort"),
                                 Get<std::string>(path, f, "sha256", "cohort"), Get<bool>(path, f, "whole", "cohort")});
    const Json trait = Get<Json>(path, json, "trait", "trait");
    // Must be set before "disease_models" and "replicates" are read, as it chooses the keys asked
    // for in both.
    t.quantitative = Get<std::string>(path, trait, "kind", "trait") == "quantitative";
    if (t.quantitative) {
        t.heritability = Get<double>(path, trait, "heritability", "trait");
        t.mean = Get<double>(path, trait, "mean", "trait");
        t.sd = Get<double>(path, trait, "sd", "trait");
    }
    // The key is required but may be null; `cases` and `controls` then stay empty. Otherwise all
    // three of its keys must be there.
    if (const Json sampling = Get<Json>(path, json, "sampling", "sampling"); !sampling.is_null()) {
        t.cases = Get<std::int64_t>(path, sampling, "cases", "sampling");
        t.controls = Get<std::int64_t>(path, sampling, "controls", "sampling");
        t.controlsFromPopulation = Get<std::string>(path, sampling, "controls_from", "sampling") == "population";
    }
    t.pheno = Get<std::string>(path, json, "pheno", "pheno");
    t.files = Get<std::vector<std::string>>(path, json, "files", "files");
    for (const Json& e : Get<Json>(path, json, "disease_models", "disease_models")) {
        TruthCohortEntry entry;
        entry.number = Get<int>(path, e, "model", "disease_models");
        // The same choice of key as in CohortTruthText: a quantitative file has "values" here, and
        // asking it for "penetrance" would throw.
        entry.table = Get<std::vector<double>>(path, e, t.quantitative ? "values" : "penetrance", "disease_models");
        entry.drawn = Get<bool>(path, e, "drawn", "disease_models");
        if (e.contains("share")) entry.share = Get<double>(path, e, "share", "disease_models");
        t.entries.push_back(entry);
    }
    // Runs are kept in file order. Errors at any depth below, down to a single SNP's field, are
    // placed at "replicates".
    for (const Json& r : Get<Json>(path, json, "replicates", "replicates")) {
        TruthCohortRun run;
        run.run = Get<int>(path, r, "run", "replicates");
        run.excluded = Get<std::int64_t>(path, r, "excluded", "replicates");
        if (t.quantitative) {
            run.geneticVariance = Get<double>(path, r, "genetic_variance", "replicates");
            run.realisedHeritability = Get<double>(path, r, "realised_heritability", "replicates");
        } else {
            run.affected = Get<std::int64_t>(path, r, "affected", "replicates");
            run.cases = Get<std::int64_t>(path, r, "cases", "replicates");
            run.controls = Get<std::int64_t>(path, r, "controls", "replicates");
        }
        for (const Json& m : Get<Json>(path, r, "models", "replicates")) {
            TruthCohortModel model;
            model.number = Get<int>(path, m, "model", "replicates");
            // The braces fill a TruthCohortSnp by position, so the calls must follow the order of
            // its fields, not that of the keys.
            for (const Json& s : Get<Json>(path, m, "snps", "replicates"))
                model.snps.push_back({Get<std::int64_t>(path, s, "snp", "replicates"), Get<std::string>(path, s, "id", "replicates"),
                                      Get<std::string>(path, s, "place", "replicates"),
                                      Get<std::string>(path, s, "minor_allele", "replicates"), Get<double>(path, s, "maf", "replicates")});
            model.hwe = ReadFigures(path, Get<Json>(path, m, "hwe", "replicates"), t.quantitative);
            model.realised = ReadFigures(path, Get<Json>(path, m, "realised", "replicates"), t.quantitative);
            run.models.push_back(model);
        }
        t.replicates.push_back(run);
    }
    // Compares the counts alone: with "made" [1, 2, 3] and two replicates the file is refused,
    // while the run numbers themselves are not matched up.
    if (t.replicates.size() != t.made.size())
        throw TruthError(fmt::format("{}: replicates: {} of them, but \"made\" names {}", TruthPlace(path, "replicates"),
                                     t.replicates.size(), t.made.size()));
    return t;
}

}  // namespace tarvex
