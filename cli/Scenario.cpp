#include "Scenario.h"

#include <toml++/toml.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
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
shard = "1/1"                # "I/N": only the runs r with (r - 1) mod N = I - 1
quiet = false                # true: nothing on standard output but errors
# log = "runs.log"           # the navigation lines go to this file instead of standard output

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

    bool flag(const toml::node& node, const std::string& key) const {
        const auto value = node.value_exact<bool>();
        if (!value) fail(node, fmt::format("{} must be true or false", key));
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

void RequireSizesFor(const Scenario& scenario) {
    if (scenario.generator.value_or(GeneratorKind::Exact) == GeneratorKind::Exact && scenario.snps &&
        *scenario.snps > Limits::kMaxSnps)
        throw ScenarioError(fmt::format(
            "{}: {} SNPs is above the {} the exact generator makes; --generator philox (generator = \"philox\") "
            "makes up to {}",
            scenario.source, *scenario.snps, Limits::kMaxSnps, Limits::kMaxSnpsCounter));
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

Scenario ReadScenario(const std::filesystem::path& file) {
    Scenario scenario;
    scenario.source = file.string();
    toml::table root;
    try {
        root = toml::parse_file(file.string());
    } catch (const toml::parse_error& e) {
        throw ScenarioError(fmt::format("{}:{}: {}", scenario.source, e.source().begin.line, e.description()));
    }
    const Reader in(scenario.source);
    RejectUnknownKeys(in, root, {"cases", "controls", "snps", "maf_low", "maf_high", "output", "seed", "runs",
                                 "threads", "formats", "truth", "generator", "shard", "quiet", "log", "entry"}, "");
    const auto folder = file.parent_path();
    for (const auto& [key, node] : root) {
        const std::string name(key.str());
        if (name == "cases") scenario.cases = static_cast<std::int32_t>(in.integer(node, name, 0, Limits::kMaxIndividuals));
        else if (name == "controls") scenario.controls = static_cast<std::int32_t>(in.integer(node, name, 0, Limits::kMaxIndividuals));
        else if (name == "snps") scenario.snps = static_cast<std::int32_t>(in.integer(node, name, 0, Limits::kMaxSnpsCounter));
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
            scenario.truth = in.flag(node, name);
        } else if (name == "generator") {
            scenario.generator = GeneratorNamed(in.text(node, name), fmt::format("{}:{}: ", scenario.source, node.source().begin.line));
        } else if (name == "shard") {
            scenario.shard = ShardNamed(in.text(node, name), fmt::format("{}:{}: ", scenario.source, node.source().begin.line));
        } else if (name == "quiet") {
            scenario.quiet = in.flag(node, name);
        } else if (name == "log") {
            scenario.log = in.text(node, name);
            if (scenario.log->empty()) in.fail(node, "log must name a file");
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
