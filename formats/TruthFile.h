#pragma once
// PREFIX.truth.json: what a data set was built from, for scoring methods
// against it. The same scenario and seed give the same file, byte for byte: it
// holds no time and no host.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Errors.h"
#include "ResultFile.h"
#include "ResultFormat.h"
#include "RunDescription.h"
#include "TruthSchema.h"

namespace tarvex {

// What a run tells about itself in a truth file beside its data set.
struct TruthNote {
    std::string version;            // the tool's
    std::uint32_t seed = 1;         // the generator's initial state is seed 1
    std::string generator = "exact";
    int run = 1;                    // of `runs` consecutive runs
    int runs = 1;
    // The scenario, resolved, as scenario-file lines: what makes the data set
    // again. Empty: none (a run not made from a scenario).
    std::vector<std::string> recipe;
    // A run drawn from a reference panel: its copying model as the engine used
    // it, defaults resolved. Absent: not told, and the panel's truth leaves it out.
    struct Copying {
        double ne = 0;
        double miscopy = 0;
    };
    std::optional<Copying> copying;
};

std::string TruthPath(const std::string& output);
// PREFIX.samples.tsv beside a data set whose names tell no status: each row's id, status and cause.
std::string SamplesPath(const std::string& output);

// PREFIX.ancestry.tsv beside a data set of populations: each individual's population and ancestry.
std::string AncestryPath(const std::string& output);

// "individual\tpopulation\tA\tB...", then per row of the files its name, its
// population and its global ancestry proportion from each population, in the
// scenario's order (1 from its own and 0 from the others, if unadmixed).
void WriteAncestry(ResultFile& file, const RunDescription& run);

// The samples of a run whose rows have their own order or whose cases have
// causes: "id\tstatus\tcause", then per row of the files its name, case or
// control, and the model that caused a case (. where none is told).
void WriteSamples(ResultFile& file, const RunDescription& run);

// Each row's cause from a samples file as WriteSamples writes it: the model's
// number for a case, 0 for a control or a row whose cause is not told ("."). A
// file of another number of rows than `rows`, or a cause that is no model's
// number, raises TruthError with its line.
std::vector<int> ReadSampleCauses(const std::string& path, std::size_t rows);

// The truth of a run whose MAFs are filled in, written to `output` (and the
// files beside it) in these formats, whose byte counts are `bytes`, file by
// file. Names are relative to the truth file's folder: the same scenario and
// seed give the same truth file in any folder.
// `snpLines`: the list of SNPs made ahead (TruthSnpLines), or null to make it here.
void WriteTruth(ResultFile& file, const RunDescription& run, const TruthNote& note,
                const std::vector<FormatKind>& formats, const std::string& output,
                const std::vector<std::int64_t>& bytes, const std::string* snpLines = nullptr);

// Why the data set `note` describes is not whole beside `output`, or "" if it
// is: its truth file is there, made by this version from the same recipe for
// the same run, and every file it names has the byte count it gives. The truth
// file is the last of a run's files to be written, and all take their places
// at once, so a run cut short leaves no such set.
std::string IncompleteReason(const TruthNote& note, const std::vector<FormatKind>& formats, const std::string& output);

// What a truth file says to make its data set again.
struct TruthRecipe {
    std::vector<std::string> recipe;   // scenario-file lines
    int recipeLine = 0;                // the file's line of the first of them
    int run = 1;                       // of `runs`
    int runs = 1;
    std::string output;                // the output name, beside the truth file
};

// Reads the recipe of a truth file that this `version` wrote: only the version
// that made a data set makes it again byte for byte. Throws TruthError for a
// damaged file, one of another version or format, or a key that is missing or wrong.
TruthRecipe ReadTruthRecipe(const std::string& path, const std::string& version);

}  // namespace tarvex
