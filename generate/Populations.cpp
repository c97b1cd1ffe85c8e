#include "Populations.h"

#include <algorithm>

#include "Genetics.h"
#include "Philox.h"

namespace tarvex {

namespace {

constexpr auto kBackgroundPhase = static_cast<std::uint32_t>(DrawPhase::Background);
constexpr std::int64_t kGroupsAtOnce = 64;   // the column kernel's groups per step

// SplitBound(c).high without its 37 low bits: floor(c 2^53) >> 37 is floor(c 2^16)
// (a power-of-two scale), 0 below 0 and 0xffff from 1 on. Measured: the whole
// SplitBound for every admixed code was 30 % of such a run's time.
// Without a branch, so that a loop of them is made in vectors: every c from
// 65535 / 65536 on has the head 0xffff.
inline std::uint32_t HeadOfBound(double c) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::min(std::max(c, 0.0), 65535.0 / 65536) * 0x1p16));
}

// The code of background draw (group, SNP, slot) against HW bounds of frequency
// p, as the Philox kernels cut a draw: its 16-bit head first, its 37-bit tail
// only on a tie. `words` are the four words of the group's call at the SNP.
[[gnu::always_inline]] inline std::uint8_t CutAt(double p, const std::uint32_t words[4], std::uint32_t seed, std::uint32_t group, std::uint32_t snp,
                   std::uint32_t run, int slot) {
    const std::uint32_t head = slot < 4 ? words[slot] & 0xffffu : words[slot - 4] >> 16;
    const CodeBounds b = HardyWeinbergBounds(p);
    const std::uint32_t high1 = HeadOfBound(b.c1), high2 = HeadOfBound(b.c2);
    if (head != high1 && head != high2) return static_cast<std::uint8_t>(1 + (head > high1) + (head > high2));
    const std::uint64_t tail = BackgroundTail(seed, group, snp, run, slot);
    const SplitBound c1(b.c1), c2(b.c2);
    return static_cast<std::uint8_t>(1 + c1.below(head, tail) + c2.below(head, tail));
}

// CutAt of n draws at once, without their tails: out[t] the code of head
// heads[t] at frequency p[t] (HardyWeinbergBounds' arithmetic, term for term),
// and the t of every head that ties with a bound appended to `ties`, for CutAt.
void CutHeads(const double* p, const std::uint32_t* heads, std::size_t n, std::uint8_t* out,
              std::vector<std::uint32_t>& ties) {
    thread_local std::vector<std::uint8_t> tied;
    tied.resize(n);
    for (std::size_t t = 0; t < n; ++t) {
        const double c1 = (1 - p[t]) * (1 - p[t]);
        const double c2 = c1 + 2 * (1 - p[t]) * p[t];
        const std::uint32_t high1 = HeadOfBound(c1), high2 = HeadOfBound(c2);
        out[t] = static_cast<std::uint8_t>(1 + (heads[t] > high1) + (heads[t] > high2));
        tied[t] = static_cast<std::uint8_t>((heads[t] == high1) | (heads[t] == high2));
    }
    for (std::size_t t = 0; t < n; ++t)
        if (tied[t]) ties.push_back(static_cast<std::uint32_t>(t));
}

// The 16-bit head of slot `slot` of a group's call whose words are w0 .. w3.
inline std::uint32_t HeadIn(std::uint32_t word, std::uint64_t slot) { return (word >> (16 * (slot >> 2))) & 0xffffu; }

// The group's calls at `count` SNPs from `firstSnp` (0-based): word w of SNP j at [w * count + j].
void GroupWords(std::uint32_t seed, std::uint32_t run, std::uint32_t group, std::uint32_t firstSnp, std::size_t count,
                std::vector<std::uint32_t>& words) {
    words.resize(4 * count);
    std::uint32_t* x[4] = {words.data(), words.data() + count, words.data() + 2 * count, words.data() + 3 * count};
    for (std::size_t j = 0; j < count; ++j) {
        x[0][j] = group;
        x[1][j] = firstSnp + static_cast<std::uint32_t>(j);
        x[2][j] = run;
        x[3][j] = kBackgroundPhase;
    }
    PhiloxMany(seed, count, x[0], x[1], x[2], x[3]);
}

}  // namespace

void PopulationCodes::prepare(const RunDescription& run, std::uint32_t seed, std::uint32_t number) {
    m_seed = seed;
    m_run = number;
    m_populations = run.design.populations;
    m_draws = run.populationDraws.get();
    m_controlBounds = run.design.unaffectedControls || !run.design.shares.empty();
    m_segments.clear();
    std::int64_t at = 0;
    for (const bool cases : {true, false})
        for (std::size_t k = 0; k < m_populations.size(); ++k) {
            const std::int64_t size = cases ? m_populations[k].cases : m_populations[k].controls;
            if (size > 0) m_segments.push_back({at, at + size, static_cast<int>(k)});
            at += size;
        }
    m_sources.assign(m_populations.size(), {});
    for (std::size_t k = 0; k < m_populations.size(); ++k) {
        for (const AncestrySource& source : m_populations[k].ancestry) m_sources[k].push_back(source.population);
        std::sort(m_sources[k].begin(), m_sources[k].end());
    }
    m_high1.assign(m_populations.size(), {});
    m_high2.assign(m_populations.size(), {});
    for (std::size_t k = 0; k < m_populations.size(); ++k) {
        if (m_populations[k].admixed()) continue;
        const std::vector<double>& p = m_draws->frequencies[k];
        m_high1[k].resize(p.size());
        m_high2[k].resize(p.size());
        for (std::size_t j = 0; j < p.size(); ++j) {
            const CodeBounds b = HardyWeinbergBounds(p[j]);
            m_high1[k][j] = SplitBound(b.c1).high;
            m_high2[k][j] = SplitBound(b.c2).high;
        }
    }
}

const PopulationCodes::Segment& PopulationCodes::segmentOf(std::int64_t i) const {
    for (const Segment& segment : m_segments)
        if (i < segment.end) return segment;
    return m_segments.back();
}

// Summed over the individual's sources in the scenario's order of populations.
double PopulationCodes::frequencyOf(std::int64_t i, int population, std::size_t snp) const {
    const double* own = m_draws->proportions.data() + static_cast<std::size_t>(i) * m_populations.size();
    double p = 0;
    for (const int k : m_sources[static_cast<std::size_t>(population)]) p += own[k] * m_draws->frequencies[static_cast<std::size_t>(k)][snp];
    return p;
}

void PopulationCodes::background(CodeBlock& block, const BlockColumns& columns) const {
    if (block.bySnp) bySnp(block, columns);
    else byRow(block, columns);
}

void PopulationCodes::admixedRow(std::int64_t i, int population, std::uint32_t group, std::int64_t firstSnp,
                                 std::int64_t count, const std::uint32_t* words, std::uint8_t* row) const {
    thread_local std::vector<double> p;
    thread_local std::vector<std::uint32_t> heads, ties;
    const int slot = static_cast<int>(i % 8);
    const auto n = static_cast<std::size_t>(count);
    const double* own = m_draws->proportions.data() + static_cast<std::size_t>(i) * m_populations.size();
    p.assign(n, 0.0);
    for (const int k : m_sources[static_cast<std::size_t>(population)]) {   // as frequencyOf sums them
        const double* f = m_draws->frequencies[static_cast<std::size_t>(k)].data() + (firstSnp - 1);
        for (std::size_t j = 0; j < n; ++j) p[j] += own[k] * f[j];
    }
    heads.resize(n);
    const std::uint32_t* word = words + static_cast<std::size_t>(slot % 4) * n;
    for (std::size_t j = 0; j < n; ++j) heads[j] = HeadIn(word[j], static_cast<std::uint64_t>(slot));
    ties.clear();
    CutHeads(p.data(), heads.data(), n, row, ties);
    for (const std::uint32_t j : ties) {
        const std::uint32_t w[4] = {words[j], words[n + j], words[2 * n + j], words[3 * n + j]};
        row[j] = CutAt(p[j], w, m_seed, group, static_cast<std::uint32_t>(firstSnp - 1 + j), m_run, slot);
    }
}

// Eight individuals share a call, as without populations: a group that spans
// populations is made once for each, each time keeping only its own rows.
void PopulationCodes::byRow(CodeBlock& block, const BlockColumns& columns) const {
    thread_local std::vector<std::uint32_t> words;
    const std::int64_t first = block.firstRow - 1;
    const std::int64_t last = first + block.rows - 1;
    for (std::int64_t g = first / 8; g <= last / 8 && block.rows > 0; ++g) {
        const auto group = static_cast<std::uint32_t>(g);
        std::uint8_t* rows[8];
        int population[8];
        bool anyAdmixed = false;
        for (int t = 0; t < 8; ++t) {
            const std::int64_t i = 8 * g + t;
            rows[t] = (i >= first && i <= last) ? block.row(i - first) : nullptr;
            population[t] = rows[t] ? segmentOf(i).population : -1;
            anyAdmixed |= rows[t] && m_populations[static_cast<std::size_t>(population[t])].admixed();
        }
        for (int t = 0; t < 8; ++t) {
            const int k = population[t];
            if (k < 0 || m_populations[static_cast<std::size_t>(k)].admixed()) continue;
            if (std::find(population, population + t, k) != population + t) continue;   // made already
            std::uint8_t* own[8];
            for (int s = 0; s < 8; ++s) own[s] = population[s] == k ? rows[s] : nullptr;
            const auto bounds = [&](std::int64_t snp) {
                const auto j = static_cast<std::size_t>(snp - 1);
                return BackgroundBounds{m_high1[static_cast<std::size_t>(k)].data() + j,
                                        m_high2[static_cast<std::size_t>(k)].data() + j,
                                        m_draws->frequencies[static_cast<std::size_t>(k)].data() + j};
            };
            PhiloxRowCodes(m_seed, m_run, group, static_cast<std::uint32_t>(columns.firstSnp - 1),
                           static_cast<std::size_t>(columns.snps), bounds(columns.firstSnp), own);
            for (std::size_t e = 0; e < columns.extras.size(); ++e) {
                std::uint8_t* extra[8];
                for (int s = 0; s < 8; ++s) extra[s] = own[s] ? own[s] + columns.snps + static_cast<std::int64_t>(e) : nullptr;
                PhiloxRowCodes(m_seed, m_run, group, static_cast<std::uint32_t>(columns.extras[e] - 1), 1,
                               bounds(columns.extras[e]), extra);
            }
        }
        if (!anyAdmixed) continue;
        GroupWords(m_seed, m_run, group, static_cast<std::uint32_t>(columns.firstSnp - 1),
                   static_cast<std::size_t>(columns.snps), words);
        for (int t = 0; t < 8; ++t) {
            if (!rows[t] || !m_populations[static_cast<std::size_t>(population[t])].admixed()) continue;
            const std::int64_t i = 8 * g + t;
            admixedRow(i, population[t], group, columns.firstSnp, columns.snps, words.data(), rows[t]);
            for (std::size_t e = 0; e < columns.extras.size(); ++e) {
                const auto snp = static_cast<std::uint32_t>(columns.extras[e] - 1);
                const PhiloxWords w = Philox(m_seed, {group, snp, m_run, kBackgroundPhase});
                rows[t][columns.snps + static_cast<std::int64_t>(e)] =
                    CutAt(frequencyOf(i, population[t], snp), w.data(), m_seed, group, snp, m_run, t);
            }
        }
    }
}

// Column by column: each population's stretch of the block's rows from its own
// bounds, an admixed individual's draw cut at its own frequency.
void PopulationCodes::bySnp(CodeBlock& block, const BlockColumns& columns) const {
    thread_local HugeVector<std::uint8_t> groupCodes;
    thread_local std::vector<std::uint32_t> words, heads, ties;
    thread_local std::vector<double> p;
    const std::int64_t first = block.firstRow - 1;
    const std::int64_t last = first + block.rows - 1;
    const std::int64_t count = columns.snps + std::ssize(columns.extras);
    for (std::int64_t c = 0; c < count; ++c) {
        const std::int64_t snp = c < columns.snps ? columns.firstSnp + c : columns.extras[static_cast<std::size_t>(c - columns.snps)];
        const auto j = static_cast<std::size_t>(snp - 1);
        std::uint8_t* out = block.column(c);
        for (const Segment& segment : m_segments) {
            const std::int64_t lo = std::max(segment.begin, first), hi = std::min(segment.end - 1, last);
            if (lo > hi) continue;
            const auto k = static_cast<std::size_t>(segment.population);
            if (!m_populations[k].admixed()) {
                // whole vectors of groups: the kernel's scalar tail at each population's end costs more
                // than the codes past it that are made and left (measured: 1.9x the CPU time without)
                const std::int64_t g0 = lo / 8, groups = (hi / 8 - g0 + kGroupsAtOnce) / kGroupsAtOnce * kGroupsAtOnce;
                groupCodes.resize(static_cast<std::size_t>(8 * groups));
                PhiloxColumnCodes(m_seed, m_run, static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(g0),
                                  static_cast<std::size_t>(groups), m_high1[k][j], m_high2[k][j],
                                  m_draws->frequencies[k][j], groupCodes.data());
                std::copy_n(groupCodes.data() + (lo - 8 * g0), hi - lo + 1, out + (lo - first));
                continue;
            }
            // the groups' calls at this SNP at once, each then cut for its own individuals
            const std::int64_t g0 = lo / 8, groups = hi / 8 - g0 + 1;
            words.resize(static_cast<std::size_t>(4 * groups));
            std::uint32_t* x[4] = {words.data(), words.data() + groups, words.data() + 2 * groups, words.data() + 3 * groups};
            for (std::int64_t g = 0; g < groups; ++g) {
                x[0][g] = static_cast<std::uint32_t>(g0 + g);
                x[1][g] = static_cast<std::uint32_t>(j);
                x[2][g] = m_run;
                x[3][g] = kBackgroundPhase;
            }
            PhiloxMany(m_seed, static_cast<std::size_t>(groups), x[0], x[1], x[2], x[3]);
            const auto n = static_cast<std::size_t>(hi - lo + 1);
            const std::size_t width = m_populations.size();
            const double* own = m_draws->proportions.data() + static_cast<std::size_t>(lo) * width;
            p.assign(n, 0.0);
            for (const int source : m_sources[k]) {   // as frequencyOf sums them
                const double f = m_draws->frequencies[static_cast<std::size_t>(source)][j];
                for (std::size_t t = 0; t < n; ++t) p[t] += own[t * width + static_cast<std::size_t>(source)] * f;
            }
            heads.resize(n);
            for (std::size_t t = 0; t < n; ++t) {
                const auto i = static_cast<std::uint64_t>(lo) + t;
                heads[t] = HeadIn(x[i & 3][(i >> 3) - static_cast<std::uint64_t>(g0)], i & 7);
            }
            ties.clear();
            CutHeads(p.data(), heads.data(), n, out + (lo - first), ties);
            for (const std::uint32_t t : ties) {
                const std::int64_t i = lo + t, g = i / 8 - g0;
                const std::uint32_t w[4] = {x[0][g], x[1][g], x[2][g], x[3][g]};
                out[i - first] = CutAt(p[t], w, m_seed, static_cast<std::uint32_t>(g0 + g), static_cast<std::uint32_t>(j),
                                       m_run, static_cast<int>(i % 8));
            }
        }
    }
}

const DiseaseModelSpec& PopulationCodes::modelOf(std::size_t m, std::int64_t i, DiseaseModelSpec& scratch) const {
    const int k = segmentOf(i).population;
    const DiseaseModelSpec& own = m_draws->models[static_cast<std::size_t>(k)][m];
    if (!m_populations[static_cast<std::size_t>(k)].admixed()) return own;
    scratch = own;
    for (int t = 0; t < own.k(); ++t)
        scratch.mafs[static_cast<std::size_t>(t)] =
            frequencyOf(i, k, static_cast<std::size_t>(own.positions[static_cast<std::size_t>(t)] - 1));
    scratch.bounds = CumulativeBounds(scratch);
    if (m_controlBounds) scratch.controlBounds = CumulativeBounds(scratch, true);
    return scratch;
}

}  // namespace tarvex
