// The genotype phases exactly as they read: the whole matrix in memory, stored
// SNP by SNP, each phase a pass over it. Simple to follow, and the yardstick
// every faster engine is measured against byte for byte.
#include "ReferenceEngine.h"

#include <unistd.h>

#include "Errors.h"
#include "Genetics.h"

namespace tarvex {

namespace {

std::int64_t PhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? std::int64_t{pages} * pageSize : INT64_MAX;
}

}  // namespace

std::uint8_t* ReferenceEngine::matrixFor(std::int64_t n, std::int64_t s) {
    const std::int64_t elements = n * s + 1;
    if (elements > PhysicalMemory()) throw OutOfMemoryError();
    if (m_genotypes.size() < elements) m_genotypes.setSize(elements);
    m_individuals = n;
    return m_genotypes.data();
}

void ReferenceEngine::background(GeneratorPosition& at, const RunDescription& run) {
    const std::int64_t n = run.individuals();
    const std::int64_t s = run.snps;
    std::uint8_t* codes = matrixFor(n, s);
    for (std::int64_t j = 1; j <= s; ++j) {
        const CodeBounds bounds = HardyWeinbergBounds(run.snpMaf(static_cast<std::int32_t>(j)));
        std::uint8_t* column = codes + n * (j - 1);
        for (std::int64_t i = 1; i <= n; ++i) {
            const double u = static_cast<double>(UnitDrawIndex(at.random)) / kGrid;
            column[i] = bounds.codeFor(u);
        }
    }
}

void ReferenceEngine::diseaseModels(GeneratorPosition& at, const RunDescription& run) {
    const std::int64_t n = run.individuals();
    std::uint8_t* codes = m_genotypes.data();
    for (const DiseaseModelSpec& model : run.models) {
        for (std::int64_t i = 1; i <= run.cases; ++i) {
            const int cell = model.cellFor(UniformDraw(at.random, 0.0, 1.0));
            if (cell == 0) continue;   // no cell: the case keeps its codes
            const auto drawn = CellCodes(cell, model.k());
            for (int t = 0; t < model.k(); ++t)
                codes[n * (model.positions[static_cast<std::size_t>(t)] - 1) + i] = drawn[static_cast<std::size_t>(t)];
        }
    }
}

void ReferenceEngine::ldPairs(GeneratorPosition& at, const RunDescription& run) {
    const std::int64_t n = run.individuals();
    std::uint8_t* codes = m_genotypes.data();
    for (const LdPairSpec& pair : run.pairs) {
        for (std::int64_t i = 1; i <= n; ++i) {
            const double u = UniformDraw(at.random, 0.0, 1.0);
            const std::uint8_t anchorCode = codes[n * (pair.anchor - 1) + i];
            if (anchorCode < 1 || anchorCode > 3) continue;
            codes[n * (pair.partner - 1) + i] = pair.byAnchorCode[anchorCode - 1u].codeFor(u);
        }
    }
}

namespace {

// Blocks read out of the whole matrix, stored SNP by SNP.
class MatrixCodes : public CodeSource {
public:
    MatrixCodes(const std::uint8_t* matrix, std::int64_t individuals) : m_matrix(matrix), m_individuals(individuals) {}

    void fill(CodeBlock& block) override {
        for (std::int64_t r = 0; r < block.rows; ++r)
            for (std::int64_t c = 0; c < block.snps; ++c) {
                const std::uint8_t code = m_matrix[m_individuals * (block.firstSnp + c - 1) + block.firstRow + r];
                (block.bySnp ? block.column(c)[r] : block.row(r)[c]) = code;
            }
    }

private:
    const std::uint8_t* m_matrix;
    std::int64_t m_individuals;
};

}  // namespace

std::unique_ptr<CodeSource> ReferenceEngine::codeSource() {
    return std::make_unique<MatrixCodes>(m_genotypes.data(), m_individuals);
}

}  // namespace tarvex
