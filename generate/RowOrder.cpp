#include "RowOrder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Families.h"
#include "Philox.h"

namespace tarvex {

namespace {

// Individuals made at once for a block of many rows: a piece of them at a time
// holds at most this many codes.
constexpr std::int64_t kPieceCodes = std::int64_t{1} << 24;

// out[r] = made[from[r]] for r < rows, column after column (`columns` of
// them, outStride and madeStride bytes apart). Random reads within a column
// that sits in the first-level cache: four columns share each row's index, and
// eight bytes of a column are put together before they are stored.
void Gather(std::uint8_t* out, std::size_t outStride, const std::uint8_t* made, std::size_t madeStride,
            std::size_t columns, const std::uint32_t* from, std::size_t rows) {
    constexpr std::size_t kTogether = 4;
    std::size_t c = 0;
    for (; c + kTogether <= columns; c += kTogether) {
        std::uint8_t* o[kTogether];
        const std::uint8_t* m[kTogether];
        for (std::size_t k = 0; k < kTogether; ++k) {
            o[k] = out + (c + k) * outStride;
            m[k] = made + (c + k) * madeStride;
        }
        std::size_t r = 0;
        for (; r + 8 <= rows; r += 8) {
            std::uint64_t word[kTogether] = {};
            for (std::size_t b = 0; b < 8; ++b) {
                const std::uint32_t at = from[r + b];
                for (std::size_t k = 0; k < kTogether; ++k) word[k] |= std::uint64_t{m[k][at]} << (8 * b);
            }
            for (std::size_t k = 0; k < kTogether; ++k) {
                if constexpr (std::endian::native == std::endian::little) std::memcpy(o[k] + r, &word[k], 8);
                else
                    for (std::size_t b = 0; b < 8; ++b) o[k][r + b] = static_cast<std::uint8_t>(word[k] >> (8 * b));
            }
        }
        for (; r < rows; ++r)
            for (std::size_t k = 0; k < kTogether; ++k) o[k][r] = m[k][from[r]];
    }
    for (; c < columns; ++c)
        for (std::size_t r = 0; r < rows; ++r) out[c * outStride + r] = made[c * madeStride + from[r]];
}

}  // namespace

void ReorderedRows::copy(CodeBlock& block, std::size_t from, std::size_t to, std::int64_t first) const {
    if (!block.bySnp) {
        for (std::size_t w = from; w < to; ++w)
            std::memcpy(block.row(m_wanted[w].second), m_made.row(m_wanted[w].first - first),
                        static_cast<std::size_t>(block.snps));
        return;
    }
    for (std::int64_t c = 0; c < block.snps; ++c) {   // SNP by SNP: each column read and written once
        std::uint8_t* out = block.column(c);
        const std::uint8_t* made = m_made.column(c) - first;
        for (std::size_t w = from; w < to; ++w) out[m_wanted[w].second] = made[m_wanted[w].first];
    }
}

void ReorderedRows::fill(CodeBlock& block) {
    if (block.rows <= 0 || block.snps <= 0) return;
    if (block.firstRow != m_firstRow || block.rows != m_rows) {   // the blocks of a tile share their rows
        m_firstRow = block.firstRow;
        m_rows = block.rows;
        m_wanted.clear();
        for (std::int64_t r = 0; r < block.rows; ++r)
            m_wanted.emplace_back(m_order[static_cast<std::size_t>(block.firstRow - 1 + r)], r);
        std::sort(m_wanted.begin(), m_wanted.end());
        m_from.resize(static_cast<std::size_t>(block.rows));
        for (const auto& [individual, r] : m_wanted)
            m_from[static_cast<std::size_t>(r)] = individual - m_wanted.front().first;
    }
    const auto n = static_cast<std::int64_t>(m_order.size());
    const std::int64_t lowest = m_wanted.front().first, span = m_wanted.back().first - lowest + 1;
    if (block.bySnp && 8 * block.rows >= n && span * block.snps <= kPieceCodes) {
        // all of them made at once: each SNP's rows gathered in row order
        m_made.bySnp = true;
        m_made.shape(lowest + 1, span, block.firstSnp, block.snps);
        m_inner->fill(m_made);
        Gather(block.column(0), static_cast<std::size_t>(block.stride), m_made.column(0),
               static_cast<std::size_t>(m_made.stride), static_cast<std::size_t>(block.snps), m_from.data(),
               static_cast<std::size_t>(block.rows));
        return;
    }
    m_made.bySnp = block.bySnp;
    // few rows: each run of consecutive individuals made on its own; many: all
    // individuals from the first wanted to the last, a piece at a time
    const bool few = 8 * block.rows < n;
    const std::int64_t piece = few ? 0 : std::max<std::int64_t>(8, kPieceCodes / block.snps / 8 * 8);
    for (std::size_t w = 0; w < m_wanted.size();) {
        const std::int64_t first = m_wanted[w].first;   // 0-based
        std::int64_t last = first;
        if (few)
            while (w + (last - first) + 1 < m_wanted.size() && m_wanted[w + (last - first) + 1].first == last + 1) ++last;
        else
            last = std::min<std::int64_t>(n, first + piece) - 1;
        m_made.shape(first + 1, last - first + 1, block.firstSnp, block.snps);
        m_inner->fill(m_made);
        const std::size_t from = w;
        while (w < m_wanted.size() && m_wanted[w].first <= last) ++w;
        copy(block, from, w, first);
    }
}

void DrawRows(const Study& study, std::uint32_t run, RunDescription& description) {
    if (!study.design.shares.empty())
        description.causes = DrawCauses(study.seed, run, description.cases, study.design.shares);
    if (study.design.family.any()) description.childSexes = DrawChildSexes(study.seed, run, study.design.family);
    if (study.design.shuffle) description.rowOrder = ShuffledOrder(study.seed, run, description.individuals());
}

std::unique_ptr<CodeSource> RunCodeSource(GenotypeEngine& engine, const RunDescription& run) {
    if (!run.reordered()) return engine.codeSource();
    if (std::unique_ptr<CodeSource> rows = engine.rowCodeSource()) return rows;
    return std::make_unique<ReorderedRows>(engine.codeSource(), run.rowOrder);
}

}  // namespace tarvex
