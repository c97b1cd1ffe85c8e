#pragma once
// A scenario: the general parameters of a data set and an ordered list of model
// entries, as read from a TOML file. Every key is optional; what is absent keeps
// the value the dialog shows when it opens.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "Limits.h"
#include "ResultFormat.h"

namespace tarvex::cli {

// A scenario that can't be used as written; what() names the file, the line and the key.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MdEntry {
    std::vector<double> mafs;                       // k = number of values, 1..4
    std::optional<std::vector<std::int32_t>> positions;   // absent: "Random"
    std::optional<std::filesystem::path> penetranceFile;  // resolved against the scenario's folder
    std::optional<std::vector<double>> penetrance;        // the table given inline
};

struct LdEntry {
    bool jointly = false;
    std::optional<double> maf1;   // lonely only; absent: the field's current value
    std::optional<double> maf2;
    std::optional<double> r2;
    std::optional<std::array<std::int32_t, 2>> positions;   // absent: "Random" (lonely only)
};

struct Entry {
    int number = 0;   // 1-based, in file order
    int line = 0;
    std::variant<MdEntry, LdEntry> model;
};

struct Scenario {
    std::string source = "(options)";   // the file name, for messages
    std::optional<std::int32_t> cases;
    std::optional<std::int32_t> controls;
    std::optional<std::int32_t> snps;
    std::optional<double> mafLow;
    std::optional<double> mafHigh;
    std::optional<std::string> output;
    std::optional<std::uint32_t> seed;
    std::optional<std::int32_t> runs;
    std::optional<std::int32_t> threads;
    std::optional<std::vector<FormatKind>> formats;   // absent: the text file alone
    std::optional<bool> truth;                        // absent: a truth file beside the data set
    std::optional<std::uint32_t> randomState;         // the generator's raw state, set after the entries
    std::optional<std::vector<double>> snpMafs;       // SNP j at [j-1], set after the entries; 0: none yet
    std::vector<Entry> entries;
};

// The formats of a list of names ("text", "plink", ...), each named once; throws
// ScenarioError with `where` before the message.
std::vector<FormatKind> FormatsNamed(const std::vector<std::string>& names, const std::string& where);

// Reads and checks a scenario file; throws ScenarioError.
Scenario ReadScenario(const std::filesystem::path& file);

// The text of a scenario file that reads back as `scenario`; entries keep
// their penetrance file or their inline table.
std::string WriteScenario(const Scenario& scenario);

}  // namespace tarvex::cli
