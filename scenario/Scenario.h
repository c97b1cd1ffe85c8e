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
#include <utility>
#include <variant>
#include <string_view>
#include <vector>

#include "Errors.h"
#include "Limits.h"
#include "Philox.h"
#include "ResultFormat.h"
#include "Study.h"

namespace tarvex::scenario {

// A scenario that can't be used as written; what() names the file, the line and the key.
// What was wrong with a key: its value, its type, or the key itself. The
// command line answers all three alike; Python raises a ValueError, a
// TypeError or a KeyError as well.
enum class ScenarioMistake { Value, Type, UnknownKey };

class ScenarioError : public ErrorOf<ErrorKind::Usage> {
public:
    explicit ScenarioError(const std::string& what, ScenarioMistake mistake = ScenarioMistake::Value)
        : ErrorOf(what), m_mistake(mistake) {}
    ScenarioMistake mistake() const { return m_mistake; }

private:
    ScenarioMistake m_mistake;
};

// "; did you mean 'cases'?" for a misspelt key among `names`, "" when none is near.
std::string DidYouMean(std::string_view key, const std::vector<std::string>& names);

struct MdEntry {
    std::vector<double> mafs;                       // k = number of values, 1..4
    std::optional<std::vector<std::int32_t>> positions;   // absent: "Random"
    std::optional<std::filesystem::path> penetranceFile;  // resolved against the scenario's folder
    std::optional<std::vector<double>> penetrance;        // the table given inline
    // With a reference panel: the SNPs as panel IDs or "chr:pos", or drawn among
    // the panel's SNPs whose MAF lies in each band (mafs then hold the bands' middles).
    std::optional<std::vector<std::string>> panelPositions;
    std::optional<std::vector<std::array<double, 2>>> mafBands;
    std::optional<double> share;                          // heterogeneity: the share of cases this model causes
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

// Process I of N in a series of runs makes the runs r with (r - 1) mod N = I - 1.
struct Shard {
    int index = 1;   // I, 1-based
    int count = 1;   // N
    bool makes(int run) const { return (run - 1) % count == index - 1; }
};

// [panel]: the phased reference panel the background is copied from.
struct PanelScenario {
    std::filesystem::path file;                      // resolved against the scenario's folder
    std::optional<std::filesystem::path> geneticMap;  // absent: the panel's CM field, else 1 cM/Mb
    std::optional<std::string> region;               // "chr:from-to"; absent: the whole panel
    std::optional<double> minMaf;
    std::optional<double> ne;                        // the copying model's Ne
    std::optional<double> miscopy;                   // absent: Li and Stephens' rate for the panel's size
    // each panel sample's population (sample and population, tab-separated, or a .psam-style
    // table with #IID and POP columns), resolved against the scenario's folder; with [[population]]
    std::optional<std::filesystem::path> populations;
};

// [[population]]: one population of a structured or admixed study.
struct PopulationScenario {
    std::string source;                        // the text it was read from, and the line its table starts on,
    int line = 0;                              // for messages
    std::string name;
    std::optional<std::int32_t> cases;
    std::optional<std::int32_t> controls;
    std::optional<std::int32_t> individuals;   // a quantitative trait's
    std::optional<double> fst;                 // unadmixed: Balding-Nichols F
    std::vector<std::pair<std::string, double>> ancestry;   // admixed: source population, mean share
    int ancestryLine = 0;
    std::optional<double> ancestrySd;
    std::optional<double> generations;
    std::optional<double> prevalence;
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
    std::optional<std::int32_t> compressionLevel;     // vcf.gz's; absent: the compressor's default
    std::optional<Compressor> compressor;             // vcf.gz's; absent: libdeflate
    std::optional<bool> truth;                        // absent: a truth file beside the data set
    std::optional<GeneratorKind> generator;           // absent: the exact generator
    std::optional<Shard> shard;                       // absent: every run
    std::optional<bool> quiet;                        // true: no navigation lines on standard output
    std::optional<std::string> log;                   // the navigation lines go to this file instead
    std::optional<std::uint32_t> randomState;         // the generator's raw state, set after the entries
    std::optional<std::vector<double>> snpMafs;       // SNP j at [j-1], set after the entries; 0: none yet
    std::optional<PanelScenario> panel;               // absent: independent background SNPs
    std::optional<double> missingRate;                // a call missing with this probability (philox only)
    std::optional<double> errorRate;                  // a call made wrong with this probability (philox only)
    std::optional<std::string> missingCode;           // one character: a missing call in text and GAMETES
    std::optional<bool> shuffle;                      // true: individuals in a random order, named ind1 ...
    std::optional<bool> unaffectedControls;           // controls_from = "unaffected": P(g | control) (philox only)
    std::optional<bool> quantitative;                 // trait = "quantitative" (philox only)
    std::optional<double> heritability;               // the quantitative trait's h2
    std::optional<double> traitMean;                  // its mean (0)
    std::optional<double> traitSd;                    // its sd (1)
    std::optional<std::int32_t> individuals;          // its individuals, in place of cases and controls
    std::optional<FamilyKind> families;               // trios or sibships: cases = N makes N families (philox only)
    std::optional<std::int32_t> children;             // sibships: the children of each family
    std::optional<std::int32_t> affected;             // sibships: how many of them are affected (the first ones)
    std::string familiesAt;                           // "file:line: " of the families key, or its option's name
    std::optional<double> relatives;                  // the share of cases and of controls in pairs of full sibs
    std::string relativesAt;                          // "file:line: " of the relatives key, or its option's name
    std::vector<Entry> entries;
    std::vector<PopulationScenario> populations;   // [[population]] tables, in order (philox only)
};

// The formats of a list of names ("text", "plink", ...), each named once; throws
// ScenarioError with `where` before the message.
std::vector<FormatKind> FormatsNamed(const std::vector<std::string>& names, const std::string& where);

// "I/N" with 1 <= I <= N; throws ScenarioError with `where` before the message.
Shard ShardNamed(const std::string& text, const std::string& where);

// An output name as given: well-formed UTF-8, as the truth file (JSON) and the
// formats' headers must hold it; throws ScenarioError with `where` before the message.
std::string OutputNamed(const std::string& name, const std::string& where);

// Reads and checks a scenario file; throws ScenarioError.
Scenario ReadScenario(const std::filesystem::path& file);

// Reads and checks a scenario's text that starts on line `firstLine` of
// `source`, with penetrance files named relative to `folder`; throws ScenarioError.
Scenario ReadScenarioText(const std::string& text, const std::string& source, const std::filesystem::path& folder,
                          int firstLine = 1);

// The generator of a name ("exact", "philox"); throws ScenarioError with `where` before the message.
GeneratorKind GeneratorNamed(const std::string& name, const std::string& where);

// Sizes beyond the dialog's are the counter-based generator's alone, and a raw
// generator state is the exact generator's alone; throws ScenarioError.
void RequireGeneratorFits(const Scenario& scenario);
// A reference panel takes the counter-based generator, its own SNPs and no LD
// pairs, and its entries name panel SNPs; throws ScenarioError.
void RequirePanelFits(const Scenario& scenario);
// Missing calls and genotyping errors change the draws, so they need the
// counter-based generator; the text and GAMETES layouts take missing calls
// only with a missing code to write them in. Throws ScenarioError.
void RequireStudyFits(const Scenario& scenario);
// "trios" or "sibships"; throws ScenarioError with `where` before the message.
FamilyKind FamiliesNamed(const std::string& text, const std::string& where);
// Families take the counter-based generator, unrelated founders (no panel, no
// LD pairs), at most one disease model, cases as the number of families and no
// controls, and the formats that hold a pedigree; throws ScenarioError.
void RequireFamiliesFit(const Scenario& scenario);
// The families a scenario describes (none without the families key).
FamilyDesign FamilyDesignOf(const Scenario& scenario);
// The hidden relatives a scenario describes: floor(x N / 2) pairs of the N cases, and of the controls.
RelativesDesign RelativesDesignOf(const Scenario& scenario);

// "case-control" (false) or "quantitative" (true); throws ScenarioError with `where` before the message.
bool TraitNamed(const std::string& text, const std::string& where);
// "population" (false) or "unaffected" (true); throws ScenarioError with `where` before the message.
bool ControlsFromNamed(const std::string& text, const std::string& where);
// The missing code of a text: one printable character that is not a code; throws ScenarioError.
std::string MissingCodeNamed(const std::string& text, const std::string& where);
// The compression level is one the compressor has; throws ScenarioError.
void RequireCompressorFits(const Scenario& scenario);

// Every check a scenario passes before it runs, in the command line's order
// (the panel, the generator, the study, the compressor); a panel with no
// generator takes the counter-based one. Throws ScenarioError.
void RequireScenarioFits(Scenario& scenario);

// Populations take the counter-based generator and no panel; each is whole
// (its sizes, its F or its ancestry from other unadmixed populations of the
// scenario, shares summing to 1), and the study's cases and controls (or
// individuals) are their sums: set here where absent, refused where they
// differ. Throws ScenarioError naming the file, the line and the key.
void RequirePopulationsFit(Scenario& scenario);

// The study's populations as the scenario gives them, sources by index.
std::vector<PopulationSpec> PopulationsOf(const Scenario& scenario);

// The keys of the scenario file, in the order it is read and written.
std::vector<std::string> ScenarioKeyNames();

// How the command line takes a key of the scenario file: every key's row in
// the key table holds one, so that a key with neither an option nor the word
// that it has none does not compile.
enum class OptionTakes {
    None,         // the file's alone (a generator state, MAFs, entries)
    Flag,         // set to true where given
    NegatedFlag,  // set to false where given (--no-truth)
    Count,        // a whole number in [low, high]
    Number,       // a finite number, in [low, high] unless low > high
    Unsigned,     // a whole number of 32 bits
    Text,         // a text, read as the key reads its value (a name, a list, a file name)
    Table,        // a table: the command line lays out an option for each of its keys
};

struct KeyOption {
    OptionTakes takes = OptionTakes::None;
    const char* flags = "";     // "--cases", "-o,--output"
    const char* help = "";      // "{formats}" stands for the list of the formats' names
    const char* value = "";     // what --help says it takes: "N", "X", "FILE", "LIST", "NAME", "I/N", "CHAR"
    double low = 1, high = 0;   // a count's or a number's range; low > high: none
};

struct ScenarioOption {
    std::string key;
    KeyOption option;
    std::string help;   // the option's help, its placeholders filled in
};

// The options of the keys that have one, in the key table's order.
std::vector<ScenarioOption> ScenarioOptions();

// An option's value as the command line parsed it: a flag's, a count's or an
// unsigned's, a number's, or a text.
using OptionValue = std::variant<bool, std::int64_t, double, std::string>;

// Sets the key in `overlay` from its option's value, read and checked as the
// key's own value is; throws ScenarioError with the option before the message.
void SetFromOption(Scenario& overlay, const std::string& key, const OptionValue& value);

// The recipe a truth file keeps takes these keys as the scenario gives them
// (the study's design, the generator's state and MAFs, the panel and the
// entries); the rest it writes as the run resolved them.
void TakeKeysAsGiven(Scenario& recipe, const Scenario& scenario);

// The design a scenario's keys choose: calls, the rows' order, controls,
// heterogeneity (each md entry's share, in order), the trait.
StudyDesign DesignOf(const Scenario& scenario);
// Every key set in `over` replaces `base`'s, as the command line's options do
// a file's (the entries as a whole, when `over` has any).
void OverlayScenario(Scenario& base, const Scenario& over);

// The text of a scenario file that reads back as `scenario`; entries keep
// their penetrance file or their inline table.
std::string WriteScenario(const Scenario& scenario);

}  // namespace tarvex::scenario
