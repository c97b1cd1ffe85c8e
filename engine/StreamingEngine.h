#pragma once
// The engine for data sets of any size, at the speed of the disk. It makes the
// same file as the ReferenceEngine, byte for byte, without ever holding the
// N x S matrix: the phases only record where their draws begin and build their
// tables, and advance the generator past their draws as the reference does;
// writeResult then makes the lines in tiles (a block of individuals x all
// SNPs) on a pool of threads, each tile written at its own offset.
// It leaves state.m_genotypes as it was: the codes exist only in the file.
#include <cstdint>

#include "GenotypeTiles.h"
#include "Simulation.h"

namespace tarvex {

class StreamingEngine : public GenotypeEngine {
public:
    // threads 0: one per core. tileRows 0: tiles of a few megabytes of text.
    explicit StreamingEngine(unsigned threads = 0, std::int64_t tileRows = 0);

    void background(SimulationState& state) override;
    void diseaseModels(SimulationState& state) override;
    void ldPairs(SimulationState& state) override;
    void writeResult(SimulationState& state, ResultFile& file, const Progress& progress) override;

    unsigned threads() const { return m_threads; }

private:
    std::int64_t tileRows() const;

    unsigned m_threads;
    std::int64_t m_tileRows;
    RunPlan m_plan;
};

}  // namespace tarvex
