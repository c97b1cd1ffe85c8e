#include "GenotypeTiles.h"

#include <algorithm>

#include "Random.h"
#include "RowCodes.h"

namespace tarvex {

namespace {

// SNPs whose generators are stepped together, row after row: few enough that
// their states and thresholds stay in the first-level cache.
constexpr std::int64_t kBlockSnps = 2048;
// Generators set up one after the other before the rest follow at this distance.
constexpr std::size_t kChains = 16;

// The generator of the draw `offset` calls after `start`.
std::uint32_t StateAt(std::uint32_t start, std::int64_t offset) {
    return CRandom::Jump(static_cast<std::uint64_t>(offset)).apply(start);
}

}  // namespace

ModelLookup::ModelLookup(const DiseaseModel& model) : k(model.k), positions(model.positions) {
    cellOf.resize(10000);
    for (int g = 0; g < 10000; ++g) cellOf[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(model.cellFor(g / 10000.0));
    const int cells = CellCount(k);
    codes.resize(static_cast<std::size_t>(cells) + 1);
    for (int c = 1; c <= cells; ++c) codes[static_cast<std::size_t>(c)] = CellCodes(c, k);
}

PairLookup::PairLookup(const LdPair& pair)
    : anchor(pair.anchor),
      partner(pair.partner),
      byAnchorCode{GridThresholds(pair.byAnchorCode[0]), GridThresholds(pair.byAnchorCode[1]),
                   GridThresholds(pair.byAnchorCode[2])} {}

void RunPlan::recordBackground(const SimulationState& state) {
    cases = state.m_caseCount;
    individuals = state.individualCount();
    snps = state.m_snpCount;
    backgroundStart = state.m_random.state();
    t1.resize(static_cast<std::size_t>(snps));
    t2.resize(static_cast<std::size_t>(snps));
    for (std::int64_t j = 1; j <= snps; ++j) {
        const GridThresholds t(HardyWeinbergBounds(state.m_snpMaf.at(j)));
        t1[static_cast<std::size_t>(j - 1)] = static_cast<std::uint16_t>(t.t1);
        t2[static_cast<std::size_t>(j - 1)] = static_cast<std::uint16_t>(t.t2);
    }
}

std::span<const char> TileMaker::make(std::int64_t first, std::int64_t rows) {
    const auto bytes = static_cast<std::size_t>(rows * m_plan.lineBytes());
    if (m_text.size() < bytes) m_text.resize(bytes);
    background(first, rows);
    diseaseModels(first, rows);
    ldPairs(first, rows);
    statuses(first, rows);
    return {m_text.data(), bytes};
}

// The generators of all SNPs stand at individual m_statesRow. The first tile
// sets them up SNP after SNP (the generator moves on by 2N calls from one SNP
// to the next), as kChains independent chains; every later tile moves all of
// them at once by one jump, the same for every SNP.
void TileMaker::placeGenerators(std::int64_t first) {
    const auto snps = static_cast<std::size_t>(m_plan.snps);
    if (m_statesRow != 0) {
        // backwards too: 2^64 is a multiple of the generator's period
        MoveGenerators(m_states.data(), snps, CRandom::Jump(static_cast<std::uint64_t>(2 * (first - m_statesRow))));
        m_statesRow = first;
        return;
    }
    const std::uint64_t perSnp = static_cast<std::uint64_t>(2 * m_plan.individuals);
    const AffineStep nextSnp = CRandom::Jump(perSnp);
    const AffineStep chainStep = CRandom::Jump(perSnp * kChains);
    m_states.resize(snps);
    if (snps > 0) m_states[0] = StateAt(m_plan.backgroundStart, 2 * (first - 1));
    for (std::size_t j = 1; j < std::min(kChains, snps); ++j) m_states[j] = nextSnp.apply(m_states[j - 1]);
    for (std::size_t j = kChains; j < snps; ++j) m_states[j] = chainStep.apply(m_states[j - kChains]);
    m_statesRow = first;
}

void TileMaker::background(std::int64_t first, std::int64_t rows) {
    placeGenerators(first);
    for (std::int64_t j0 = 0; j0 < m_plan.snps; j0 += kBlockSnps) {
        const auto count = static_cast<std::size_t>(std::min(kBlockSnps, m_plan.snps - j0));
        for (std::int64_t r = 0; r < rows; ++r)
            RowCodes(m_states.data() + j0, m_plan.t1.data() + j0, m_plan.t2.data() + j0, line(r) + 2 * j0, count);
    }
    m_statesRow += rows;
}

// Rows are independent: taking model by model over the rows gives each row its
// models in order, as the phase does over the whole matrix.
void TileMaker::diseaseModels(std::int64_t first, std::int64_t rows) {
    const std::int64_t caseRows = std::min(rows, m_plan.cases - first + 1);
    if (caseRows <= 0) return;
    for (std::size_t m = 0; m < m_plan.models.size(); ++m) {
        const ModelLookup& model = m_plan.models[m];
        CRandom random;
        random.setState(StateAt(m_plan.modelsStart, 2 * (static_cast<std::int64_t>(m) * m_plan.cases + first - 1)));
        for (std::int64_t r = 0; r < caseRows; ++r) {
            const int cell = model.cellOf[static_cast<std::size_t>(UnitDrawIndex(random))];
            if (cell == 0) continue;   // no cell: the case keeps its codes
            const auto& codes = model.codes[static_cast<std::size_t>(cell)];
            for (int t = 0; t < model.k; ++t)
                *digit(r, model.positions[static_cast<std::size_t>(t)]) =
                    static_cast<char>('0' + codes[static_cast<std::size_t>(t)]);
        }
    }
}

void TileMaker::ldPairs(std::int64_t first, std::int64_t rows) {
    for (std::size_t p = 0; p < m_plan.pairs.size(); ++p) {
        const PairLookup& pair = m_plan.pairs[p];
        CRandom random;
        random.setState(StateAt(m_plan.pairsStart, 2 * (static_cast<std::int64_t>(p) * m_plan.individuals + first - 1)));
        for (std::int64_t r = 0; r < rows; ++r) {
            const int g = UnitDrawIndex(random);
            const int anchorCode = *digit(r, pair.anchor) - '0';
            *digit(r, pair.partner) =
                static_cast<char>('0' + pair.byAnchorCode[static_cast<std::size_t>(anchorCode - 1)].codeFor(g));
        }
    }
}

void TileMaker::statuses(std::int64_t first, std::int64_t rows) {
    for (std::int64_t r = 0; r < rows; ++r) {
        char* end = line(r) + 2 * m_plan.snps;
        end[0] = first + r <= m_plan.cases ? '1' : '2';
        end[1] = '\r';
        end[2] = '\n';
    }
}

}  // namespace tarvex
