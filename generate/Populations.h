#pragma once
// The counter-based engine's codes for a study with populations: each row's
// population decides the bounds of its background draws (its own allele
// frequencies), and an admixed individual's draws are cut at the frequency
// its proportions give. The draws are the same background draws as without
// populations, only the bounds differ, so the blocks stay independent of
// the tiles, threads and ranks that make them.
#include <cstdint>
#include <vector>

#include "BlockColumns.h"
#include "CodeBlock.h"
#include "HugePages.h"
#include "RunDescription.h"

namespace tarvex {

class PopulationCodes {
public:
    // Takes the run's populations and the frequencies it drew (run.populationDraws).
    void prepare(const RunDescription& run, std::uint32_t seed, std::uint32_t number);
    bool empty() const { return m_populations.empty(); }

    // The background codes of `block` at the columns `columns` chose.
    void background(CodeBlock& block, const BlockColumns& columns) const;

    // Model m (0-based) as individual i (0-based, the engine's order) has it:
    // its population's, or, for an admixed individual, at the frequencies of
    // its own proportions (made in `scratch`).
    const DiseaseModelSpec& modelOf(std::size_t m, std::int64_t i, DiseaseModelSpec& scratch) const;

private:
    struct Segment {
        std::int64_t begin = 0, end = 0;   // individuals, 0-based, [begin, end)
        int population = 0;
    };
    const Segment& segmentOf(std::int64_t i) const;
    // admixed individual i's of `population`, SNP snp 0-based
    double frequencyOf(std::int64_t i, int population, std::size_t snp) const;
    void byRow(CodeBlock& block, const BlockColumns& columns) const;
    void bySnp(CodeBlock& block, const BlockColumns& columns) const;
    void admixedRow(std::int64_t i, int population, std::uint32_t group, std::int64_t firstSnp, std::int64_t count,
                    const std::uint32_t* words, std::uint8_t* row) const;

    std::vector<PopulationSpec> m_populations;
    std::vector<Segment> m_segments;
    const PopulationDraws* m_draws = nullptr;
    std::vector<std::vector<int>> m_sources;   // an admixed population's sources, ascending
    std::vector<HugeVector<std::uint16_t>> m_high1, m_high2;   // of each unadmixed population, by SNP
    bool m_controlBounds = false;
    std::uint32_t m_seed = 1, m_run = 1;
};

}  // namespace tarvex
