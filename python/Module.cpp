// tarvex._tarvex: the command line's scenario, engines and penetrance maths for
// Python. Data sets come back as NumPy arrays filled in place by the engines,
// on every thread, with the interpreter's lock released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "Analysis.h"
#include "Cores.h"
#include "DataSet.h"
#include "FormatFiles.h"
#include "Genetics.h"
#include "ModelEntry.h"
#include "Penetrance.h"
#include "PenetranceCommand.h"
#include "PenetranceMaking.h"
#include "PenetranceText.h"
#include "Render.h"
#include "ResultFile.h"
#include "Scenario.h"
#include "ScenarioRun.h"
#include "ShuffledRows.h"
#include "Truth.h"
#include "TruthSchema.h"

namespace py = pybind11;
using namespace tarvex;
using namespace tarvex::scenario;

namespace {

// The failures the module raises as tarvex.ScenarioError, EntryError and RunError.
struct ScenarioFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct EntryFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct RunFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A Python error (KeyboardInterrupt, or one the progress callback raised) that
// stops a run: it unwinds the run like any failure, files rolled back, and is
// raised again once the lock is held.
struct PythonStop : std::exception {
    const char* what() const noexcept override { return "stopped from Python"; }
};

// ---- scenarios -------------------------------------------------------------

// A scenario file (path), or a scenario's text made from a dict (text, its
// penetrance files named relative to `folder`), then the keywords' text over it.
// In memory no format is written: what the formats would refuse (a missing
// call the text layout cannot write, a trait it cannot hold) is no concern.
Scenario LoadScenario(const std::optional<std::string>& path, const std::optional<std::string>& text,
                      const std::string& folder, const std::optional<std::string>& keys, bool inMemory) {
    try {
        Scenario s = path ? ReadScenario(*path) : text ? ReadScenarioText(*text, "scenario", folder) : Scenario{};
        if (keys) OverlayScenario(s, ReadScenarioText(*keys, "keywords", std::filesystem::current_path()));
        if (inMemory) s.formats.emplace();
        RequireScenarioFits(s);
        return s;
    } catch (const ScenarioError& e) {
        throw ScenarioFailure(e.what());
    }
}

std::unique_ptr<GenotypeEngine> EngineFor(const Scenario& s) { return ScenarioEngine(s); }

Schedule ScheduleFor(const Scenario& s) {
    const int threads = s.threads.value_or(0);
    return Schedule{std::min(static_cast<unsigned>(std::max(threads, 0)), UsableCores())};
}

// ---- the interpreter, asked from a run -------------------------------------

// Called now and then on the thread that started the run: takes the lock for a
// moment, lets Python's signal handlers run (Ctrl+C) and calls the user's
// progress callback. A Python error is kept and the run stopped.
class PythonWatch {
public:
    explicit PythonWatch(py::object callback) : m_callback(std::move(callback)) {}

    Progress progress() {
        return [this](std::int64_t done, std::int64_t total) { check(done, total); };
    }

    void check(std::int64_t done, std::int64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (done < total && now - m_last < std::chrono::milliseconds(50)) return;
        m_last = now;
        py::gil_scoped_acquire lock;
        if (PyErr_CheckSignals() != 0) {
            m_error.emplace();
            throw PythonStop();
        }
        if (!m_callback.is_none()) {
            try {
                m_callback(done, total);
            } catch (py::error_already_set& e) {
                m_error.emplace(std::move(e));
                throw PythonStop();
            }
        }
    }

    // With the lock held: raises what stopped the run, if Python did.
    void raiseIfStopped() {
        if (m_error) {
            py::error_already_set error = std::move(*m_error);
            m_error.reset();
            throw error;
        }
    }

    ~PythonWatch() {
        if (m_error || !m_callback.is_none()) {
            py::gil_scoped_acquire lock;
            m_error.reset();
            m_callback = py::object();
        }
    }

private:
    py::object m_callback;
    std::optional<py::error_already_set> m_error;
    std::chrono::steady_clock::time_point m_last{};
};

// ---- in memory: an int8 array of minor-allele counts -----------------------

// Minor-allele counts: code - 1 (codes 1, 2, 3 are 0, 1, 2 copies; a code 0,
// a missing call, becomes -1).
inline void CountsOf(const std::uint8_t* codes, std::int8_t* out, std::int64_t n) {
    for (std::int64_t c = 0; c < n; ++c) out[c] = static_cast<std::int8_t>(codes[c] - 1);
}

// A "format" of the run that lays each block into a row-major N x S array.
class ArrayFormat : public FormatWriter {
public:
    ArrayFormat(std::int8_t* data, std::int64_t snps) : m_data(data), m_snps(snps) {}
    LayoutNeeds layoutNeeds() const override { return {LayoutOrder::Individuals, 1.0}; }
    std::unique_ptr<TileWriter> tileWriter() override { return std::make_unique<Tiles>(*this); }
    std::vector<ResultFile*> files() override { return {}; }

private:
    class Tiles : public TileWriter {
    public:
        explicit Tiles(ArrayFormat& f) : m_f(f) {}
        void add(const CodeBlock& block) override {
            for (std::int64_t r = 0; r < block.rows; ++r)
                CountsOf(block.row(r), m_f.m_data + (block.firstRow - 1 + r) * m_f.m_snps + (block.firstSnp - 1),
                         block.snps);
        }

    private:
        ArrayFormat& m_f;
    };
    std::int8_t* m_data;
    std::int64_t m_snps;
};

// A folder of our own under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarvex-py.XXXXXX";
        if (!::mkdtemp(pattern.data())) throw RunFailure("cannot make a temporary folder for the truth file");
        m_path = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The error a run's exit status stands for.
[[noreturn]] void RaiseStatus(ExitStatus status, const std::string& errors) {
    if (status == kEntryRejected) throw EntryFailure(errors);
    if (status == kBadUsage) throw ScenarioFailure(errors);
    throw RunFailure(errors);
}

void RequireOneRun(const Scenario& s, const char* what) {
    if (s.runs.value_or(1) != 1)
        throw ScenarioFailure(fmt::format("runs = {}: {} makes one data set; call it once per seed", *s.runs, what));
}

// What a run says of its rows and SNPs beyond the codes: the individual in
// each row (shuffled), each row's quantitative trait, and the panel's SNPs.
struct RunRows {
    std::vector<std::uint32_t> order;   // empty: cases first, in order
    bool quantitative = false;
    std::vector<double> traits;         // row r's at [r - 1]
    std::shared_ptr<const Panel> panel;
    std::int32_t snps = 0;
};

RunRows RowsOf(const RunDescription& run) {
    RunRows rows{run.order, run.quantitative, {}, run.panel, run.snps};
    if (run.quantitative) {
        rows.traits.resize(static_cast<std::size_t>(run.individuals()));
        for (std::int64_t r = 1; r <= run.individuals(); ++r) rows.traits[static_cast<std::size_t>(r - 1)] = run.traitOf(r);
    }
    return rows;
}

// With the lock held: "order" (uint32, the individual in each row, cases
// first; None unshuffled), "trait" (float64 by row, or None) and "snps" (the
// panel's SNPs as the formats name them, or None without a panel).
py::dict TablesOf(const RunRows& rows) {
    py::dict tables;
    tables["order"] = rows.order.empty() ? py::object(py::none())
                                         : py::object(py::array_t<std::uint32_t>(std::ssize(rows.order), rows.order.data()));
    tables["trait"] = rows.quantitative ? py::object(py::array_t<double>(std::ssize(rows.traits), rows.traits.data()))
                                        : py::object(py::none());
    if (const Panel* panel = rows.panel.get()) {
        std::vector<std::string> names, chromosomes, minor, major;
        py::array_t<std::int64_t> positions(rows.snps);
        auto at = positions.mutable_unchecked<1>();
        for (std::int64_t j = 1; j <= rows.snps; ++j) {
            const PanelSnp& snp = panel->snps[static_cast<std::size_t>(j - 1)];
            names.push_back(PanelSnpName(*panel, j));
            chromosomes.push_back(PanelChromosome(*panel, j));
            at(j - 1) = snp.position;
            minor.emplace_back(1, snp.minor);
            major.emplace_back(1, snp.major);
        }
        py::dict snps;
        snps["name"] = names;
        snps["chromosome"] = chromosomes;
        snps["position"] = positions;
        snps["minor"] = minor;
        snps["major"] = major;
        tables["snps"] = snps;
    } else {
        tables["snps"] = py::none();
    }
    return tables;
}

struct Made {
    RunRows rows;
    py::object genotypes;
    std::vector<std::string> lines;
    std::string truth;
    std::int64_t cases = 0, controls = 0, snps = 0;
};

ScenarioRunOptions OptionsFor(MessageSink& out, TickSource& clock, GenotypeEngine& engine, const Scenario& s,
                              PythonWatch& watch) {
    ScenarioRunOptions options{out, clock, &engine, watch.progress(), TARVEX_VERSION};
    options.schedule = ScheduleFor(s);
    return options;
}

py::dict SimulateArrays(const Scenario& given, bool withTruth, py::object progress) {
    Scenario s = given;
    RequireOneRun(s, "tarvex.simulate");
    s.truth = withTruth;
    PythonWatch watch(std::move(progress));
    LineList lines;
    ProcessClock clock;
    const auto engine = EngineFor(s);
    Made made;
    std::string errors;
    ExitStatus status = kSucceeded;
    {
        py::gil_scoped_release unlocked;
        std::optional<TemporaryFolder> folder;
        if (withTruth) folder.emplace();
        ScenarioRunOptions options = OptionsFor(lines, clock, *engine, s, watch);
        if (folder) options.truthPath = folder->path() + "/data.truth.json";
        options.codes = [&](GenotypeEngine& e, const SimulationState& state, const RunDescription& run) {
            made.cases = run.cases;
            made.controls = run.controls;
            made.snps = run.snps;
            made.rows = RowsOf(run);
            std::int8_t* data = nullptr;
            {
                py::gil_scoped_acquire lock;
                py::array_t<std::int8_t> array({run.individuals(), std::int64_t{run.snps}});
                data = array.mutable_data();
                made.genotypes = std::move(array);
            }
            std::vector<std::unique_ptr<FormatWriter>> writers;
            writers.push_back(std::make_unique<ArrayFormat>(data, run.snps));
            LayOutRun(run, e, state, writers, options.schedule, options.progress);
        };
        try {
            status = RunScenario(s, options, errors);
        } catch (const PythonStop&) {
            status = kRunFailed;
        }
        if (status == kSucceeded && folder) made.truth = ReadWhole(options.truthPath);
    }
    watch.raiseIfStopped();
    if (status != kSucceeded) RaiseStatus(status, errors);
    py::dict result;
    result["genotypes"] = made.genotypes;
    result["lines"] = lines.lines;
    result["truth"] = made.truth;
    result["cases"] = made.cases;
    result["controls"] = made.controls;
    result["snps"] = made.snps;
    result["tables"] = TablesOf(made.rows);
    return result;
}

// The files of the scenario, as `tarvex simulate` writes them; returns the lines and the files.
py::dict WriteFiles(const Scenario& s, py::object progress) {
    PythonWatch watch(std::move(progress));
    LineList lines;
    ProcessClock clock;
    const auto engine = EngineFor(s);
    std::string errors;
    ExitStatus status = kSucceeded;
    const std::vector<std::string> targets = RunTargets(s);
    {
        py::gil_scoped_release unlocked;
        errors = StreamRefusal(s, 1);
        if (!errors.empty()) status = kBadUsage;
        else if (errors = ResultFile::TargetsRefusal(targets); !errors.empty()) status = kRunFailed;
        if (status == kSucceeded) {
            ResultFile::RemoveStale(targets);
            try {
                status = RunScenario(s, OptionsFor(lines, clock, *engine, s, watch), errors);
            } catch (const PythonStop&) {
                status = kRunFailed;
            }
        }
    }
    watch.raiseIfStopped();
    if (status != kSucceeded) RaiseStatus(status, errors);
    py::dict result;
    result["lines"] = lines.lines;
    result["files"] = targets;
    return result;
}

// ---- blocks: any block of a run, on demand ---------------------------------

// A run whose phases are done and whose codes are made block by block as
// Python asks for them. The run lives on a thread of its own, held after its
// phases until the blocks are all taken (or the iterator is dropped); then its
// truth file is written and the thread ends.
class BlockRun {
public:
    BlockRun(const Scenario& given, bool withTruth) : m_scenario(given) {
        RequireOneRun(m_scenario, "tarvex.blocks");
        m_scenario.truth = withTruth;
        m_engine = EngineFor(m_scenario);
        if (withTruth) m_folder.emplace();
        m_thread = std::thread([this] { run(); });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_ready || m_over; });
    }
    ~BlockRun() { close(); }

    void close() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) {
            py::gil_scoped_release unlocked;
            m_thread.join();
        }
    }

    // Raises the run's failure, if it failed before its codes.
    void raiseFailure() {
        const std::lock_guard lock(m_mutex);
        if (!m_ready && m_over) RaiseStatus(m_status, m_errors);
    }

    std::int64_t cases() const { return m_run.cases; }
    std::int64_t controls() const { return m_run.controls; }
    std::int64_t snps() const { return m_run.snps; }
    std::vector<std::string> lines() {
        const std::lock_guard lock(m_mutex);
        return m_lines.lines;
    }
    py::dict tables() const { return TablesOf(RowsOf(m_run)); }

    // Minor-allele counts of individuals first .. first + rows - 1 (0-based) at SNPs snp .. snp + snps - 1.
    py::array_t<std::int8_t> fill(std::int64_t first, std::int64_t rows, std::int64_t snp, std::int64_t snps) {
        raiseFailure();
        if (!m_ready || m_stop) throw RunFailure("the blocks of this run are closed");
        if (first < 0 || snp < 0 || rows < 0 || snps < 0 || first + rows > m_run.individuals() || snp + snps > m_run.snps)
            throw py::value_error(fmt::format("rows {}..{} and SNPs {}..{} lie outside the {} x {} data set", first,
                                              first + rows, snp, snp + snps, m_run.individuals(), m_run.snps));
        py::array_t<std::int8_t> array({rows, snps});
        std::int8_t* out = array.mutable_data();
        const unsigned threads = std::max(1u, ScheduleFor(m_scenario).threads ? ScheduleFor(m_scenario).threads : UsableCores());
        {
            py::gil_scoped_release unlocked;
            // stretches of rows, one thread each, in pieces of about a megabyte
            const std::int64_t pieceRows = std::max<std::int64_t>(1, (std::int64_t{1} << 20) / std::max<std::int64_t>(snps, 1));
            const std::int64_t pieces = rows == 0 ? 0 : (rows + pieceRows - 1) / pieceRows;
            std::atomic<std::int64_t> next{0};
            std::mutex failed;
            std::exception_ptr error;
            const auto work = [&] {
                try {
                    const auto source = RunCodeSource(*m_engine, *m_state, m_run);   // rows in the run's order
                    CodeBlock block;
                    for (std::int64_t p; (p = next.fetch_add(1)) < pieces;) {
                        const std::int64_t from = p * pieceRows, count = std::min(pieceRows, rows - from);
                        block.shape(first + from + 1, count, snp + 1, snps);
                        source->fill(block);
                        for (std::int64_t r = 0; r < count; ++r) CountsOf(block.row(r), out + (from + r) * snps, snps);
                    }
                } catch (...) {
                    const std::lock_guard lock(failed);
                    if (!error) error = std::current_exception();
                }
            };
            std::vector<std::jthread> helpers;
            for (unsigned t = 1; t < std::min<std::int64_t>(threads, pieces); ++t) helpers.emplace_back(work);
            work();
            helpers.clear();
            if (error) std::rethrow_exception(error);
        }
        return array;
    }

    // Once the blocks are closed: the truth file's text ("" without one).
    std::string truth() {
        close();
        if (m_status != kSucceeded) RaiseStatus(m_status, m_errors);
        return m_folder ? ReadWhole(m_folder->path() + "/data.truth.json") : "";
    }

private:
    void run() {
        ProcessClock clock;
        ScenarioRunOptions options{m_lines, clock, m_engine.get(), {}, TARVEX_VERSION};
        options.schedule = ScheduleFor(m_scenario);
        if (m_folder) options.truthPath = m_folder->path() + "/data.truth.json";
        options.codes = [this](GenotypeEngine&, const SimulationState& state, const RunDescription& run) {
            std::unique_lock lock(m_mutex);
            m_state = &state;
            m_run = run;
            m_ready = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_stop; });
        };
        std::string errors;
        ExitStatus status = kRunFailed;
        try {
            status = RunScenario(m_scenario, options, errors);
        } catch (const std::exception& e) {
            errors = e.what();
        }
        const std::lock_guard lock(m_mutex);
        m_status = status;
        m_errors = errors;
        m_over = true;
        m_changed.notify_all();
    }

    Scenario m_scenario;
    std::unique_ptr<GenotypeEngine> m_engine;
    std::optional<TemporaryFolder> m_folder;
    LineList m_lines;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false, m_over = false, m_stop = false;
    const SimulationState* m_state = nullptr;
    RunDescription m_run;
    ExitStatus m_status = kSucceeded;
    std::string m_errors;
};

// ---- penetrance --------------------------------------------------------------

// A table read and checked as "Check" does for k SNPs; raises with Check's message.
std::vector<double> CheckedTable(const std::string& text, int k, const std::string& where) {
    SimulationState state = DialogStartState();
    state.m_kWaySel = k - 1;
    LineList lines;
    if (CheckPenetranceText(state, lines, text) != PenetranceVerdict::Passed) {
        std::string said;
        for (const std::string& line : lines.lines) said += (said.empty() ? "" : "\n") + line;
        throw py::value_error(fmt::format("{}: {}", where, said));
    }
    std::vector<double> table;
    for (std::int64_t j = 1; j < state.m_filePenetrance.size(); ++j) table.push_back(state.m_filePenetrance.at(j));
    return table;
}

void RequireMafs(const std::vector<double>& mafs) {
    if (const std::string why = TargetRefusal(mafs, 0.5, std::nullopt); !why.empty())
        throw py::value_error("mafs: " + why);
}

std::string TableText(const std::vector<double>& table) {
    std::string text;
    for (const double v : table) text += fmt::format("{}\n", v);
    return text;
}

std::string Describe(const std::vector<double>& table, const std::vector<double>& mafs, const std::string& name,
                     std::optional<double> cases, std::optional<double> controls, double alpha) {
    RequireMafs(mafs);
    const std::vector<double> checked = CheckedTable(TableText(table), static_cast<int>(mafs.size()), "table");
    if (cases.has_value() != controls.has_value()) throw py::value_error("cases and controls: give both or neither");
    std::string refusal;
    std::string json = cli::PenetranceDescriptionJson(name, mafs, checked, cases, controls, alpha, refusal);
    if (!refusal.empty()) throw py::value_error(refusal);
    return json;
}

py::dict MadeDict(const MadePenetrance& made, const std::vector<double>& mafs) {
    if (!made.made()) throw py::value_error(made.refusal);
    const PenetranceSummary summary = SummarizePenetrance(mafs, made.table);
    py::dict d;
    d["table"] = py::array_t<double>(static_cast<py::ssize_t>(made.table.size()), made.table.data());
    d["mafs"] = mafs;
    d["prevalence"] = summary.prevalence;
    d["heritability"] = summary.heritability;
    d["alpha"] = made.alpha;
    d["theta"] = made.theta;
    return d;
}

// What `penetrance make` refuses a made table for.
void RequireUsable(const MadePenetrance& made) {
    if (!made.made()) return;
    if (const std::string why = UnusableTable(made.table); !why.empty()) throw py::value_error(why);
}

py::dict Make(const std::string& model, const std::vector<double>& mafs, double prevalence,
              std::optional<double> heritability, std::optional<double> effect, bool protective) {
    const std::optional<PenetranceFamily> family = FamilyNamed(model);
    if (!family) throw py::value_error(fmt::format("model: one of {}", FamilyNames()));
    if (heritability.has_value() == effect.has_value()) throw py::value_error("give heritability or effect, not both");
    bool atBound = false;
    MadePenetrance made =
        MakeFamilyTable(*family, mafs, prevalence, effect, heritability.value_or(0), protective, atBound);
    RequireUsable(made);
    py::dict d = MadeDict(made, mafs);
    d["at_bound"] = atBound;
    return d;
}

py::dict MakeStrictTable(const std::vector<double>& mafs, double prevalence, double heritability, std::uint64_t seed) {
    const bool largest = std::isinf(heritability);
    MadePenetrance made;
    if (std::string why = StrictTargetRefusal(mafs, prevalence, heritability); !why.empty()) {
        made.refusal = why;
    } else {
        const StrictPolytope tables(mafs, prevalence, largest ? std::nullopt : std::optional<double>(heritability));
        made = MakeStrict(tables, largest ? tables.largestHeritability() : heritability, seed);
    }
    RequireUsable(made);
    py::dict d = MadeDict(made, mafs);
    d["vertex"] = made.vertex;
    return d;
}

// ---- the report ---------------------------------------------------------------

// A tally of arrays: what the report's one pass counts from a file.
report::DataSetTally TallyOf(py::array_t<std::int8_t, py::array::c_style | py::array::forcecast> genotypes,
                             py::array_t<std::int8_t, py::array::c_style | py::array::forcecast> status,
                             const std::vector<std::int32_t>& chosen) {
    if (genotypes.ndim() != 2) throw py::value_error("genotypes must be individuals x SNPs");
    const std::int64_t n = genotypes.shape(0), s = genotypes.shape(1);
    if (status.ndim() != 1 || status.shape(0) != n) throw py::value_error("status must hold one value per individual");
    report::DataSetTally t;
    t.kind = "NumPy arrays";
    t.snps.resize(static_cast<std::size_t>(s));
    const std::int8_t* g = genotypes.data();
    const std::int8_t* st = status.data();
    py::gil_scoped_release unlocked;   // the arrays are held by the caller
    for (std::int64_t j = 1; j <= s; ++j) t.snpNames.push_back(fmt::format("snp{}", j));
    for (const std::int32_t j : chosen)
        if (j >= 1 && j <= s) t.columns[j].resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const bool isCase = st[i] == 1;
        if (st[i] != 0 && st[i] != 1) throw py::value_error(fmt::format("status[{}] is {}: 1 (case) or 0 (control)", i, st[i]));
        (isCase ? t.cases : t.controls) += 1;
        t.status.push_back(isCase ? report::Status::Case : report::Status::Control);
        const std::int8_t* row = g + i * s;
        for (std::int64_t j = 0; j < s; ++j) {
            const int count = row[j];
            if (count < -1 || count > 2)
                throw py::value_error(fmt::format("genotypes[{}, {}] is {}: 0, 1 or 2 (-1 missing)", i, j, count));
            if (count >= 0) (isCase ? t.snps[static_cast<std::size_t>(j)].cases : t.snps[static_cast<std::size_t>(j)].controls)[static_cast<std::size_t>(count)] += 1;
        }
        for (auto& [j, column] : t.columns) column[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(row[j - 1] + 1);
    }
    return t;
}

std::string ReportOf(const std::optional<std::string>& path, py::object genotypes, py::object status,
                     const std::optional<std::string>& truthPath, const std::optional<std::string>& html,
                     unsigned threads) {
    report::Analysis analysis;
    try {
        std::optional<report::Truth> truth;
        if (truthPath) truth = report::ReadTruth(*truthPath);
        report::DataSetTally tally;
        if (path) {
            py::gil_scoped_release unlocked;
            tally = report::ReadDataSet(*path, [&] { return report::ChosenSnps(truth); }, threads,
                                        [&] { return truth ? truth->missingCode : '\0'; });
        } else {
            tally = TallyOf(genotypes, status, report::ChosenSnps(truth));
        }
        py::gil_scoped_release unlocked;
        analysis = report::Analyse(path.value_or("(arrays)"), tally, truth, threads);
    } catch (const report::DataSetError& e) {
        throw ScenarioFailure(fmt::format("report: {}", e.what()));
    } catch (const report::TruthError& e) {
        throw ScenarioFailure(fmt::format("report: {}", e.what()));
    }
    if (html) {
        try {
            ResultFile page(*html);
            const std::string text = report::ReportHtml(analysis);
            page.append(text.data(), text.size());
            ResultFile::CommitAll({&page});
        } catch (const FileError& e) {
            throw RunFailure(fmt::format("report: {}", e.what()));
        }
    }
    return report::ReportJson(analysis);
}

}  // namespace

PYBIND11_MODULE(_tarvex, m) {
    m.doc() = "Tarvex's engines for Python; use the tarvex package, which wraps these.";
    static py::exception<std::runtime_error> base(m, "TarvexError", PyExc_RuntimeError);
    static py::exception<ScenarioFailure> scenarioError(m, "ScenarioError", base.ptr());
    static py::exception<EntryFailure> entryError(m, "EntryError", base.ptr());
    static py::exception<RunFailure> runError(m, "RunError", base.ptr());
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const ScenarioFailure& e) {
            PyErr_SetString(scenarioError.ptr(), e.what());
        } catch (const EntryFailure& e) {
            PyErr_SetString(entryError.ptr(), e.what());
        } catch (const RunFailure& e) {
            PyErr_SetString(runError.ptr(), e.what());
        }
    });
    m.attr("version") = TARVEX_VERSION;

    py::class_<Scenario>(m, "Scenario");
    m.def("load_scenario", &LoadScenario, py::arg("path"), py::arg("text"), py::arg("folder"), py::arg("keys"),
          py::arg("in_memory"));
    m.def("simulate", &SimulateArrays, py::arg("scenario"), py::arg("truth"), py::arg("progress"));
    m.def("write", &WriteFiles, py::arg("scenario"), py::arg("progress"));
    py::class_<BlockRun>(m, "BlockRun")
        .def(py::init<const Scenario&, bool>(), py::call_guard<py::gil_scoped_release>())
        .def("raise_failure", &BlockRun::raiseFailure)
        .def_property_readonly("cases", &BlockRun::cases)
        .def_property_readonly("controls", &BlockRun::controls)
        .def_property_readonly("snps", &BlockRun::snps)
        .def("lines", &BlockRun::lines)
        .def("tables", &BlockRun::tables)
        .def("fill", &BlockRun::fill)
        .def("truth", &BlockRun::truth)
        .def("close", &BlockRun::close);

    m.def("describe", &Describe);
    m.def("make", &Make);
    m.def("make_strict", &MakeStrictTable);
    m.def("check_table", [](const std::string& text, int k, const std::string& where) { return CheckedTable(text, k, where); });
    m.def("penetrance_file_text", [](const std::vector<double>& table, int k) { return PenetranceFileText(table, k); });
    m.def("read_model_file", [](const std::string& text, const std::string& where) {
        ModelFile model;
        try {
            model = ReadModelFile(text);
        } catch (const ModelFileError& e) {
            throw py::value_error(fmt::format("{}: {}", where, e.what()));
        }
        py::dict d;
        d["names"] = model.names;
        d["mafs"] = model.mafs;
        d["stated_prevalence"] = model.prevalence;
        d["stated_heritability"] = model.heritability;
        d["table"] = py::array_t<double>(static_cast<py::ssize_t>(model.table.size()), model.table.data());
        const PenetranceSummary summary = SummarizePenetrance(model.mafs, model.table);
        d["prevalence"] = summary.prevalence;
        d["heritability"] = summary.heritability;
        return d;
    });
    m.def("model_file_text", [](const std::vector<double>& table, const std::vector<double>& mafs) {
        RequireMafs(mafs);
        const std::vector<double> checked = CheckedTable(TableText(table), static_cast<int>(mafs.size()), "table");
        const PenetranceSummary summary = SummarizePenetrance(mafs, checked);
        ModelFile model;
        model.mafs = mafs;
        model.prevalence = summary.prevalence;
        model.heritability = summary.heritability;
        model.table = checked;
        return ModelFileText(model);
    });
    m.def("report", &ReportOf, py::arg("path"), py::arg("genotypes"), py::arg("status"), py::arg("truth"),
          py::arg("html"), py::arg("threads"));
    // a truth file's format_version as the truth file's reader judges it, for the dicts Python reads itself
    m.attr("truth_format") = TruthFormatText(kTruthFormat);
    m.def("truth_format_refusal", [](const py::object& version) -> std::string {
        if (version.is_none()) return TruthFormatRefusal(kFirstTruthFormat);
        const auto format = py::isinstance<py::str>(version) ? ParseTruthFormat(version.cast<std::string>()) : std::nullopt;
        if (!format)   // the value as JSON writes it, as the reader's message gives it
            return fmt::format("{} is not a format \"MAJOR.MINOR\"",
                               py::module_::import("json").attr("dumps")(version).cast<std::string>());
        return TruthFormatRefusal(*format);
    });
}
