/*
 * Holds one line of prose for each scenario key and joins it with the key table to print a
 * reference. KeyDescription looks a single key up, DescribedKeys lists the names that have a text,
 * and KeyListing walks the key names of Scenario.cpp, adding each one's option and description.
 * The two tables are tied by the key's spelling alone, so a key renamed in one and not in the
 * other loses its description without any error here.
 */
#include "KeyDescriptions.h"

#include <algorithm>
#include <iterator>

#include "Scenario.h"

namespace tarvex::scenario {
namespace {

// One row of the table. Both views point at string literals, which last as long as the program, so
// a copy of either can be handed out freely.
struct KeyText {
    std::string_view key;
    std::string_view text;
};

// One row a key of the key table, by name; the order here does not matter.
constexpr KeyText kKeyTexts[] = {
    {"cases", "Number of cases (a whole number)."},
    {"controls", "Number of controls (a whole number)."},
    {"snps", "Number of SNPs; above the dialog's 60000 with generator = \"philox\" only. Not with a panel, whose "
             "SNPs are its own."},
    {"maf_low", "Lowest MAF of the background SNPs, which draw their MAF from [maf_low, maf_high)."},
    {"maf_high", "Highest MAF of the background SNPs."},
    {"output", "The result file, in the folder tarvex is run from (default Simulation.txt); the other formats' "
               "files are named PREFIX.ext after it, run r of several NAME_r.ext."},
    {"seed", "Seeds the generator once, before the first entry; without one the generator starts from its "
             "initial state, as the dialog does when it opens."},
    {"runs", "Consecutive data sets, as pressing \"Simulation\" again would: name_1.ext, name_2.ext, ..."},
    {"threads", "Worker threads; 0 (or absent) takes as many as the run has use for, up to the cores the process "
                "may run on."},
    {"formats", "The formats written at once, a list of text, plink, ped, vcf, vcf.gz, bcf, bcf-u, gametes "
                "(default: text alone); every format holds the genotypes of the same run."},
    {"compression_level", "vcf.gz's and BCF's deflate level: libdeflate's 0 (stored) to 9, ISA-L's 0 to 3 "
                          "(default 1)."},
    {"compressor", "vcf.gz's deflate: \"libdeflate\" (default) or \"isa-l\", about twice as fast for a file "
                   "about a fifth larger."},
    {"truth", "false writes no PREFIX.truth.json beside the data set (default true)."},
    {"generator", "\"exact\" (default): the dialog's generator, byte for byte; \"philox\": counter-based, 53-bit "
                  "draws, up to 10000000 SNPs, for new studies."},
    {"shard", "\"I/N\": make only the runs r with (r - 1) mod N = I - 1, each file the one the whole series "
              "makes; for the tasks of a job array."},
    {"quiet", "true: nothing on standard output, only errors on standard error."},
    {"log", "Write the navigation lines to this file instead of standard output."},
    {"random_state", "The exact generator's raw state, set after the entries: what the dialog's \"Save "
                     "scenario...\" writes so that its next run is made here."},
    {"snp_mafs", "The MAF of every SNP 1, 2, ... as earlier runs left it (0: drawn by the next run); written by "
                 "the dialog's \"Save scenario...\"."},
    {"panel", "A table: a phased reference panel whose SNPs and LD the background copies (keys file, "
              "genetic_map, region, min_maf, ne, miscopy); needs generator = \"philox\" and takes no LD pairs."},
    {"missing_rate", "Each call missing with this probability (0 to 1); generator = \"philox\" only. Text and "
                     "GAMETES need missing_code."},
    {"error_rate", "Each call that is made replaced by one of the two other genotypes with this probability (0 "
                   "to 1); generator = \"philox\" only."},
    {"missing_code", "One printable character other than 0 to 3 (9, - or N) that the text and GAMETES layouts "
                     "write for a missing call."},
    {"shuffle", "true: individuals in a random order of the seed's (either generator), named ind1 ... in every "
                "format, with PREFIX.samples.tsv beside the truth file."},
    {"controls_from", "\"population\" (default): controls drawn from P(g), as the dialog does; \"unaffected\": "
                      "from each model's P(g | control), screened controls (generator = \"philox\" only)."},
    {"trait", "\"case-control\" (default) or \"quantitative\": the md tables hold genotype values and the trait "
              "is their sum plus normal noise (generator = \"philox\" only)."},
    {"heritability", "A quantitative trait's heritability h2 in the population (0 to 1)."},
    {"mean", "A quantitative trait's mean (default 0)."},
    {"sd", "A quantitative trait's standard deviation (default 1)."},
    {"individuals", "A quantitative trait's individuals, in place of cases and controls."},
    {"population", "The populations of a structured or admixed study, each a [[population]] table: name, its own "
                   "cases and controls (or individuals), fst (Balding-Nichols F, 0 < F < 1) or, for an admixed one, "
                   "ancestry = { A = 0.8, B = 0.2 } with ancestry_sd and generations (T: on a panel its ancestry tracts "
                   "switch at rate T per Morgan), and prevalence (a factor on "
                   "the odds of disease); generator = \"philox\" only."},
    {"families", "\"trios\": two parents and an affected child (cases = N makes N trios); \"sibships\": two "
                 "parents and `children` children, `affected` of them affected; generator = \"philox\" only."},
    {"children", "Sibships only: children per family, 1 to 20 (default 2)."},
    {"affected", "Sibships only: how many of a family's children are affected, 0 to children (default all)."},
    {"relatives", "0 to 1: in a case-control sample, the share of the cases and of the controls that come in pairs "
                  "of full sibs (generator = \"philox\" only)."},
    {"entry", "The ordered model entries, each an [[entry]] table: type = \"md\" (a disease model) or \"ld\" (an "
              "LD pair), checked and added as the dialog's \"Add\" buttons do."},
};

}  // namespace

// Searches the table from the front and compares names exactly, with regard to case. The returned
// view points into the static table, so the caller need not copy it, and it stays valid after the
// key passed in is gone.
std::optional<std::string_view> KeyDescription(std::string_view key) {
    const auto at = std::find_if(std::begin(kKeyTexts), std::end(kKeyTexts),
                                 [&](const KeyText& row) { return row.key == key; });
    // An unknown name is an ordinary answer and no error: the caller decides, as KeyListing does
    // by printing an empty column.
    if (at == std::end(kKeyTexts)) return std::nullopt;
    return at->text;
}

// Gives the names as views into the table, so that they can be compared with ScenarioKeyNames from
// the other side: a name found here but not there is a leftover row.
std::vector<std::string_view> DescribedKeys() {
    std::vector<std::string_view> keys;
    for (const KeyText& row : kKeyTexts) keys.push_back(row.key);
    return keys;
}

// Takes the order of the lines from ScenarioKeyNames and not from the table above, so that moving
// a row there changes nothing in the output. Each line has exactly two tabs of its own, even where
// the option or the description is empty, which lets a reader split it by column.
std::string KeyListing() {
    std::string text;
    const std::vector<ScenarioOption> options = ScenarioOptions();
    for (const std::string& key : ScenarioKeyNames()) {
        std::string flag;
        // A key without an option, such as random_state, matches nothing in this loop and keeps an
        // empty flag: its line reads "random_state", two tabs, then the description.
        for (const ScenarioOption& option : options) {
            if (option.key != key) continue;
            // For output the flags "-o,--output" leave "--output" after the last comma; for seed
            // there is no comma and "--seed" is kept whole.
            const std::string flags = option.option.flags;   // "-o,--output": the long one
            flag = flags.substr(flags.rfind(',') + 1);          // npos + 1 is 0: a single flag
            // The first character tells whether the option takes a value, so the pointer must lead
            // to a text, an empty one for a plain flag. With "FILE" the output key's column
            // becomes "--output FILE".
            if (*option.option.value) flag += std::string(" ") + option.option.value;
        }
        // A key whose description is lacking still gets its line, with an empty last column, so
        // the listing always has as many lines as the key table has rows.
        text += key + "\t" + flag + "\t" + std::string(KeyDescription(key).value_or("")) + "\n";
    }
    return text;
}

}  // namespace tarvex::scenario
