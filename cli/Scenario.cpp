#include "Scenario.h"

#include <toml++/toml.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

namespace tarvex::cli {

const char* const kExampleScenario = R"(cases = 2000
controls = 2000
snps = 100
maf_low = 0.05
maf_high = 0.5
output = "Simulation.txt"
seed = 42
runs = 1
formats = ["text"]           # any of text, plink, ped, vcf, vcf.gz, gametes
truth = true                 # PREFIX.truth.json beside the data set

[[entry]]
type = "md"                  # a disease model
maf = [0.4, 0.3]             # k = number of values, 1..4
positions = [5, 9]           # present: these positions; absent: random ones
penetrance_file = "pen.txt"  # relative to this file; or: penetrance = [ 3^k values ]

[[entry]]
type = "ld"
mode = "lonely"              # or "jointly" (the first SNP is an MD model's SNP)
maf1 = 0.4                   # lonely only
maf2 = 0.3
r2 = 0.5
positions = [20, 30]         # optional for lonely (absent: random); required for jointly
)";

namespace {

class Reader {
public:
    explicit Reader(std::string source) : m_source(std::move(source)) {}

    [[noreturn]] void fail(const toml::node& node, const std::string& what) const {
        throw ScenarioError(fmt::format("{}:{}: {}", m_source, node.source().begin.line, what));
    }

    std::int64_t integer(const toml::node& node, const std::string& key, std::int64_t low, std::int64_t high) const {
        const auto value = node.value_exact<std::int64_t>();
        if (!value) fail(node, fmt::format("{} must be a whole number", key));
        if (*value < low || *value > high) fail(node, fmt::format("{} = {} is outside {} .. {}", key, *value, low, high));
        return *value;
    }

    double number(const toml::node& node, const std::string& key) const {
        if (!node.is_number()) fail(node, fmt::format("{} must be a number", key));
        return *node.value<double>();
    }

    double number(const toml::node& node, const std::string& key, double low, double high) const {
        const double value = number(node, key);
        if (!(value >= low && value <= high)) fail(node, fmt::format("{} = {} is outside {} .. {}", key, value, low, high));
        return value;
    }

    std::string text(const toml::node& node, const std::string& key) const {
        const auto value = node.value_exact<std::string>();
        if (!value) fail(node, fmt::format("{} must be a text in quotes", key));
        return *value;
    }

    const toml::array& array(const toml::node& node, const std::string& key) const {
        const auto* items = node.as_array();
        if (!items) fail(node, fmt::format("{} must be a list [ ... ]", key));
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
            in.fail(node, fmt::format("unknown key '{}'{}", key.str(), where));
}

MdEntry ReadMdEntry(const Reader& in, const toml::table& t, const std::filesystem::path& folder, const std::string& where) {
    RejectUnknownKeys(in, t, {"type", "maf", "positions", "penetrance_file", "penetrance"}, where);
    MdEntry md;
    const toml::node* maf = t.get("maf");
    if (!maf) in.fail(t, "an md entry needs maf = [ one to four MAFs ]" + where);
    md.mafs = in.numbers(*maf, "maf");
    if (md.mafs.empty() || md.mafs.size() > 4) in.fail(*maf, "maf must hold one to four values" + where);
    if (const toml::node* p = t.get("positions")) {
        md.positions = in.positions(*p, "positions");
        if (md.positions->size() != md.mafs.size())
            in.fail(*p, fmt::format("positions must hold {} values, one per MAF{}", md.mafs.size(), where));
    }
    const toml::node* file = t.get("penetrance_file");
    const toml::node* inline_ = t.get("penetrance");
    if (!file == !inline_) in.fail(t, "an md entry needs either penetrance_file or penetrance" + where);
    if (file) md.penetranceFile = folder / in.text(*file, "penetrance_file");
    if (inline_) md.penetrance = in.numbers(*inline_, "penetrance");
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
    entry.line = static_cast<int>(t->source().begin.line);
    const toml::node* type = t->get("type");
    if (!type) in.fail(*t, "an entry needs type = \"md\" or \"ld\"" + where);
    const std::string kind = in.text(*type, "type");
    if (kind == "md") entry.model = ReadMdEntry(in, *t, folder, where);
    else if (kind == "ld") entry.model = ReadLdEntry(in, *t, where);
    else in.fail(*type, "type must be \"md\" or \"ld\"" + where);
    return entry;
}

// The line of the first byte that is not part of well-formed UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 if the text is well formed.
// toml++ is not given such text: its Debian version asserts on some of it.
int MalformedUtf8Line(std::string_view text) {
    int line = 1;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = [&](std::size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u; };
        const unsigned c = byte(i);
        if (c == '\n') ++line;
        std::size_t length = 1;
        unsigned low = 0x80, high = 0xBF;   // the range of the second byte
        if (c < 0x80) length = 1;
        else if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else
            return line;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned next = byte(i + k);
            if (k == 1 ? next < low || next > high : next < 0x80 || next > 0xBF) return line;
        }
        i += length;
    }
    return 0;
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

Scenario ReadScenario(const std::filesystem::path& file) {
    Scenario scenario;
    scenario.source = file.string();
    toml::table root;
    try {
        const std::string text = ScenarioText(scenario.source);
        if (const int line = MalformedUtf8Line(text))
            throw ScenarioError(fmt::format("{}:{}: the text is not UTF-8", scenario.source, line));
        root = toml::parse(text, scenario.source);
    } catch (const toml::parse_error& e) {
        throw ScenarioError(fmt::format("{}:{}: {}", scenario.source, e.source().begin.line, e.description()));
    }
    const Reader in(scenario.source);
    RejectUnknownKeys(in, root, {"cases", "controls", "snps", "maf_low", "maf_high", "output", "seed", "runs",
                                 "threads", "formats", "truth", "entry"}, "");
    const auto folder = file.parent_path();
    for (const auto& [key, node] : root) {
        const std::string name(key.str());
        if (name == "cases") scenario.cases = static_cast<std::int32_t>(in.integer(node, name, 0, Limits::kMaxIndividuals));
        else if (name == "controls") scenario.controls = static_cast<std::int32_t>(in.integer(node, name, 0, Limits::kMaxIndividuals));
        else if (name == "snps") scenario.snps = static_cast<std::int32_t>(in.integer(node, name, 0, Limits::kMaxSnps));
        else if (name == "maf_low") scenario.mafLow = in.number(node, name, 0, Limits::kMaxMaf);
        else if (name == "maf_high") scenario.mafHigh = in.number(node, name, 0, Limits::kMaxMaf);
        else if (name == "output") scenario.output = in.text(node, name);
        else if (name == "seed") scenario.seed = static_cast<std::uint32_t>(in.integer(node, name, 0, UINT32_MAX));
        else if (name == "runs") scenario.runs = static_cast<std::int32_t>(in.integer(node, name, 1, Limits::kMaxRuns));
        else if (name == "threads") scenario.threads = static_cast<std::int32_t>(in.integer(node, name, 0, Limits::kMaxThreads));
        else if (name == "formats") {
            const std::string where = fmt::format("{}:{}: ", scenario.source, node.source().begin.line);
            scenario.formats = FormatsNamed(Texts(in, node, name), where);
        } else if (name == "truth") {
            const auto value = node.value_exact<bool>();
            if (!value) in.fail(node, "truth must be true or false");
            scenario.truth = *value;
        } else if (name == "entry") {
            const toml::array* entries = node.as_array();
            if (!entries) in.fail(node, "entry must be written as [[entry]] tables");
            int number = 0;
            for (const toml::node& e : *entries) scenario.entries.push_back(ReadEntry(in, e, ++number, folder));
        }
    }
    if (scenario.output && scenario.output->empty()) in.fail(*root.get("output"), "output must name a file");
    return scenario;
}

}  // namespace tarvex::cli
