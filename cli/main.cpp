// tarvex: the command line. Makes the same data sets as the dialog, from a
// scenario file and options, for batch work on machines without a display.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <thread>

#include "Completion.h"
#include "Cores.h"
#include "ExactEngine.h"
#include "ExampleScenario.h"
#include "ExitStatus.h"
#include "FromTruth.h"
#include "KeyDescriptions.h"
#include "HelpText.h"
#include "Lines.h"
#include "ModelEntry.h"
#include "PenetranceCheck.h"
#include "PenetranceCommand.h"
#include "PhenotypeCommand.h"
#include "PanelEngine.h"
#include "PhiloxEngine.h"
#include "ProcessGroup.h"
#include "ReportCommand.h"
#include "ResultFile.h"
#include "Scenario.h"
#include "Notices.h"
#include "ScenarioRun.h"
#include "TarvexCommit.h"

using namespace tarvex;
using namespace tarvex::cli;
using namespace tarvex::scenario;

namespace {

// Whether `path` is the file standard output writes to ("-o /dev/stdout").
bool IsStandardOutput(const std::string& path) {
    struct stat target{}, out{};
    return ::stat(path.c_str(), &target) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 && target.st_dev == out.st_dev &&
           target.st_ino == out.st_ino;
}

// A bar on standard error, only for a terminal and only once a run takes a while.
class ProgressBar {
public:
    Progress callback() {
        if (!isatty(STDERR_FILENO)) return {};
        return [this](std::int64_t done, std::int64_t total) { show(done, total); };
    }
    ~ProgressBar() {
        if (m_shown) std::fputs("\r\033[K", stderr);
    }

private:
    void show(std::int64_t done, std::int64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (done < total && now - m_start < std::chrono::milliseconds(300)) return;
        if (done < total && m_shown && now - m_last < std::chrono::milliseconds(100)) return;
        m_last = now;
        m_shown = true;
        const int width = 40;
        const int filled = total > 0 ? static_cast<int>(width * done / total) : width;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(width - filled), '.').c_str(),
                     total > 0 ? static_cast<int>(100 * done / total) : 100);
        if (done >= total) std::fputs("\r\033[K", stderr), m_shown = false;
    }

    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_last{};
    bool m_shown = false;
};

// A scenario key's option as CLI11 holds it until the scenario is made.
struct KeyValue {
    std::optional<std::int32_t> count;
    std::optional<std::uint32_t> whole;
    std::optional<double> number;
    std::optional<std::string> text;
    bool flag = false;

    std::optional<OptionValue> given() const {
        if (count) return OptionValue(std::int64_t{*count});
        if (whole) return OptionValue(std::int64_t{*whole});
        if (number) return OptionValue(*number);
        if (text) return OptionValue(*text);
        if (flag) return OptionValue(true);
        return std::nullopt;
    }
};

struct SimulateOptions {
    std::string scenario;
    std::string fromTruth;
    std::map<std::string, KeyValue> keys;   // by the scenario key each option sets
    bool randomSeed = false;
    bool resume = false;
    bool listKeys = false;   // the scenario keys with their options and descriptions, for the manual
    std::optional<std::string> panel, geneticMap, region;
    std::optional<double> minMaf, ne, miscopy;
    int failingRank = -1;    // tests only
    int throwingRank = -1;   // tests only
    int commitPause = 0;     // tests only
    std::int64_t availableMemory = -1;   // tests only

    bool has(const std::string& key) const {
        const auto at = keys.find(key);
        return at != keys.end() && at->second.given();
    }
};

// A count is written in decimal digits: no exponent, no hexadecimal, nothing after it.
const CLI::Validator kWholeNumber(
    [](const std::string& text) -> std::string {
        const std::size_t digits = text.find_first_not_of("0123456789", text[0] == '-' || text[0] == '+' ? 1 : 0);
        const bool whole = digits == std::string::npos && text.find_first_of("0123456789") != std::string::npos;
        return whole ? "" : "'" + text + "' is not a whole number";
    },
    "INT", "whole number");

// A floating value is a finite number: NaN passes every range check, so it is refused here.
const CLI::Validator kFinite(
    [](const std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0') return "'" + text + "' is not a number";
        return std::isfinite(value) ? "" : "'" + text + "' is not a finite number";
    },
    "FLOAT", "finite number");

// The option of a scenario key, as the key table describes it.
CLI::Option* AddKeyOption(CLI::App& cmd, const ScenarioOption& key, KeyValue& v) {
    const KeyOption& k = key.option;
    const bool ranged = k.low <= k.high;
    switch (k.takes) {
        case OptionTakes::Flag:
        case OptionTakes::NegatedFlag:
            return cmd.add_flag(k.flags, v.flag, key.help);
        case OptionTakes::Count:
            return Takes(cmd.add_option(k.flags, v.count, key.help)
                             ->check(kWholeNumber)
                             ->check(CLI::Range(static_cast<std::int32_t>(k.low), static_cast<std::int32_t>(k.high))),
                         "N", RangeWords(k.low, k.high));
        case OptionTakes::Number: {
            CLI::Option* option = cmd.add_option(k.flags, v.number, key.help)->check(kFinite);
            if (ranged) option->check(CLI::Range(k.low, k.high));
            return Takes(option, "X", ranged ? RangeWords(k.low, k.high) : "");
        }
        case OptionTakes::Unsigned:
            return Takes(cmd.add_option(k.flags, v.whole, key.help)->check(kWholeNumber), "N", "0 to 4294967295");
        case OptionTakes::Text:
            return Takes(cmd.add_option(k.flags, v.text, key.help), k.value);
        case OptionTakes::None:
        case OptionTakes::Table:
            break;
    }
    return nullptr;
}

// [panel]'s keys, each an option of its own.
void AddPanelOptions(CLI::App& cmd, const ScenarioOption& panel, SimulateOptions& o) {
    Takes(cmd.add_option(panel.option.flags, o.panel, panel.help)->check(CLI::ExistingFile), panel.option.value);
    Takes(cmd.add_option("--genetic-map", o.geneticMap, "The panel's genetic map, lines 'pos chr cM' (gzip allowed); "
                         "default: the panel's CM field, else 1 cM/Mb")->check(CLI::ExistingFile),
          "FILE");
    Takes(cmd.add_option("--region", o.region, "The panel's region (needs its index)"), "CHR:FROM-TO");
    Takes(cmd.add_option("--min-maf", o.minMaf, "The panel's SNPs with a MAF below this are left out")
              ->check(kFinite)->check(CLI::Range(0.0, 0.5)),
          "X", RangeWords(0.0, 0.5));
    Takes(cmd.add_option("--ne", o.ne, "The copying model's effective population size (default 11418)")
              ->check(kFinite)->check(CLI::Range(1.0, 1e9)),
          "X", RangeWords(1.0, 1e9));
    Takes(cmd.add_option("--miscopy", o.miscopy, "The copying model's miscopy rate (default Li and Stephens' for the "
                         "panel's haplotypes)")->check(kFinite)->check(CLI::Range(0.0, 0.5)),
          "X", RangeWords(0.0, 0.5));
}

// The options of the command line's own, each after the key it goes with in --help.
void AddOwnOptionsAfter(CLI::App& cmd, const std::string& key, CLI::Option* keyOption, SimulateOptions& o) {
    if (key == "seed") cmd.add_flag("--random-seed", o.randomSeed, "Seed from the clock (the seed is reported)")->excludes(keyOption);
    if (key == "log")
        cmd.add_flag("--resume", o.resume,
                     "Make only the runs whose files are not yet all there and whole (their truth file, written by "
                     "this version from the same scenario, gives every file's length): a failed job-array task is "
                     "started again");
    if (key == "panel") {
        auto* fromTruth = cmd.add_option("--from-truth", o.fromTruth,
                                         "Make again the run a truth file describes, byte for byte, from the recipe it "
                                         "holds (output beside it unless -o; --format may choose other formats)")
                              ->check(CLI::ExistingFile);
        Takes(fromTruth, "FILE");
        for (const char* recipe : {"scenario", "--cases", "--controls", "--snps", "--maf-low", "--maf-high", "--seed",
                                   "--random-seed", "--runs", "--generator", "--shard"})
            fromTruth->excludes(cmd.get_option(recipe));
    }
}

void AddSimulateOptions(CLI::App& cmd, SimulateOptions& o) {
    Takes(cmd.add_option("scenario", o.scenario, "Scenario file (TOML); without one, the dialog's defaults")
              ->check(CLI::ExistingFile),
          "FILE");
    // every key of the scenario file that has an option, in the key table's order
    for (const ScenarioOption& key : ScenarioOptions()) {
        CLI::Option* option = nullptr;
        if (key.option.takes == OptionTakes::Table) AddPanelOptions(cmd, key, o);
        else option = AddKeyOption(cmd, key, o.keys[key.key]);
        AddOwnOptionsAfter(cmd, key.key, option, o);
    }
    cmd.add_flag("--list-keys", o.listKeys, "Print every scenario key, its option and its description")->group("");
    // a rank that cannot write the shared files, for the tests of a run shared among ranks
    cmd.add_option("--test-fail-rank", o.failingRank)->group("");
    cmd.add_option("--test-throw-rank", o.throwingRank)->group("");
    // a commit slowed down, for the tests of two runs that write one name at once
    cmd.add_option("--test-commit-pause", o.commitPause)->group("");
    // the memory the machine has free, for the tests of a run it cannot hold
    cmd.add_option("--test-available-memory", o.availableMemory)->group("");
}

Scenario ScenarioFor(const SimulateOptions& o) {
    Scenario s = !o.fromTruth.empty() ? ScenarioFromTruth(o.fromTruth, TARVEX_VERSION)
                 : o.scenario.empty()   ? Scenario{}
                                        : ReadScenario(o.scenario);
    Scenario overlay;   // the options, as the keys they set
    for (const auto& [key, value] : o.keys)
        if (const std::optional<OptionValue> given = value.given()) SetFromOption(overlay, key, *given);
    OverlayScenario(s, overlay);
    if (o.randomSeed && s.shard)
        throw ScenarioError("--random-seed: the tasks of a job array cannot agree on a clock; give every shard the "
                            "same --seed");
    if (o.randomSeed) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        s.seed = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    if (o.resume && !s.truth.value_or(true))
        throw ScenarioError("--resume: a run is known complete by its truth file; leave out --no-truth (truth = false)");
    if (o.resume && ResultFile::IsStream(s.output.value_or("Simulation.txt")))
        throw ScenarioError("--resume: the output is a FIFO or a device, which keeps nothing to resume from");
    if (o.panel) {
        if (!s.panel) s.panel.emplace();
        s.panel->file = *o.panel;
    }
    if (!s.panel && (o.geneticMap || o.region || o.minMaf || o.ne || o.miscopy))
        throw ScenarioError("--genetic-map, --region, --min-maf, --ne and --miscopy describe a reference panel: "
                            "give --panel (or [panel] in the scenario)");
    if (s.panel) {
        if (o.geneticMap) s.panel->geneticMap = *o.geneticMap;
        if (o.region) s.panel->region = o.region;
        if (o.minMaf) s.panel->minMaf = o.minMaf;
        if (o.ne) s.panel->ne = o.ne;
        if (o.miscopy) s.panel->miscopy = o.miscopy;
    }
    RequireScenarioFits(s);
    return s;
}

// The scenario's runs of this process; returns the exit status, `errors` set when it is not 0.
int RunAsMember(ProcessGroup* group, const SimulateOptions& options, std::string& errors) {
    Scenario scenario;
    try {
        scenario = ScenarioFor(options);
    } catch (const Error& e) {
        errors = e.what();
        return ExitStatusOf(e.kind());
    } catch (const std::bad_alloc&) {
        errors = fmt::format("{}: out of memory while reading the scenario", options.scenario);
        return kBadUsage;
    }
    const bool first = group->rank() == 0;
    const int runs = scenario.runs.value_or(1);
    RunShare* share = nullptr;
    if (group->size() > 1) {
        if (runs > 1) {   // the ranks share the runs, within this process's shard if it has one
            const Shard own = scenario.shard.value_or(Shard{});
            scenario.shard = Shard{own.index + own.count * group->rank(), own.count * group->size()};
        } else {          // the ranks share the individuals (or SNPs) of the one run
            share = group->runShare();
        }
    }
    // Only the first rank lists a shared run; with shared runs each lists its own.
    const bool lists = !share || first;
    const bool quiet = scenario.quiet.value_or(false);
    // one seed for all ranks: each read its own clock for --random-seed
    if (RunShare* ranks = group->runShare(); ranks && scenario.seed) {
        const std::string seed = ranks->fromFirst({std::to_string(*scenario.seed)}).at(0);
        scenario.seed = static_cast<std::uint32_t>(std::stoul(seed));
    }

    // The seed is always told, so that any data set can be made again.
    if (!quiet && first) {
        if (scenario.randomState)
            Complain(fmt::format("generator state {} after the entries (random_state)", *scenario.randomState));
        else if (scenario.seed) Complain(fmt::format("seed {}", *scenario.seed));
        else Complain("seed 1 (none given: the generator's initial state, as when the dialog opens)");
        if (const std::string notice = DefaultGeneratorNotice(scenario, "--generator philox"); !notice.empty())
            Complain(notice);
    }

    // ranks that list runs of their own keep a log each
    std::optional<std::string> logName;
    if (scenario.log && lists)
        logName = share || group->size() == 1 ? *scenario.log : fmt::format("{}.rank{}", *scenario.log, group->rank());

    // Refused before any draw, and before the log is emptied: a stream that
    // cannot take the data set, files that would be written over each other
    int status = TargetsRefusal(scenario, group->size(), logName ? std::vector{*logName} : std::vector<std::string>{},
                                errors);
    status = group->agree(status, errors);
    if (status != kSucceeded) return status;
    // what runs killed on this host left beside these targets
    for (const std::string& path : RemoveStaleFiles(scenario))
        if (!quiet) Complain(fmt::format("removed {}, left by a run whose process is gone", path));

    std::optional<LogFile> log;
    if (logName) {
        log.emplace(*logName);
        if (!log->file) status = kBadUsage, errors = log->error;
    }
    status = group->agree(status, errors);   // a rank without its log stops them all
    if (status != kSucceeded) return status;

    // the lines go to standard error when the data set itself goes to standard output
    StreamLines standard(IsStandardOutput(scenario.output.value_or("Simulation.txt")) ? stderr : stdout);
    NoLines none;
    std::optional<StreamLines> logged;
    if (log) logged.emplace(log->file.get(), true);
    MessageSink& out = !lists ? static_cast<MessageSink&>(none)
                       : logged ? static_cast<MessageSink&>(*logged)
                       : quiet  ? static_cast<MessageSink&>(none)
                                : static_cast<MessageSink&>(standard);
    ProcessClock clock;
    ProgressBar bar;
    ScenarioRunOptions runOptions{out, clock, nullptr, quiet || !first ? Progress{} : bar.callback(), TARVEX_VERSION};
    runOptions.share = share;
    std::string capped;   // told once, by the first rank; the run takes the same schedule
    if (first) ScheduleOf(scenario, &capped);
    if (!capped.empty()) Complain(capped);
    runOptions.resume = options.resume;
    status = RunScenario(scenario, runOptions, errors);
    std::fflush(stdout);
    return status;
}

int SimulateCommand(const SimulateOptions& options) {
    ResultFile::PauseBetweenRenames(options.commitPause);
    PretendAvailableMemory(options.availableMemory);
    const auto group = JoinProcessGroup(options.failingRank, options.throwingRank);
    // Whatever stops this process reaches the others' agreement: a rank that
    // left without it would leave them waiting for ever.
    int status = kRunFailed;
    std::string errors;
    try {
        status = RunAsMember(group.get(), options, errors);
    } catch (const Error& e) {
        errors = e.what();
        status = ExitStatusOf(e.kind());
    } catch (const std::bad_alloc&) {
        errors = "out of memory";
    } catch (const std::exception& e) {
        errors = e.what();
    } catch (...) {
        errors = "stopped by an unknown error";
    }
    status = group->agree(status, errors);
    if (status != kSucceeded) Complain(errors);
    return status;
}

int CheckPenetrance(const std::string& file, int k) {
    const CheckedPenetrance checked = CheckPenetranceTableFile(file, k);
    StreamLines out(stdout);
    for (const std::string& line : checked.lines) out.append(line);
    std::fflush(stdout);
    return checked.passed() ? kSucceeded : kCheckFailed;
}

// SIGINT, SIGTERM and SIGHUP end a run cleanly: its temporary files go, the
// previous result stays, the navigation lines so far reach standard output and
// the status is 128 + the signal. The signals are taken by a thread of their
// own, so that what it does need not be async-signal-safe.
void TakeSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);   // every thread made after this inherits it
    std::thread([signals] {
        int signal = 0;
        while (sigwait(&signals, &signal) != 0) {
        }
        ResultFile::RemoveTemporaryFiles();
        std::fflush(stdout);
        std::_Exit(128 + signal);
    }).detach();
}

int Run(int argc, char** argv) {
    CLI::App app{"Tarvex: simulated case-control SNP data sets with epistatic disease models and LD pairs.\n"
                 "Standard output carries the navigation lines; errors go to standard error."};
    app.set_version_flag("--version", [] { return VersionText(TARVEX_VERSION, TARVEX_COMMIT); },
                         "The version, the commit it was built from and the generators");
    app.require_subcommand(1);
    UseHelpFormatter(app);
    app.footer("Each subcommand tells its own options, exit statuses and files: tarvex SUBCOMMAND --help.");

    SimulateOptions simulate;
    CLI::App* sim = app.add_subcommand("simulate", "Make data sets from a scenario file and options");
    AddSimulateOptions(*sim, simulate);
    sim->footer(std::string("Exit status: 0 done; 2 bad usage or scenario; 3 an entry was rejected;\n"
                            "4 a run was refused or failed.\n\n"
                            "Example scenario (examples/scenario.toml):\n\n") + kExampleScenario);

    std::string penetranceFile;
    int k = 0;
    CLI::App* check = app.add_subcommand("check-penetrance", "Check a penetrance file as \"Check\" does");
    Takes(check->add_option("file", penetranceFile, "Penetrance file: one value from 0 to 1 per line, 3^k lines")
              ->required(),
          "FILE");
    Takes(check->add_option("--k", k, "Order of the model")->required()->check(kWholeNumber)->check(CLI::Range(1, 4)),
          "N", "1 to 4");
    check->footer("Exit status: 0 the file passed; 1 it did not; 2 bad usage.");

    const PenetranceCommand penetrance(app);
    const PhenotypeCommand phenotype(app);
    ReportOptions report;
    CLI::App* reportCommand = AddReportCommand(app, report);
    AddCompletionOption(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kBadUsage;
    }
    if (sim->parsed() && simulate.listKeys) return std::fputs(KeyListing().c_str(), stdout) < 0 ? kRunFailed : 0;
    if (sim->parsed()) return SimulateCommand(simulate);
    if (penetrance.parsed()) return penetrance.run();
    if (phenotype.parsed()) return phenotype.run();
    if (reportCommand->parsed()) return RunReport(report);
    return CheckPenetrance(penetranceFile, k);
}

}  // namespace

int main(int argc, char** argv) {
    TakeSignals();
    try {
        return Run(argc, argv);
    } catch (const Error& e) {
        Complain(e.what());
        return ExitStatusOf(e.kind());
    } catch (const std::bad_alloc&) {
        Complain("out of memory");
    } catch (const std::exception& e) {
        Complain(e.what());
    } catch (...) {
        Complain("stopped by an unknown error");
    }
    return kRunFailed;
}
