#pragma once
// The exact generator's codes of any block of individuals and SNPs, made on their own. Every draw
// of a run has a fixed place in the generator's sequence: the background codes
// SNP by SNP (individuals inner), then the disease models model by model over
// the cases, then the LD pairs pair by pair over everyone. From the generator's
// state at the start of each phase, a jump-ahead reaches the draws of any
// individual at any SNP, so blocks can be made in any order, on any thread.
#include <array>
#include <cstdint>
#include <vector>

#include "BlockColumns.h"
#include "CodeBlock.h"
#include "Genetics.h"
#include "Grid.h"
#include "RunDescription.h"

namespace tarvex {

// One MD model, ready for the grid index g of a case's draw.
struct ModelLookup {
    int k = 0;
    std::array<std::int32_t, 4> positions{};
    std::vector<std::uint8_t> cellOf;                 // g -> cell, 0 for none
    std::vector<std::array<std::uint8_t, 4>> codes;   // cell -> (g_1 .. g_k)

    explicit ModelLookup(const DiseaseModelSpec& model);
};

// One LD pair, ready for the grid index of an individual's draw.
struct PairLookup {
    std::int32_t anchor = 0;
    std::int32_t partner = 0;
    std::array<GridThresholds, 3> byAnchorCode;

    explicit PairLookup(const LdPairSpec& pair);
};

// What the three phases of one run leave for the codes: where each phase's
// draws begin, and its tables.
struct ExactPlan {
    std::int64_t cases = 0;
    std::int64_t individuals = 0;
    std::int64_t snps = 0;
    std::uint32_t backgroundStart = 0;
    std::uint32_t modelsStart = 0;
    std::uint32_t pairsStart = 0;
    HugeVector<std::uint16_t> t1, t2;   // each SNP's grid thresholds
    std::vector<ModelLookup> models;
    std::vector<PairLookup> pairs;
    std::vector<std::int32_t> anchors;   // every pair's anchor, once each, ascending

    // Records the background phase: its start and the thresholds of SNPs 1 .. S.
    void recordBackground(const RunDescription& run, std::uint32_t generator);
};

// Fills blocks from a plan. A block at SNPs c .. d whose LD pairs are anchored
// outside them is made with those anchors as extra columns past the block's own.
class ExactCodeMaker : public CodeSource {
public:
    explicit ExactCodeMaker(const ExactPlan& plan) : m_plan(plan) {}
    void fill(CodeBlock& block) override;

private:
    void chooseColumns(const CodeBlock& block);
    void placeGenerators(std::int64_t firstRow);
    void background(CodeBlock& block);
    void backgroundBySnp(CodeBlock& block);
    void diseaseModels(CodeBlock& block) const;
    void ldPairs(CodeBlock& block) const;

    const ExactPlan& m_plan;
    BlockColumns m_columns;                // the block's SNPs, as the generators stand
    std::vector<std::uint16_t> m_extraT1, m_extraT2;
    CodeBlock m_rows;                      // a block by SNP, made row by row first
    HugeVector<std::uint32_t> m_states;   // each column's generator, at individual m_statesRow
    std::int64_t m_statesRow = 0;          // 0: not set up yet
};

}  // namespace tarvex
