// Times whole runs (summary, MAFs, the three phases, the result file and its
// rename) of the reference engine and of the exact engine, each in a
// process of its own so that its peak memory is its own.
//
//   tarvex_bench [--cases N] [--controls N] [--snps S] [--dir FOLDER]
//                [--repeat K] [--engines reference,exact1,exact2,...]
//                [--tile-rows R] [--formats text,plink,...] [--codes]
//
// "exactT" is the exact engine on T threads, "philoxT" the counter-based
// generator's engine, with tiles of R rows
// (default: its own choice). --formats lays the codes out in those formats
// (default: the text file alone); MB/s counts the text file's size all the same. Each engine runs K times;
// the best time is printed. The result file is deleted afterwards. --codes times
// the making of the codes alone (blocks of 64 individuals, one thread, no file).
// The first run in a process also pays for the first touch of fresh memory by
// the page cache; "best of" shows the steady state.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DialogRun.h"
#include "ReferenceEngine.h"
#include "RowCodes.h"
#include "Simulation.h"
#include "PhiloxEngine.h"
#include "ExactEngine.h"
#include "StudyOf.h"

namespace {

struct Options {
    std::int32_t cases = 2000;
    std::int32_t controls = 2000;
    std::int32_t snps = 60000;
    std::string dir = ".";
    int repeat = 3;
    std::int64_t tileRows = 0;
    std::vector<tarvex::FormatKind> formats;
    std::vector<std::string> engines = {"reference", "exact1", "exact2"};
    bool codesOnly = false;
};

[[noreturn]] void Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--cases N] [--controls N] [--snps S] [--dir FOLDER] [--repeat K]\n"
                 "          [--engines reference,exact1,exact2,...] [--tile-rows R]\n"
                 "          [--formats text,plink,ped,vcf,vcf.gz,gametes]\n",
                 program);
    std::exit(2);
}

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> items;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int a = 1; a < argc; ++a) {
        const std::string flag = argv[a];
        if (flag == "--codes") {
            o.codesOnly = true;
            continue;
        }
        if (a + 1 >= argc) Usage(argv[0]);
        const std::string value = argv[++a];
        if (flag == "--cases") o.cases = std::stoi(value);
        else if (flag == "--controls") o.controls = std::stoi(value);
        else if (flag == "--snps") o.snps = std::stoi(value);
        else if (flag == "--dir") o.dir = value;
        else if (flag == "--repeat") o.repeat = std::max(1, std::stoi(value));
        else if (flag == "--engines") o.engines = Split(value);
        else if (flag == "--tile-rows") o.tileRows = std::stoll(value);
        else if (flag == "--formats") {
            for (const std::string& name : Split(value)) {
                const auto kind = tarvex::FormatNamed(name);
                if (!kind) Usage(argv[0]);
                o.formats.push_back(*kind);
            }
        }
        else Usage(argv[0]);
    }
    return o;
}

std::unique_ptr<tarvex::GenotypeEngine> EngineNamed(const std::string& name) {
    if (name == "reference") return std::make_unique<tarvex::ReferenceEngine>();
    if (name.rfind("exact", 0) == 0) return std::make_unique<tarvex::ExactEngine>();
    if (name.rfind("philox", 0) == 0) return std::make_unique<tarvex::PhiloxEngine>(1);
    return nullptr;
}

// "exactT", "philoxT": T threads; the reference engine makes its file on one.
tarvex::Schedule ScheduleNamed(const std::string& name, std::int64_t tileRows) {
    const std::size_t digits = name.find_first_of("0123456789");
    return {digits == std::string::npos ? 1u : static_cast<unsigned>(std::atoi(name.c_str() + digits)), tileRows};
}

void RemoveOutputs(const Options& o, const std::string& path) {
    const auto formats = o.formats.empty() ? std::vector<tarvex::FormatKind>{tarvex::FormatKind::Text} : o.formats;
    for (const std::string& file : tarvex::OutputPaths(formats, path)) std::filesystem::remove(file);
}

// Seconds of the fastest of the repeated makings of every code, row blocks of 64.
double BestCodes(const Options& o, tarvex::GenotypeEngine& engine) {
    tarvex::SimulationState state = tarvex::DialogStartState();
    state.m_caseCount = o.cases;
    state.m_controlCount = o.controls;
    state.m_snpCount = o.snps;
    const tarvex::Study study = tarvex::StudyOf(state);
    tarvex::GeneratorPosition at = tarvex::TakePosition(state);
    tarvex::RunDescription run = tarvex::BeginRun(study, at);
    engine.fillInMafs(study, at, 1);
    run.useMafs(at.snpMafs);
    engine.background(at, run);
    engine.diseaseModels(at, run);
    engine.ldPairs(at, run);
    const auto source = engine.codeSource();
    tarvex::CodeBlock block;
    double best = 1e300;
    for (int r = 0; r < o.repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (std::int64_t first = 1; first <= run.individuals(); first += 64) {
            block.shape(first, std::min<std::int64_t>(64, run.individuals() - first + 1), 1, o.snps);
            source->fill(block);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Seconds of the fastest of the repeated runs.
double BestRun(const Options& o, tarvex::GenotypeEngine& engine, const tarvex::Schedule& schedule,
               const std::string& path) {
    tarvex::SimulationState state = tarvex::DialogStartState();
    state.m_caseCount = o.cases;
    state.m_controlCount = o.controls;
    state.m_snpCount = o.snps;
    state.m_fileName = path;
    double best = 1e300;
    for (int r = 0; r < o.repeat; ++r) {
        // Replacing the last run's file would add the kernel's freeing of its
        // pages (about 0.2 s per GB here), which any writer pays: time a new file.
        RemoveOutputs(o, path);
        tarvex::LineList lines;
        tarvex::ProcessClock clock;
        tarvex::RunContext context(lines, clock, &engine);
        context.schedule = schedule;
        context.formats = o.formats;
        const auto start = std::chrono::steady_clock::now();
        if (tarvex::SimulateMembers(state, context) != tarvex::RunOutcome::Saved) {
            std::fprintf(stderr, "run refused: %s\n", lines.lines.back().c_str());
            std::exit(1);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    RemoveOutputs(o, path);
    return best;
}

void Measure(const Options& o, const std::string& name) {
    const auto engine = EngineNamed(name);
    if (!engine) {
        std::fprintf(stderr, "unknown engine %s\n", name.c_str());
        std::exit(2);
    }
    const std::string path = o.dir + "/tarvex-bench-" + std::to_string(getpid()) + ".txt";
    const double seconds = o.codesOnly ? BestCodes(o, *engine) : BestRun(o, *engine, ScheduleNamed(name, o.tileRows), path);
    struct rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double genotypes = double(o.cases + o.controls) * o.snps;
    const double bytes = double(tarvex::TextFileBytes(o.cases, o.controls, o.snps));
    std::printf("%-12s %9.3f s %8.3f ns/genotype %9.0f MB/s %8.1f MB peak\n", name.c_str(), seconds,
                seconds * 1e9 / genotypes, bytes / seconds / 1e6, usage.ru_maxrss / 1024.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    std::printf("%d cases + %d controls x %d SNPs: %.0f MB of text, kernel %s, best of %d\n", o.cases, o.controls,
                o.snps, double(tarvex::TextFileBytes(o.cases, o.controls, o.snps)) / 1e6,
                tarvex::RowCodesTarget(), o.repeat);
    std::fflush(stdout);
    int status = 0;
    for (const std::string& name : o.engines) {
        const pid_t child = fork();
        if (child == 0) {
            Measure(o, name);
            std::_Exit(0);
        }
        int childStatus = 0;
        waitpid(child, &childStatus, 0);
        if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) status = 1;
    }
    return status;
}
