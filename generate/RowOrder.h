#pragma once
// The rows of a run whose rows have an order of their own: row r + 1 of every
// file holds individual rowOrder[r], so a block of rows gathers individuals
// from all over the run. The engine makes them in its own order (cases first)
// and the rows are copied into place: a block of many rows from the individuals made all at once, piece by
// piece; a block of a few from each individual made on its own.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "CodeBlock.h"
#include "GenotypeEngine.h"

namespace tarvex {

class ReorderedRows : public CodeSource {
public:
    ReorderedRows(std::unique_ptr<CodeSource> inner, const std::vector<std::uint32_t>& order)
        : m_inner(std::move(inner)), m_order(order) {}
    void fill(CodeBlock& block) override;

private:
    // the wanted rows [from, to) of the block from m_made, whose first individual is `first` (0-based)
    void copy(CodeBlock& block, std::size_t from, std::size_t to, std::int64_t first) const;

    std::unique_ptr<CodeSource> m_inner;
    const std::vector<std::uint32_t>& m_order;
    CodeBlock m_made;
    std::vector<std::pair<std::uint32_t, std::int64_t>> m_wanted;   // (individual, row), by individual
    std::vector<std::uint32_t> m_from;   // each row's individual, counted from the lowest wanted
    std::int64_t m_firstRow = 0, m_rows = 0;   // the rows m_wanted holds
};

// What a run draws for its rows before any code: their order, where the
// study's design draws one, and each case's cause, where the models share the cases.
void DrawRows(const Study& study, std::uint32_t run, RunDescription& description);

// The engine's code source, its rows in the run's order.
std::unique_ptr<CodeSource> RunCodeSource(GenotypeEngine& engine, const RunDescription& run);

}  // namespace tarvex
