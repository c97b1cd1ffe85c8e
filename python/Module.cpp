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
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "Analysis.h"
#include "Cores.h"
#include "DataSet.h"
#include "DescribedPenetrance.h"
#include "Errors.h"
#include "FormatFiles.h"
#include "Genetics.h"
#include "ModelEntry.h"
#include "Penetrance.h"
#include "PenetranceCheck.h"
#include "PenetranceMaking.h"
#include "PenetranceText.h"
#include "Render.h"
#include "Report.h"
#include "ResultFile.h"
#include "Notices.h"
#include "KeyDescriptions.h"
#include "Scenario.h"
#include "ScenarioRun.h"
#include "RowOrder.h"
#include "Truth.h"
#include "TruthFile.h"
#include "ThreadPool.h"
#include "TruthSchema.h"
#include "VcfMeta.h"

namespace py = pybind11;

namespace tarvex {
void BindPhenotype(py::module_& m);   // Phenotype.cpp
}

using namespace tarvex;
using namespace tarvex::scenario;

namespace {

// The module's exception classes, made when it is imported; each error of
// Tarvex's own is raised as the class of its kind (ClassOf).
struct ErrorClasses {
    py::handle tarvex, scenario, inputFile, entry, check, run;
    py::handle scenarioValue, scenarioType, unknownKey;   // ScenarioError's, by what was wrong
};
ErrorClasses errorClasses;

// The class of each kind, as the command line's exit status of the kind:
// 2 ScenarioError (InputFileError, a ScenarioError, for a file), 3 EntryError,
// 1 CheckError (a ValueError too), 4 RunError.
py::handle ClassOf(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Usage: return errorClasses.scenario;
        case ErrorKind::InputFile: return errorClasses.inputFile;
        case ErrorKind::Entry: return errorClasses.entry;
        case ErrorKind::CheckFailed: return errorClasses.check;
        case ErrorKind::Output:
        case ErrorKind::Run:
        case ErrorKind::Memory:
        case ErrorKind::Internal: return errorClasses.run;
    }
    return errorClasses.tarvex;
}

py::handle ClassOf(ScenarioMistake mistake) {
    switch (mistake) {
        case ScenarioMistake::Type: return errorClasses.scenarioType;
        case ScenarioMistake::UnknownKey: return errorClasses.unknownKey;
        case ScenarioMistake::Value: break;
    }
    return errorClasses.scenarioValue;
}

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
    Scenario s = path ? ReadScenario(*path) : text ? ReadScenarioText(*text, "scenario", folder) : Scenario{};
    if (keys) OverlayScenario(s, ReadScenarioText(*keys, "keywords", std::filesystem::current_path()));
    if (inMemory) s.formats.emplace();
    RequireScenarioFits(s);
    // a warning, which Python's default filter shows once for the place it is raised from
    if (const std::string notice = DefaultGeneratorNotice(s, "generator=\"philox\""); !notice.empty())
        if (PyErr_WarnEx(PyExc_UserWarning, notice.c_str(), 1) != 0) throw py::error_already_set();
    return s;
}


// Every key of the key table, in its order: its name, what its value is (the
// option's kind, "file" for a key of the scenario file's alone) and its
// description, for help() and the type stubs.
std::vector<std::tuple<std::string, std::string, std::string>> ScenarioKeys() {
    std::map<std::string, OptionTakes> takes;
    for (const ScenarioOption& o : ScenarioOptions()) takes[o.key] = o.option.takes;
    const auto kind = [](OptionTakes t) -> std::string {
        switch (t) {
            case OptionTakes::Flag:
            case OptionTakes::NegatedFlag: return "flag";
            case OptionTakes::Count:
            case OptionTakes::Unsigned: return "count";
            case OptionTakes::Number: return "number";
            case OptionTakes::Text: return "text";
            case OptionTakes::Table: return "table";
            case OptionTakes::None: break;
        }
        return "file";
    };
    std::vector<std::tuple<std::string, std::string, std::string>> keys;
    for (const std::string& name : ScenarioKeyNames()) {
        const auto found = takes.find(name);
        keys.emplace_back(name, kind(found == takes.end() ? OptionTakes::None : found->second),
                          std::string(KeyDescription(name).value_or("")));
    }
    return keys;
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
        if (!::mkdtemp(pattern.data())) throw Error(ErrorKind::Output, "cannot make a temporary folder for the truth file");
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
    throw Error(status == kEntryRejected ? ErrorKind::Entry : status == kBadUsage ? ErrorKind::Usage : ErrorKind::Run,
                errors);
}

void RequireOneRun(const Scenario& s, const char* what) {
    if (s.runs.value_or(1) != 1)
        throw ScenarioError(fmt::format("runs = {}: {} makes one data set; call it once per seed", *s.runs, what));
}

// What a run says of its rows and SNPs beyond the codes: the individual in
// each row (rows of their own order), each row's quantitative trait, and the panel's SNPs.
struct RunRows {
    std::vector<std::uint32_t> order;   // empty: cases first, in order
    bool quantitative = false;
    std::vector<double> traits;         // row r's at [r - 1]
    std::shared_ptr<const Panel> panel;
    std::int32_t snps = 0;
    VcfMeta vcf;                        // the VCF's header and contigs, for the VCF Zarr store
    // with populations: their names, each row's population and its ancestry from each (rows x populations)
    std::vector<std::string> populations{};
    std::vector<std::int32_t> rowPopulations{};
    std::vector<double> ancestry{};
    // admixed populations on a panel: each tract's row (0-based, the files' order), haplotype, first SNP
    // (0-based) and population, the tracts of each row in order
    bool tracts = false;
    std::vector<std::int32_t> tractRow{}, tractHaplotype{}, tractSnp{}, tractPopulation{};
    // families: each row's name, family, father and mother ("0" for a founder), sex and PLINK status
    std::vector<std::string> names{}, family{}, father{}, mother{};
    std::vector<std::int8_t> sex{}, status{};
};

void TakePopulations(const RunDescription& run, RunRows& rows) {
    const std::vector<PopulationSpec>& populations = run.design.populations;
    if (populations.empty() || !run.populationDraws) return;
    const std::size_t width = populations.size();
    for (const PopulationSpec& p : populations) rows.populations.push_back(p.name);
    const std::vector<double>& proportions = run.populationDraws->proportions;
    rows.tracts = !run.populationDraws->tracts.empty();
    for (std::int64_t r = 1; r <= run.individuals(); ++r) {
        const std::int64_t i = run.individualOf(r);
        const int k = run.populationOf(i);
        rows.rowPopulations.push_back(k);
        for (std::size_t c = 0; c < width; ++c)
            rows.ancestry.push_back(proportions.empty() ? (static_cast<int>(c) == k ? 1.0 : 0.0)
                                                        : proportions[static_cast<std::size_t>(i) * width + c]);
        if (run.populationDraws->tracts.empty() || !populations[static_cast<std::size_t>(k)].admixed()) continue;
        for (int hap = 0; hap < 2; ++hap)
            for (const TractStart& t : run.populationDraws->tracts.of(i, hap)) {
                rows.tractRow.push_back(static_cast<std::int32_t>(r - 1));
                rows.tractHaplotype.push_back(hap);
                rows.tractSnp.push_back(t.snp);
                rows.tractPopulation.push_back(t.population);
            }
    }
}

// The pedigree's columns of a run of families.
void AddPedigree(const RunDescription& run, RunRows& rows) {
    const FamilyDesign& design = run.design.family;
    for (std::int64_t r = 1; r <= run.individuals(); ++r) {
        const IndividualName name = run.nameOf(r);
        const FamilyMember& m = name.member;
        const auto parent = [&](int slot) {
            return m.slot < 2 ? std::string("0") : fmt::format("{}", run.nameOf(RowOfMember(design, m.family, slot)));
        };
        rows.names.push_back(fmt::format("{}", name));
        rows.family.push_back(fmt::format("fam{}", m.family));
        rows.father.push_back(parent(0));
        rows.mother.push_back(parent(1));
        rows.sex.push_back(static_cast<std::int8_t>(run.sexOf(m)));
        rows.status.push_back(static_cast<std::int8_t>(name.status() == 2 ? 1 : name.status() == 1 ? 0 : -1));
    }
}

RunRows RowsOf(const RunDescription& run) {
    RunRows rows{run.rowOrder, run.design.quantitative, {}, run.panel, run.snps, RunVcfMeta(run)};
    if (run.design.quantitative) {
        rows.traits.resize(static_cast<std::size_t>(run.individuals()));
        for (std::int64_t r = 1; r <= run.individuals(); ++r) rows.traits[static_cast<std::size_t>(r - 1)] = run.traitOf(r);
    }
    TakePopulations(run, rows);
    if (run.design.family.any()) AddPedigree(run, rows);
    return rows;
}

// With the lock held: "order" (uint32, the individual in each row, cases
// first; None in the engine's order), "trait" (float64 by row, or None) and "snps" (the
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
    py::dict vcf;
    vcf["meta"] = rows.vcf.lines;
    vcf["contigs"] = rows.vcf.contigs;
    vcf["contig_lengths"] = rows.vcf.lengths;
    tables["vcf"] = vcf;
    if (rows.populations.empty()) {
        tables["populations"] = py::none();
    } else {   // names, each row's population (an index into them) and its ancestry, rows x populations
        py::dict populations;
        populations["names"] = rows.populations;
        populations["population"] = py::array_t<std::int32_t>(std::ssize(rows.rowPopulations), rows.rowPopulations.data());
        py::array_t<double> ancestry({std::ssize(rows.rowPopulations), std::ssize(rows.populations)});
        std::copy(rows.ancestry.begin(), rows.ancestry.end(), ancestry.mutable_data());
        populations["ancestry"] = ancestry;
        if (rows.tracts) {   // the admixed rows' ancestry tracts, a tract a row of these
            const auto column = [](const std::vector<std::int32_t>& v) { return py::array_t<std::int32_t>(std::ssize(v), v.data()); };
            py::dict tracts;
            tracts["row"] = column(rows.tractRow);
            tracts["haplotype"] = column(rows.tractHaplotype);
            tracts["first_snp"] = column(rows.tractSnp);
            tracts["population"] = column(rows.tractPopulation);
            populations["tracts"] = tracts;
        }
        tables["populations"] = populations;
    }
    if (!rows.family.empty()) {   // status 1 affected, 0 unaffected, -1 unknown (a parent's)
        py::dict pedigree;
        pedigree["name"] = rows.names;
        pedigree["family"] = rows.family;
        pedigree["father"] = rows.father;
        pedigree["mother"] = rows.mother;
        pedigree["sex"] = py::array_t<std::int8_t>(std::ssize(rows.sex), rows.sex.data());
        pedigree["status"] = py::array_t<std::int8_t>(std::ssize(rows.status), rows.status.data());
        tables["pedigree"] = pedigree;
    } else {
        tables["pedigree"] = py::none();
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

ScenarioRunOptions OptionsFor(MessageSink& out, TickSource& clock, PythonWatch& watch) {
    return ScenarioRunOptions{out, clock, nullptr, watch.progress(), TARVEX_VERSION};
}

py::dict SimulateArrays(const Scenario& given, bool withTruth, py::object progress) {
    Scenario s = given;
    RequireOneRun(s, "tarvex.simulate");
    s.truth = withTruth;
    PythonWatch watch(std::move(progress));
    LineList lines;
    ProcessClock clock;
    Made made;
    std::string errors;
    ExitStatus status = kSucceeded;
    {
        py::gil_scoped_release unlocked;
        std::optional<TemporaryFolder> folder;
        if (withTruth) folder.emplace();
        ScenarioRunOptions options = OptionsFor(lines, clock, watch);
        if (folder) options.truthPath = folder->path() + "/data.truth.json";
        options.codes = [&](GenotypeEngine& e, const RunDescription& run) {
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
            LayOutRun(run, e, writers, ScheduleOf(s), options.progress);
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
    std::string errors;
    ExitStatus status = kSucceeded;
    const std::vector<std::string> targets = RunTargets(s);
    {
        py::gil_scoped_release unlocked;
        status = TargetsRefusal(s, 1, {}, errors);
        if (status == kSucceeded) {
            RemoveStaleFiles(s);
            try {
                status = RunScenario(s, OptionsFor(lines, clock, watch), errors);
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
        m_engine = ScenarioEngine(m_scenario);
        if (withTruth) m_folder.emplace();
        m_thread = StartOnPool([this] { run(); });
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
        if (m_thread.valid()) {
            py::gil_scoped_release unlocked;
            m_thread = PoolTask();   // joined
        }
    }

    // Raises the run's failure, if it failed before its codes.
    void raiseFailure() {
        const std::lock_guard lock(m_mutex);
        if (!m_ready && m_over && m_failure) std::rethrow_exception(m_failure);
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
        if (!m_ready || m_stop) throw Error(ErrorKind::Run, "the blocks of this run are closed");
        if (first < 0 || snp < 0 || rows < 0 || snps < 0 || first + rows > m_run.individuals() || snp + snps > m_run.snps)
            throw py::value_error(fmt::format("rows {}..{} and SNPs {}..{} lie outside the {} x {} data set", first,
                                              first + rows, snp, snp + snps, m_run.individuals(), m_run.snps));
        py::array_t<std::int8_t> array({rows, snps});
        std::int8_t* out = array.mutable_data();
        const unsigned threads = WorkerThreads(ScheduleOf(m_scenario).threads);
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
                    const auto source = RunCodeSource(*m_engine, m_run);   // rows in the run's order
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
            OnThreads(static_cast<unsigned>(std::clamp<std::int64_t>(pieces, 1, threads)), [&](unsigned) { work(); });
            if (error) std::rethrow_exception(error);
        }
        return array;
    }

    // Once the blocks are closed: the truth file's text ("" without one).
    std::string truth() {
        close();
        if (m_failure) std::rethrow_exception(m_failure);
        if (m_status != kSucceeded) RaiseStatus(m_status, m_errors);
        return m_folder ? ReadWhole(m_folder->path() + "/data.truth.json") : "";
    }

    // After truth(): the samples file written beside it ("" where the rows need none).
    std::string samples() const {
        if (!m_folder) return "";
        const std::string path = SamplesPath(m_folder->path() + "/data.truth.json");
        return std::filesystem::exists(path) ? ReadWhole(path) : "";
    }

private:
    void run() {
        ProcessClock clock;
        ScenarioRunOptions options{m_lines, clock, m_engine.get(), {}, TARVEX_VERSION};
        if (m_folder) options.truthPath = m_folder->path() + "/data.truth.json";
        options.codes = [this](GenotypeEngine&, const RunDescription& run) {
            std::unique_lock lock(m_mutex);
            m_run = run;
            m_ready = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_stop; });
        };
        std::string errors;
        ExitStatus status = kRunFailed;
        std::exception_ptr failure;   // raised again as itself, its kind kept
        try {
            status = RunScenario(m_scenario, options, errors);
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard lock(m_mutex);
        m_status = status;
        m_errors = errors;
        m_failure = failure;
        m_over = true;
        m_changed.notify_all();
    }

    Scenario m_scenario;
    std::unique_ptr<GenotypeEngine> m_engine;
    std::optional<TemporaryFolder> m_folder;
    LineList m_lines;
    PoolTask m_thread;   // a thread of the process's pool
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false, m_over = false, m_stop = false;
    RunDescription m_run;
    ExitStatus m_status = kSucceeded;
    std::string m_errors;
    std::exception_ptr m_failure;
};

// ---- penetrance --------------------------------------------------------------

// A table read and checked as "Check" does for k SNPs; raises with Check's message.
std::vector<double> CheckedTable(const std::string& text, int k, const std::string& where) {
    CheckedPenetrance checked = CheckPenetranceTableText(text, k);
    if (!checked.passed()) throw Error(ErrorKind::CheckFailed, fmt::format("{}: {}", where, checked.said()));
    return std::move(checked.table);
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
    const PowerStudy study{cases, controls, alpha};
    if (const std::string why = PowerStudyRefusal(study); !why.empty()) throw py::value_error(why);
    return PenetranceDescriptionJson(name, mafs, checked, study);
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

using Int8Array = py::array_t<std::int8_t, py::array::c_style | py::array::forcecast>;

// The report of a data set's files (path) or of its arrays, as `tarvex report` makes it; returns its JSON.
std::string ReportOf(const std::optional<std::string>& path, py::object genotypes, py::object status,
                     const std::optional<std::string>& truthPath, const std::optional<std::string>& html,
                     unsigned threads) {
    report::ReportJob job{path.value_or("(arrays)"), std::nullopt, truthPath, html, std::nullopt, threads};
    Int8Array codes, statuses;   // held here while the report reads them
    if (!path) {
        codes = genotypes.cast<Int8Array>();
        statuses = status.cast<Int8Array>();
        if (codes.ndim() != 2) throw py::value_error("genotypes must be individuals x SNPs");
        if (statuses.ndim() != 1) throw py::value_error("status must hold one value per individual");
        job.arrays = report::GenotypeArrays{{codes.data(), static_cast<std::size_t>(codes.size())}, codes.shape(0),
                                            codes.shape(1), {statuses.data(), static_cast<std::size_t>(statuses.size())}};
    }
    report::Analysis analysis;
    try {
        py::gil_scoped_release unlocked;
        analysis = report::MakeReport(job);
    } catch (const report::ArrayError& e) {
        throw py::value_error(e.what());
    }
    return report::ReportJson(analysis);
}

}  // namespace

PYBIND11_MODULE(_tarvex, m) {
    m.doc() = "Tarvex's engines for Python; use the tarvex package, which wraps these.";
    // held for the life of the process, as the translator may raise them at any time
    const auto make = [&m](const char* name, py::handle base) { return py::exception<Error>(m, name, base).release(); };
    ErrorClasses& c = errorClasses;
    c.tarvex = make("TarvexError", PyExc_RuntimeError);
    c.scenario = make("ScenarioError", c.tarvex);
    c.inputFile = make("InputFileError", c.scenario);
    c.entry = make("EntryError", c.tarvex);
    c.check = make("CheckError", py::make_tuple(c.tarvex, py::handle(PyExc_ValueError)));
    // a scenario's mistakes as Python names them too: a value, a type, a key
    c.scenarioValue = make("ScenarioValueError", py::make_tuple(c.scenario, py::handle(PyExc_ValueError)));
    c.scenarioType = make("ScenarioTypeError", py::make_tuple(c.scenario, py::handle(PyExc_TypeError)));
    c.unknownKey = make("UnknownKeyError", py::make_tuple(c.scenario, py::handle(PyExc_KeyError)));
    c.run = make("RunError", c.tarvex);
    py::dict classes;
    for (const ErrorKind kind : kErrorKinds) classes[py::str(std::string(KindName(kind)))] = ClassOf(kind);
    m.attr("error_classes") = classes;
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const ScenarioError& e) {
            PyErr_SetString(ClassOf(e.mistake()).ptr(), e.what());
        } catch (const Error& e) {
            PyErr_SetString(ClassOf(e.kind()).ptr(), e.what());
        }
    });
    m.attr("version") = TARVEX_VERSION;

    py::class_<Scenario>(m, "Scenario");
    m.def("scenario_keys", &ScenarioKeys);
    m.def("load_scenario", &LoadScenario, py::arg("path"), py::arg("text"), py::arg("folder"), py::arg("keys"),
          py::arg("in_memory"));
    m.def("simulate", &SimulateArrays, py::arg("scenario"), py::arg("truth"), py::arg("progress"));
    m.def("write", &WriteFiles, py::arg("scenario"), py::arg("progress"));
    m.def("targets", &RunTargets, py::arg("scenario"));
    BindPhenotype(m);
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
        .def("samples", &BlockRun::samples)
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
            throw ModelFileError(fmt::format("{}: {}", where, e.what()));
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
