#pragma once
// The lines of the result file for any block of individuals, made on their own.
// Every draw of a run has a fixed place in the generator's sequence: the
// background codes SNP by SNP (individuals inner), then the disease models
// model by model over the cases, then the LD pairs pair by pair over everyone.
// From the generator's state at the start of each phase, a jump-ahead reaches
// the draws of any individual, so blocks can be made in any order, on any thread.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "Genetics.h"
#include "SimulationState.h"

namespace tarvex {

// One MD model, ready for the grid index g of a case's draw.
struct ModelLookup {
    int k = 0;
    std::array<std::int32_t, 4> positions{};
    std::vector<std::uint8_t> cellOf;                 // g -> cell, 0 for none
    std::vector<std::array<std::uint8_t, 4>> codes;   // cell -> (g_1 .. g_k)

    explicit ModelLookup(const DiseaseModel& model);
};

// One LD pair, ready for the grid index of an individual's draw.
struct PairLookup {
    std::int32_t anchor = 0;
    std::int32_t partner = 0;
    std::array<GridThresholds, 3> byAnchorCode;

    explicit PairLookup(const LdPair& pair);
};

// What the three phases of one run leave for the file: where each phase's
// draws begin, and its tables.
struct RunPlan {
    std::int64_t cases = 0;
    std::int64_t individuals = 0;
    std::int64_t snps = 0;
    std::uint32_t backgroundStart = 0;
    std::uint32_t modelsStart = 0;
    std::uint32_t pairsStart = 0;
    std::vector<std::uint16_t> t1, t2;   // each SNP's grid thresholds
    std::vector<ModelLookup> models;
    std::vector<PairLookup> pairs;

    std::int64_t lineBytes() const { return 2 * snps + 3; }

    // Records the background phase: its start and the thresholds of SNPs 1 .. S.
    void recordBackground(const SimulationState& state);
};

// Makes the text of consecutive lines into a buffer it keeps from tile to
// tile, so that a worker touches fresh memory only once. One per thread.
class TileMaker {
public:
    explicit TileMaker(const RunPlan& plan) : m_plan(plan) {}

    // Lines first .. first + rows - 1 (individuals are 1-based), back to back;
    // valid until the next call.
    std::span<const char> make(std::int64_t first, std::int64_t rows);

private:
    void placeGenerators(std::int64_t first);
    void background(std::int64_t first, std::int64_t rows);
    void diseaseModels(std::int64_t first, std::int64_t rows);
    void ldPairs(std::int64_t first, std::int64_t rows);
    void statuses(std::int64_t first, std::int64_t rows);
    char* line(std::int64_t row) { return m_text.data() + row * m_plan.lineBytes(); }
    // The code of SNP `snp` (1-based) in the line of `row`.
    char* digit(std::int64_t row, std::int32_t snp) { return line(row) + 2 * (std::int64_t{snp} - 1); }

    const RunPlan& m_plan;
    std::vector<char> m_text;
    std::vector<std::uint32_t> m_states;   // each SNP's generator, at individual m_statesRow
    std::int64_t m_statesRow = 0;          // 0: not set up yet
};

}  // namespace tarvex
