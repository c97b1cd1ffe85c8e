/*
 * Turns the Truth of a run into indented JSON text, and reads such text back into a checked Truth.
 * Writing builds a document in which the SNP list and the families' list stand as null, dumps it,
 * and copies the text out with both lists streamed in at those places. Reading parses with a
 * callback that keeps the SNPs' figures and drops their objects, then hands the rest to a chain of
 * readers that fill one Truth and check types, ranges and figures against each other. The chain
 * has an order: the head settles whether the format can be read, the trait how the models' tables
 * are read, and the scenario's counts are needed by later checks. Faults in the content are thrown
 * as TruthError, with the line of the top-level key concerned where it can be found.
 */
#include "TruthSchema.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <utility>

#include "FormatFiles.h"
#include "Genetics.h"
#include "Penetrance.h"
#include "RunDescription.h"

namespace tarvex {

namespace {

// Ordered: the file's keys come in the order a person reads them.
using Json = nlohmann::ordered_json;

}  // namespace

std::string TruthFormatText(TruthFormat format) { return fmt::format("{}.{}", format.major, format.minor); }

// Splits at the first dot and wants digits alone on both sides: "1.2" gives major 1 and minor 2.
// "1.", ".2" and "1.2.3" give nullopt, the last because "2.3" holds a dot, and so does a number
// too large for an int.
std::optional<TruthFormat> ParseTruthFormat(std::string_view text) {
    // a whole number of digits alone, no sign, no blank
    const auto number = [](std::string_view digits, int& value) {
        // The digits are tested first because from_chars accepts a leading minus and stops without
        // an error at the first other character, so "-1" and "2x" would pass as numbers.
        return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
               std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc();
    };
    const std::size_t dot = text.find('.');
    TruthFormat format;
    if (dot == std::string_view::npos || !number(text.substr(0, dot), format.major) ||
        !number(text.substr(dot + 1), format.minor))
        return std::nullopt;
    return format;
}

// An empty text means the file can be read. The majors alone are compared, so a file of the same
// major with a higher minor is accepted; the readers ask for keys by name and pass over keys they
// do not know.
std::string TruthFormatRefusal(TruthFormat format) {
    if (format.major > kTruthFormat.major)
        return fmt::format("written by a newer version of Tarvex (truth format {}; this version reads up to {})",
                           TruthFormatText(format), TruthFormatText(kTruthFormat));
    if (format.major < kTruthFormat.major)
        return fmt::format("written by an older version of Tarvex (truth format {}; this version reads {}.0 to {})",
                           TruthFormatText(format), kTruthFormat.major, TruthFormatText(kTruthFormat));
    return "";
}

// Finds the key by the layout and not by parsing: a top-level key stands exactly two spaces in, as
// dump(2) writes it, so the same key deeper in the document does not match. Returns 0 if the file
// cannot be opened, lacks the key or is laid out otherwise. It scans the file from its start,
// which is why it is called when a message is made.
int TruthKeyLine(const std::string& path, std::string_view key) {
    std::ifstream in(path, std::ios::binary);
    const std::string start = fmt::format("  \"{}\": ", key);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
        if (line.starts_with(start)) return number;
    return 0;
}

std::string TruthPlace(const std::string& path, std::string_view key) {
    const int line = TruthKeyLine(path, key);
    return line ? fmt::format("{}:{}", path, line) : path;
}

// ---------------------------------------------------------------- writing

namespace {

// The order of the assignments is the order of the keys in the file, so moving one changes the
// bytes written for the same run. A quantitative model has its table, the same `penetrance` field,
// written as "values"; ReadModel makes the same choice the other way round.
Json ModelJson(const TruthModel& model, bool quantitative) {
    Json json{{"model", model.number}, {"positions", model.positions}, {"mafs", model.mafs}};
    if (!quantitative) {   // a quantitative trait's tables hold genotype values, and no prevalence of their own
        json["penetrance"] = model.penetrance;
        json["prevalence"] = model.prevalence;
        json["heritability"] = model.heritability ? Json(*model.heritability) : Json(nullptr);
        // K(1 - K) is 0 at a prevalence of 0 or 1. The note prints 1 for every prevalence but an
        // exact 0, so it relies on the heritability being absent at those two ends alone.
        if (!model.heritability)
            json["heritability_note"] =
                fmt::format("undefined: the prevalence is {}, and heritability divides by K(1 - K)",
                            model.prevalence == 0 ? 0 : 1);
    }
    // `ids`, `tags` and `positions` run in parallel: entry t of each is about the same SNP. The
    // loop goes by the length of `ids`, so the other two must be at least as long.
    if (!model.ids.empty()) {
        Json snps = Json::array();
        for (std::size_t t = 0; t < model.ids.size(); ++t) {
            Json tags = Json::array();
            for (const TruthTag& tag : model.tags[t])
                tags.push_back(Json{{"position", tag.position}, {"id", tag.id}, {"distance", tag.distance}, {"r2", tag.r2}});
            snps.push_back(Json{{"position", model.positions[t]}, {"id", model.ids[t]}, {"tags", tags}});
        }
        json["panel_snps"] = snps;
    }
    if (quantitative) json["values"] = model.penetrance;
    if (model.share) json["share"] = *model.share;
    if (!model.populations.empty()) {
        json["populations"] = Json::array();
        for (const TruthPopulationModel& own : model.populations) {
            Json one{{"name", own.name}, {"mafs", own.mafs}};
            if (!quantitative) {
                one["penetrance"] = own.penetrance;
                one["prevalence"] = own.prevalence;
                one["heritability"] = own.heritability ? Json(*own.heritability) : Json(nullptr);
            }
            json["populations"].push_back(one);
        }
    }
    return json;
}

// Optional figures get a key only when they are set, so an absent one is not mistaken for 0.
// "individuals" is the stated number of members or else the sum: 30 cases and 20 controls with no
// `members` give 50.
Json PopulationJson(const TruthPopulation& p) {
    Json json{{"name", p.name}, {"cases", p.cases}, {"controls", p.controls}, {"individuals", p.members.value_or(p.cases + p.controls)}};
    if (p.fst) json["fst"] = *p.fst;
    if (!p.ancestry.empty()) {
        json["ancestry"] = Json::object();
        for (const auto& [source, share] : p.ancestry) json["ancestry"][source] = share;
    }
    if (p.ancestrySd) json["ancestry_sd"] = *p.ancestrySd;
    if (p.generations) json["generations"] = *p.generations;
    if (p.prevalence) json["prevalence"] = *p.prevalence;
    return json;
}

Json PairJson(const TruthPair& pair) {
    return Json{{"pair", pair.number},          {"anchor", pair.anchor},
                {"partner", pair.partner},      {"anchor_maf", pair.anchorMaf},
                {"partner_maf", pair.partnerMaf}, {"r2", pair.r2},
                {"max_r2", pair.maxR2}};
}

// A panel without a region is written with null, which ReadPanelPart turns back into an empty
// text.
Json PanelJson(const TruthPanel& panel) {
    Json json{{"file", panel.file},
              {"sha256", panel.sha256},
              {"region", panel.region.empty() ? Json(nullptr) : Json(panel.region)},
              {"min_maf", panel.minMaf},
              {"genetic_map", panel.geneticMap},
              {"haplotypes", panel.haplotypes},
              {"snps", panel.snps}};
    if (panel.ne > 0) {   // a caller that names no copying model leaves it out
        json["ne"] = panel.ne;
        json["miscopy"] = panel.miscopy;
    }
    return json;
}

// "kind" is fixed because ReadTrait accepts no other. The presence of this object also tells the
// reader that the models hold values and not penetrances.
Json TraitJson(const TruthTrait& trait) {
    return Json{{"kind", "quantitative"},
                {"heritability", trait.heritability},
                {"mean", trait.mean},
                {"sd", trait.sd},
                {"genetic_variance", trait.geneticVariance},
                {"realised_heritability", trait.realisedHeritability}};
}

// The families' list stands in as null: WriteFamilyList writes it in its place.
Json FamiliesJson(const TruthFamilies& families) {
    return Json{{"design", families.design},     {"families", families.count},
                {"children", families.children}, {"affected", families.affected},
                {"pedigree", families.pedigree}, {"parents_status", families.parentsStatus},
                {"list", nullptr}};
}

// The families' list laid out as the rest of the document is (dump(2)), its
// key `depth` indents in, written out straight: the objects of 5000 trios took
// longer to build than the whole file to write, while every thread but this one waited.
class FamilyListWriter {
public:
    explicit FamilyListWriter(Appender& out) : m_out(out) {}

    // `depth` counts steps of two spaces. Called with 2, the families' brackets stand at depth 3
    // (6 spaces), their keys at 4 (8 spaces), and a member's keys at 6 (12 spaces), where dump(2)
    // would put them.
    void list(const std::vector<TruthFamily>& families, int depth) {
        array(families, depth, [&](const TruthFamily& family, int in) {
            open('{');
            // The comma operator runs its parts from left to right, so the key is out before its
            // value and the separator after both.
            key(in + 1, "family"), string(family.id), m_out.add(",\n");
            key(in + 1, "members");
            array(family.members, in + 1, [&](const TruthMember& m, int at) {
                open('{');
                key(at + 1, "id"), string(m.id), m_out.add(",\n");
                key(at + 1, "role"), string(m.role), m_out.add(",\n");
                key(at + 1, "sex"), m_out.add(fmt::format("{}", m.sex)), m_out.add(",\n");
                // The last key takes no comma; close() ends its line before it writes the bracket.
                key(at + 1, "status"), string(m.status);
                close(at, '}');
            });
            m_out.add(",\n");
            key(in + 1, "kinship");
            // A kinship is a list of three values, and dump(2) gives each element of a list its
            // own line, so these do the same.
            array(family.kinship, in + 1, [&](const TruthKinship& k, int at) {
                open('[');
                indent(at + 1), string(k.first), m_out.add(",\n");
                indent(at + 1), string(k.second), m_out.add(",\n");
                // The number goes through the library so that it has the same form as the numbers
                // in the rest of the document.
                indent(at + 1), m_out.add(Json(k.kinship).dump());
                close(at, ']');
            });
            close(in, '}');
        });
    }

private:
    template <class Item, class Fn>
    void array(const std::vector<Item>& items, int depth, Fn item) {
        // The library writes an empty list as [] on the key's own line. Without this case the
        // brackets would come out on two lines.
        if (items.empty()) return m_out.add("[]");
        open('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            indent(depth + 1);
            item(items[i], depth + 1);
            // The comma goes between items and not after the last, which JSON does not allow.
            m_out.add(i + 1 < items.size() ? ",\n" : "\n");
        }
        indent(depth), m_out.add("]");
    }
    void open(char bracket) { m_out.add(bracket == '{' ? "{\n" : "[\n"); }
    void close(int depth, char bracket) {
        m_out.add("\n");
        indent(depth), m_out.add(bracket == '}' ? "}" : "]");
    }
    // Takes the first 2 * depth characters of kSpaces. substr clips at the end of the text without
    // an error, so a list nested deeper than kSpaces is long would lose indentation; lengthen
    // kSpaces with any deeper nesting.
    void indent(int depth) { m_out.add(std::string_view(kSpaces).substr(0, static_cast<std::size_t>(2 * depth))); }
    void key(int depth, std::string_view name) {
        indent(depth), m_out.add("\""), m_out.add(name), m_out.add("\": ");
    }
    // as JSON escapes it: most names need nothing
    void string(const std::string& text) {
        // The cast matters where char is signed: a byte of a non-ASCII letter would be negative
        // there. Text with a control character, a quote, a backslash or a byte past ASCII goes to
        // the library, which escapes what needs it.
        const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
        });
        if (!plain) return m_out.add(Json(text).dump());
        m_out.add("\""), m_out.add(text), m_out.add("\"");
    }

    static constexpr char kSpaces[] = "                                ";
    Appender& m_out;
};

// Every key but the SNPs', whose list stands in as null.
Json DocumentJson(const Truth& truth) {
    // Keyed by file name, so a name listed twice would keep the later length.
    Json fileBytes = Json::object();
    for (const auto& [name, bytes] : truth.fileBytes) fileBytes[name] = bytes;
    // populations are keys of 1.2: a file without them keeps its format, and its bytes
    const TruthFormat format = truth.populations.empty() || kPopulationsTruthFormat.minor <= truth.format.minor
                                   ? truth.format
                                   : kPopulationsTruthFormat;
    // These braces become an object because each element is a pair that starts with a text, and
    // their order is the order in the file. An unset seed is written as 1. The null under "snps"
    // is a placeholder that WriteTruthDocument looks for in the dumped text, so its key and value
    // must stay as they are.
    Json json{{"tool", "Tarvex"},
              {"format_version", TruthFormatText(format)},
              {"version", truth.version},
              {"seed", truth.seed.value_or(1)},
              {"generator", truth.generator},
              {"run", truth.run},
              {"runs", truth.runs},
              {"recipe", truth.recipe},
              {"scenario",
               {{"cases", truth.cases},
                {"controls", truth.controls},
                {"snps", truth.snps},
                {"maf_low", truth.mafLow},
                {"maf_high", truth.mafHigh},
                {"output", truth.output},
                {"formats", truth.formats}}},
              {"files", truth.files},
              {"file_bytes", fileBytes},
              {"disease_models", Json::array()},
              {"ld_pairs", Json::array()},
              {"snps", nullptr}};
    // Whether there is a trait decides the key of a model's table. ReadModels goes by the same
    // test, so "trait" must be written whenever the models hold genotype values.
    for (const TruthModel& model : truth.models) json["disease_models"].push_back(ModelJson(model, truth.trait.has_value()));
    for (const TruthPair& pair : truth.pairs) json["ld_pairs"].push_back(PairJson(pair));
    if (truth.panel) json["panel"] = PanelJson(*truth.panel);
    if (truth.trait) json["trait"] = TraitJson(*truth.trait);
    if (truth.families) json["families"] = FamiliesJson(*truth.families);
    if (truth.relatives) {
        Json pairs = Json::array();
        for (const TruthKinship& k : truth.relatives->pairs) pairs.push_back(Json::array({k.first, k.second, k.kinship}));
        json["relatives"] = {{"share", truth.relatives->share}, {"pairs", pairs}};
    }
    // how the controls were drawn at the models' SNPs, when not from the population
    if (truth.unaffectedControls) json["controls_from"] = "unaffected";
    // a shuffled run's rows: ind1 .. indN, their status (and cause) in the side file
    if (!truth.orderSamples.empty()) json["shuffle"] = {{"samples", truth.orderSamples}};
    // `samplesPath` must be a bare file name here, since SamplesName refuses one with a slash.
    // ReadSamples stores it with the folder in front, so the field has another form in a Truth
    // that was read.
    if (!truth.samplesPath.empty()) json["heterogeneity"] = {{"samples", truth.samplesPath}, {"others", truth.others}};
    // the calls as the study made them; the clean genotypes are what the seed makes without these
    if (truth.missingRate > 0 || truth.errorRate > 0) {
        // With both rates at 0 the key is left out, and a reader keeps its defaults.
        json["calls"] = {{"missing_rate", truth.missingRate}, {"error_rate", truth.errorRate}};
        // The code is wrapped in a string because the library would store a bare char as a number.
        if (truth.missingCode != 0) json["calls"]["missing_code"] = std::string(1, truth.missingCode);
    }
    // The two ancestry files are named only in a file that has populations, and ReadPopulations
    // looks for them only then.
    if (!truth.populations.empty()) {
        json["populations"] = Json::array();
        for (const TruthPopulation& p : truth.populations) json["populations"].push_back(PopulationJson(p));
        json["ancestry_file"] = truth.ancestryFile;
        if (!truth.localAncestryFile.empty()) json["local_ancestry_file"] = truth.localAncestryFile;
    }
    return json;
}

// The roles of the SNPs that have one, by position; every other SNP is a
// background SNP. As many as the models' and pairs' SNPs, whatever S is.
std::map<std::int32_t, std::vector<std::string>> Roles(const RunDescription& run) {
    std::map<std::int32_t, std::vector<std::string>> roles;
    // Positions outside 1 .. snps are passed over. A SNP may have several roles, the models'
    // before the pairs': the second SNP of model 1 that also anchors pair 3 gets "model 1 SNP 2"
    // and then "LD anchor of pair 3".
    const auto add = [&](std::int32_t position, std::string role) {
        if (position >= 1 && position <= run.snps) roles[position].push_back(std::move(role));
    };
    for (const DiseaseModelSpec& model : run.models)
        for (int t = 0; t < model.k(); ++t)
            add(model.positions[static_cast<std::size_t>(t)], fmt::format("model {} SNP {}", model.number, t + 1));
    for (const LdPairSpec& pair : run.pairs) {
        add(pair.anchor, fmt::format("LD anchor of pair {}", pair.number));
        add(pair.partner, fmt::format("LD partner of pair {}", pair.number));
    }
    return roles;
}

// A MAF as the JSON library writes a number: its own shortest form, the one
// the lines of the header use too.
std::string_view JsonNumber(double x, std::array<char, 64>& buffer) {
    // The library's conversion takes finite numbers alone, and JSON has no form for others; dump
    // writes null for them too. The view returned for a finite number points into `buffer`, so it
    // must be used before the buffer is written again.
    if (!std::isfinite(x)) return "null";
    const char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), x);
    return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
}

// Text held in memory, taken as an Appender takes it.
class TextOut {
public:
    // text(), added() and add() are the calls WriteSnpLines makes on its target, so one template
    // serves a string in memory and an Appender, and both get the same bytes.
    std::string& text() { return m_text; }
    // Called after a line was appended to text() directly; a string that just grows has nothing to
    // do then.
    void added() {}
    void add(std::string_view text) { m_text.append(text); }

private:
    std::string m_text;
};

// One SNP a line, streamed to the file: a data set of many SNPs stays a file a
// person can read, and costs no document in memory. The roles' texts need no
// escaping.
template <class Out>
void WriteSnpLines(Out& out, const RunDescription& run) {
    // each SNP's roles as the list holds them, made once: most SNPs are background
    std::map<std::int32_t, std::string> roleText;
    // Makes the inside of the role list as finished JSON: each role in its own quotes, with a
    // comma before every one but the first.
    for (const auto& [position, roles] : Roles(run))
        for (std::size_t r = 0; r < roles.size(); ++r) roleText[position] += (r ? ",\"" : "\"") + roles[r] + "\"";
    std::array<char, 64> number;
    out.add("[");
    for (std::int32_t j = 1; j <= run.snps; ++j) {
        // built by hand in the buffer: a million lines through a format string
        // cost more than the genotypes of some runs
        std::string& line = out.text();
        // The separator goes before a SNP and not after it, so the list ends without a comma
        // whatever its length.
        line.append(j == 1 ? "\n    {\"position\":" : ",\n    {\"position\":");
        // `number` serves the position, the MAF and the cM in turn. Each append copies the digits
        // into the line before the next conversion overwrites them.
        const auto digits = std::to_chars(number.data(), number.data() + number.size(), j);
        line.append(number.data(), digits.ptr);
        line.append(",\"maf\":").append(JsonNumber(run.snpMaf(j), number)).append(",\"role\":[");
        const auto own = roleText.find(j);
        line.append(own == roleText.end() ? std::string_view("\"background\"") : std::string_view(own->second));
        line.append("]");
        // SNP numbers start at 1 and the panel's vector at 0, so the panel needs at least run.snps
        // entries. The id and chromosome come from the panel and may hold characters to escape,
        // unlike the roles, so they go through the library.
        if (const Panel* panel = run.panel.get()) {
            const PanelSnp& snp = panel->snps[static_cast<std::size_t>(j - 1)];
            line.append(",\"id\":").append(Json(PanelSnpName(*panel, j)).dump());
            line.append(",\"chr\":").append(Json(PanelChromosome(*panel, j)).dump());
            line.append(fmt::format(",\"bp\":{},\"cm\":", snp.position)).append(JsonNumber(snp.cM, number));
        }
        line.append("}");
        out.added();
    }
    // Without SNPs the result is [], as the library writes an empty list. Otherwise the bracket
    // stands two spaces in, in line with the top-level key.
    out.add(run.snps > 0 ? "\n  ]" : "]");
}

}  // namespace

// Makes the SNP list as text ahead of the document, to be passed to WriteTruthDocument as
// `snpLines` for the same run. A count below 0 is taken as 0 when space is reserved, since the
// cast to an unsigned size would turn it into a huge number.
std::string TruthSnpLines(const RunDescription& run) {
    TextOut out;
    // a background SNP's line is some 60 bytes: the text grows in place, not by copies of itself
    out.text().reserve(static_cast<std::size_t>(std::max(run.snps, 0)) * 64);
    WriteSnpLines(out, run);
    // text() returns a reference, so without the move the whole list would be copied into the
    // result.
    return std::move(out.text());
}

// Writes the dumped text in pieces: up to the SNP placeholder, the SNPs, what follows, and with
// families their list in place of its own null. `snpLines`, if given, is copied as it stands and
// must come from the same run, because nothing here compares it with the truth.
void WriteTruthDocument(Appender& out, const Truth& truth, const RunDescription& run, const std::string* snpLines) {
    // the document without its SNPs, and the SNPs streamed in place of the placeholder
    const std::string text = DocumentJson(truth).dump(2);
    const std::string_view placeholder = "\"snps\": null";
    // The "snps" of the scenario and of the panel hold numbers, and a quote within a text is
    // escaped by dump, so neither is taken for the placeholder.
    const std::size_t at = text.rfind(placeholder);
    out.add(std::string_view(text).substr(0, at));
    out.add("\"snps\": ");
    if (snpLines) out.add(*snpLines);
    else WriteSnpLines(out, run);
    std::size_t rest = at + placeholder.size();
    if (truth.families) {   // and the families' list in place of its own, past the SNPs
        const std::string_view list = "\"list\": null";
        // The search starts past the SNP placeholder because DocumentJson adds "families" after
        // "snps". The brace in the pattern tells the object from the count inside it, which has
        // the same key but a number.
        const std::size_t listAt = text.find(list, text.find("\"families\": {", rest));
        out.add(std::string_view(text).substr(rest, listAt - rest));
        out.add("\"list\": ");
        // Depth 2, since "list" is a key within the top-level "families" object.
        FamilyListWriter(out).list(truth.families->list, 2);
        rest = listAt + list.size();
    }
    out.add(std::string_view(text).substr(rest));
    // dump ends at the closing brace, so the last newline is added here.
    out.add("\n");
}

// ---------------------------------------------------------------- reading

namespace {

// The file being read, for its messages: "FILE:LINE: what", the line that of
// the top-level key the fault is under (where the file is laid out a key a
// line, as Tarvex writes it).
class Reading {
public:
    explicit Reading(std::string path) : m_path(std::move(path)) {}
    const std::string& path() const { return m_path; }
    // `key` must be a top-level key for the message to get a line. The file is scanned again to
    // find it, a cost paid once, as the throw ends the reading.
    [[noreturn]] void fail(std::string_view key, const std::string& what) const {
        throw TruthError(fmt::format("{}: {}", TruthPlace(m_path, key), what));
    }

private:
    std::string m_path;
};

// A part of the document: an object under a top-level key, named in messages
// as "disease model 2", "panel" and the like.
struct Part {
    // A Part holds references to the file and to its JSON value, so both must outlive it.
    // ReadTruth keeps the document until the last reader is done.
    const Reading& file;
    std::string_view key;   // the top-level key it is under
    std::string name;       // "" : the document itself
    const Json& json;

    [[noreturn]] void fail(const std::string& what) const { file.fail(key, name.empty() ? what : name + ": " + what); }
    // False also for a value that is no object, so a number where an object belongs is reported as
    // a missing key and not as an exception of the library.
    bool has(const char* k) const { return json.is_object() && json.contains(k); }
    // A key missing from the document itself has no line to point to, so the path stands alone.
    // For a nested part, the line is that of the top-level key it is under.
    const Json& at(const char* k) const {
        if (!has(k)) {
            if (name.empty()) throw TruthError(fmt::format("{}: no key \"{}\"", file.path(), k));
            fail(fmt::format("no key \"{}\"", k));
        }
        return json.at(k);
    }
    // A part of the document takes `k` as its top-level key, and a part of a part keeps its
    // parent's: the ancestry of a population is still reported at the line of "populations". `k`
    // is kept as a view, so pass a literal or a text that lives as long.
    Part part(const char* k, std::string named) const { return Part{file, name.empty() ? k : key, std::move(named), at(k)}; }
};

// What a value of each type is, in a message; and whether a JSON value is one.
template <typename T>
struct Kind;
// Whole numbers count too: "sd": 1 is read as 1.0.
template <>
struct Kind<double> {
    static constexpr const char* text = "a number";
    static bool is(const Json& v) { return v.is_number(); }
};
template <>
struct Kind<std::string> {
    static constexpr const char* text = "a text";
    static bool is(const Json& v) { return v.is_string(); }
};
// The library keeps unsigned and signed numbers apart, and each is tested in its own type, so a
// value past the signed range does not wrap before the comparison. 5000000000 is refused for a
// 32-bit field, and 3.0 for any whole number.
template <std::integral T>
struct Kind<T> {
    static constexpr const char* text = "a whole number";
    static bool is(const Json& v) {
        return v.is_number_unsigned() ? std::in_range<T>(v.get<std::uint64_t>())
                                      : v.is_number_integer() && std::in_range<T>(v.get<std::int64_t>());
    }
};
// An empty list passes, so a reader that needs a certain length must check it.
template <typename T>
struct Kind<std::vector<T>> {
    // Skips the two characters "a " of the element's text and adds an s: "a whole number" gives "a
    // list of whole numbers". The text of a new element type must start with "a " too.
    static std::string listText() { return std::string("a list of ") + (Kind<T>::text + 2) + "s"; }
    static inline const std::string text = listText();
    static bool is(const Json& v) { return v.is_array() && std::all_of(v.begin(), v.end(), Kind<T>::is); }
};

// Tests the type before converting, so a wrong type gives a message with key and value instead of
// an exception of the library. A missing key fails in at().
template <typename T>
T Get(const Part& p, const char* key) {
    const Json& value = p.at(key);
    if (!Kind<T>::is(value)) {
        const std::string what = fmt::format("\"{}\" is {}, not {}", key, value.dump(), Kind<T>::text);
        if (p.name.empty()) p.file.fail(key, what);   // a key of the document, on its own line
        p.fail(what);
    }
    return value.get<T>();
}

// An absent key and a null are the same here, both nullopt. A value of the wrong type is still a
// fault and not an absent value.
template <typename T>
std::optional<T> Optional(const Part& p, const char* key) {
    if (!p.has(key) || p.json[key].is_null()) return std::nullopt;
    return Get<T>(p, key);
}

// The SNP list holds one object per SNP, a million of them in a large run:
// only their figures are kept, and the objects are dropped as they are read.
class SnpList {
public:
    SnpList(const Reading& file, TruthSnps read) : m_file(file), m_read(read == TruthSnps::Read) {}

    // The parser calls this for every key, value and bracket it keeps track of, and drops what it
    // returns false for. Top-level keys come at depth 1, a SNP's opening brace at 2, its keys and
    // plain values at 3. Everything under other top-level keys is kept.
    bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        if (depth == 1 && event == Event::key) {
            // Holds until the next top-level key. The scenario and the panel have a "snps" of
            // their own, but at depth 2, so they do not get here.
            m_inSnps = parsed == "snps";
            m_seen = m_seen || m_inSnps;
            return !m_inSnps || m_read;
        }
        if (!m_inSnps || depth < 2) {
            // A list announces itself by its opening bracket and not as a value. So m_listed, true
            // at the start, turns false when a plain value such as null stands under "snps".
            if (m_inSnps && depth == 1 && event == Event::value) m_listed = parsed.is_array();
            return true;
        }
        // When the list is not wanted its contents are turned away here, before anything is taken
        // from them.
        if (!m_read) return false;
        if (depth == 2 && event == Event::object_start) return true;   // its values are seen only if it is kept
        if (depth == 3 && event == Event::key) m_next = parsed.get<std::string>();
        if (depth == 3 && event == Event::value) take(parsed);
        // Drops the value just taken and, at its closing brace, the SNP's object, so the list in
        // the document stays empty however many SNPs the file has.
        return false;
    }

    // Into the truth, checked against its count of SNPs.
    void moveInto(Truth& truth) {
        // Call it after ReadScenario, which sets truth.snps, the count compared below. If the SNPs
        // were not asked for, the truth's lists stay as they are and nothing is checked.
        if (!m_read) return;
        if (!m_seen) throw TruthError(fmt::format("{}: no key \"snps\"", m_file.path()));
        if (!m_listed) m_file.fail("snps", "\"snps\" is not a list");
        truth.snpMafs = std::move(m_mafs);
        // Chromosome and position come together or not at all: one SNP without "bp" among 1000 is
        // a fault. The cM are milder: unless every SNP has one, the whole column is left out
        // without a message.
        if (!m_positions.empty() || !m_chromosomes.empty()) {
            if (m_positions.size() != truth.snpMafs.size() || m_chromosomes.size() != truth.snpMafs.size())
                m_file.fail("snps", fmt::format("of {} SNPs, {} give \"chr\" and {} \"bp\"; a panel's give both",
                                                truth.snpMafs.size(), m_chromosomes.size(), m_positions.size()));
            truth.snpChromosomes = std::move(m_chromosomes);
            truth.snpPositions = std::move(m_positions);
            if (m_cms.size() == truth.snpMafs.size()) truth.snpCm = std::move(m_cms);
        }
        // The figure counted is the number of MAFs, so a SNP object without "maf" shows up here as
        // one too few.
        if (std::ssize(truth.snpMafs) != truth.snps)
            m_file.fail("snps", fmt::format("lists {} SNPs, its scenario {}", truth.snpMafs.size(), truth.snps));
    }

private:
    // Uses the key noted just before. A "chr", "bp" or "cm" of the wrong type is not stored and
    // comes out as a wrong count in moveInto; a wrong "maf" fails at once.
    void take(const Json& value) {
        if (m_next == "maf") {
            if (!value.is_number()) m_file.fail("snps", fmt::format("a SNP's \"maf\" is {}", value.dump()));
            const double maf = value.get<double>();
            // The MAF is not stored yet, so the number stored so far plus 1 is this SNP's number,
            // counted from 1.
            if (!(maf >= 0 && maf <= 1))   // a frequency; the checks could judge no other
                m_file.fail("snps", fmt::format("SNP {}'s \"maf\" is {}, outside 0 .. 1", m_mafs.size() + 1, value.dump()));
            m_mafs.push_back(maf);
        } else if (m_next == "chr" && value.is_string()) {
            m_chromosomes.push_back(value.get<std::string>());
        } else if (m_next == "bp" && value.is_number_integer()) {
            m_positions.push_back(value.get<std::int64_t>());
        } else if (m_next == "cm" && value.is_number()) {
            m_cms.push_back(value.get<double>());
        }
        m_next.clear();
    }

    const Reading& m_file;
    bool m_read;
    bool m_inSnps = false, m_seen = false, m_listed = true;
    std::string m_next;   // the key of the SNP's value to come
    // One entry for each SNP that gives the figure, in the file's order. The vectors belong
    // together by index, which is why moveInto compares their lengths before it hands them on.
    std::vector<double> m_mafs, m_cms;
    std::vector<std::string> m_chromosomes;
    std::vector<std::int64_t> m_positions;
};

// The line a parse error is at, counted up to its byte.
int LineOfByte(const std::string& path, std::size_t byte) {
    std::ifstream in(path, std::ios::binary);
    int line = 1;
    for (char c; byte > 0 && in.get(c); --byte) line += c == '\n';
    return line;
}

Json ParseDocument(const Reading& file, SnpList& snps) {
    std::ifstream in(file.path(), std::ios::binary);
    if (!in) throw TruthError(fmt::format("{}: cannot be read: {}", file.path(), std::strerror(errno)));
    try {
        // The parser takes its callback by value. Without std::ref it would fill a copy of the
        // list, and `snps` would stay empty.
        return Json::parse(in, std::ref(snps));
    } catch (const Json::parse_error& e) {
        // the library's words without its own prefix and position
        const std::string what = e.what();
        const std::size_t column = what.find("column ");
        const std::size_t words = column == std::string::npos ? column : what.find(": ", column);
        // The library counts bytes from 1, so those before the fault are one fewer. The test for 0
        // keeps the unsigned subtraction from wrapping to a huge count.
        throw TruthError(fmt::format("{}:{}: not JSON: {}", file.path(), LineOfByte(file.path(), e.byte ? e.byte - 1 : 0),
                                     words == std::string::npos ? what : what.substr(words + 2)));
    } catch (const Json::exception& e) {
        // Other errors of the library, such as a number too large for a double, carry no byte, so
        // this message has no line.
        throw TruthError(fmt::format("{}: not JSON ({})", file.path(), e.what()));
    }
}

// Both ends are allowed. The value is compared as 64 bits and narrowed to int only once it is
// known to lie in the range.
int WholeNumber(const Part& doc, const char* key, int low, int high) {
    const Json& value = doc.at(key);
    if (!value.is_number_integer() || value.get<std::int64_t>() < low || value.get<std::int64_t>() > high)
        doc.file.fail(key, fmt::format("{}: must be a whole number in {} .. {}", key, low, high));
    return value.get<int>();
}

// Which program and format wrote the file, and what it was asked to make.
void ReadHead(const Part& doc, Truth& truth) {
    // Asked first, so that some other JSON file is told apart before its keys are judged by the
    // rules of this format.
    if (!doc.json.is_object() || !doc.has("tool") || doc.json["tool"] != "Tarvex")
        doc.file.fail("tool", "tool: this is not a truth file of Tarvex");
    truth.format = kFirstTruthFormat;   // files of 1.0 have no format_version
    if (doc.has("format_version")) {
        const Json& text = doc.json["format_version"];
        const auto format = text.is_string() ? ParseTruthFormat(text.get<std::string>()) : std::nullopt;
        if (!format)
            doc.file.fail("format_version",
                          fmt::format("format_version: {} is not a format \"MAJOR.MINOR\"", text.dump()));
        truth.format = *format;
    }
    // The format is judged before the remaining keys, so a file of another major gets this one
    // message and not a complaint about some key.
    if (const std::string refusal = TruthFormatRefusal(truth.format); !refusal.empty())
        doc.file.fail("format_version", "format_version: " + refusal);
    if (!doc.has("version") || !doc.json["version"].is_string())
        doc.file.fail("version", "version: the version that wrote the file is not given");
    truth.version = doc.json["version"].get<std::string>();
    // A file without a seed leaves it unset, which a caller can tell from a stated 1; DocumentJson
    // would write 1 for both.
    if (doc.has("seed")) truth.seed = Get<std::uint32_t>(doc, "seed");
    if (doc.has("generator")) truth.generator = Get<std::string>(doc, "generator");
    // `runs` is read before `run` because it is the upper end for it: run 5 of 3 is refused.
    truth.runs = WholeNumber(doc, "runs", 1, 1 << 30);
    truth.run = WholeNumber(doc, "run", 1, truth.runs);
    if (!Kind<std::vector<std::string>>::is(doc.at("recipe")))
        doc.file.fail("recipe", "recipe: must be a list of the scenario's lines");
    truth.recipe = doc.json["recipe"].get<std::vector<std::string>>();
}

// The counts read here are what ReadPopulations and SnpList::moveInto compare against, so this
// must run before both. Missing MAF limits become 0 and missing formats an empty list.
void ReadScenario(const Part& doc, Truth& truth) {
    const Part scenario = doc.part("scenario", "scenario");
    truth.cases = Get<std::int64_t>(scenario, "cases");
    truth.controls = Get<std::int64_t>(scenario, "controls");
    truth.snps = Get<std::int64_t>(scenario, "snps");
    truth.mafLow = Optional<double>(scenario, "maf_low").value_or(0);
    truth.mafHigh = Optional<double>(scenario, "maf_high").value_or(0);
    const auto output = Optional<std::string>(scenario, "output");
    // A slash would lead out of the truth file's folder, so the output must be a plain name; a
    // missing, null or empty one is refused with the same message.
    if (!output || output->empty() || output->find('/') != std::string::npos)
        scenario.fail("its output must be a file name beside the truth file");
    truth.output = *output;
    truth.formats = Optional<std::vector<std::string>>(scenario, "formats").value_or(std::vector<std::string>{});
}

// The data set's files and their lengths, as a later run tells a whole set from a cut one.
void ReadFiles(const Part& doc, Truth& truth) {
    truth.files = Optional<std::vector<std::string>>(doc, "files").value_or(std::vector<std::string>{});
    // A file that gives no lengths is accepted, and fileBytes stays empty.
    if (!doc.has("file_bytes")) return;
    const Part bytes = doc.part("file_bytes", "file_bytes");
    // The shape is tested before the loop, because items() on a list would give its indices as
    // file names.
    if (!bytes.json.is_object()) bytes.fail("must give each file's length by its name");
    for (const auto& [name, length] : bytes.json.items()) {
        if (!Kind<std::int64_t>::is(length) || length.get<std::int64_t>() < 0)
            bytes.fail(fmt::format("\"{}\" is {}, not a length in bytes", name, length.dump()));
        truth.fileBytes.emplace_back(name, length.get<std::int64_t>());
    }
}

// Figures a truth states and also holds the makings of agree to this much.
constexpr double kAgreement = 1e-9;

// The margin is absolute up to a size of 1 and relative above it: a made value of 0.2 allows 1e-9,
// one of 5000 allows 5e-6. A NaN on either side does not agree.
bool Agree(double stated, double made) { return std::abs(stated - made) <= kAgreement * std::max(1.0, std::abs(made)); }

// A model's prevalence and heritability are those its table and MAFs give.
void RequireConsistent(const Part& p, const TruthModel& model) {
    // The table must already have a cell for each genotype of the MAFs; both callers check the
    // sizes before they come here.
    const PenetranceSummary made = SummarizePenetrance(model.mafs, model.penetrance);
    if (!Agree(model.prevalence, made.prevalence))
        p.fail(fmt::format("\"prevalence\" is {}; its penetrance table and MAFs give {}", model.prevalence, made.prevalence));
    // A stated heritability needs a computed one that agrees. One left null passes without a
    // comparison.
    if (model.heritability && !(made.heritability && Agree(*model.heritability, *made.heritability)))
        p.fail(fmt::format("\"heritability\" is {}; its penetrance table and MAFs give {}", *model.heritability,
                           made.heritability ? fmt::format("{}", *made.heritability) : "none"));
}

// With a reference panel: each model SNP's id and the panel SNPs that tag it.
void ReadPanelSnps(const Part& p, TruthModel& model) {
    // Adds one entry to `ids` and one to `tags` for each element, an empty id or an empty tag list
    // included, so the two stay in step as ModelJson needs them.
    for (const Json& snp : p.at("panel_snps")) {
        const Part one{p.file, p.key, p.name + ": panel_snps", snp};
        model.ids.push_back(Optional<std::string>(one, "id").value_or(""));
        std::vector<TruthTag> tags;
        for (const Json& tag : one.at("tags")) {
            const Part t{p.file, p.key, p.name + ": a tag", tag};
            tags.push_back({Get<std::int32_t>(t, "position"), Get<std::string>(t, "id"), Get<std::int64_t>(t, "distance"),
                            Get<double>(t, "r2")});
        }
        model.tags.push_back(std::move(tags));
    }
}

// Each population's MAFs and table of a model; a case-control model's figures agree with them.
void ReadPopulationModels(const Part& p, TruthModel& model, bool quantitative) {
    // The name is read first, under the general title "a population", so that later messages can
    // say which population of which model is at fault.
    for (const Json& json : p.at("populations")) {
        TruthPopulationModel own;
        own.name = Get<std::string>(Part{p.file, p.key, p.name + ": a population", json}, "name");
        const Part one{p.file, p.key, fmt::format("{}: population {}", p.name, own.name), json};
        own.mafs = Get<std::vector<double>>(one, "mafs");
        if (own.mafs.size() != model.mafs.size()) one.fail(fmt::format("{} MAFs for {} SNPs", own.mafs.size(), model.mafs.size()));
        if (!quantitative) {
            own.penetrance = Get<std::vector<double>>(one, "penetrance");
            own.prevalence = Get<double>(one, "prevalence");
            own.heritability = Optional<double>(one, "heritability");
            // A copy of the model with this population's figures put in, so that the check made
            // for the model as a whole serves here too.
            TruthModel check = model;
            check.mafs = own.mafs;
            check.penetrance = own.penetrance;
            check.prevalence = own.prevalence;
            check.heritability = own.heritability;
            // Must come before RequireConsistent, which computes from the table and the MAFs
            // together.
            if (own.penetrance.size() != model.penetrance.size())
                one.fail(fmt::format("{} penetrances, where the model has {} cells", own.penetrance.size(), model.penetrance.size()));
            RequireConsistent(one, check);
        }
        model.populations.push_back(std::move(own));
    }
}

// Reads the number first, under a general title, so that the other messages can name the model.
// The sizes are checked before anything is computed from the table, and the panel's and
// populations' parts come last because they are compared with or added to the finished model.
TruthModel ReadModel(const Reading& file, const Json& json, bool quantitative) {
    TruthModel model;
    model.number = Get<int>(Part{file, "disease_models", "a disease model", json}, "model");
    const Part p{file, "disease_models", fmt::format("disease model {}", model.number), json};
    model.positions = Get<std::vector<std::int32_t>>(p, "positions");
    model.mafs = Get<std::vector<double>>(p, "mafs");
    if (quantitative) {   // its table holds genotype values, and no prevalence
        model.penetrance = Get<std::vector<double>>(p, "values");
        for (const double v : model.penetrance)
            if (!std::isfinite(v)) p.fail(fmt::format("a genotype value is {}", v));
    } else {
        model.penetrance = Get<std::vector<double>>(p, "penetrance");
        model.prevalence = Get<double>(p, "prevalence");
    }
    model.heritability = Optional<double>(p, "heritability");
    model.share = Optional<double>(p, "share");
    // Written as a negated range and not as two outside tests, so that a NaN, which fails every
    // comparison, would be refused too. The other range checks of the readers follow the same
    // form.
    if (model.share && !(*model.share >= 0 && *model.share <= 1))
        p.fail(fmt::format("share {} is outside 0 .. 1", *model.share));
    const auto k = std::ssize(model.positions);
    // k SNPs have 3 genotypes each, so 2 SNPs need 2 MAFs and 9 cells. GeneticVariance and
    // RequireConsistent count on this match.
    if (k < 1 || k > 4 || model.mafs.size() != model.positions.size() ||
        std::ssize(model.penetrance) != CellCount(static_cast<int>(k)))
        p.fail(fmt::format("{} positions, {} MAFs and {} {} do not make a model of 1 to 4 SNPs and 3^k cells",
                           model.positions.size(), model.mafs.size(), model.penetrance.size(),
                           quantitative ? "values" : "penetrances"));
    if (!quantitative) RequireConsistent(p, model);
    if (p.has("panel_snps")) ReadPanelSnps(p, model);
    if (p.has("populations")) ReadPopulationModels(p, model, quantitative);
    return model;
}

void ReadModels(const Part& doc, Truth& truth) {
    const Json& models = doc.at("disease_models");
    if (!models.is_array()) doc.file.fail("disease_models", "disease_models: must be a list of the models");
    for (const Json& m : models) truth.models.push_back(ReadModel(doc.file, m, truth.trait.has_value()));
}

// V_G is the models' values' variance in the population, the models taken as independent.
double GeneticVariance(const std::vector<TruthModel>& models) {
    // Takes the mean of the squares less the square of the mean for each model, and adds them up.
    // Probabilities 0.25, 0.5 and 0.25 with values 0, 1 and 2 give a mean of 1, a mean square of
    // 1.5 and a variance of 0.5.
    double variance = 0;
    for (const TruthModel& model : models) {
        const std::vector<double> p = GenotypeProbabilities(model.mafs);
        double mean = 0, square = 0;
        for (std::size_t c = 0; c < p.size(); ++c) {
            mean += p[c] * model.penetrance[c];
            square += p[c] * model.penetrance[c] * model.penetrance[c];
        }
        // With equal values in all cells, rounding can leave the difference a little below 0,
        // which no variance is.
        variance += std::max(0.0, square - mean * mean);
    }
    return variance;
}

// A quantitative trait: its models hold genotype values, and its individuals no status.
void ReadTrait(const Part& doc, Truth& truth) {
    // Without the key, truth.trait stays empty, and from then on the models are read as
    // case-control models.
    if (!doc.has("trait")) return;
    const Part t = doc.part("trait", "trait");
    if (Get<std::string>(t, "kind") != "quantitative")
        t.fail(fmt::format("\"kind\" is {}, not \"quantitative\"", t.json["kind"].dump()));
    TruthTrait trait;
    trait.heritability = Get<double>(t, "heritability");
    trait.mean = Get<double>(t, "mean");
    trait.sd = Get<double>(t, "sd");
    // Read but not judged here: the models it depends on come later, and RequireTraitVariance
    // compares it then.
    trait.geneticVariance = Get<double>(t, "genetic_variance");
    trait.realisedHeritability = Get<double>(t, "realised_heritability");
    if (!(trait.heritability >= 0 && trait.heritability <= 1))
        t.fail(fmt::format("\"heritability\" {} is outside 0 .. 1", trait.heritability));
    if (!(trait.sd > 0) || !std::isfinite(trait.sd) || !std::isfinite(trait.mean))
        t.fail(fmt::format("mean {} and sd {} do not make a trait's scale", trait.mean, trait.sd));
    truth.trait = trait;
}

// Needs both the trait and the models, so it runs after ReadModels. A case-control truth has
// nothing to compare.
void RequireTraitVariance(const Part& doc, const Truth& truth) {
    if (!truth.trait) return;
    const double variance = GeneticVariance(truth.models);
    if (!Agree(truth.trait->geneticVariance, variance))
        doc.file.fail("trait", fmt::format("trait: \"genetic_variance\" is {}; the models' values and MAFs give {}",
                                           truth.trait->geneticVariance, variance));
}

void ReadPanelPart(const Part& doc, Truth& truth) {
    if (!doc.has("panel")) return;
    const Part p = doc.part("panel", "panel");
    TruthPanel panel;
    const std::filesystem::path folder = std::filesystem::path(doc.file.path()).parent_path();
    // The file's name is taken relative to the truth file's folder, so it opens from any working
    // directory. An absolute path replaces the folder, as the filesystem library joins paths.
    panel.file = (folder / Get<std::string>(p, "file")).string();
    panel.sha256 = Get<std::string>(p, "sha256");
    panel.region = Optional<std::string>(p, "region").value_or("");
    panel.minMaf = Get<double>(p, "min_maf");
    panel.geneticMap = Optional<std::string>(p, "genetic_map").value_or("");
    panel.haplotypes = Optional<std::int64_t>(p, "haplotypes").value_or(0);
    panel.snps = Get<std::int64_t>(p, "snps");
    // PanelJson leaves out both figures when no copying model was named, so an absent "ne" keeps
    // the field's default. A stated 0 is refused and does not stand for absent.
    if (const auto ne = Optional<double>(p, "ne")) {
        if (!(*ne > 0)) p.fail(fmt::format("\"ne\" is {}, not a population size above 0", *ne));
        panel.ne = *ne;
    }
    if (const auto miscopy = Optional<double>(p, "miscopy")) {
        if (!(*miscopy >= 0 && *miscopy <= 0.5)) p.fail(fmt::format("\"miscopy\" {} is outside 0 .. 0.5", *miscopy));
        panel.miscopy = *miscopy;
    }
    truth.panel = panel;
}

// A pair's ceiling is the one its MAFs give, and its target lies under it.
void RequireConsistent(const Part& p, const TruthPair& pair) {
    const double ceiling = MaxR2(pair.anchorMaf, pair.partnerMaf);
    if (!Agree(pair.maxR2, ceiling)) p.fail(fmt::format("\"max_r2\" is {}; its MAFs give {}", pair.maxR2, ceiling));
    // The small margin lets a pair whose target equals its ceiling pass when the two differ by
    // rounding.
    if (pair.r2 > ceiling + kAgreement)
        p.fail(fmt::format("\"r2\" is {}, above the ceiling max_r2 {} of its MAFs", pair.r2, ceiling));
}

void ReadPairs(const Part& doc, Truth& truth) {
    const Json& pairs = doc.at("ld_pairs");
    if (!pairs.is_array()) doc.file.fail("ld_pairs", "ld_pairs: must be a list of the LD pairs");
    for (const Json& json : pairs) {
        TruthPair pair;
        pair.number = Get<int>(Part{doc.file, "ld_pairs", "an LD pair", json}, "pair");
        const Part p{doc.file, "ld_pairs", fmt::format("LD pair {}", pair.number), json};
        pair.anchor = Get<std::int32_t>(p, "anchor");
        pair.partner = Get<std::int32_t>(p, "partner");
        pair.anchorMaf = Get<double>(p, "anchor_maf");
        pair.partnerMaf = Get<double>(p, "partner_maf");
        pair.r2 = Get<double>(p, "r2");
        // A pair without "max_r2" gets the computed ceiling. The first comparison then holds by
        // itself, and "r2" is still tested against it.
        pair.maxR2 = Optional<double>(p, "max_r2").value_or(MaxR2(pair.anchorMaf, pair.partnerMaf));
        RequireConsistent(p, pair);
        truth.pairs.push_back(pair);
    }
}

// The samples file a part names: a file beside the truth file, as the run
// wrote it, so a truth from elsewhere makes nothing else be read.
std::string SamplesName(const Part& p, const char* key = "samples") {
    const std::string name = Get<std::string>(p, key);
    // "." and ".." hold no slash but name folders, so they need tests of their own.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        p.fail(fmt::format("\"{}\" is \"{}\", not the name of a file beside the truth file", key, name));
    return name;
}

// How the controls were drawn, and the side files of a shuffled or heterogeneous run.
void ReadSamples(const Part& doc, Truth& truth) {
    // "population" is accepted as well, though DocumentJson writes the key only for "unaffected".
    // A missing key leaves the default.
    if (doc.has("controls_from")) {
        const Json& from = doc.json["controls_from"];
        if (from != "unaffected" && from != "population")
            doc.file.fail("controls_from", fmt::format("\"controls_from\" is {}, not \"population\" or \"unaffected\"",
                                                       from.dump()));
        truth.unaffectedControls = from == "unaffected";
    }
    // Kept as the bare name, unlike samplesPath below, which gets the folder.
    if (doc.has("shuffle")) truth.orderSamples = SamplesName(doc.part("shuffle", "shuffle"));
    if (doc.has("heterogeneity")) {
        const Part h = doc.part("heterogeneity", "heterogeneity");
        const std::string samples = SamplesName(h);
        const auto slash = doc.file.path().find_last_of('/');
        // Puts the truth file's folder before the name: "out/a.truth.json" and "a.samples.tsv"
        // give "out/a.samples.tsv". A path without a slash adds nothing.
        truth.samplesPath = (slash == std::string::npos ? "" : doc.file.path().substr(0, slash + 1)) + samples;
        truth.others = Optional<std::string>(h, "others").value_or("");
    }
}

// A data set of families: its design and pedigree file (the list is the pedigree's again, passed over).
void ReadFamilies(const Part& doc, Truth& truth) {
    // Only the design is taken, so the `list` of a truth that was read is empty, and writing that
    // truth again would give an empty list.
    if (!doc.has("families")) return;
    const Part f = doc.part("families", "families");
    TruthFamilies families;
    families.design = Get<std::string>(f, "design");
    if (families.design != "trios" && families.design != "sibships")
        f.fail(fmt::format("design \"{}\" is not \"trios\" or \"sibships\"", families.design));
    families.count = Get<std::int64_t>(f, "families");
    families.children = Get<int>(f, "children");
    families.affected = Get<int>(f, "affected");
    // No families at all is allowed, but a family needs a child, and no more children can be
    // affected than there are.
    if (families.count < 0 || families.children < 1 || families.affected < 0 || families.affected > families.children)
        f.fail(fmt::format("{} families of {} children, {} affected, is no design", families.count, families.children,
                           families.affected));
    families.pedigree = SamplesName(Part{f.file, f.key, f.name, f.json}, "pedigree");
    families.parentsStatus = Optional<std::string>(f, "parents_status").value_or("unknown");
    truth.families = std::move(families);
}

// Hidden relatives: the share asked for and each pair of sibs, [first, second, kinship].
void ReadRelatives(const Part& doc, Truth& truth) {
    if (!doc.has("relatives")) return;
    const Part r = doc.part("relatives", "relatives");
    TruthRelatives relatives;
    relatives.share = Get<double>(r, "share");
    const Json& pairs = r.at("pairs");
    if (!pairs.is_array()) r.fail("pairs must be a list of [first, second, kinship]");
    for (const Json& pair : pairs) {
        // The length and the three types are tested before any conversion, so a malformed pair is
        // quoted in the message and does not end in an exception of the library.
        if (!pair.is_array() || pair.size() != 3 || !pair[0].is_string() || !pair[1].is_string() || !pair[2].is_number())
            r.fail(fmt::format("a pair {} is not [first, second, kinship]", pair.dump()));
        relatives.pairs.push_back({pair[0].get<std::string>(), pair[1].get<std::string>(), pair[2].get<double>()});
    }
    truth.relatives = std::move(relatives);
}

// The calls as the study made them: missing and wrong at their rates.
void ReadCalls(const Part& doc, Truth& truth) {
    if (!doc.has("calls")) return;
    const Part calls = doc.part("calls", "calls");
    truth.missingRate = Get<double>(calls, "missing_rate");
    truth.errorRate = Get<double>(calls, "error_rate");
    if (const auto code = Optional<std::string>(calls, "missing_code")) {
        // The size is counted in bytes, so a letter that takes several in UTF-8 is refused too.
        // The last test shuts out the blank and the control characters.
        if (code->size() != 1 || ((*code)[0] >= '0' && (*code)[0] <= '3') || (*code)[0] <= ' ')
            calls.fail(fmt::format("missing code \"{}\" is not one printable character other than 0, 1, 2 and 3", *code));
        truth.missingCode = (*code)[0];
    }
    for (const double rate : {truth.missingRate, truth.errorRate})
        if (!(rate >= 0 && rate <= 1)) calls.fail(fmt::format("a rate of {} is outside 0 .. 1", rate));
}

// An admixed population's shares: of populations of the study, none twice, summing to 1.
std::vector<std::pair<std::string, double>> ReadAncestryShares(const Part& p) {
    const Part shares = p.part("ancestry", p.name + ": ancestry");
    if (!shares.json.is_object()) shares.fail("must give each source population's share by its name");
    std::vector<std::pair<std::string, double>> ancestry;
    double sum = 0;
    for (const auto& [source, share] : shares.json.items()) {
        if (!share.is_number() || !(share.get<double>() >= 0 && share.get<double>() <= 1))
            shares.fail(fmt::format("\"{}\" is {}, not a share in 0 .. 1", source, share.dump()));
        ancestry.emplace_back(source, share.get<double>());
        sum += share.get<double>();
    }
    // Shares written with few digits may miss 1 a little: three of 0.3333333 sum to 0.9999999 and
    // pass, three of 0.333 do not. An empty object is refused as well.
    if (ancestry.empty() || std::abs(sum - 1) > 1e-6) shares.fail(fmt::format("the shares sum to {}, not 1", sum));
    return ancestry;
}

// The populations of a structured or admixed study (named once each, admixed only from populations of the
// study), and the file of each individual's ancestry.
void ReadPopulations(const Part& doc, Truth& truth) {
    // Needs the scenario's counts, so ReadScenario must have run. "individuals" is not read back,
    // so `members` keeps its default.
    if (!doc.has("populations")) return;
    const Json& list = doc.at("populations");
    if (!list.is_array()) doc.file.fail("populations", "populations: must be a list of the populations");
    for (const Json& json : list) {
        TruthPopulation population;
        population.name = Get<std::string>(Part{doc.file, "populations", "a population", json}, "name");
        const Part p{doc.file, "populations", fmt::format("population {}", population.name), json};
        for (const TruthPopulation& before : truth.populations)
            if (before.name == population.name) p.fail("is named twice");
        population.cases = Get<std::int64_t>(p, "cases");
        population.controls = Get<std::int64_t>(p, "controls");
        population.fst = Optional<double>(p, "fst");
        if (population.fst && !(*population.fst > 0 && *population.fst < 1))
            p.fail(fmt::format("\"fst\" {} is outside 0 .. 1", *population.fst));
        // A null is taken as not admixed, the same as a missing key.
        if (p.has("ancestry") && !p.json["ancestry"].is_null()) population.ancestry = ReadAncestryShares(p);
        population.ancestrySd = Optional<double>(p, "ancestry_sd");
        population.generations = Optional<double>(p, "generations");
        population.prevalence = Optional<double>(p, "prevalence");
        truth.populations.push_back(std::move(population));
    }
    // A second pass, since a population may be admixed from one listed after it and the names are
    // complete only now.
    for (const TruthPopulation& population : truth.populations)
        for (const auto& share : population.ancestry)
            if (const std::string& source = share.first;
                std::none_of(truth.populations.begin(), truth.populations.end(),
                             [&](const TruthPopulation& q) { return q.name == source; }))
                doc.file.fail("populations", fmt::format("populations: population {}: its ancestry names \"{}\", no "
                                                         "population of the study",
                                                         population.name, source));
    // The populations share out the whole study: 300 and 200 cases need a scenario of 500.
    // Controls are held to the same rule.
    std::int64_t cases = 0, controls = 0;
    for (const TruthPopulation& population : truth.populations) cases += population.cases, controls += population.controls;
    if (cases != truth.cases || controls != truth.controls)
        doc.file.fail("populations", fmt::format("populations: {} cases and {} controls in sum, where the scenario has "
                                                 "{} and {}",
                                                 cases, controls, truth.cases, truth.controls));
    truth.ancestryFile = Optional<std::string>(doc, "ancestry_file").value_or("");
    truth.localAncestryFile = Optional<std::string>(doc, "local_ancestry_file").value_or("");
}

}  // namespace

// Returns a truth that passed every check below or throws; no half-filled one gets out. `file` and
// `json` must live through all the readers, whose Parts refer to them. With SNPs not asked for,
// the list is parsed but its figures are not kept.
Truth ReadTruth(const std::string& path, TruthSnps snps) {
    const Reading file(path);
    SnpList list(file, snps);
    const Json json = ParseDocument(file, list);
    // The empty name marks the document itself, which changes how Get and at() place their
    // messages and which key part() hands down.
    const Part doc{file, "", "", json};
    Truth truth;
    truth.path = path;
    ReadHead(doc, truth);   // first: what wrote the file says how to read the rest
    ReadScenario(doc, truth);
    ReadFiles(doc, truth);
    ReadTrait(doc, truth);   // before the models, whose tables it says how to read
    ReadModels(doc, truth);
    RequireTraitVariance(doc, truth);
    ReadPanelPart(doc, truth);
    ReadPairs(doc, truth);
    ReadSamples(doc, truth);
    ReadCalls(doc, truth);
    ReadPopulations(doc, truth);
    ReadFamilies(doc, truth);
    ReadRelatives(doc, truth);
    // The SNPs were gathered during the parse, but their count can be checked only against the
    // scenario read above.
    list.moveInto(truth);
    return truth;
}

}  // namespace tarvex
