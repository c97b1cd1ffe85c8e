#pragma once
// Carries a scenario out as the dialog would: its defaults, the general
// parameters, the entries through the entry commands, then the runs.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Errors.h"
#include "Outside.h"
#include "RunDraws.h"
#include "RunShare.h"
#include "Scenario.h"
#include "Simulation.h"

namespace tarvex::scenario {

// The exit statuses live beside the error kinds (Errors.h); scenario:: still names them.
using tarvex::ExitStatus;
using enum tarvex::ExitStatus;

struct ScenarioRunOptions {
    MessageSink& out;          // the navigation lines
    TickSource& clock;         // the runs' stopwatch
    GenotypeEngine* engine = nullptr;   // null: the scenario's (ScenarioEngine)
    Progress progress;
    std::string version;       // written into each truth file
    RunShare* share = nullptr;           // set: each run is made by several processes together
    const RunStarts* starts = nullptr;   // how to pass over runs of other shards; null: the exact generator's
    std::optional<Schedule> schedule = {};   // threads and tiles; none: the scenario's (ScheduleOf)
    bool resume = false;                 // runs whose files and truth file are complete are not made again
    // Set: each run's codes go to this instead of files, its truth file to truthPath (RunContext's).
    std::function<void(GenotypeEngine&, const RunDescription&)> codes = {};
    std::string truthPath = {};
};

// The engine of the scenario's generator: the panel's copying model with a
// reference panel, else the counter-based or the exact generator.
std::unique_ptr<GenotypeEngine> ScenarioEngine(const Scenario& scenario);

// The scenario's schedule: its `threads` workers, never more than the cores the
// process may run on (0: as many as the work has use for, up to those cores);
// `capped` says so where it asked for more.
Schedule ScheduleOf(const Scenario& scenario, std::string* capped = nullptr);

// What is refused before any draw, with its status (kSucceeded and "" if
// nothing is): an output that is a FIFO or a device that cannot take the data
// set, or two of the run's files (the `alsoWritten` among them: a log) that are
// one file, so that one would be written over the other.
ExitStatus TargetsRefusal(const Scenario& scenario, int processes, const std::vector<std::string>& alsoWritten,
                          std::string& errors);

// Removes what runs killed on this host left beside the scenario's files; returns their names.
std::vector<std::string> RemoveStaleFiles(const Scenario& scenario);

// Runs every entry and every run of the scenario's shard (all of them without
// one), each starting where it would in the whole series; returns the exit status. Refusals and errors
// after the navigation lines are written to `errors`.
ExitStatus RunScenario(const Scenario& scenario, const ScenarioRunOptions& options, std::string& errors);

// The result files the runs of the scenario's shard write (every format's,
// the truth files), for the checks made before any draw.
std::vector<std::string> RunTargets(const Scenario& scenario);

// Why an output that is a FIFO or a device cannot take this scenario's data,
// or "" if it can (or the output is a file): it is written front to back, so
// it takes one file of one run made by one of `processes`.
std::string StreamRefusal(const Scenario& scenario, int processes);

// The scenario as a truth file keeps it, to be made again from that alone:
// every general value resolved as the study holds it once the entries are in,
// the tables of penetrance files written inline, and nothing of where or how
// it ran (output, threads, shard, log), as scenario-file lines.
std::vector<std::string> RecipeLines(const Scenario& scenario, const Study& study);

// Run r of several writes "name_r.ext" beside "name.ext"; a name without extension gets "_r" appended.
std::string NumberedOutput(const std::string& output, int run);

}  // namespace tarvex::scenario
