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
#include <new>
#include <thread>

#include "ModelEntry.h"
#include "ResultFile.h"
#include "StreamingEngine.h"
#include "Scenario.h"
#include "ScenarioRun.h"

using namespace tarvex;
using namespace tarvex::cli;

namespace {

// Navigation lines go to standard output, one per line (to standard error
// when the data set itself goes to standard output).
class StandardOutput : public MessageSink {
public:
    explicit StandardOutput(std::FILE* to = stdout) : m_to(to) {}
    void append(const std::string& line) override {
        std::fwrite(line.data(), 1, line.size(), m_to);
        std::fputc('\n', m_to);
    }

private:
    std::FILE* m_to;
};

// Whether `path` is the file standard output writes to ("-o /dev/stdout").
bool IsStandardOutput(const std::string& path) {
    struct stat target{}, out{};
    return ::stat(path.c_str(), &target) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 && target.st_dev == out.st_dev &&
           target.st_ino == out.st_ino;
}

void Complain(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "tarvex: %s\n", text.c_str());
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

struct SimulateOptions {
    std::string scenario;
    std::optional<std::int32_t> cases, controls, snps, runs, threads;
    std::optional<double> mafLow, mafHigh;
    std::optional<std::string> output;
    std::optional<std::uint32_t> seed;
    bool randomSeed = false;
    std::optional<std::string> formats;
    bool noTruth = false;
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

CLI::Option* AddCount(CLI::App& cmd, const std::string& name, std::optional<std::int32_t>& value,
                      const std::string& help, std::int32_t low, std::int32_t high) {
    return cmd.add_option(name, value, help)->check(kWholeNumber)->check(CLI::Range(low, high));
}

void AddSimulateOptions(CLI::App& cmd, SimulateOptions& o) {
    cmd.add_option("scenario", o.scenario, "Scenario file (TOML); without one, the dialog's defaults")
        ->check(CLI::ExistingFile);
    AddCount(cmd, "--cases", o.cases, "Number of cases", 0, Limits::kMaxIndividuals);
    AddCount(cmd, "--controls", o.controls, "Number of controls", 0, Limits::kMaxIndividuals);
    AddCount(cmd, "--snps", o.snps, "Number of SNPs", 0, Limits::kMaxSnps);
    cmd.add_option("--maf-low", o.mafLow, "Lowest MAF of random SNPs")->check(kFinite)->check(CLI::Range(0.0, Limits::kMaxMaf));
    cmd.add_option("--maf-high", o.mafHigh, "Highest MAF of random SNPs")->check(kFinite)->check(CLI::Range(0.0, Limits::kMaxMaf));
    cmd.add_option("-o,--output", o.output, "Result file (default Simulation.txt)");
    auto* seed = cmd.add_option("--seed", o.seed, "Seed the generator once, before the first entry")->check(kWholeNumber);
    cmd.add_flag("--random-seed", o.randomSeed, "Seed from the clock (the seed is reported)")->excludes(seed);
    AddCount(cmd, "--runs", o.runs, "Consecutive runs (files name_1.ext, name_2.ext, ...)", 1, Limits::kMaxRuns);
    AddCount(cmd, "--threads", o.threads, "Worker threads (0: all cores; more than the cores are not used)", 0,
             Limits::kMaxThreads);
    cmd.add_option("--format", o.formats,
                   "Formats, comma-separated (default text): " + FormatNames() +
                       ". Files other than text are named PREFIX.ext, PREFIX being the output name without its extension");
    cmd.add_flag("--no-truth", o.noTruth, "Write no PREFIX.truth.json beside the data set");
}

Scenario ScenarioFor(const SimulateOptions& o) {
    Scenario s = o.scenario.empty() ? Scenario{} : ReadScenario(o.scenario);
    auto over = [](auto& key, const auto& option) { if (option) key = option; };
    over(s.cases, o.cases);
    over(s.controls, o.controls);
    over(s.snps, o.snps);
    over(s.mafLow, o.mafLow);
    over(s.mafHigh, o.mafHigh);
    over(s.output, o.output);
    over(s.seed, o.seed);
    over(s.runs, o.runs);
    over(s.threads, o.threads);
    if (o.formats) {
        // every comma starts a name, a last empty one too; nothing at all names none
        std::vector<std::string> names(o.formats->empty() ? 0 : 1);
        for (const char c : *o.formats) {
            if (c == ',') names.emplace_back();
            else names.back() += c;
        }
        s.formats = FormatsNamed(names, "--format: ");
    }
    if (o.noTruth) s.truth = false;
    if (o.randomSeed) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        s.seed = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    return s;
}

// The streaming engine on `threads` workers; 0 takes one per core. Threads
// beyond the cores only share them and cost memory: the pool stops at the cores.
std::unique_ptr<GenotypeEngine> EngineFor(int threads) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (threads > 0 && static_cast<unsigned>(threads) > cores) {
        Complain(fmt::format("{} threads asked for, but this machine has {} cores: using {} threads", threads, cores,
                             cores));
        threads = static_cast<int>(cores);
    }
    return std::make_unique<StreamingEngine>(static_cast<unsigned>(threads));
}

int Simulate(const SimulateOptions& options) {
    Scenario scenario;
    try {
        scenario = ScenarioFor(options);
    } catch (const ScenarioError& e) {
        Complain(e.what());
        return kBadUsage;
    } catch (const std::bad_alloc&) {
        Complain(fmt::format("{}: out of memory while reading the scenario", options.scenario));
        return kBadUsage;
    }
    // The seed is always told, so that any data set can be made again.
    if (scenario.seed) Complain(fmt::format("seed {}", *scenario.seed));
    else Complain("seed 1 (none given: the generator's initial state, as when the dialog opens)");

    StandardOutput out(IsStandardOutput(scenario.output.value_or("Simulation.txt")) ? stderr : stdout);
    ProcessClock clock;
    ProgressBar bar;
    std::unique_ptr<GenotypeEngine> engine = EngineFor(scenario.threads.value_or(0));
    std::string errors;
    const ExitStatus status = RunScenario(scenario, {out, clock, engine.get(), bar.callback(), TARVEX_VERSION}, errors);
    std::fflush(stdout);
    if (status != kSucceeded) Complain(errors);
    return status;
}

int CheckPenetrance(const std::string& file, int k) {
    SimulationState state = DialogStartState();
    state.m_penetranceFile = file;
    state.m_kWaySel = k - 1;
    StandardOutput out;
    const PenetranceVerdict verdict = CheckPenetranceFile(state, out);
    std::fflush(stdout);
    return verdict == PenetranceVerdict::Passed ? kSucceeded : kCheckFailed;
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
    app.set_version_flag("--version", "tarvex " TARVEX_VERSION);
    app.require_subcommand(1);
    app.footer(std::string("Exit status: 0 done; 1 a penetrance check failed; 2 bad usage or scenario;\n"
                           "3 an entry was rejected; 4 a run was refused or failed.\n\n"
                           "Example scenario (all keys optional):\n\n") + kExampleScenario);

    SimulateOptions simulate;
    CLI::App* sim = app.add_subcommand("simulate", "Make data sets from a scenario file and options");
    AddSimulateOptions(*sim, simulate);

    std::string penetranceFile;
    int k = 0;
    CLI::App* check = app.add_subcommand("check-penetrance", "Check a penetrance file as \"Check\" does");
    check->add_option("file", penetranceFile, "Penetrance file: one value in [0, 1] per line, 3^k lines")->required();
    check->add_option("--k", k, "Order of the model (1..4)")->required()->check(kWholeNumber)->check(CLI::Range(1, 4));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kBadUsage;
    }
    if (sim->parsed()) return Simulate(simulate);
    return CheckPenetrance(penetranceFile, k);
}

}  // namespace

int main(int argc, char** argv) {
    TakeSignals();
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        Complain("out of memory");
    } catch (const std::exception& e) {
        Complain(e.what());
    } catch (...) {
        Complain("stopped by an unknown error");
    }
    return kRunFailed;
}
