#include "Scenario.h"

#include <toml++/toml.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "Utf8.h"

namespace tarvex::scenario {

namespace {

class Reader {
public:
    // `firstLine`: the line of the file on which the scenario's text starts
    explicit Reader(std::string source, int firstLine = 1) : m_source(std::move(source)), m_firstLine(firstLine) {}

    int line(const toml::source_region& region) const { return static_cast<int>(region.begin.line) + m_firstLine - 1; }

    [[noreturn]] void fail(const toml::node& node, const std::string& what,
                           ScenarioMistake mistake = ScenarioMistake::Value) const {
        throw ScenarioError(fmt::format("{}:{}: {}", m_source, line(node.source()), what), mistake);
    }
    [[noreturn]] void wrongType(const toml::node& node, const std::string& what) const {
        fail(node, what, ScenarioMistake::Type);
    }

    std::int64_t integer(const toml::node& node, const std::string& key, std::int64_t low, std::int64_t high) const {
        const auto value = node.value_exact<std::int64_t>();
        if (!value) wrongType(node, fmt::format("{} must be a whole number", key));
        if (*value < low || *value > high) fail(node, fmt::format("{} = {} is outside {} .. {}", key, *value, low, high));
        return *value;
    }

    double number(const toml::node& node, const std::string& key) const {
        if (!node.is_number()) wrongType(node, fmt::format("{} must be a number", key));
        return *node.value<double>();
    }

    std::int64_t integer(const toml::node& node, const std::string& key, Range<std::int32_t> range) const {
        return integer(node, key, range.low, range.high);
    }

    double number(const toml::node& node, const std::string& key, Range<double> range) const {
        return number(node, key, range.low, range.high);
    }

    double number(const toml::node& node, const std::string& key, double low, double high) const {
        const double value = number(node, key);
        if (!(value >= low && value <= high)) fail(node, fmt::format("{} = {} is outside {} .. {}", key, value, low, high));
        return value;
    }

    std::string text(const toml::node& node, const std::string& key) const {
        const auto value = node.value_exact<std::string>();
        if (!value) wrongType(node, fmt::format("{} must be a text in quotes", key));
        // a file name would end at the NUL, and name another file
        if (value->find('\0') != std::string::npos) fail(node, fmt::format("{} holds a NUL byte", key));
        return *value;
    }

    bool flag(const toml::node& node, const std::string& key) const {
        const auto value = node.value_exact<bool>();
        if (!value) wrongType(node, fmt::format("{} must be true or false", key));
        return *value;
    }

    const toml::array& array(const toml::node& node, const std::string& key) const {
        const auto* items = node.as_array();
        if (!items) wrongType(node, fmt::format("{} must be a list [ ... ]", key));
        return *items;
    }

    std::vector<double> numbers(const toml::node& node, const std::string& key) const {
        std::vector<double> values;
        for (const toml::node& item : array(node, key)) values.push_back(number(item, key));
        return values;
    }

    std::vector<std::int32_t> positions(const toml::node& node, const std::string& key) const {
        std::vector<std::int32_t> values;
        for (const toml::node& item : array(node, key))
            values.push_back(static_cast<std::int32_t>(integer(item, key, INT32_MIN, INT32_MAX)));
        return values;
    }

    const std::string& source() const { return m_source; }

private:
    std::string m_source;
    int m_firstLine;
};

std::vector<std::string> Texts(const Reader& in, const toml::node& node, const std::string& key) {
    std::vector<std::string> values;
    for (const toml::node& item : in.array(node, key)) values.push_back(in.text(item, key));
    return values;
}

void RejectUnknownKeys(const Reader& in, const toml::table& table, const std::set<std::string>& known,
                       const std::string& where) {
    for (const auto& [key, node] : table)
        if (!known.count(std::string(key.str())))
            in.fail(node,
                    fmt::format("unknown key '{}'{}{}", key.str(), where,
                                DidYouMean(key.str(), std::vector<std::string>(known.begin(), known.end()))),
                    ScenarioMistake::UnknownKey);
}

// maf = [values] or, drawn among a panel's or a cohort's SNPs, [[low, high], ...] bands (mafs then their middles).
void ReadMafs(const Reader& in, const toml::node& maf, MdEntry& md, const std::string& where) {
    const auto* items = maf.as_array();
    if (items && !items->empty() && (*items)[0].is_array()) {
        md.mafBands.emplace();
        for (const toml::node& band : *items) {
            const std::vector<double> ends = in.numbers(band, "maf");
            if (ends.size() != 2 || !(ends[0] <= ends[1]))
                in.fail(band, "a MAF band is [low, high] with low <= high" + where);
            md.mafBands->push_back({ends[0], ends[1]});
            md.mafs.push_back((ends[0] + ends[1]) / 2);
        }
    } else {
        md.mafs = in.numbers(maf, "maf");
    }
    if (md.mafs.empty() || md.mafs.size() > 4) in.fail(maf, "maf must hold one to four values" + where);
}

MdEntry ReadMdEntry(const Reader& in, const toml::table& t, const std::filesystem::path& folder, const std::string& where) {
    RejectUnknownKeys(in, t, {"type", "maf", "positions", "penetrance_file", "penetrance", "share"}, where);
    MdEntry md;
    const toml::node* maf = t.get("maf");
    const toml::node* named = t.get("positions");
    // SNPs named by ID or chr:pos carry their own MAFs (a panel's, a cohort's): maf may be left out
    if (!maf && named && named->is_array() && !named->as_array()->empty() && (*named->as_array())[0].is_string()) {
        md.panelPositions = Texts(in, *named, "positions");
        md.mafs.assign(md.panelPositions->size(), 0.0);
        if (md.mafs.size() > 4) in.fail(*named, "positions must hold one to four SNPs" + where);
    }
    if (!maf && !md.panelPositions) in.fail(t, "an md entry needs maf = [ one to four MAFs ]" + where);
    if (maf) ReadMafs(in, *maf, md, where);
    if (const toml::node* p = maf ? named : nullptr) {
        const auto* items = p->as_array();
        if (items && !items->empty() && (*items)[0].is_string()) md.panelPositions = Texts(in, *p, "positions");
        else md.positions = in.positions(*p, "positions");
        const std::size_t count = md.positions ? md.positions->size() : md.panelPositions->size();
        if (count != md.mafs.size())
            in.fail(*p, fmt::format("positions must hold {} values, one per MAF{}", md.mafs.size(), where));
        if (md.mafBands) in.fail(*p, "an md entry's SNPs are given by positions or drawn in MAF bands, not both" + where);
    }
    const toml::node* file = t.get("penetrance_file");
    const toml::node* inline_ = t.get("penetrance");
    if (!file == !inline_) in.fail(t, "an md entry needs either penetrance_file or penetrance" + where);
    if (file) md.penetranceFile = folder / in.text(*file, "penetrance_file");
    // a FIFO or a device would be read as a table, for ever: only a file on disk is one
    if (md.penetranceFile && std::filesystem::exists(*md.penetranceFile) &&
        !std::filesystem::is_regular_file(*md.penetranceFile))
        in.fail(*file, fmt::format("penetrance_file {} is not a regular file{}", md.penetranceFile->string(), where));
    if (inline_) md.penetrance = in.numbers(*inline_, "penetrance");
    if (const toml::node* share = t.get("share")) md.share = in.number(*share, "share", 0.0, 1.0);
    return md;
}

LdEntry ReadLdEntry(const Reader& in, const toml::table& t, const std::string& where) {
    RejectUnknownKeys(in, t, {"type", "mode", "maf1", "maf2", "r2", "positions"}, where);
    LdEntry ld;
    if (const toml::node* mode = t.get("mode")) {
        const std::string m = in.text(*mode, "mode");
        if (m != "lonely" && m != "jointly") in.fail(*mode, "mode must be \"lonely\" or \"jointly\"" + where);
        ld.jointly = m == "jointly";
    }
    if (const toml::node* n = t.get("maf1")) {
        if (ld.jointly) in.fail(*n, "maf1 belongs to lonely pairs; a jointly pair takes its first MAF from the MD model" + where);
        ld.maf1 = in.number(*n, "maf1");
    }
    if (const toml::node* n = t.get("maf2")) ld.maf2 = in.number(*n, "maf2");
    if (const toml::node* n = t.get("r2")) ld.r2 = in.number(*n, "r2");
    if (const toml::node* p = t.get("positions")) {
        const auto values = in.positions(*p, "positions");
        if (values.size() != 2) in.fail(*p, "positions must hold two values" + where);
        ld.positions = std::array<std::int32_t, 2>{values[0], values[1]};
    } else if (ld.jointly) {
        in.fail(t, "a jointly pair needs positions = [MD SNP, partner]" + where);
    }
    return ld;
}

Entry ReadEntry(const Reader& in, const toml::node& node, int number, const std::filesystem::path& folder) {
    const toml::table* t = node.as_table();
    if (!t) in.fail(node, "each [[entry]] must be a table");
    const std::string where = fmt::format(" (entry {})", number);
    Entry entry;
    entry.number = number;
    entry.line = in.line(t->source());
    const toml::node* type = t->get("type");
    if (!type) in.fail(*t, "an entry needs type = \"md\" or \"ld\"" + where);
    const std::string kind = in.text(*type, "type");
    if (kind == "md") entry.model = ReadMdEntry(in, *t, folder, where);
    else if (kind == "ld") entry.model = ReadLdEntry(in, *t, where);
    else in.fail(*type, "type must be \"md\" or \"ld\"" + where);
    return entry;
}

// Values as TOML writes them: numbers in the shortest text that reads back to
// the same double, texts in double quotes with their escapes.
std::string TomlValue(std::int32_t value) { return fmt::format("{}", value); }
std::string TomlValue(std::uint32_t value) { return fmt::format("{}", value); }
std::string TomlValue(bool value) { return value ? "true" : "false"; }
std::string TomlValue(double value) { return fmt::format("{}", value); }

std::string TomlValue(const std::string& value) {
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') quoted += std::string("\\") + c;
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) quoted += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
        else quoted += c;
    }
    return quoted + "\"";
}

template <class T>
std::string TomlList(const T& values) {
    std::vector<std::string> items;
    for (const auto& value : values) items.push_back(TomlValue(value));
    return fmt::format("[{}]", fmt::join(items, ", "));
}

std::string EntryText(const Entry& entry) {
    std::string t;
    if (const auto* md = std::get_if<MdEntry>(&entry.model)) {
        t += "type = \"md\"\n";
        if (md->mafBands) {
            std::vector<std::string> bands;
            for (const auto& band : *md->mafBands) bands.push_back(TomlList(band));
            t += fmt::format("maf = [{}]\n", fmt::join(bands, ", "));
        } else {
            t += "maf = " + TomlList(md->mafs) + "\n";
        }
        if (md->positions) t += "positions = " + TomlList(*md->positions) + "\n";
        if (md->panelPositions) t += "positions = " + TomlList(*md->panelPositions) + "\n";
        if (md->penetranceFile) t += "penetrance_file = " + TomlValue(md->penetranceFile->string()) + "\n";
        if (md->penetrance) t += "penetrance = " + TomlList(*md->penetrance) + "\n";
        if (md->share) t += "share = " + TomlValue(*md->share) + "\n";
    } else {
        const auto& ld = std::get<LdEntry>(entry.model);
        t += "type = \"ld\"\n";
        t += fmt::format("mode = \"{}\"\n", ld.jointly ? "jointly" : "lonely");
        if (ld.maf1) t += "maf1 = " + TomlValue(*ld.maf1) + "\n";
        if (ld.maf2) t += "maf2 = " + TomlValue(*ld.maf2) + "\n";
        if (ld.r2) t += "r2 = " + TomlValue(*ld.r2) + "\n";
        if (ld.positions) t += "positions = " + TomlList(*ld.positions) + "\n";
    }
    return t;
}

// The whole text of a scenario, read front to back, so that a pipe, a FIFO or
// /dev/stdin serves as well as a file.
std::string ScenarioText(const std::string& source) {
    constexpr std::size_t kLargest = std::size_t{64} << 20;   // far beyond any list of entries
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(source.c_str(), "rb"), std::fclose);
    if (!in) throw ScenarioError(fmt::format("{}: cannot be read: {}", source, std::strerror(errno)));
    std::string text;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;) {
        if (text.size() + n > kLargest)
            throw ScenarioError(fmt::format("{}: longer than {} MiB; no scenario is that long", source, kLargest >> 20));
        text.append(buffer, n);
    }
    if (std::ferror(in.get())) throw ScenarioError(fmt::format("{}: cannot be read: {}", source, std::strerror(errno)));
    return text;
}

}  // namespace

std::vector<FormatKind> FormatsNamed(const std::vector<std::string>& names, const std::string& where) {
    std::vector<FormatKind> formats;
    if (names.empty()) throw ScenarioError(where + "formats must name at least one format: " + FormatNames());
    for (const std::string& name : names) {
        const std::optional<FormatKind> kind = FormatNamed(name);
        if (!kind) throw ScenarioError(fmt::format("{}unknown format '{}'; the formats are {}", where, name, FormatNames()));
        if (std::find(formats.begin(), formats.end(), *kind) != formats.end())
            throw ScenarioError(fmt::format("{}format '{}' is named twice", where, name));
        formats.push_back(*kind);
    }
    return formats;
}

GeneratorKind GeneratorNamed(const std::string& name, const std::string& where) {
    for (const GeneratorKind kind : {GeneratorKind::Exact, GeneratorKind::Philox})
        if (name == GeneratorName(kind)) return kind;
    throw ScenarioError(fmt::format("{}unknown generator '{}'; the generators are exact, philox", where, name));
}

void RequireGeneratorFits(const Scenario& scenario) {
    const GeneratorKind generator = scenario.generator.value_or(GeneratorKind::Exact);
    if (generator == GeneratorKind::Exact && scenario.snps && !Limits::kSnps.contains(*scenario.snps))
        throw ScenarioError(fmt::format(
            "{}: {} SNPs is above the {} the exact generator makes; --generator philox (generator = \"philox\") "
            "makes up to {}",
            scenario.source, *scenario.snps, Limits::kSnps.high, Limits::kSnpsCounter.high));
    // the Philox draws are keyed by the seed alone: a raw state would be ignored, and the data set misnamed
    if (generator == GeneratorKind::Philox && scenario.randomState)
        throw ScenarioError(fmt::format(
            "{}: random_state is the exact generator's state, and the philox generator has none (its draws follow "
            "the seed alone); remove random_state or use the exact generator",
            scenario.source));
}

void RequirePanelFits(const Scenario& scenario) {
    if (!scenario.panel) {
        for (const Entry& entry : scenario.entries)
            if (const auto* md = std::get_if<MdEntry>(&entry.model); md && (md->mafBands || md->panelPositions))
                throw ScenarioError(fmt::format("{}:{}: entry {}: {} name a reference panel's SNPs: give [panel] (or "
                                                "--panel)",
                                                scenario.source, entry.line, entry.number,
                                                md->mafBands ? "MAF bands" : "positions by ID or chr:pos"));
        return;
    }
    if (scenario.generator == GeneratorKind::Exact)
        throw ScenarioError(fmt::format("{}: a reference panel is copied with counter-based draws: it needs "
                                        "--generator philox (generator = \"philox\"), not the exact generator",
                                        scenario.source));
    if (scenario.snps)
        throw ScenarioError(fmt::format("{}: with a reference panel the SNPs are the panel's; leave out snps "
                                        "(choose them with [panel] region and min_maf)",
                                        scenario.source));
    for (const Entry& entry : scenario.entries) {
        if (std::holds_alternative<LdEntry>(entry.model))
            throw ScenarioError(fmt::format("{}:{}: entry {}: LD pairs cannot be added with a reference panel: the "
                                            "panel's haplotypes are the LD; remove the ld entries",
                                            scenario.source, entry.line, entry.number));
        const auto& md = std::get<MdEntry>(entry.model);
        if (md.positions)
            throw ScenarioError(fmt::format("{}:{}: entry {}: with a reference panel, positions name panel SNPs by "
                                            "ID or as \"chr:pos\" (or leave them out, with MAF bands)",
                                            scenario.source, entry.line, entry.number));
    }
}

void RequireStudyFits(const Scenario& scenario) {
    const GeneratorKind generator = scenario.generator.value_or(GeneratorKind::Exact);
    for (const auto& [rate, key, option] : {std::tuple{scenario.missingRate, "missing_rate", "--missing-rate"},
                                            std::tuple{scenario.errorRate, "error_rate", "--error-rate"}})
        if (rate.value_or(0) > 0 && generator != GeneratorKind::Philox)
            throw ScenarioError(fmt::format(
                "{}: {} ({}) changes the draws, and the exact generator stays the dialog's, byte for byte; "
                "it needs --generator philox (generator = \"philox\")",
                scenario.source, key, option));
    if (scenario.unaffectedControls.value_or(false) && generator != GeneratorKind::Philox)
        throw ScenarioError(fmt::format(
            "{}: controls_from = \"unaffected\" (--controls-from unaffected) changes the draws, and the exact "
            "generator stays the dialog's, byte for byte; it needs --generator philox (generator = \"philox\")",
            scenario.source));
    int withShare = 0, models = 0;
    double shares = 0;
    for (const Entry& entry : scenario.entries)
        if (const auto* md = std::get_if<MdEntry>(&entry.model)) {
            ++models;
            if (md->share) ++withShare, shares += *md->share;
        }
    if (withShare > 0 && generator != GeneratorKind::Philox)
        throw ScenarioError(fmt::format("{}: share (heterogeneity) changes the draws, and the exact generator stays "
                                        "the dialog's, byte for byte; it needs --generator philox (generator = "
                                        "\"philox\")",
                                        scenario.source));
    if (withShare > 0 && withShare < models)
        throw ScenarioError(fmt::format("{}: {} of the {} md entries have a share; give every md entry its share of "
                                        "the cases, or none",
                                        scenario.source, withShare, models));
    if (withShare > 0 && std::fabs(shares - 1) > 1e-9)
        throw ScenarioError(
            fmt::format("{}: the md entries' shares sum to {}, not 1: each case is caused by one model", scenario.source,
                        shares));
    const bool quantitative = scenario.quantitative.value_or(false);
    if (quantitative && generator != GeneratorKind::Philox)
        throw ScenarioError(fmt::format("{}: trait = \"quantitative\" (--trait quantitative) changes the draws, and "
                                        "the exact generator stays the dialog's, byte for byte; it needs --generator "
                                        "philox (generator = \"philox\")",
                                        scenario.source));
    if (!quantitative && (scenario.heritability || scenario.traitMean || scenario.traitSd || scenario.individuals))
        throw ScenarioError(fmt::format("{}: heritability, mean, sd and individuals belong to trait = \"quantitative\"",
                                        scenario.source));
    if (quantitative) {
        if (scenario.cases.value_or(0) > 0)
            throw ScenarioError(fmt::format("{}: a quantitative trait has no cases and controls; give individuals = N",
                                            scenario.source));
        if (!scenario.heritability)
            throw ScenarioError(fmt::format("{}: a quantitative trait needs its heritability (heritability = h2)",
                                            scenario.source));
        if (withShare > 0 || scenario.unaffectedControls.value_or(false))
            throw ScenarioError(fmt::format("{}: share and controls_from belong to cases and controls, not to a "
                                            "quantitative trait",
                                            scenario.source));
        for (const FormatKind kind : scenario.formats.value_or(std::vector<FormatKind>{FormatKind::Text}))
            if (kind == FormatKind::Text || kind == FormatKind::Ped)
                throw ScenarioError(fmt::format(
                    "{}: the {} layout holds a status, not a real number; a quantitative trait goes to plink (.fam), "
                    "gametes, or the VCF formats' .pheno",
                    scenario.source, FormatName(kind)));
    }
    if (scenario.missingRate.value_or(0) > 0 && !scenario.missingCode) {
        const std::vector<FormatKind> formats = scenario.formats.value_or(std::vector<FormatKind>{FormatKind::Text});
        for (const FormatKind kind : {FormatKind::Text, FormatKind::Gametes})
            if (std::find(formats.begin(), formats.end(), kind) != formats.end())
                throw ScenarioError(fmt::format(
                    "{}: the {} layout has no way of its own to write a missing call; give one character for it "
                    "with missing_code (--missing-code), or choose formats that have one (plink, ped, vcf, vcf.gz, "
                    "bcf, bcf-u)",
                    scenario.source, FormatName(kind)));
    }
}

bool TraitNamed(const std::string& text, const std::string& where) {
    if (text != "case-control" && text != "quantitative")
        throw ScenarioError(fmt::format("{}trait '{}' must be \"case-control\" or \"quantitative\"", where, text));
    return text == "quantitative";
}

bool ControlsFromNamed(const std::string& text, const std::string& where) {
    if (text != "population" && text != "unaffected")
        throw ScenarioError(fmt::format("{}controls_from '{}' must be \"population\" (the dialog's draw, P(g)) or "
                                        "\"unaffected\" (P(g | control))",
                                        where, text));
    return text == "unaffected";
}

std::string MissingCodeNamed(const std::string& text, const std::string& where) {
    const bool one = text.size() == 1 && text[0] > ' ' && text[0] < 0x7f;
    if (!one || (text[0] >= '0' && text[0] <= '3'))
        throw ScenarioError(fmt::format("{}missing code '{}' must be one printable character other than 0, 1, 2 "
                                        "and 3 (the codes), such as 9, - or N",
                                        where, text));
    return text;
}

void RequireCompressorFits(const Scenario& scenario) {
    const Compressor compressor = scenario.compressor.value_or(Compressor::Libdeflate);
    // BGZF (vcf.gz, BCF) is deflate; BGEN's blocks are zlib (libdeflate's or ISA-L's) or zstd
    const std::vector<FormatKind> formats = scenario.formats.value_or(std::vector<FormatKind>{});
    const auto has = [&](FormatKind kind) { return std::find(formats.begin(), formats.end(), kind) != formats.end(); };
    if (compressor == Compressor::Zstd && (has(FormatKind::VcfGz) || has(FormatKind::Bcf)))
        throw ScenarioError(fmt::format("{}: the zstd compressor makes BGEN's blocks only; vcf.gz and bcf are BGZF, "
                                        "which takes libdeflate or isa-l",
                                        scenario.source));

    if (scenario.compressionLevel && *scenario.compressionLevel > TopLevel(compressor))
        throw ScenarioError(fmt::format("{}: compression level {} is above the {} the {} compressor has",
                                        scenario.source, *scenario.compressionLevel, TopLevel(compressor),
                                        CompressorName(compressor)));
}

Shard ShardNamed(const std::string& text, const std::string& where) {
    const auto bad = [&] {
        return ScenarioError(where + fmt::format("shard '{}' must be I/N with whole numbers 1 <= I <= N", text));
    };
    const auto slash = text.find('/');
    if (slash == std::string::npos) throw bad();
    const auto whole = [&](const std::string& digits) {
        if (digits.empty() || digits.size() > 7 || digits.find_first_not_of("0123456789") != std::string::npos)
            throw bad();
        return std::stoi(digits);
    };
    const Shard shard{whole(text.substr(0, slash)), whole(text.substr(slash + 1))};
    if (shard.index < 1 || shard.index > shard.count) throw bad();
    return shard;
}

namespace {

// The top-level keys: how each is read, and how it is written back. A new key
// is one more row; the plain ones are made of the templates below.
// A row takes all of its parts, so that a key without an overlay, an option
// (or OptionTakes::None) or a place in the recipe does not compile.
enum class InRecipe { Resolved, AsGiven };

struct ScenarioKey {
    using Read = void (*)(const Reader& in, const char* key, const toml::node& node, Scenario& scenario,
                          const std::filesystem::path& folder);
    using Write = void (*)(const char* key, const Scenario& scenario, std::string& text);
    using Take = void (*)(Scenario& base, const Scenario& over);
    using FromOption = void (*)(Scenario& overlay, const OptionValue& value, const std::string& where);

    ScenarioKey(const char* name, Read read, Write write, Take take, InRecipe recipe, KeyOption option,
                FromOption fromOption)
        : name(name), read(read), write(write), take(take), recipe(recipe), option(option), fromOption(fromOption) {}

    const char* name;
    Read read;
    Write write;
    Take take;             // laid over another scenario: set here, it replaces the other's
    InRecipe recipe;       // what a truth file's recipe keeps of it
    KeyOption option;      // the command line's option
    FromOption fromOption; // the option's value as the key's (null where the key has no option of its own)
};

using Folder = std::filesystem::path;

// A whole number held to a range of the ranges table.
template <auto member, const auto* range>
void ReadInteger(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    s.*member = static_cast<std::int32_t>(in.integer(n, key, *range));
}

// A whole number of 32 bits without sign.
template <auto member>
void ReadUnsigned(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    s.*member = static_cast<std::uint32_t>(in.integer(n, key, 0, UINT32_MAX));
}

template <auto member>
void ReadBackgroundMaf(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    s.*member = in.number(n, key, Limits::kBackgroundMaf);
}

// Any key held in a std::optional, written when it is set.
template <auto member>
void WriteValue(const char* key, const Scenario& s, std::string& text) {
    if (const auto& value = s.*member) text += fmt::format("{} = {}\n", key, TomlValue(*value));
}

void ReadOutput(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    s.output = in.text(n, key);
    if (s.output->empty()) in.fail(n, "output must name a file");
}

void ReadFormats(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    const std::string where = fmt::format("{}:{}: ", in.source(), in.line(n.source()));
    s.formats = FormatsNamed(Texts(in, n, key), where);
}

void WriteFormats(const char* key, const Scenario& s, std::string& text) {
    if (!s.formats) return;
    std::vector<std::string> names;
    for (const FormatKind kind : *s.formats) names.push_back(std::string(FormatName(kind)));
    text += fmt::format("{} = {}\n", key, TomlList(names));
}

template <auto member>
void ReadFlag(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    s.*member = in.flag(n, key);
}

// where a key's value starts, for the messages of a value read by a named parser
std::string Where(const Reader& in, const toml::node& n) {
    return fmt::format("{}:{}: ", in.source(), in.line(n.source()));
}

void ReadGenerator(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    s.generator = GeneratorNamed(in.text(n, key), Where(in, n));
}

void WriteGenerator(const char* key, const Scenario& s, std::string& text) {
    if (s.generator) text += fmt::format("{} = {}\n", key, TomlValue(std::string(GeneratorName(*s.generator))));
}

void ReadCompressor(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    const std::string name = in.text(n, key);
    s.compressor = CompressorNamed(name);
    if (!s.compressor)
        throw ScenarioError(fmt::format("{}unknown compressor '{}'; the compressors are {}", Where(in, n), name,
                                        CompressorNames()));
}

void WriteCompressor(const char* key, const Scenario& s, std::string& text) {
    if (s.compressor) text += fmt::format("{} = {}\n", key, TomlValue(std::string(CompressorName(*s.compressor))));
}

void ReadShard(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    s.shard = ShardNamed(in.text(n, key), Where(in, n));
}

void WriteShard(const char* key, const Scenario& s, std::string& text) {
    if (s.shard) text += fmt::format("{} = \"{}/{}\"\n", key, s.shard->index, s.shard->count);
}

void ReadLog(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    s.log = in.text(n, key);
    if (s.log->empty()) in.fail(n, "log must name a file");
}

void ReadSnpMafs(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    s.snpMafs = in.numbers(n, key);
    for (const double maf : *s.snpMafs)
        if (!Limits::kBackgroundMaf.contains(maf))
            in.fail(n, fmt::format("{} holds {}, outside {} .. {}", key, maf, Limits::kBackgroundMaf.low,
                                   Limits::kBackgroundMaf.high));
}

// Ten MAFs a line: a long list stays readable.
void WriteSnpMafs(const char* key, const Scenario& s, std::string& text) {
    if (!s.snpMafs) return;
    text += fmt::format("{} = [", key);
    for (std::size_t j = 0; j < s.snpMafs->size(); ++j)
        text += (j % 10 == 0 ? "\n  " : " ") + TomlValue((*s.snpMafs)[j]) + ",";
    text += "\n]\n";
}

void ReadPanelTable(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder& folder) {
    const toml::table* t = n.as_table();
    if (!t) in.fail(n, "panel must be a table: [panel] file = \"...\"");
    RejectUnknownKeys(in, *t, {"file", "genetic_map", "region", "min_maf", "ne", "miscopy", "populations"}, " in [panel]");
    const toml::node* file = t->get("file");
    if (!file) in.fail(n, "[panel] needs file = \"a phased VCF or BCF\"");
    PanelScenario panel;
    panel.file = folder / in.text(*file, "file");
    if (const toml::node* m = t->get("genetic_map")) panel.geneticMap = folder / in.text(*m, "genetic_map");
    if (const toml::node* r = t->get("region")) panel.region = in.text(*r, "region");
    if (const toml::node* m = t->get("min_maf")) panel.minMaf = in.number(*m, "min_maf", 0, 0.5);
    if (const toml::node* m = t->get("ne")) panel.ne = in.number(*m, "ne", 1, 1e9);
    if (const toml::node* m = t->get("miscopy")) panel.miscopy = in.number(*m, "miscopy", 0, 0.5);
    if (const toml::node* m = t->get("populations")) panel.populations = folder / in.text(*m, "populations");
    (void)key;
    s.panel = panel;
}

void WritePanel(const char* key, const Scenario& s, std::string& text) {
    if (!s.panel) return;
    const PanelScenario& p = *s.panel;
    text += fmt::format("\n[{}]\nfile = {}\n", key, TomlValue(p.file.string()));
    if (p.geneticMap) text += "genetic_map = " + TomlValue(p.geneticMap->string()) + "\n";
    if (p.region) text += "region = " + TomlValue(*p.region) + "\n";
    if (p.minMaf) text += "min_maf = " + TomlValue(*p.minMaf) + "\n";
    if (p.ne) text += "ne = " + TomlValue(*p.ne) + "\n";
    if (p.miscopy) text += "miscopy = " + TomlValue(*p.miscopy) + "\n";
    if (p.populations) text += "populations = " + TomlValue(p.populations->string()) + "\n";
}

template <auto member>
void ReadRate(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    s.*member = in.number(n, key, 0.0, 1.0);
}

void ReadMissingCode(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    s.missingCode = MissingCodeNamed(in.text(n, key), Where(in, n));
}

void ReadControlsFrom(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    s.unaffectedControls = ControlsFromNamed(in.text(n, key), Where(in, n));
}

void WriteControlsFrom(const char* key, const Scenario& s, std::string& text) {
    if (s.unaffectedControls)
        text += fmt::format("{} = \"{}\"\n", key, *s.unaffectedControls ? "unaffected" : "population");
}

void ReadTrait(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    s.quantitative = TraitNamed(in.text(n, key), Where(in, n));
}

void WriteTrait(const char* key, const Scenario& s, std::string& text) {
    if (s.quantitative) text += fmt::format("{} = \"{}\"\n", key, *s.quantitative ? "quantitative" : "case-control");
}

// A trait's mean (any size up to 1e15) or sd (above 0, up to 1e15).
template <auto member, bool positive>
void ReadTraitNumber(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    const double value = in.number(n, key, positive ? 0.0 : -1e15, 1e15);
    if (positive && !(value > 0)) in.fail(n, fmt::format("{} must be above 0", key));
    s.*member = value;
}

void ReadFamilies(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    s.familiesAt = Where(in, n);
    s.families = FamiliesNamed(in.text(n, key), s.familiesAt);
}

void ReadRelatives(const Reader& in, const char* key, const toml::node& n, Scenario& s, const Folder&) {
    s.relativesAt = Where(in, n);
    s.relatives = in.number(n, key, 0.0, 1.0);
}

void WriteFamilies(const char* key, const Scenario& s, std::string& text) {
    if (s.families) text += fmt::format("{} = \"{}\"\n", key, FamilyKindName(*s.families));
}

void ReadEntries(const Reader& in, const char*, const toml::node& n, Scenario& s, const Folder& folder) {
    const toml::array* entries = n.as_array();
    if (!entries) in.fail(n, "entry must be written as [[entry]] tables");
    int number = 0;
    for (const toml::node& e : *entries) s.entries.push_back(ReadEntry(in, e, ++number, folder));
}

void WriteEntries(const char* key, const Scenario& s, std::string& text) {
    for (const Entry& entry : s.entries) text += fmt::format("\n[[{}]]\n", key) + EntryText(entry);
}

// [[population]] tables: each read and checked on its own here, against the
// others and the rest of the scenario in RequirePopulationsFit.
PopulationScenario ReadPopulation(const Reader& in, const toml::node& node, int number) {
    const toml::table* t = node.as_table();
    if (!t) in.fail(node, "each [[population]] must be a table");
    const std::string where = fmt::format(" (population {})", number);
    RejectUnknownKeys(in, *t,
                      {"name", "cases", "controls", "individuals", "fst", "ancestry", "ancestry_sd", "generations",
                       "prevalence"},
                      where);
    PopulationScenario p;
    p.source = in.source();
    p.line = in.line(t->source());
    const toml::node* name = t->get("name");
    if (!name) in.fail(*t, "a population needs name = \"...\"" + where);
    p.name = in.text(*name, "name");
    if (p.name.empty() || p.name.find_first_of("\t\n\r") != std::string::npos)
        in.fail(*name, "name must be a text of its own, without tabs or line breaks" + where);
    const auto count = [&](const char* key, std::optional<std::int32_t>& value) {
        if (const toml::node* n = t->get(key)) value = static_cast<std::int32_t>(in.integer(*n, key, Limits::kIndividuals));
    };
    count("cases", p.cases);
    count("controls", p.controls);
    count("individuals", p.individuals);
    if (const toml::node* n = t->get("fst")) {
        p.fst = in.number(*n, "fst");
        if (!(*p.fst > 0 && *p.fst < 1)) in.fail(*n, fmt::format("fst = {} must lie between 0 and 1 (0 < F < 1)", *p.fst));
    }
    if (const toml::node* n = t->get("ancestry")) {
        const toml::table* shares = n->as_table();
        if (!shares || shares->empty()) in.fail(*n, "ancestry must be a table of shares: { A = 0.8, B = 0.2 }" + where);
        p.ancestryLine = in.line(n->source());
        for (const auto& [source, share] : *shares)
            p.ancestry.emplace_back(std::string(source.str()), in.number(share, "ancestry", 0.0, 1.0));
    }
    if (const toml::node* n = t->get("ancestry_sd")) p.ancestrySd = in.number(*n, "ancestry_sd", 0.0, 0.5);
    if (const toml::node* n = t->get("generations")) p.generations = in.number(*n, "generations", 0.0, 1e6);
    if (const toml::node* n = t->get("prevalence")) {
        p.prevalence = in.number(*n, "prevalence");
        if (!(*p.prevalence > 0 && *p.prevalence < 1))
            in.fail(*n, fmt::format("prevalence = {} must lie between 0 and 1", *p.prevalence));
    }
    return p;
}

void ReadPopulations(const Reader& in, const char*, const toml::node& n, Scenario& s, const Folder&) {
    const toml::array* tables = n.as_array();
    if (!tables) in.fail(n, "population must be written as [[population]] tables");
    int number = 0;
    for (const toml::node& t : *tables) s.populations.push_back(ReadPopulation(in, t, ++number));
}

void WritePopulations(const char* key, const Scenario& s, std::string& text) {
    for (const PopulationScenario& p : s.populations) {
        text += fmt::format("\n[[{}]]\nname = {}\n", key, TomlValue(p.name));
        for (const auto& [name, value] : {std::pair{"cases", p.cases}, std::pair{"controls", p.controls},
                                          std::pair{"individuals", p.individuals}})
            if (value) text += fmt::format("{} = {}\n", name, *value);
        if (p.fst) text += "fst = " + TomlValue(*p.fst) + "\n";
        if (!p.ancestry.empty()) {
            std::vector<std::string> shares;
            for (const auto& [source, share] : p.ancestry) shares.push_back(TomlValue(source) + " = " + TomlValue(share));
            text += fmt::format("ancestry = {{ {} }}\n", fmt::join(shares, ", "));
        }
        if (p.ancestrySd) text += "ancestry_sd = " + TomlValue(*p.ancestrySd) + "\n";
        if (p.generations) text += "generations = " + TomlValue(*p.generations) + "\n";
        if (p.prevalence) text += "prevalence = " + TomlValue(*p.prevalence) + "\n";
    }
}

void TakePopulations(Scenario& base, const Scenario& over) {
    if (!over.populations.empty()) base.populations = over.populations;
}

// How each key is laid over another scenario's: set in `over`, it replaces
// the base's, as the command line's options do a file's.
template <auto member>
void Take(Scenario& base, const Scenario& over) {
    if (over.*member) base.*member = over.*member;
}

void TakeFamilies(Scenario& base, const Scenario& over) {
    if (!over.families) return;
    base.families = over.families;
    base.familiesAt = over.familiesAt;
}

void TakeRelatives(Scenario& base, const Scenario& over) {
    if (!over.relatives) return;
    base.relatives = over.relatives;
    base.relativesAt = over.relativesAt;
}

void TakeEntries(Scenario& base, const Scenario& over) {
    if (!over.entries.empty()) base.entries = over.entries;
}

// An option's value as its key's. The command line has checked a count's and a
// number's range and that a number is finite; a text is read as the key reads it.
template <auto member>
void SetValue(Scenario& s, const OptionValue& value, const std::string&) {
    using Held = typename std::remove_reference_t<decltype(s.*member)>::value_type;
    if constexpr (std::is_same_v<Held, std::string>) s.*member = std::get<std::string>(value);
    else if constexpr (std::is_floating_point_v<Held>) s.*member = std::get<double>(value);
    else s.*member = static_cast<Held>(std::get<std::int64_t>(value));
}

template <auto member, bool value>
void SetFlag(Scenario& s, const OptionValue&, const std::string&) {
    s.*member = value;
}

const std::string& TextOf(const OptionValue& value) { return std::get<std::string>(value); }

void SetOutput(Scenario& s, const OptionValue& value, const std::string& where) {
    s.output = OutputNamed(TextOf(value), where);
}

// Every comma starts a name, a last empty one too; nothing at all names none.
void SetFormats(Scenario& s, const OptionValue& value, const std::string& where) {
    const std::string& text = TextOf(value);
    std::vector<std::string> names(text.empty() ? 0 : 1);
    for (const char c : text) {
        if (c == ',') names.emplace_back();
        else names.back() += c;
    }
    s.formats = FormatsNamed(names, where);
}

void SetCompressor(Scenario& s, const OptionValue& value, const std::string& where) {
    s.compressor = CompressorNamed(TextOf(value));
    if (!s.compressor)
        throw ScenarioError(
            fmt::format("{}unknown compressor '{}'; the compressors are {}", where, TextOf(value), CompressorNames()));
}

void SetGenerator(Scenario& s, const OptionValue& value, const std::string& where) {
    s.generator = GeneratorNamed(TextOf(value), where);
}

void SetShard(Scenario& s, const OptionValue& value, const std::string& where) {
    s.shard = ShardNamed(TextOf(value), where);
}

void SetMissingCode(Scenario& s, const OptionValue& value, const std::string& where) {
    s.missingCode = MissingCodeNamed(TextOf(value), where);
}

void SetControlsFrom(Scenario& s, const OptionValue& value, const std::string& where) {
    s.unaffectedControls = ControlsFromNamed(TextOf(value), where);
}

void SetTrait(Scenario& s, const OptionValue& value, const std::string& where) {
    s.quantitative = TraitNamed(TextOf(value), where);
}

void SetFamilies(Scenario& s, const OptionValue& value, const std::string& where) {
    s.familiesAt = where;
    s.families = FamiliesNamed(TextOf(value), where);
}

void SetRelatives(Scenario& s, const OptionValue& value, const std::string& where) {
    s.relativesAt = where;
    s.relatives = std::get<double>(value);
}

void SetTraitMean(Scenario& s, const OptionValue& value, const std::string& where) {
    const double mean = std::get<double>(value);
    if (!(std::fabs(mean) <= 1e15)) throw ScenarioError(where + "the mean must lie within -1e15 .. 1e15");
    s.traitMean = mean;
}

void SetTraitSd(Scenario& s, const OptionValue& value, const std::string& where) {
    const double sd = std::get<double>(value);
    if (!(sd > 0 && sd <= 1e15)) throw ScenarioError(where + "the sd must be above 0, up to 1e15");
    s.traitSd = sd;
}

template <class T>
KeyOption Count(const char* flags, const char* help, Range<T> range) {
    return {OptionTakes::Count, flags, help, "N", static_cast<double>(range.low), static_cast<double>(range.high)};
}

KeyOption Number(const char* flags, const char* help, double low = 1, double high = 0) {
    return {OptionTakes::Number, flags, help, "X", low, high};
}

KeyOption Text(const char* flags, const char* help, const char* value) {
    return {OptionTakes::Text, flags, help, value};
}

const KeyOption kFileOnly{};
constexpr auto kAsGiven = InRecipe::AsGiven;
constexpr auto kResolved = InRecipe::Resolved;

const ScenarioKey kScenarioKeys[] = {
    {"cases", ReadInteger<&Scenario::cases, &Limits::kIndividuals>, WriteValue<&Scenario::cases>,
     Take<&Scenario::cases>, kResolved, Count("--cases", "Number of cases", Limits::kIndividuals),
     SetValue<&Scenario::cases>},
    {"controls", ReadInteger<&Scenario::controls, &Limits::kIndividuals>, WriteValue<&Scenario::controls>,
     Take<&Scenario::controls>, kResolved, Count("--controls", "Number of controls", Limits::kIndividuals),
     SetValue<&Scenario::controls>},
    {"snps", ReadInteger<&Scenario::snps, &Limits::kSnpsCounter>, WriteValue<&Scenario::snps>, Take<&Scenario::snps>,
     kResolved, Count("--snps", "Number of SNPs (above 60000: --generator philox only)", Limits::kSnpsCounter),
     SetValue<&Scenario::snps>},
    {"maf_low", ReadBackgroundMaf<&Scenario::mafLow>, WriteValue<&Scenario::mafLow>, Take<&Scenario::mafLow>,
     kResolved,
     Number("--maf-low", "Lowest MAF of random SNPs", Limits::kBackgroundMaf.low, Limits::kBackgroundMaf.high),
     SetValue<&Scenario::mafLow>},
    {"maf_high", ReadBackgroundMaf<&Scenario::mafHigh>, WriteValue<&Scenario::mafHigh>, Take<&Scenario::mafHigh>,
     kResolved,
     Number("--maf-high", "Highest MAF of random SNPs", Limits::kBackgroundMaf.low, Limits::kBackgroundMaf.high),
     SetValue<&Scenario::mafHigh>},
    {"output", ReadOutput, WriteValue<&Scenario::output>, Take<&Scenario::output>, kResolved,
     Text("-o,--output", "Result file (default Simulation.txt)", "FILE"), SetOutput},
    {"seed", ReadUnsigned<&Scenario::seed>, WriteValue<&Scenario::seed>, Take<&Scenario::seed>, kResolved,
     {OptionTakes::Unsigned, "--seed", "Seed the generator once, before the first entry", "N"},
     SetValue<&Scenario::seed>},
    {"runs", ReadInteger<&Scenario::runs, &Limits::kRuns>, WriteValue<&Scenario::runs>, Take<&Scenario::runs>,
     kResolved, Count("--runs", "Consecutive runs (files name_1.ext, name_2.ext, ...)", Limits::kRuns),
     SetValue<&Scenario::runs>},
    {"threads", ReadInteger<&Scenario::threads, &Limits::kThreads>, WriteValue<&Scenario::threads>,
     Take<&Scenario::threads>, kResolved,
     Count("--threads",
           "Worker threads (0: every core the process may run on; more than those are not used). With 1, a second "
           "core, if there is one, writes the files",
           Limits::kThreads),
     SetValue<&Scenario::threads>},
    {"formats", ReadFormats, WriteFormats, Take<&Scenario::formats>, kResolved,
     Text("--format",
          "Formats, comma-separated (default text): {formats}. Files other than text are named PREFIX.ext, PREFIX "
          "being the output name without its extension",
          "LIST"),
     SetFormats},
    {"compression_level", ReadInteger<&Scenario::compressionLevel, &Limits::kCompressionLevel>,
     WriteValue<&Scenario::compressionLevel>, Take<&Scenario::compressionLevel>, kResolved,
     Count("--compression-level",
           "vcf.gz's and bgen's level: libdeflate's 0 (stored) to 9, ISA-L's 0 to 3, zstd's 0 (its own 3) to 9 "
           "(default 1); the bytes depend on it and the compressor, not on the threads",
           Limits::kCompressionLevel),
     SetValue<&Scenario::compressionLevel>},
    {"compressor", ReadCompressor, WriteCompressor, Take<&Scenario::compressor>, kResolved,
     Text("--compressor",
          "vcf.gz's deflate and bgen's zlib: libdeflate (default) or isa-l, faster for a larger file; "
          "bgen's blocks also zstd",
          "NAME"),
     SetCompressor},
    {"truth", ReadFlag<&Scenario::truth>, WriteValue<&Scenario::truth>, Take<&Scenario::truth>, kResolved,
     {OptionTakes::NegatedFlag, "--no-truth", "Write no PREFIX.truth.json beside the data set"},
     SetFlag<&Scenario::truth, false>},
    {"generator", ReadGenerator, WriteGenerator, Take<&Scenario::generator>, kResolved,
     Text("--generator",
          "exact (default): the dialog's generator, byte for byte; philox: counter-based, 53-bit draws, up to "
          "10000000 SNPs",
          "NAME"),
     SetGenerator},
    {"shard", ReadShard, WriteShard, Take<&Scenario::shard>, kResolved,
     Text("--shard",
          "I/N: make only the runs r with (r - 1) mod N = I - 1, each file the same as the whole series makes (job "
          "arrays: --shard $SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT with IDs from 1)",
          "I/N"),
     SetShard},
    {"quiet", ReadFlag<&Scenario::quiet>, WriteValue<&Scenario::quiet>, Take<&Scenario::quiet>, kResolved,
     {OptionTakes::Flag, "--quiet", "Nothing on standard output; only errors on standard error"},
     SetFlag<&Scenario::quiet, true>},
    {"log", ReadLog, WriteValue<&Scenario::log>, Take<&Scenario::log>, kResolved,
     Text("--log", "Write the navigation lines to this file instead of standard output", "FILE"),
     SetValue<&Scenario::log>},
    {"random_state", ReadUnsigned<&Scenario::randomState>, WriteValue<&Scenario::randomState>,
     Take<&Scenario::randomState>, kAsGiven, kFileOnly, nullptr},
    {"snp_mafs", ReadSnpMafs, WriteSnpMafs, Take<&Scenario::snpMafs>, kAsGiven, kFileOnly, nullptr},
    {"panel", ReadPanelTable, WritePanel, Take<&Scenario::panel>, kAsGiven,
     {OptionTakes::Table, "--panel",
      "A phased VCF or BCF of biallelic SNPs: the SNPs are its, each individual two mosaics of its haplotypes (Li "
      "and Stephens copying); needs --generator philox, takes no LD pairs",
      "FILE"},
     nullptr},
    {"missing_rate", ReadRate<&Scenario::missingRate>, WriteValue<&Scenario::missingRate>,
     Take<&Scenario::missingRate>, kAsGiven,
     Number("--missing-rate",
            "Each call missing with this probability: .bed 01, .ped 0 0, VCF ./.; text and gametes need "
            "--missing-code (--generator philox only)",
            0.0, 1.0),
     SetValue<&Scenario::missingRate>},
    {"error_rate", ReadRate<&Scenario::errorRate>, WriteValue<&Scenario::errorRate>, Take<&Scenario::errorRate>,
     kAsGiven,
     Number("--error-rate",
            "Each call that is made replaced by one of the two other genotypes with this probability (--generator "
            "philox only)",
            0.0, 1.0),
     SetValue<&Scenario::errorRate>},
    {"missing_code", ReadMissingCode, WriteValue<&Scenario::missingCode>, Take<&Scenario::missingCode>, kAsGiven,
     Text("--missing-code",
          "The character the text and gametes layouts write for a missing call (one, not 0 to 3: 9, - or N)", "CHAR"),
     SetMissingCode},
    {"shuffle", ReadFlag<&Scenario::shuffle>, WriteValue<&Scenario::shuffle>, Take<&Scenario::shuffle>, kAsGiven,
     {OptionTakes::Flag, "--shuffle",
      "Individuals in a random order of the seed's (either generator), named ind1 ... indN in every format; their "
      "status where a format holds one, and in PREFIX.samples.tsv beside the truth file"},
     SetFlag<&Scenario::shuffle, true>},
    {"controls_from", ReadControlsFrom, WriteControlsFrom, Take<&Scenario::unaffectedControls>, kAsGiven,
     Text("--controls-from",
          "population (default): controls at the models' SNPs drawn from P(g), as the dialog does; unaffected: from "
          "P(g | control) of each model, as screened controls (--generator philox only)",
          "NAME"),
     SetControlsFrom},
    {"trait", ReadTrait, WriteTrait, Take<&Scenario::quantitative>, kResolved,
     Text("--trait",
          "case-control (default) or quantitative: the models' tables hold genotype values, and the trait is their "
          "sum plus normal noise (--generator philox only; plink, gametes or the VCF formats)",
          "NAME"),
     SetTrait},
    {"heritability", ReadRate<&Scenario::heritability>, WriteValue<&Scenario::heritability>,
     Take<&Scenario::heritability>, kAsGiven,
     Number("--heritability", "A quantitative trait's heritability h2 in the population", 0.0, 1.0),
     SetValue<&Scenario::heritability>},
    {"mean", ReadTraitNumber<&Scenario::traitMean, false>, WriteValue<&Scenario::traitMean>,
     Take<&Scenario::traitMean>, kAsGiven, Number("--mean", "A quantitative trait's mean (default 0)"), SetTraitMean},
    {"sd", ReadTraitNumber<&Scenario::traitSd, true>, WriteValue<&Scenario::traitSd>, Take<&Scenario::traitSd>,
     kAsGiven, Number("--sd", "A quantitative trait's standard deviation (default 1)"), SetTraitSd},
    {"individuals", ReadInteger<&Scenario::individuals, &Limits::kIndividuals>, WriteValue<&Scenario::individuals>,
     Take<&Scenario::individuals>, kResolved,
     Count("--individuals", "A quantitative trait's individuals, in place of cases and controls", Limits::kIndividuals),
     SetValue<&Scenario::individuals>},
    // families of a known pedigree
    {"families", ReadFamilies, WriteFamilies, TakeFamilies, kAsGiven,
     Text("--families",
          "trios: cases = N makes N trios of two parents and an affected child; sibships: parents and --children "
          "children, the first --affected of them affected (--generator philox only; plink or the VCF formats)",
          "NAME"),
     SetFamilies},
    {"children", ReadInteger<&Scenario::children, &Limits::kIndividuals>, WriteValue<&Scenario::children>,
     Take<&Scenario::children>, kAsGiven,
     Count("--children", "Sibships: the children of each family (default 2)", Range<std::int32_t>{1, 20}),
     SetValue<&Scenario::children>},
    {"affected", ReadInteger<&Scenario::affected, &Limits::kIndividuals>, WriteValue<&Scenario::affected>,
     Take<&Scenario::affected>, kAsGiven,
     Count("--affected", "Sibships: how many of each family's children are affected (default all)",
           Range<std::int32_t>{0, 20}),
     SetValue<&Scenario::affected>},
    {"relatives", ReadRelatives, WriteValue<&Scenario::relatives>, TakeRelatives, kAsGiven,
     Number("--relatives",
            "The share of the cases, and of the controls, in pairs of full sibs (cases affected sib pairs), the "
            "rest unrelated (--generator philox only)",
            0.0, 1.0),
     SetRelatives},
    {"entry", ReadEntries, WriteEntries, TakeEntries, kAsGiven, kFileOnly, nullptr},
    {"population", ReadPopulations, WritePopulations, TakePopulations, kAsGiven, kFileOnly, nullptr},
};

const ScenarioKey& KeyNamed(const std::string& name) {
    for (const ScenarioKey& key : kScenarioKeys)
        if (name == key.name) return key;
    throw std::logic_error(fmt::format("no scenario key '{}'", name));
}

}  // namespace

std::string OutputNamed(const std::string& name, const std::string& where) {
    if (name.find('\0') != std::string::npos) throw ScenarioError(where + "the name holds a NUL byte");
    if (MalformedUtf8Line(name))
        throw ScenarioError(where + "the name is not UTF-8; the truth file and the formats' headers cannot hold it");
    return name;
}

Scenario ReadScenario(const std::filesystem::path& file) {
    return ReadScenarioText(ScenarioText(file.string()), file.string(), file.parent_path());
}

Scenario ReadScenarioText(const std::string& text, const std::string& source, const std::filesystem::path& folder,
                          int firstLine) {
    Scenario scenario;
    scenario.source = source;
    const Reader in(source, firstLine);
    toml::table root;
    try {
        // toml++ is not given such text: its Debian version asserts on some of it
        if (const int line = MalformedUtf8Line(text))
            throw ScenarioError(fmt::format("{}:{}: the text is not UTF-8", source, line + firstLine - 1));
        root = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        throw ScenarioError(fmt::format("{}:{}: {}", source, in.line(e.source()), e.description()));
    }
    const auto rule = [](std::string_view name) {
        return std::find_if(std::begin(kScenarioKeys), std::end(kScenarioKeys),
                            [&](const ScenarioKey& k) { return name == k.name; });
    };
    for (const auto& [key, node] : root)   // every key is known before any is read
        if (rule(key.str()) == std::end(kScenarioKeys))
            in.fail(node, fmt::format("unknown key '{}'{}", key.str(), DidYouMean(key.str(), ScenarioKeyNames())),
                    ScenarioMistake::UnknownKey);
    for (const auto& [key, node] : root) {
        const ScenarioKey& known = *rule(key.str());
        known.read(in, known.name, node, scenario, folder);
    }
    return scenario;
}

// The plain keys first, then the tables: a key written after a table's header
// would be read as the table's ("unknown key 'controls_from' in [panel]").
std::string WriteScenario(const Scenario& scenario) {
    const auto isTable = [](std::string_view name) { return name == "panel" || name == "entry" || name == "population"; };
    std::string text;
    for (const ScenarioKey& key : kScenarioKeys)
        if (!isTable(key.name)) key.write(key.name, scenario, text);
    for (const ScenarioKey& key : kScenarioKeys)
        if (isTable(key.name)) key.write(key.name, scenario, text);
    return text;
}

std::vector<std::string> ScenarioKeyNames() {
    std::vector<std::string> names;
    for (const ScenarioKey& key : kScenarioKeys) names.emplace_back(key.name);
    return names;
}

void OverlayScenario(Scenario& base, const Scenario& over) {
    for (const ScenarioKey& key : kScenarioKeys) key.take(base, over);
}

void TakeKeysAsGiven(Scenario& recipe, const Scenario& scenario) {
    for (const ScenarioKey& key : kScenarioKeys)
        if (key.recipe == InRecipe::AsGiven) key.take(recipe, scenario);
}

std::vector<ScenarioOption> ScenarioOptions() {
    std::vector<ScenarioOption> options;
    for (const ScenarioKey& key : kScenarioKeys) {
        if (key.option.takes == OptionTakes::None) continue;
        std::string help = key.option.help;
        if (const std::size_t at = help.find("{formats}"); at != std::string::npos) help.replace(at, 9, FormatNames());
        options.push_back({key.name, key.option, help});
    }
    return options;
}

void SetFromOption(Scenario& overlay, const std::string& name, const OptionValue& value) {
    const ScenarioKey& key = KeyNamed(name);
    if (!key.fromOption) throw std::logic_error(fmt::format("the key '{}' takes no option of its own", name));
    const std::string flags = key.option.flags;
    key.fromOption(overlay, value, flags.substr(0, flags.find(',')) + ": ");
}

StudyDesign DesignOf(const Scenario& s) {
    StudyDesign design{.missingRate = s.missingRate.value_or(0),
                       .errorRate = s.errorRate.value_or(0),
                       .missingCode = s.missingCode ? s.missingCode->front() : '\0',
                       .shuffle = s.shuffle.value_or(false),
                       .unaffectedControls = s.unaffectedControls.value_or(false),
                       .shares = {},
                       .quantitative = s.quantitative.value_or(false)};
    design.family = FamilyDesignOf(s);
    design.relatives = RelativesDesignOf(s);
    if (design.quantitative) {
        design.heritability = s.heritability.value_or(0);
        design.traitMean = s.traitMean.value_or(0);
        design.traitSd = s.traitSd.value_or(1);
    }
    for (const Entry& entry : s.entries)   // every md entry is a model of the run, in order
        if (const auto* md = std::get_if<MdEntry>(&entry.model); md && md->share) design.shares.push_back(*md->share);
    design.populations = PopulationsOf(s);
    design.ancestryTracts = s.panel && std::any_of(design.populations.begin(), design.populations.end(),
                                                   [](const PopulationSpec& p) { return p.admixed(); });
    return design;
}



namespace {

// Named by the text the table was read from: options or keywords may lay populations over a file.
[[noreturn]] void FailPopulation(const PopulationScenario& p, int line, const std::string& what) {
    throw ScenarioError(fmt::format("{}:{}: population \"{}\": {}", p.source, line, p.name, what));
}

const PopulationScenario* PopulationNamed(const Scenario& s, const std::string& name) {
    for (const PopulationScenario& p : s.populations)
        if (p.name == name) return &p;
    return nullptr;
}

// Its sources are other populations of the scenario, none of them admixed, and their shares sum to 1.
void RequireAncestryFits(const Scenario& s, const PopulationScenario& p) {
    double sum = 0;
    for (const auto& [source, share] : p.ancestry) {
        const PopulationScenario* from = PopulationNamed(s, source);
        if (!from)
            FailPopulation(p, p.ancestryLine,
                           fmt::format("ancestry names '{}', which is no population of the scenario", source));
        if (from == &p) FailPopulation(p, p.ancestryLine, "ancestry names the population itself");
        if (!from->ancestry.empty())
            FailPopulation(p, p.ancestryLine,
                           fmt::format("ancestry names '{}', which is admixed itself; the sources are unadmixed "
                                       "populations (with fst)",
                                       source));
        sum += share;
    }
    if (std::fabs(sum - 1) > 1e-9)
        FailPopulation(p, p.ancestryLine, fmt::format("the ancestry shares sum to {}, not 1", sum));
    if (p.fst) FailPopulation(p, p.line, "fst belongs to an unadmixed population; an admixed one takes its "
                                                  "sources' frequencies");
    if (p.ancestrySd && *p.ancestrySd > 0) {
        std::vector<AncestrySource> sources;
        for (const auto& [source, share] : p.ancestry) sources.push_back({0, share});
        if (!(DirichletConcentration(sources, *p.ancestrySd) > 0))
            FailPopulation(p, p.line,
                           fmt::format("ancestry_sd = {} is wider than proportions with these shares can spread",
                                       *p.ancestrySd));
    }
}

void RequirePopulationFits(const Scenario& s, const PopulationScenario& p, bool quantitative) {
    for (const PopulationScenario* other = s.populations.data(); other != &p; ++other)   // the later one is named
        if (other->name == p.name) FailPopulation(p, p.line, "the name is given to two populations");
    if (s.panel && p.fst)
        FailPopulation(p, p.line, "fst belongs to populations without a panel; with one, a population's "
                                  "frequencies and LD are its panel haplotypes'");
    if (!p.ancestry.empty()) {
        RequireAncestryFits(s, p);
        if (s.panel && !p.generations)
            FailPopulation(p, p.ancestryLine, "an admixed population on a reference panel needs generations = T: "
                                              "its ancestry tracts switch at rate T per Morgan of the map");
    } else {
        if (!s.panel && !p.fst) FailPopulation(p, p.line, "an unadmixed population needs fst = F (0 < F < 1)");
        if (p.ancestrySd || p.generations)
            FailPopulation(p, p.line, "ancestry_sd and generations belong to an admixed population (ancestry)");
    }
    if (quantitative && (p.cases || p.controls))
        FailPopulation(p, p.line, "a quantitative trait has no cases and controls; give individuals = N");
    if (!quantitative && p.individuals)
        FailPopulation(p, p.line, "individuals belongs to trait = \"quantitative\"; give cases and controls");
    if (quantitative && p.prevalence)
        FailPopulation(p, p.line, "prevalence belongs to cases and controls, not to a quantitative trait");
}

// The study's count is the populations' sum: set where absent, refused where it differs.
void TakeSum(const Scenario& s, std::optional<std::int32_t>& count, const char* key, std::int64_t sum) {
    if (sum > Limits::kIndividuals.high)
        throw ScenarioError(fmt::format("{}: the populations' {} sum to {}, above the {} a study holds", s.source, key,
                                        sum, Limits::kIndividuals.high));
    if (count && *count != sum)
        throw ScenarioError(fmt::format("{}: {} = {}, but the populations' {} sum to {}; leave {} out or make them agree",
                                        s.source, key, *count, key, sum, key));
    count = static_cast<std::int32_t>(sum);
}

}  // namespace

void RequirePopulationsFit(Scenario& s) {
    if (s.panel && s.panel->populations && s.populations.empty())
        throw ScenarioError(fmt::format("{}: [panel] populations names each sample's population, but the scenario "
                                        "has no [[population]] tables",
                                        s.source));
    if (s.populations.empty()) return;
    const PopulationScenario& first = s.populations.front();
    if (s.generator.value_or(GeneratorKind::Exact) != GeneratorKind::Philox)
        throw ScenarioError(fmt::format("{}:{}: populations change the draws, and the exact generator stays the "
                                        "dialog's, byte for byte; they need --generator philox (generator = "
                                        "\"philox\")",
                                        first.source, first.line));
    if (s.panel && !s.panel->populations)
        throw ScenarioError(fmt::format("{}:{}: with a reference panel each population copies its own samples' "
                                        "haplotypes: give [panel] populations = \"a file of each sample's "
                                        "population\"",
                                        first.source, first.line));
    const bool quantitative = s.quantitative.value_or(false);
    std::int64_t cases = 0, controls = 0;
    for (const PopulationScenario& p : s.populations) {
        RequirePopulationFits(s, p, quantitative);
        cases += p.cases.value_or(0);
        controls += quantitative ? p.individuals.value_or(0) : p.controls.value_or(0);
    }
    if (quantitative) TakeSum(s, s.individuals, "individuals", controls);
    else {
        TakeSum(s, s.cases, "cases", cases);
        // families: a population's cases count its families, and controls stay unset (refused with families)
        if (!s.families || controls > 0) TakeSum(s, s.controls, "controls", controls);
    }
}

std::vector<PopulationSpec> PopulationsOf(const Scenario& s) {
    std::vector<PopulationSpec> populations;
    const auto indexOf = [&](const std::string& name) {
        for (std::size_t k = 0; k < s.populations.size(); ++k)
            if (s.populations[k].name == name) return static_cast<int>(k);
        return -1;
    };
    const bool quantitative = s.quantitative.value_or(false);
    for (const PopulationScenario& p : s.populations) {
        PopulationSpec made{.name = p.name,
                            .cases = quantitative ? 0 : p.cases.value_or(0),
                            .controls = quantitative ? p.individuals.value_or(0) : p.controls.value_or(0),
                            .fst = p.fst.value_or(0),
                            .ancestry = {},
                            .ancestrySd = p.ancestrySd.value_or(0),
                            .generations = p.generations,
                            .prevalence = p.prevalence};
        for (const auto& [source, share] : p.ancestry) made.ancestry.push_back({indexOf(source), share});
        populations.push_back(std::move(made));
    }
    return populations;
}

void RequireScenarioFits(Scenario& scenario) {
    RequirePanelFits(scenario);
    if (scenario.panel && !scenario.generator) scenario.generator = GeneratorKind::Philox;
    RequireGeneratorFits(scenario);
    RequirePopulationsFit(scenario);
    RequireStudyFits(scenario);
    RequireFamiliesFit(scenario);
    RequireCompressorFits(scenario);
}

}  // namespace tarvex::scenario
