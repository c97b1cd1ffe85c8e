#pragma once
// One press of "Simulation": the parameter summary, the three genotype phases,
// the result file and the elapsed time, every line to the navigation list.
#include <cstdint>
#include <functional>
#include <string>

#include "Outside.h"
#include "ResultFile.h"
#include "SimulationState.h"

namespace tarvex {

// Rows of the result file done so far, of all rows; called on the running thread.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

// How the genotypes are made once the MAFs are filled in. The reference engine
// follows the phases one after the other over the whole matrix; a streaming
// engine may do the work while writing, as long as every byte is the same.
class GenotypeEngine {
public:
    virtual ~GenotypeEngine() = default;
    virtual void background(SimulationState& state) = 0;      // codes of SNPs 1..S
    virtual void diseaseModels(SimulationState& state) = 0;   // the cases at MD SNPs
    virtual void ldPairs(SimulationState& state) = 0;         // the LD partners
    virtual void writeResult(SimulationState& state, ResultFile& file, const Progress& progress) = 0;
};

// The phases as they read: the whole genotype matrix in memory, SNP by SNP.
class ReferenceEngine : public GenotypeEngine {
public:
    void background(SimulationState& state) override;
    void diseaseModels(SimulationState& state) override;
    void ldPairs(SimulationState& state) override;
    void writeResult(SimulationState& state, ResultFile& file, const Progress& progress) override;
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
};

enum class RunOutcome {
    Saved,     // "file saved!" and the time line were listed
    Refused,   // a line said why, right after the summary; nothing drawn, no file
};

// Lists and runs one simulation. Raises InvalidArgumentError, OutOfMemoryError
// or FileError (after listing its line) as a command of the dialog would.
RunOutcome Simulate(SimulationState& state, const RunContext& context);

// The first step of the background phase: a MAF for every SNP that has none.
void FillInMafs(SimulationState& state);

// The number of rand() calls FillInMafs will make.
std::int64_t MafDrawCount(const SimulationState& state);

// The engine a run uses when the caller names none.
GenotypeEngine& DefaultEngine();

}  // namespace tarvex
