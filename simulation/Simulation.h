#pragma once
// One press of "Simulation": the parameter summary, the three genotype phases,
// the result file and the elapsed time, every line to the navigation list.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GenotypeEngine.h"
#include "LayOutRun.h"
#include "Outside.h"
#include "ResultFile.h"
#include "ResultFormat.h"
#include "RunDescription.h"
#include "TruthFile.h"

namespace tarvex {

class RunShare;

struct RunContext {
    RunContext(MessageSink& sink, TickSource& clock, GenotypeEngine* engine = nullptr)
        : sink(sink), clock(clock), engine(engine) {}

    MessageSink& sink;
    TickSource& clock;                   // the run's stopwatch
    GenotypeEngine* engine;              // null: the default engine
    Schedule schedule;                   // threads and tiles: by default every core, tiles sized by bytes
    std::function<void()> writeBack;     // the dialog shows its members again
    Progress progress;                   // optional
    std::string outputPath;              // where the file goes, if not the study's file name itself
    int run = 1;                         // of consecutive runs: the counter-based draws tell runs apart by it
    std::vector<FormatKind> formats;     // empty: the text file alone
    FormatOptions formatOptions;         // how they are written (vcf.gz's compression level)
    std::optional<TruthNote> truth;      // set: PREFIX.truth.json beside the data set
    RunShare* share = nullptr;           // set: this process makes its share of a run made by several
    // Set: the run's codes go to this once the phases are done, and no data
    // file is written (the Python module's arrays); the truth file, if any, goes
    // to truthPath.
    std::function<void(GenotypeEngine&, const RunDescription&)> codes;
    std::string truthPath;               // set: the truth file goes here instead of beside the output
};

enum class RunOutcome {
    Saved,     // "file saved!" and the time line were listed
    Refused,   // a line said why, right after the summary; nothing drawn, no file
};

// Lists and runs one simulation of the study from `at`, and leaves `at` where
// the run ends. Raises InvalidArgumentError, OutOfMemoryError or FileError
// (after listing its line) as a command of the dialog would.
RunOutcome Simulate(const Study& study, GeneratorPosition& at, const RunContext& context);

// Why a disk with `free` bytes free (or -1, unknown) cannot take `bytes` more,
// `replaced` of its bytes being held by the results the run replaces, or "" if
// it can. Those stay whole until the new ones are complete, so they are not free.
std::string SpaceRefusal(const std::string& path, std::int64_t bytes, std::int64_t free, std::int64_t replaced);

}  // namespace tarvex
