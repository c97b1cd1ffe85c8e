#pragma once
// One press of "Simulation": the parameter summary, the three genotype phases,
// the result file and the elapsed time, every line to the navigation list.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Outside.h"
#include "CodeBlock.h"
#include "ResultFile.h"
#include "ResultFormat.h"
#include "RunDescription.h"
#include "SimulationState.h"

namespace tarvex {

class RunShare;

// Genotype codes written so far, of all there are to write; called on the running thread.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

// How the genotypes are made once the MAFs are filled in. Each phase moves the
// state's generator past its draws exactly as the phases as written do; the
// codes themselves come from codeSource(), block by block. The reference engine
// fills the whole matrix phase by phase; a streaming engine may make any block
// on demand, as long as every code is the same.
class GenotypeEngine {
public:
    virtual ~GenotypeEngine() = default;
    // A MAF for every SNP that has none, at the start of run `run` (1-based).
    virtual void fillInMafs(SimulationState& state, int run);
    virtual void background(SimulationState& state, const RunDescription& run) = 0;      // SNPs 1..S
    virtual void diseaseModels(SimulationState& state, const RunDescription& run) = 0;   // the cases at MD SNPs
    virtual void ldPairs(SimulationState& state, const RunDescription& run) = 0;         // the LD partners
    // Makes blocks of this run's codes after the three phases; one per thread.
    virtual std::unique_ptr<CodeSource> codeSource(const SimulationState& state) = 0;
    // Whether blocks stored row by row cost its code sources less than column by column.
    virtual bool makesRows() const { return true; }
    // Threads the formats may lay out blocks on.
    virtual unsigned threads() const { return 1; }
    // Individuals (or SNPs) per tile; 0: the formats' own choice.
    virtual std::int64_t tileSize() const { return 0; }
};

// The phases as they read: the whole genotype matrix in memory, SNP by SNP.
class ReferenceEngine : public GenotypeEngine {
public:
    void background(SimulationState& state, const RunDescription& run) override;
    void diseaseModels(SimulationState& state, const RunDescription& run) override;
    void ldPairs(SimulationState& state, const RunDescription& run) override;
    std::unique_ptr<CodeSource> codeSource(const SimulationState& state) override;
};

// What a run tells about itself in a truth file beside its data set.
struct TruthNote {
    std::string version;            // the tool's
    std::uint32_t seed = 1;         // the generator's initial state is seed 1
    std::string generator = "exact";
    int run = 1;                    // of `runs` consecutive runs
    int runs = 1;
};

struct RunContext {
    RunContext(MessageSink& sink, TickSource& clock, GenotypeEngine* engine = nullptr)
        : sink(sink), clock(clock), engine(engine) {}

    MessageSink& sink;
    TickSource& clock;                   // the run's stopwatch
    GenotypeEngine* engine;              // null: the default engine
    std::function<void()> writeBack;     // the dialog shows its members again
    Progress progress;                   // optional
    std::string outputPath;              // where the file goes, if not m_fileName itself
    int run = 1;                         // of consecutive runs: the counter-based draws tell runs apart by it
    std::vector<FormatKind> formats;     // empty: the text file alone
    std::optional<TruthNote> truth;      // set: PREFIX.truth.json beside the data set
    RunShare* share = nullptr;           // set: this process makes its share of a run made by several
};

enum class RunOutcome {
    Saved,     // "file saved!" and the time line were listed
    Refused,   // a line said why, right after the summary; nothing drawn, no file
};

// Lists and runs one simulation. Raises InvalidArgumentError, OutOfMemoryError
// or FileError (after listing its line) as a command of the dialog would.
RunOutcome Simulate(SimulationState& state, const RunContext& context);

// The start of every run: clears the MAF of SNP S + 1, so that each run draws
// it anew, and reads the registries into the run's description.
RunDescription BeginRun(SimulationState& state);
// Why a disk with `free` bytes free (or -1, unknown) cannot take `bytes` more,
// `replaced` of its bytes being held by the results the run replaces, or "" if
// it can. Those stay whole until the new ones are complete, so they are not free.
std::string SpaceRefusal(const std::string& path, std::int64_t bytes, std::int64_t free, std::int64_t replaced);

// The first step of the background phase: a MAF for every SNP that has none.
void FillInMafs(SimulationState& state);

// The number of rand() calls FillInMafs will make.
std::int64_t MafDrawCount(const SimulationState& state);

// The engine a run uses when the caller names none.
GenotypeEngine& DefaultEngine();

}  // namespace tarvex
