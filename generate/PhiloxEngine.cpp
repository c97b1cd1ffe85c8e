#include "PhiloxEngine.h"

#include <algorithm>

#include "BlockColumns.h"

namespace tarvex {

namespace {

// Fills blocks of one run from its plan, in any order, on any thread.
class PhiloxCodeMaker : public CodeSource {
public:
    explicit PhiloxCodeMaker(const PhiloxPlan& plan) : m_plan(plan), m_draws(plan.seed) {}

    void fill(CodeBlock& block) override {
        m_columns.choose(block, m_plan.anchors);
        block.shape(block.firstRow, block.rows, block.firstSnp, block.snps, std::ssize(m_columns.extras));
        if (!m_plan.populations.empty()) m_plan.populations.background(block, m_columns);
        else if (block.bySnp) backgroundBySnp(block);
        else backgroundByRow(block);
        diseaseModels(block);
        ldPairs(block);
        MakeStudyCalls(m_plan.calls, m_plan.seed, m_plan.run, block, m_callCells);
    }

private:
    BackgroundBounds boundsFrom(std::int64_t snp) const {   // SNP 1-based
        const auto j = static_cast<std::size_t>(snp - 1);
        return {m_plan.high1.data() + j, m_plan.high2.data() + j, m_plan.mafs + j};
    }

    // Eight individuals share a counter: the groups over the block's rows, the
    // rows of a group outside the block left out.
    void backgroundByRow(CodeBlock& block) const {
        const std::int64_t first = block.firstRow - 1;   // 0-based
        const std::int64_t last = first + block.rows - 1;
        const std::int64_t ownSnps = m_columns.snps;
        for (std::int64_t g = first / 8; g <= last / 8 && block.rows > 0; ++g) {
            std::uint8_t* rows[8];
            for (int t = 0; t < 8; ++t) {
                const std::int64_t i = 8 * g + t;
                rows[t] = (i >= first && i <= last) ? block.row(i - first) : nullptr;
            }
            PhiloxRowCodes(m_plan.seed, m_plan.run, static_cast<std::uint32_t>(g),
                           static_cast<std::uint32_t>(m_columns.firstSnp - 1), static_cast<std::size_t>(ownSnps),
                           boundsFrom(m_columns.firstSnp), rows);
            for (std::size_t e = 0; e < m_columns.extras.size(); ++e) {
                std::uint8_t* extra[8];
                for (int t = 0; t < 8; ++t) extra[t] = rows[t] ? rows[t] + ownSnps + static_cast<std::int64_t>(e) : nullptr;
                const std::int32_t anchor = m_columns.extras[e];
                PhiloxRowCodes(m_plan.seed, m_plan.run, static_cast<std::uint32_t>(g),
                               static_cast<std::uint32_t>(anchor - 1), 1, boundsFrom(anchor), extra);
            }
        }
    }

    void backgroundBySnp(CodeBlock& block) {
        const std::int64_t first = block.firstRow - 1;
        const std::int64_t g0 = first / 8;
        const std::int64_t groups = block.rows > 0 ? (first + block.rows - 1) / 8 - g0 + 1 : 0;
        const std::int64_t skip = first - 8 * g0;
        m_groupCodes.resize(static_cast<std::size_t>(8 * groups));
        const std::int64_t columns = m_columns.snps + std::ssize(m_columns.extras);
        for (std::int64_t c = 0; c < columns; ++c) {
            const std::int64_t snp = c < m_columns.snps ? m_columns.firstSnp + c
                                                        : m_columns.extras[static_cast<std::size_t>(c - m_columns.snps)];
            const auto j = static_cast<std::size_t>(snp - 1);
            PhiloxColumnCodes(m_plan.seed, m_plan.run, static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(g0),
                              static_cast<std::size_t>(groups), m_plan.high1[j], m_plan.high2[j], m_plan.mafs[j],
                              m_groupCodes.data());
            std::copy_n(m_groupCodes.data() + skip, block.rows, block.column(c));
        }
    }

    void diseaseModels(CodeBlock& block) const {
        const std::int64_t caseRows = std::max<std::int64_t>(0, std::min(block.rows, m_plan.cases - block.firstRow + 1));
        for (std::size_t m = 0; m < m_plan.models.size(); ++m) {
            const DiseaseModelSpec& model = m_plan.models[m];
            std::array<std::int64_t, 4> columns{};
            bool any = false;
            for (int t = 0; t < model.k(); ++t) {
                columns[static_cast<std::size_t>(t)] = m_columns.of(model.positions[static_cast<std::size_t>(t)]);
                any |= columns[static_cast<std::size_t>(t)] >= 0;
            }
            const auto take = [&](std::int64_t r, int cell) {   // no cell: the individual keeps its codes
                if (cell == 0) return;
                const auto codes = CellCodes(cell, model.k());
                for (int t = 0; t < model.k(); ++t)
                    if (columns[static_cast<std::size_t>(t)] >= 0)
                        block.at(r, columns[static_cast<std::size_t>(t)]) = codes[static_cast<std::size_t>(t)];
            };
            for (std::int64_t r = 0; any && r < caseRows; ++r) {
                const auto i = static_cast<std::uint32_t>(block.firstRow - 1 + r);
                // heterogeneity: a model that did not cause the case leaves it as the population
                // has it, or, with screened controls, as the unaffected have it
                if (m_plan.causes && (*m_plan.causes)[i] != m + 1) {
                    if (m_plan.unaffectedControls)
                        take(r, modelOf(m, i).controlCellFor(m_draws.unit(i, static_cast<std::uint32_t>(m), m_plan.run, DrawPhase::Others)));
                    continue;
                }
                take(r, modelOf(m, i).cellFor(m_draws.unit(i, static_cast<std::uint32_t>(m), m_plan.run, DrawPhase::Models)));
            }
            // unaffected controls: each model's cell from P(g | control), a draw of its own
            for (std::int64_t r = caseRows; any && m_plan.unaffectedControls && r < block.rows; ++r)
                take(r, modelOf(m, block.firstRow - 1 + r)
                            .controlCellFor(m_draws.unit(static_cast<std::uint32_t>(block.firstRow - 1 + r - m_plan.cases),
                                                         static_cast<std::uint32_t>(m), m_plan.run, DrawPhase::Controls)));
        }
    }

    // Model m as individual i (0-based) has it: the study's, or its population's.
    const DiseaseModelSpec& modelOf(std::size_t m, std::int64_t i) const {
        if (m_plan.populations.empty()) return m_plan.models[m];
        return m_plan.populations.modelOf(m, i, m_scratch);
    }

    void ldPairs(CodeBlock& block) const {
        for (std::size_t p = 0; p < m_plan.pairs.size(); ++p) {
            const LdPairSpec& pair = m_plan.pairs[p];
            const std::int64_t partner = m_columns.of(pair.partner);
            if (partner < 0) continue;
            const std::int64_t anchor = m_columns.of(pair.anchor);
            for (std::int64_t r = 0; r < block.rows; ++r) {
                const double u = m_draws.unit(static_cast<std::uint32_t>(block.firstRow - 1 + r),
                                              static_cast<std::uint32_t>(p), m_plan.run, DrawPhase::Pairs);
                block.at(r, partner) = pair.byAnchorCode[static_cast<std::size_t>(block.at(r, anchor) - 1)].codeFor(u);
            }
        }
    }

    const PhiloxPlan& m_plan;
    CounterDraws m_draws;
    BlockColumns m_columns;
    HugeVector<std::uint8_t> m_groupCodes;
    CallCells m_callCells;
    mutable DiseaseModelSpec m_scratch;   // an admixed individual's own model
};

}  // namespace

// Uniform on [low, high): equal bounds give that MAF.
void FillInCounterMafs(const Study& study, GeneratorPosition& at, std::uint32_t seed, int run) {
    const CounterDraws draws(seed);
    const double low = study.mafLow, width = study.mafHigh - study.mafLow;
    double* maf = at.snpMafs.data();
    for (std::int64_t i = 1; i <= at.snpMafs.size() - 1; ++i)
        if (maf[i] == 0)
            maf[i] = low + width * draws.unit(static_cast<std::uint32_t>(i - 1), 0, static_cast<std::uint32_t>(run),
                                              DrawPhase::Mafs);
}

void PhiloxEngine::fillInMafs(const Study& study, GeneratorPosition& at, int run) {
    m_plan.run = static_cast<std::uint32_t>(run);
    FillInCounterMafs(study, at, m_plan.seed, run);
}

void PhiloxEngine::background(GeneratorPosition&, const RunDescription& run) {
    const std::uint32_t seed = m_plan.seed, number = m_plan.run;
    m_plan = PhiloxPlan{};
    m_plan.seed = seed;
    m_plan.run = number;
    m_plan.cases = run.cases;
    m_plan.individuals = run.individuals();
    m_plan.snps = run.snps;
    m_plan.calls = CallCutsOf(run.design.missingRate, run.design.errorRate);
    m_plan.mafs = run.snpMafs.data();
    m_plan.high1.resize(static_cast<std::size_t>(run.snps));
    m_plan.high2.resize(static_cast<std::size_t>(run.snps));
    for (std::size_t j = 0; j < run.snpMafs.size(); ++j) {
        const CodeBounds b = HardyWeinbergBounds(run.snpMafs[j]);
        m_plan.high1[j] = SplitBound(b.c1).high;
        m_plan.high2[j] = SplitBound(b.c2).high;
    }
    if (run.populationDraws) m_plan.populations.prepare(run, seed, number);
}

void PhiloxEngine::diseaseModels(GeneratorPosition&, const RunDescription& run) {
    RequireModelsInside(run);
    m_plan.models = run.models;
    m_plan.unaffectedControls = run.design.unaffectedControls;
    m_plan.causes = run.causes.empty() ? nullptr : &run.causes;
}

void PhiloxEngine::ldPairs(GeneratorPosition&, const RunDescription& run) {
    RequirePairsInside(run);
    m_plan.pairs = run.pairs;
    m_plan.anchors = AnchorsOf(run.pairs);
}

std::unique_ptr<CodeSource> PhiloxEngine::codeSource() {
    return std::make_unique<PhiloxCodeMaker>(m_plan);
}

std::unique_ptr<CodeSource> PhiloxEngine::cleanCodeSource() {
    m_cleanPlan = m_plan;
    m_cleanPlan.calls = {};
    return std::make_unique<PhiloxCodeMaker>(m_cleanPlan);
}

}  // namespace tarvex
