#include "ExactCodeMaker.h"

#include <algorithm>

#include "CodeKernels.h"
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

ModelLookup::ModelLookup(const DiseaseModelSpec& model) : k(model.k()) {
    for (int t = 0; t < k; ++t) positions[static_cast<std::size_t>(t)] = model.positions[static_cast<std::size_t>(t)];
    cellOf.resize(kGrid);
    for (int g = 0; g < kGrid; ++g)
        cellOf[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(model.cellFor(static_cast<double>(g) / kGrid));
    const int cells = CellCount(k);
    codes.resize(static_cast<std::size_t>(cells) + 1);
    for (int c = 1; c <= cells; ++c) codes[static_cast<std::size_t>(c)] = CellCodes(c, k);
}

PairLookup::PairLookup(const LdPairSpec& pair)
    : anchor(pair.anchor),
      partner(pair.partner),
      byAnchorCode{GridThresholds(pair.byAnchorCode[0]), GridThresholds(pair.byAnchorCode[1]),
                   GridThresholds(pair.byAnchorCode[2])} {}

void ExactPlan::recordBackground(const RunDescription& run, std::uint32_t generator) {
    cases = run.cases;
    individuals = run.individuals();
    snps = run.snps;
    backgroundStart = generator;
    t1.resize(static_cast<std::size_t>(snps));
    t2.resize(static_cast<std::size_t>(snps));
    for (std::int64_t j = 0; j < snps; ++j) {
        const GridThresholds t(HardyWeinbergBounds(run.snpMafs[static_cast<std::size_t>(j)]));
        t1[static_cast<std::size_t>(j)] = static_cast<std::uint16_t>(t.t1);
        t2[static_cast<std::size_t>(j)] = static_cast<std::uint16_t>(t.t2);
    }
}

void ExactCodeMaker::fill(CodeBlock& block) {
    chooseColumns(block);
    block.shape(block.firstRow, block.rows, block.firstSnp, block.snps, std::ssize(m_columns.extras));
    if (block.bySnp) {
        backgroundBySnp(block);
    } else {
        placeGenerators(block.firstRow);
        background(block);
    }
    diseaseModels(block);
    ldPairs(block);
}

// Row by row, as the row kernel steps every SNP's generator, into a block of
// its own, then turned into columns: stepping one SNP's generator down a
// column takes a jump more per code than two steps along a row.
void ExactCodeMaker::backgroundBySnp(CodeBlock& block) {
    m_rows.bySnp = false;
    m_rows.shape(block.firstRow, block.rows, block.firstSnp, block.snps, std::ssize(m_columns.extras));
    placeGenerators(block.firstRow);
    background(m_rows);
    const auto columns = static_cast<std::size_t>(m_rows.stride);
    TransposeBytes(m_rows.codes.data(), static_cast<std::size_t>(block.rows), columns, columns, block.codes.data(),
                   static_cast<std::size_t>(block.stride));
}

// A new run of SNPs gets its anchors from elsewhere and new generators; the same
// run keeps its generators and only moves them on to the block's rows.
void ExactCodeMaker::chooseColumns(const CodeBlock& block) {
    if (!m_columns.choose(block, m_plan.anchors)) return;
    m_statesRow = 0;
    m_extraT1.clear();
    m_extraT2.clear();
    for (const std::int32_t anchor : m_columns.extras) {
        m_extraT1.push_back(m_plan.t1[static_cast<std::size_t>(anchor - 1)]);
        m_extraT2.push_back(m_plan.t2[static_cast<std::size_t>(anchor - 1)]);
    }
}

// The generators of all columns stand at individual m_statesRow. New columns
// are set up SNP after SNP (the generator moves on by 2N calls from one SNP to
// the next), as kChains independent chains; later blocks move all of them at
// once by one jump, the same for every SNP.
void ExactCodeMaker::placeGenerators(std::int64_t firstRow) {
    const auto columns = static_cast<std::size_t>(m_columns.snps) + m_columns.extras.size();
    if (m_statesRow != 0) {
        // backwards too: 2^64 is a multiple of the generator's period
        MoveGenerators(m_states.data(), columns, CRandom::Jump(static_cast<std::uint64_t>(2 * (firstRow - m_statesRow))));
        m_statesRow = firstRow;
        return;
    }
    const std::int64_t perSnp = 2 * m_plan.individuals;
    const AffineStep nextSnp = CRandom::Jump(static_cast<std::uint64_t>(perSnp));
    const AffineStep chainStep = CRandom::Jump(static_cast<std::uint64_t>(perSnp) * kChains);
    const auto own = static_cast<std::size_t>(m_columns.snps);
    m_states.resize(columns);
    if (own > 0) m_states[0] = StateAt(m_plan.backgroundStart, perSnp * (m_columns.firstSnp - 1) + 2 * (firstRow - 1));
    for (std::size_t j = 1; j < std::min(kChains, own); ++j) m_states[j] = nextSnp.apply(m_states[j - 1]);
    for (std::size_t j = kChains; j < own; ++j) m_states[j] = chainStep.apply(m_states[j - kChains]);
    for (std::size_t e = 0; e < m_columns.extras.size(); ++e)
        m_states[own + e] = StateAt(m_plan.backgroundStart, perSnp * (m_columns.extras[e] - 1) + 2 * (firstRow - 1));
    m_statesRow = firstRow;
}

void ExactCodeMaker::background(CodeBlock& block) {
    const std::int64_t offset = m_columns.firstSnp - 1;
    for (std::int64_t j0 = 0; j0 < m_columns.snps; j0 += kBlockSnps) {
        const auto count = static_cast<std::size_t>(std::min(kBlockSnps, m_columns.snps - j0));
        for (std::int64_t r = 0; r < block.rows; ++r)
            RowCodes(m_states.data() + j0, m_plan.t1.data() + offset + j0, m_plan.t2.data() + offset + j0,
                     block.row(r) + j0, count);
    }
    if (!m_columns.extras.empty())
        for (std::int64_t r = 0; r < block.rows; ++r)
            RowCodes(m_states.data() + m_columns.snps, m_extraT1.data(), m_extraT2.data(), block.row(r) + m_columns.snps,
                     m_columns.extras.size());
    m_statesRow += block.rows;
}

// Rows are independent: taking model by model over the rows gives each row its
// models in order, as the phase does over the whole matrix.
void ExactCodeMaker::diseaseModels(CodeBlock& block) const {
    const std::int64_t first = block.firstRow;
    const std::int64_t caseRows = std::min(block.rows, m_plan.cases - first + 1);
    if (caseRows <= 0) return;
    for (std::size_t m = 0; m < m_plan.models.size(); ++m) {
        const ModelLookup& model = m_plan.models[m];
        std::array<std::int64_t, 4> columns{};
        bool any = false;
        for (int t = 0; t < model.k; ++t) {
            columns[static_cast<std::size_t>(t)] = m_columns.of(model.positions[static_cast<std::size_t>(t)]);
            any |= columns[static_cast<std::size_t>(t)] >= 0;
        }
        if (!any) continue;
        CRandom random;
        random.setState(StateAt(m_plan.modelsStart, 2 * (static_cast<std::int64_t>(m) * m_plan.cases + first - 1)));
        for (std::int64_t r = 0; r < caseRows; ++r) {
            const int cell = model.cellOf[static_cast<std::size_t>(UnitDrawIndex(random))];
            if (cell == 0) continue;   // no cell: the case keeps its codes
            const auto& codes = model.codes[static_cast<std::size_t>(cell)];
            for (int t = 0; t < model.k; ++t)
                if (columns[static_cast<std::size_t>(t)] >= 0)
                    block.at(r, columns[static_cast<std::size_t>(t)]) = codes[static_cast<std::size_t>(t)];
        }
    }
}

void ExactCodeMaker::ldPairs(CodeBlock& block) const {
    const std::int64_t first = block.firstRow;
    for (std::size_t p = 0; p < m_plan.pairs.size(); ++p) {
        const PairLookup& pair = m_plan.pairs[p];
        const std::int64_t partner = m_columns.of(pair.partner);
        if (partner < 0) continue;   // neither in the block nor an anchor it needs
        const std::int64_t anchor = m_columns.of(pair.anchor);
        CRandom random;
        random.setState(StateAt(m_plan.pairsStart, 2 * (static_cast<std::int64_t>(p) * m_plan.individuals + first - 1)));
        for (std::int64_t r = 0; r < block.rows; ++r) {
            const int g = UnitDrawIndex(random);
            block.at(r, partner) = pair.byAnchorCode[static_cast<std::size_t>(block.at(r, anchor) - 1)].codeFor(g);
        }
    }
}

}  // namespace tarvex
