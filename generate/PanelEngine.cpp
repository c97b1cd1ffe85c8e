#include "PanelEngine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

#include "Errors.h"
#include "Genetics.h"
#include "StudyCalls.h"

namespace tarvex {

namespace {

// The draws of the panel engine: the last counter word is (run << 8) | (haplotype << 7) | kind.
enum PanelDraw : std::uint32_t {
    kSwitches = 0x20,    // (individual - 1, block, k): the gap to switch k + 1 and its haplotype
    kMiscopies = 0x21,   // (individual - 1, block, k): the gap to miscopy k + 1
    kCondition = 0x22,   // (individual - 1, first SNP of the segment, 0): a haplotype with the allele asked for
    kFirst = 0x23,       // (individual - 1, chromosome's first block, 0): the first copied haplotype
    kPhase = 0x24,       // (case - 1, model - 1, SNP of the model - 1): which haplotype takes a heterozygote's minor allele
    kTract = 0x25,       // (individual - 1, SNP a tract starts at, 0): the haplotype an ancestry tract first copies
};

struct Units {
    double a, b;
};

Units Draw(std::uint32_t seed, std::uint32_t run, std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, int hap,
           PanelDraw kind) {
    const PhiloxWords w = Philox(seed, {w0, w1, w2, (run << 8) | (static_cast<std::uint32_t>(hap) << 7) | kind});
    return {UnitOf(w[0], w[1]), UnitOf(w[2], w[3])};
}

// A switch: from SNP `snp` on (0-based) the haplotype copies panel haplotype `from`.
struct Switch {
    std::int64_t snp;
    std::int64_t from;
};

// An allele a case's haplotype must carry at a model SNP.
struct Required {
    std::int64_t snp;   // 0-based
    bool minor;
};

}  // namespace

struct PanelPlan {
    std::uint32_t seed = 1;
    std::uint32_t run = 1;
    std::int64_t cases = 0;
    std::int64_t individuals = 0;
    std::int64_t snps = 0;
    std::shared_ptr<const Panel> panel;
    std::int64_t haplotypes = 0;
    std::vector<double> x;                 // SNP s's place in expected switches from its chromosome's start
    std::vector<std::int64_t> blockStart;  // block b: SNPs blockStart[b] .. blockStart[b + 1] - 1; one more at the end
    std::vector<std::int64_t> chromosomeFirst;   // block b's chromosome's first block
    std::vector<std::int64_t> chromosomeEnd;     // and one past its last
    double miscopy = 0;
    double logKeep = 0;                    // ln(1 - miscopy)
    std::vector<DiseaseModelSpec> models;
    bool unaffectedControls = false;                     // controls at the models' SNPs from P(g | control)
    const std::vector<std::uint8_t>* causes = nullptr;   // heterogeneity: the model of each case
    CallCuts calls;                                      // missing calls and errors, made last
    // the panel haplotypes carrying the major (0) and the minor (1) allele at each model SNP
    std::vector<std::int64_t> modelSnps;
    std::vector<std::array<std::vector<std::int64_t>, 2>> carriers;
    // With populations: each one's panel haplotypes, the rates of copying from
    // them alone (4 Ne r / H_k: the gaps of the switch process scaled by H_k / H)
    // and its carriers at each model SNP; its models are its own. An admixed
    // population has no haplotypes: its scale is its sources' smallest and its
    // miscopy rate their largest, the bounds its haplotypes' processes are thinned from.
    struct Pool {
        std::vector<std::int64_t> haplotypes;
        double scale = 1, miscopy = 0, logKeep = 0;
        std::vector<std::array<std::vector<std::int64_t>, 2>> carriers;
    };
    std::vector<Pool> pools;
    std::vector<PopulationSpec> populations;
    const PopulationDraws* populationDraws = nullptr;
    const AncestryTracts* tracts = nullptr;   // admixed individuals' local ancestry, where there are any
    // Founders of families: individual i's alleles at fixedSnps (0-based) as
    // (*fixedAlleles)[i - 1] holds them (bit t haplotype 1's at fixedSnps[t], bit k + t haplotype 2's).
    std::vector<std::int64_t> fixedSnps;
    const std::vector<std::uint16_t>* fixedAlleles = nullptr;

    int populationOf(std::int64_t individual) const { return PopulationOfIndividual(populations, cases, individual - 1); }
    const Pool* poolOf(std::int64_t individual) const {
        return pools.empty() ? nullptr : &pools[static_cast<std::size_t>(populationOf(individual))];
    }
    bool admixed(std::int64_t individual) const {
        return tracts && populations[static_cast<std::size_t>(populationOf(individual))].admixed();
    }
    // The population a haplotype copies at SNP s (0-based): an admixed one's tract's source.
    int ancestryAt(std::int64_t individual, int hap, std::int64_t s) const {
        return tracts->ancestryAt(individual - 1, hap, s);
    }
    // The pool a haplotype copies from at SNP s: its tract's, for an admixed individual.
    const Pool* poolAt(std::int64_t individual, int hap, std::int64_t s) const {
        if (!admixed(individual)) return poolOf(individual);
        return &pools[static_cast<std::size_t>(ancestryAt(individual, hap, s))];
    }
    const DiseaseModelSpec& modelOf(std::size_t m, std::int64_t individual) const {
        return pools.empty() ? models[m] : populationDraws->models[static_cast<std::size_t>(populationOf(individual))][m];
    }

    std::int64_t blockOf(std::int64_t snp) const {
        return std::upper_bound(blockStart.begin(), blockStart.end(), snp) - blockStart.begin() - 1;
    }

    // Block b's switches of one haplotype, in order, one per SNP at the most (the last of several wins).
    void switches(std::int64_t individual, int hap, std::int64_t b, std::vector<Switch>& out) const {
        out.clear();
        if (admixed(individual)) return admixedSwitches(individual, hap, b, out);
        const Pool* pool = poolOf(individual);
        const auto ind = static_cast<std::uint32_t>(individual - 1);
        const std::int64_t first = blockStart[static_cast<std::size_t>(b)];
        const std::int64_t end = blockStart[static_cast<std::size_t>(b) + 1];
        if (chromosomeFirst[static_cast<std::size_t>(b)] == b) {
            const Units u = Draw(seed, run, ind, static_cast<std::uint32_t>(b), 0, hap, kFirst);
            out.push_back({first, Pick(u.a, pool)});
        }
        // the process runs over (x[first - 1], x[end - 1]]; a chromosome's first block from x[first]
        double at = chromosomeFirst[static_cast<std::size_t>(b)] == b ? x[static_cast<std::size_t>(first)]
                                                                      : x[static_cast<std::size_t>(first - 1)];
        const double last = x[static_cast<std::size_t>(end - 1)];
        std::int64_t s = first;
        for (std::uint32_t k = 0;; ++k) {
            const Units u = Draw(seed, run, ind, static_cast<std::uint32_t>(b), k, hap, kSwitches);
            const double gap = -std::log1p(-u.a);
            at += pool ? gap * pool->scale : gap;
            if (!(at <= last)) break;
            s = std::lower_bound(x.begin() + s, x.begin() + end, at) - x.begin();
            if (!out.empty() && out.back().snp == s) out.back().from = Pick(u.b, pool);
            else out.push_back({s, Pick(u.b, pool)});
        }
    }

    // An admixed haplotype's switches in block b: the copying process of each
    // tract's source, thinned from the fastest source's (a switch at SNP s kept
    // with probability scale_min / scale_a, a the ancestry at s), and a switch at
    // every tract's start, to a haplotype of its source; one per SNP, the tract's first.
    void admixedSwitches(std::int64_t individual, int hap, std::int64_t b, std::vector<Switch>& out) const {
        const Pool& bound = *poolOf(individual);
        const auto ind = static_cast<std::uint32_t>(individual - 1);
        const std::int64_t first = blockStart[static_cast<std::size_t>(b)];
        const std::int64_t end = blockStart[static_cast<std::size_t>(b) + 1];
        const bool opens = chromosomeFirst[static_cast<std::size_t>(b)] == b;
        if (opens) {
            const Units u = Draw(seed, run, ind, static_cast<std::uint32_t>(b), 0, hap, kFirst);
            out.push_back({first, Pick(u.a, poolAt(individual, hap, first))});
        }
        double at = opens ? x[static_cast<std::size_t>(first)] : x[static_cast<std::size_t>(first - 1)];
        const double last = x[static_cast<std::size_t>(end - 1)];
        std::int64_t s = first;
        for (std::uint32_t k = 0;; ++k) {
            const Units u = Draw(seed, run, ind, static_cast<std::uint32_t>(b), k, hap, kSwitches);
            at += -std::log1p(-u.a) * bound.scale;
            if (!(at <= last)) break;
            s = std::lower_bound(x.begin() + s, x.begin() + end, at) - x.begin();
            const Pool* pool = poolAt(individual, hap, s);
            const double keep = bound.scale / pool->scale;
            if (!(u.b < keep)) continue;
            const std::int64_t from = Pick(u.b / keep, pool);
            if (!out.empty() && out.back().snp == s) out.back().from = from;
            else out.push_back({s, from});
        }
        const std::vector<TractStart>& own = tracts->of(individual - 1, hap);
        auto tract = std::lower_bound(own.begin(), own.end(), first, [](const TractStart& t, std::int64_t v) { return t.snp < v; });
        if (opens && tract != own.end() && tract->snp == first) ++tract;   // the chromosome's first switch is drawn above
        std::size_t next = 0;
        for (; tract != own.end() && tract->snp < end; ++tract) {
            const Units u = Draw(seed, run, ind, static_cast<std::uint32_t>(tract->snp), 0, hap, kTract);
            const Switch start{tract->snp, Pick(u.a, &pools[static_cast<std::size_t>(tract->population)])};
            while (next < out.size() && out[next].snp < start.snp) ++next;
            if (next < out.size() && out[next].snp == start.snp) out[next] = start;
            else out.insert(out.begin() + static_cast<std::ptrdiff_t>(next), start);
        }
    }

    std::int64_t Pick(double u, const Pool* pool) const {
        if (!pool) return std::min(haplotypes - 1, static_cast<std::int64_t>(u * static_cast<double>(haplotypes)));
        const auto n = static_cast<std::int64_t>(pool->haplotypes.size());
        return pool->haplotypes[static_cast<std::size_t>(std::min(n - 1, static_cast<std::int64_t>(u * static_cast<double>(n))))];
    }

    // Block b's miscopied SNPs of one haplotype, ascending.
    void miscopies(std::int64_t individual, int hap, std::int64_t b, std::vector<std::int64_t>& out) const {
        out.clear();
        const Pool* pool = poolOf(individual);
        const double rate = pool ? pool->miscopy : miscopy, keep = pool ? pool->logKeep : logKeep;
        if (rate <= 0) return;
        // an admixed haplotype: thinned from its sources' largest rate to its tract's own
        const bool thinned = admixed(individual);
        const std::int64_t end = blockStart[static_cast<std::size_t>(b) + 1];
        double s = static_cast<double>(blockStart[static_cast<std::size_t>(b)]) - 1;
        for (std::uint32_t k = 0;; ++k) {
            const Units u = Draw(seed, run, static_cast<std::uint32_t>(individual - 1), static_cast<std::uint32_t>(b), k,
                                 hap, kMiscopies);
            s += 1 + std::floor(std::log1p(-u.a) / keep);
            if (!(s < static_cast<double>(end))) break;
            if (thinned && !(u.b < poolAt(individual, hap, static_cast<std::int64_t>(s))->miscopy / rate)) continue;
            out.push_back(static_cast<std::int64_t>(s));
        }
    }
};

namespace {

// Each byte's eight bits as eight bytes of 0 or 1, lowest bit first.
constexpr std::array<std::uint64_t, 256> kSpread = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned i = 0; i < 8; ++i) table[b] |= std::uint64_t{(b >> i) & 1} << (8 * i);
    return table;
}();

// 64 bits of a haplotype from bit `at` on (zeros past its last word of `words`).
std::uint64_t BitsAt(const std::uint64_t* bits, std::int64_t at, std::int64_t words) {
    const std::int64_t w = at >> 6;
    const int shift = static_cast<int>(at & 63);
    std::uint64_t v = bits[w] >> shift;
    if (shift != 0 && w + 1 < words) v |= bits[w + 1] << (64 - shift);
    return v;
}

// Bits s .. stop - 1 of a haplotype into out, SNP s0 at bit 0 of out[0], a word at a
// time (out's bits there are 0). Returns stop.
std::int64_t CopyBits(const std::uint64_t* bits, std::int64_t words, std::int64_t s, std::int64_t stop, std::int64_t s0,
                      std::uint64_t* out) {
    for (std::int64_t i = s - s0; i < stop - s0;) {
        const int low = static_cast<int>(i & 63);
        const std::int64_t take = std::min<std::int64_t>(64 - low, stop - s0 - i);
        const std::uint64_t mask = take == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << take) - 1;
        out[i >> 6] |= (BitsAt(bits, s0 + i, words) & mask) << low;
        i += take;
    }
    return stop;
}

// Bits s0 .. s1 - 1 of a haplotype into out, bit s0 at bit 0 of out[0], a word at a time.
void CopyStretch(const std::uint64_t* bits, std::int64_t words, std::int64_t s0, std::int64_t s1, std::uint64_t* out) {
    for (std::int64_t i = 0; i < s1 - s0; i += 64) out[i >> 6] = BitsAt(bits, s0 + i, words);
}

// The codes 1 + a + b of n SNPs, from two haplotypes' bits, into out: eight a word.
void WriteCodes(const std::uint64_t* a, const std::uint64_t* b, std::int64_t n, std::uint8_t* out) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    for (std::int64_t i = 0; i < n; i += 8) {
        const int shift = static_cast<int>(i & 63);
        const std::uint64_t codes =
            kOnes + kSpread[(a[i >> 6] >> shift) & 0xFF] + kSpread[(b[i >> 6] >> shift) & 0xFF];
        std::memcpy(out + i, &codes, static_cast<std::size_t>(std::min<std::int64_t>(8, n - i)));
    }
}

class PanelCodeMaker : public PhasedCodeSource {
public:
    explicit PanelCodeMaker(const PanelPlan& plan)
        : m_plan(plan),
          m_draws(plan.seed),
          // the caches hold every haplotype of a run of fewer than kKnown / 2 individuals
          m_slots(std::min(kKnown, std::bit_ceil(static_cast<std::size_t>(2 * plan.individuals + 2)))) {
        m_known.resize(m_slots);
        m_cursors.resize(m_slots);
    }

    void fill(CodeBlock& block) override {
        block.shape(block.firstRow, block.rows, block.firstSnp, block.snps);
        const std::int64_t s0 = block.firstSnp - 1, s1 = s0 + block.snps;
        for (std::int64_t r = 0; r < block.rows; ++r) {
            const std::int64_t individual = block.firstRow + r;
            std::array<std::vector<Required>, 2> required;
            // cases: the alleles their model genotypes ask for; controls the same way when
            // screened, else drawn from the population, unconditioned
            if (individual <= m_plan.cases || m_plan.unaffectedControls) requirements(individual, required);
            if (m_plan.fixedAlleles) fixedRequirements(individual, required);
            for (int hap = 0; hap < 2; ++hap) copy(individual, hap, s0, s1, required[static_cast<std::size_t>(hap)]);
            const std::uint64_t *a = m_bits[0].data(), *b = m_bits[1].data();
            if (block.bySnp)
                for (std::int64_t c = 0; c < block.snps; ++c)
                    block.column(c)[r] = static_cast<std::uint8_t>(1 + ((a[c >> 6] >> (c & 63)) & 1) + ((b[c >> 6] >> (c & 63)) & 1));
            else
                WriteCodes(a, b, block.snps, block.row(r));
            if (m_firstHaplotype) WriteCodes(a, m_none.data(), block.snps, m_firstHaplotype->row(r));
        }
        MakeStudyCalls(m_plan.calls, m_plan.seed, m_plan.run, block, m_callCells);
    }

    void fillPhased(CodeBlock& block, CodeBlock& firstHaplotype) override {
        firstHaplotype.bySnp = false;
        firstHaplotype.shape(block.firstRow, block.rows, block.firstSnp, block.snps);
        m_none.assign(static_cast<std::size_t>((block.snps + 63) / 64), 0);
        m_firstHaplotype = &firstHaplotype;
        fill(block);
        m_firstHaplotype = nullptr;
        // codes 1 + allele, made 0 or 1
        for (std::int64_t r = 0; r < block.rows; ++r)
            for (std::uint8_t* x = firstHaplotype.row(r); x != firstHaplotype.row(r) + block.snps; ++x) --*x;
    }

private:
    // The alleles `individual` must carry on each haplotype: a case's genotype at
    // each model SNP from P(g | case), a screened control's from P(g | control),
    // with the draws of the engine without a panel; a heterozygote's minor allele
    // on either haplotype alike. A later model at the same SNP has the last word.
    // With heterogeneity, a model that did not cause the case leaves it as the
    // population has it, or, with screened controls, as the unaffected have it.
    //
    // An admixed individual's genotypes at a model's SNPs are drawn from its own
    // law: each haplotype's allele at its tract's source's frequency there, so a
    // heterozygote's minor allele sits on haplotype 1 with probability
    // p1 (1 - p0) / (p0 (1 - p1) + p1 (1 - p0)).
    void requirements(std::int64_t individual, std::array<std::vector<Required>, 2>& required) const {
        const auto i = static_cast<std::uint32_t>(individual - 1);
        const bool local = m_plan.admixed(individual);
        std::vector<std::array<double, 2>> frequencies;   // at each model SNP, of each haplotype's tract
        for (std::size_t m = 0; m < m_plan.models.size(); ++m) {
            const DiseaseModelSpec& model = m_plan.modelOf(m, individual);
            const auto number = static_cast<std::uint32_t>(m);
            if (local) LocalFrequencies(individual, model, frequencies);
            const auto cellOf = [&](double u, bool unaffected) {
                if (local) return LocalCell(model, frequencies, u, unaffected);
                return unaffected ? model.controlCellFor(u) : model.cellFor(u);
            };
            int cell = 0;
            if (individual > m_plan.cases)
                cell = cellOf(m_draws.unit(static_cast<std::uint32_t>(individual - 1 - m_plan.cases), number, m_plan.run,
                                           DrawPhase::Controls),
                              true);
            else if (m_plan.causes && (*m_plan.causes)[i] != m + 1) {
                if (!m_plan.unaffectedControls) continue;
                cell = cellOf(m_draws.unit(i, number, m_plan.run, DrawPhase::Others), true);
            } else
                cell = cellOf(m_draws.unit(i, number, m_plan.run, DrawPhase::Models), false);
            if (cell == 0) continue;   // no cell: the case keeps its codes
            const auto codes = CellCodes(cell, model.k());
            for (int t = 0; t < model.k(); ++t) {
                const std::int64_t snp = model.positions[static_cast<std::size_t>(t)] - 1;
                const int minors = codes[static_cast<std::size_t>(t)] - 1;
                bool first = minors >= 1, second = minors == 2;
                double onSecond = 0.5;
                if (local) {
                    const auto [p0, p1] = frequencies[static_cast<std::size_t>(t)];
                    const double either = p0 * (1 - p1) + p1 * (1 - p0);
                    onSecond = either > 0 ? p1 * (1 - p0) / either : 0.5;
                }
                if (minors == 1 && Draw(m_plan.seed, m_plan.run, static_cast<std::uint32_t>(individual - 1),
                                        static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(t), 0, kPhase)
                                           .a < onSecond)
                    std::swap(first, second);
                for (int hap = 0; hap < 2; ++hap) {
                    auto& list = required[static_cast<std::size_t>(hap)];
                    std::erase_if(list, [&](const Required& q) { return q.snp == snp; });
                    list.push_back({snp, hap == 0 ? first : second});
                }
            }
        }
    }

    // The minor allele's frequency at each of the model's SNPs in each haplotype's tract's source there.
    void LocalFrequencies(std::int64_t individual, const DiseaseModelSpec& model,
                          std::vector<std::array<double, 2>>& out) const {
        out.clear();
        for (const std::int32_t position : model.positions) {
            std::array<double, 2> p{};
            for (int hap = 0; hap < 2; ++hap)
                p[static_cast<std::size_t>(hap)] =
                    m_plan.populationDraws->frequencies[static_cast<std::size_t>(m_plan.ancestryAt(individual, hap, position - 1))]
                                                       [static_cast<std::size_t>(position - 1)];
            out.push_back(p);
        }
    }

    // The model's cell for unit u under the genotype law of `frequencies`, times each cell's
    // penetrance (or 1 - penetrance, unaffected); 0 where no cell has weight.
    static int LocalCell(const DiseaseModelSpec& model, const std::vector<std::array<double, 2>>& frequencies, double u,
                         bool unaffected) {
        const int n = CellCount(model.k());
        std::vector<double> weights(static_cast<std::size_t>(n));
        double sum = 0;
        for (int c = 1; c <= n; ++c) {
            const auto codes = CellCodes(c, model.k());
            double w = 1;
            for (int t = 0; t < model.k(); ++t) {
                const auto [p0, p1] = frequencies[static_cast<std::size_t>(t)];
                const int minors = codes[static_cast<std::size_t>(t)] - 1;
                w *= minors == 0 ? (1 - p0) * (1 - p1) : minors == 1 ? p0 * (1 - p1) + p1 * (1 - p0) : p0 * p1;
            }
            const double f = model.penetrance[static_cast<std::size_t>(c - 1)];
            weights[static_cast<std::size_t>(c - 1)] = w * (unaffected ? 1 - f : f);
            sum += weights[static_cast<std::size_t>(c - 1)];
        }
        if (!(sum > 0)) return 0;
        double bound = 0;
        int last = 0;   // the last cell of weight: where rounding leaves u above every bound
        for (int c = 1; c <= n; ++c) {
            if (weights[static_cast<std::size_t>(c - 1)] <= 0) continue;
            bound += weights[static_cast<std::size_t>(c - 1)] / sum;
            last = c;
            if (u < bound) return c;
        }
        return last;
    }

    // A founder's alleles at the fixed SNPs, on the haplotype they are given to.
    void fixedRequirements(std::int64_t individual, std::array<std::vector<Required>, 2>& required) const {
        const unsigned alleles = (*m_plan.fixedAlleles)[static_cast<std::size_t>(individual - 1)];
        const auto k = static_cast<int>(m_plan.fixedSnps.size());
        for (int t = 0; t < k; ++t)
            for (int hap = 0; hap < 2; ++hap)
                required[static_cast<std::size_t>(hap)].push_back(
                    {m_plan.fixedSnps[static_cast<std::size_t>(t)], ((alleles >> (t + hap * k)) & 1u) != 0});
    }

    // The switch in force at the start of a block, with the block's switches
    // and miscopies, as last found for a haplotype: a direct-mapped cache that
    // saves drawing them again for the next tile, and looking back over the
    // blocks before.
    struct Known {
        std::int64_t individual = -1;
        int hap = 0;
        std::int64_t block = 0;
        Switch inForce{0, 0};
        std::vector<Switch> switches;
        std::vector<std::int64_t> flips;
    };
    static constexpr std::size_t kKnown = std::size_t{1} << 16;

    // The entry of a haplotype brought to block b: forwards from the block the
    // cache holds, if it is an earlier one of the same chromosome; else looking
    // back block by block for the last switch before b.
    const Known& at(std::int64_t individual, int hap, std::int64_t b) {
        Known& known = m_known[static_cast<std::size_t>((2 * individual + hap) & (m_slots - 1))];
        const auto chromosome = [&](std::int64_t c) { return m_plan.chromosomeFirst[static_cast<std::size_t>(c)]; };
        if (known.individual == individual && known.hap == hap && known.block == b) return known;
        std::optional<Switch> current;
        if (known.individual == individual && known.hap == hap && known.block < b && chromosome(known.block) == chromosome(b)) {
            current = known.switches.empty() ? known.inForce : known.switches.back();
            for (std::int64_t c = known.block + 1; c < b; ++c) {
                m_plan.switches(individual, hap, c, m_switches);
                if (!m_switches.empty()) current = m_switches.back();
            }
        } else {
            for (std::int64_t c = b - 1; !current && c >= chromosome(b); --c) {
                m_plan.switches(individual, hap, c, m_switches);
                if (!m_switches.empty()) current = m_switches.back();
            }
        }
        known.individual = individual;
        known.hap = hap;
        known.block = b;
        m_plan.switches(individual, hap, b, known.switches);
        m_plan.miscopies(individual, hap, b, known.flips);
        // a chromosome's first block opens with a switch
        if (!current || (!known.switches.empty() && known.switches.front().snp == m_plan.blockStart[static_cast<std::size_t>(b)]))
            current = known.switches.front();
        known.inForce = *current;
        return known;
    }

    // The first SNP after s where a switch falls, or the chromosome's end.
    // The answer holds for every SNP from s up to it: kept, a direct-mapped cache,
    // since the tiles of a conditioned segment ask again and again.
    std::int64_t nextSwitch(std::int64_t individual, int hap, std::int64_t s) {
        Ahead& known = m_nextKnown[static_cast<std::size_t>((2 * individual + hap) & (kNextKnown - 1))];
        if (known.individual == individual && known.hap == hap && known.from <= s && s < known.next) return known.next;
        const std::int64_t b0 = m_plan.blockOf(s);
        const std::int64_t end = m_plan.chromosomeEnd[static_cast<std::size_t>(b0)];
        std::int64_t next = m_plan.blockStart[static_cast<std::size_t>(end)];
        for (std::int64_t b = b0; b < end && next == m_plan.blockStart[static_cast<std::size_t>(end)]; ++b) {
            m_plan.switches(individual, hap, b, m_ahead);
            const auto after = std::find_if(m_ahead.begin(), m_ahead.end(), [&](const Switch& e) { return e.snp > s; });
            if (after != m_ahead.end()) next = after->snp;
        }
        known = {individual, hap, s, next};
        return next;
    }
    struct Ahead {
        std::int64_t individual = -1;
        int hap = 0;
        std::int64_t from = 0, next = 0;
    };
    static constexpr std::size_t kNextKnown = std::size_t{1} << 14;
    std::vector<Ahead> m_nextKnown = std::vector<Ahead>(kNextKnown);

    // The panel haplotype a segment copies: its switch's own, unless the segment
    // holds a model SNP whose allele is asked for and that haplotype lacks it; then
    // one drawn among the haplotypes with every allele the segment is asked for,
    // or, should none have them all (model SNPs in LD with one another, whose
    // genotypes are drawn as if they were not), among those with the most.
    std::int64_t templateOf(std::int64_t individual, int hap, const Switch& start, std::int64_t end,
                            const std::vector<Required>& required) {
        m_asked.clear();
        for (const Required& q : required)
            if (q.snp >= start.snp && q.snp < end) m_asked.push_back(q);
        if (m_asked.empty()) return start.from;
        const Panel& panel = *m_plan.panel;
        const auto fits = [&](std::int64_t h) {
            return std::all_of(m_asked.begin(), m_asked.end(), [&](const Required& q) { return panel.allele(h, q.snp) == q.minor; });
        };
        if (fits(start.from)) return start.from;
        Chosen& known = m_chosen[static_cast<std::size_t>((individual * 0x9E3779B1 + start.snp * 2 + hap) & (kChosen - 1))];
        if (known.individual == individual && known.hap == hap && known.start == start.snp) return known.from;
        // the haplotypes that carry the most of the alleles asked for (all of them, where any does),
        // among the individual's population's where there are populations
        const PanelPlan::Pool* own = m_plan.poolAt(individual, hap, start.snp);
        const std::vector<std::int64_t>* from = nullptr;
        if (m_asked.size() == 1) {
            const auto at = std::lower_bound(m_plan.modelSnps.begin(), m_plan.modelSnps.end(), m_asked.front().snp);
            from = &(own ? own->carriers : m_plan.carriers)[static_cast<std::size_t>(at - m_plan.modelSnps.begin())]
                                                           [m_asked.front().minor];
        } else {
            // the pool depends on the alleles asked for alone (and the population): found once for each set of them
            std::vector<std::pair<std::int64_t, bool>> asked;
            for (const Required& q : m_asked) asked.emplace_back(q.snp, q.minor);
            if (own) asked.emplace_back(-1 - (own - m_plan.pools.data()), false);
            std::sort(asked.begin(), asked.end());
            auto [entry, fresh] = m_pools.try_emplace(std::move(asked));
            std::vector<std::int64_t>& pool = entry->second;
            std::size_t best = 0;
            const std::int64_t candidates = own ? std::ssize(own->haplotypes) : m_plan.haplotypes;
            for (std::int64_t c = 0; fresh && c < candidates; ++c) {
                const std::int64_t h = own ? own->haplotypes[static_cast<std::size_t>(c)] : c;
                const auto matches = static_cast<std::size_t>(std::count_if(
                    m_asked.begin(), m_asked.end(), [&](const Required& q) { return panel.allele(h, q.snp) == q.minor; }));
                if (matches > best) {
                    best = matches;
                    pool.clear();
                }
                if (matches == best) pool.push_back(h);
            }
            from = &pool;
        }
        std::int64_t chosen = start.from;   // no panel haplotype has the allele: it is set below
        if (!from->empty()) {
            const double u = Draw(m_plan.seed, m_plan.run, static_cast<std::uint32_t>(individual - 1),
                                  static_cast<std::uint32_t>(start.snp), 0, hap, kCondition).a;
            chosen = (*from)[std::min(from->size() - 1, static_cast<std::size_t>(u * static_cast<double>(from->size())))];
        }
        known = {individual, hap, start.snp, chosen};
        return chosen;
    }

    // The haplotype a case's segment copies, as last chosen: a direct-mapped
    // cache, so that the tiles a segment spans choose it once.
    struct Chosen {
        std::int64_t individual = -1;
        int hap = 0;
        std::int64_t start = 0;
        std::int64_t from = 0;
    };
    static constexpr std::size_t kChosen = std::size_t{1} << 14;
    std::vector<Chosen> m_chosen = std::vector<Chosen>(kChosen);

    // Haplotype `hap`'s minor alleles at SNPs s0 .. s1 - 1 into m_bits[hap], SNP s0 at bit 0.
    void copy(std::int64_t individual, int hap, std::int64_t s0, std::int64_t s1, const std::vector<Required>& required) {
        const Panel& panel = *m_plan.panel;
        const std::int64_t words = panel.wordsPerHaplotype();
        std::vector<std::uint64_t>& bits = m_bits[static_cast<std::size_t>(hap)];
        const auto used = static_cast<std::size_t>((s1 - s0 + 63) / 64);
        if (bits.size() < used) bits.resize(used);
        const auto flip = [&](std::int64_t f) { bits[static_cast<std::size_t>((f - s0) >> 6)] ^= std::uint64_t{1} << ((f - s0) & 63); };
        Cursor& cursor = m_cursors[static_cast<std::size_t>((2 * individual + hap) & (m_slots - 1))];
        {
            const std::size_t ahead = static_cast<std::size_t>((2 * (individual + 8) + hap) & (m_slots - 1));
            const Cursor& later = m_cursors[ahead];
            if (!(later.individual == individual + 8 && s0 >= later.first && s1 <= later.end)) {
                const char* k = reinterpret_cast<const char*>(&m_known[ahead]);
                for (std::size_t line = 0; line < sizeof(Known); line += 64) __builtin_prefetch(k + line);
            }
        }
        if (required.empty() && cursor.individual == individual && cursor.hap == hap && s0 >= cursor.first && s1 <= cursor.end) {
            CopyStretch(panel.haplotype(cursor.from), words, s0, s1, bits.data());
            return;
        }
        std::fill(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(used), 0);
        std::int64_t b = m_plan.blockOf(s0);
        const Known* known = &at(individual, hap, b);
        Switch current = known->inForce;
        for (std::int64_t s = s0;;) {
            const std::int64_t blockFirst = s;
            const std::int64_t blockEnd = std::min(s1, m_plan.blockStart[static_cast<std::size_t>(b) + 1]);
            const std::vector<Switch>& switches = known->switches;
            // the switches at or before s take effect: one on the block's first SNP (a
            // chromosome's first) when the tile runs on into it
            auto next = switches.begin();
            for (; next != switches.end() && next->snp <= s; ++next) current = *next;
            while (s < blockEnd) {
                const std::int64_t segmentEnd = next != switches.end() ? next->snp : -1;   // -1: beyond this block
                const std::int64_t stop = segmentEnd >= 0 ? std::min(segmentEnd, blockEnd) : blockEnd;
                const std::int64_t end = required.empty() ? 0
                                         : segmentEnd >= 0 ? segmentEnd
                                                           : nextSwitch(individual, hap, blockEnd - 1);
                const std::uint64_t* from = panel.haplotype(templateOf(individual, hap, current, end, required));
                s = CopyBits(from, words, s, stop, s0, bits.data());
                if (segmentEnd >= 0 && segmentEnd < blockEnd) current = *next++;
            }
            // miscopies, then the alleles asked for over them
            for (const std::int64_t f : known->flips)
                if (f >= blockFirst && f < blockEnd) flip(f);
            if (s >= s1) break;
            known = &at(individual, hap, ++b);
        }
        for (const Required& q : required)
            if (q.snp >= s0 && q.snp < s1 && ((bits[static_cast<std::size_t>((q.snp - s0) >> 6)] >> ((q.snp - s0) & 63)) & 1) != q.minor)
                flip(q.snp);
        if (!required.empty()) return;
        // the stretch of the last block around s1 - 1 that copies `current` with neither a
        // switch nor a miscopy: the next tile's rows there copy it at once
        const std::int64_t last = s1 - 1;   // in block b
        cursor = {individual, hap, std::max(current.snp, m_plan.blockStart[static_cast<std::size_t>(b)]),
                  m_plan.blockStart[static_cast<std::size_t>(b) + 1], current.from};
        for (const Switch& e : known->switches)
            if (e.snp > last) {
                cursor.end = e.snp;
                break;
            }
        for (const std::int64_t f : known->flips)
            if (f <= last) cursor.first = std::max(cursor.first, f + 1);
            else {
                cursor.end = std::min(cursor.end, f);
                break;
            }
    }

    // Where a haplotype, as last copied, goes on copying one panel haplotype
    // unchanged: SNPs first .. end - 1, inside one block. A direct-mapped cache
    // like Known, small enough to stay near the core.
    struct Cursor {
        std::int64_t individual = -1;
        int hap = 0;
        std::int64_t first = 0, end = 0;
        std::int64_t from = 0;
    };
    std::vector<Cursor> m_cursors;

    const PanelPlan& m_plan;
    CounterDraws m_draws;
    std::size_t m_slots;   // entries of m_known and m_cursors, a power of two
    std::vector<Switch> m_switches, m_ahead;
    std::map<std::vector<std::pair<std::int64_t, bool>>, std::vector<std::int64_t>> m_pools;   // by the alleles asked for
    std::vector<Known> m_known;
    std::vector<Required> m_asked;
    std::array<std::vector<std::uint64_t>, 2> m_bits;   // each haplotype's alleles at the block's SNPs
    CodeBlock* m_firstHaplotype = nullptr;              // fillPhased's: haplotype 1's alleles too
    std::vector<std::uint64_t> m_none;                  // no minor allele at any of the block's SNPs
    CallCells m_callCells;   // room for the calls of a block
};

}  // namespace

double MiscopyRate(const CopyingModel& model, std::int64_t haplotypes) {
    if (model.miscopy >= 0) return model.miscopy;
    double harmonic = 0;
    for (std::int64_t i = 1; i < haplotypes; ++i) harmonic += 1.0 / static_cast<double>(i);
    if (harmonic == 0) return 0;
    const double theta = 1 / harmonic;
    return theta / (2 * (theta + static_cast<double>(haplotypes)));
}

PanelEngine::PanelEngine(std::uint32_t seed, CopyingModel model) : m_seed(seed), m_model(model) {}
PanelEngine::~PanelEngine() = default;

void UsePanelMafs(const Panel& panel, Registry<double>& mafs) {
    for (std::int64_t j = 1; j <= panel.snpCount(); ++j) mafs.setGrow(j, panel.snps[static_cast<std::size_t>(j - 1)].maf);
}

void PanelEngine::fillInMafs(const Study& study, GeneratorPosition& at, int run) {
    if (!study.panel) throw std::logic_error("the panel engine needs a panel");
    UsePanelMafs(*study.panel, at.snpMafs);
    m_plan = std::make_unique<PanelPlan>();
    m_plan->seed = m_seed;
    m_plan->run = static_cast<std::uint32_t>(run);
}

void PanelEngine::background(GeneratorPosition&, const RunDescription& run) {
    if (!run.panel || run.panel->snpCount() != run.snps) throw std::logic_error("the run's SNPs are not its panel's");
    PanelPlan& plan = *m_plan;
    plan.cases = run.cases;
    plan.individuals = run.individuals();
    plan.snps = run.snps;
    plan.panel = run.panel;
    plan.haplotypes = run.panel->haplotypes;
    plan.miscopy = MiscopyRate(m_model, plan.haplotypes);
    plan.logKeep = std::log1p(-plan.miscopy);
    plan.calls = CallCutsOf(run.design.missingRate, run.design.errorRate);
    plan.pools.clear();
    plan.populations = run.design.populations;
    plan.populationDraws = run.populationDraws.get();
    plan.tracts = plan.populationDraws && !plan.populationDraws->tracts.empty() ? &plan.populationDraws->tracts : nullptr;
    if (plan.populationDraws) {
        for (const PopulationSpec& population : plan.populations) {
            PanelPlan::Pool pool;
            pool.haplotypes = population.panelHaplotypes;
            const auto size = std::max<std::int64_t>(1, std::ssize(pool.haplotypes));
            pool.scale = static_cast<double>(size) / static_cast<double>(plan.haplotypes);
            pool.miscopy = MiscopyRate(m_model, size);
            pool.logKeep = std::log1p(-pool.miscopy);
            plan.pools.push_back(std::move(pool));
        }
        for (std::size_t k = 0; k < plan.populations.size(); ++k) {
            if (!plan.populations[k].admixed()) continue;
            PanelPlan::Pool& pool = plan.pools[k];
            pool.scale = 1;
            pool.miscopy = 0;
            for (const AncestrySource& source : plan.populations[k].ancestry) {
                pool.scale = std::min(pool.scale, plan.pools[static_cast<std::size_t>(source.population)].scale);
                pool.miscopy = std::max(pool.miscopy, plan.pools[static_cast<std::size_t>(source.population)].miscopy);
            }
            pool.logKeep = std::log1p(-pool.miscopy);
        }
    }
    const auto& snps = run.panel->snps;
    const double perMorgan = 4 * m_model.ne / static_cast<double>(plan.haplotypes);
    plan.x.resize(snps.size());
    plan.blockStart.clear();
    plan.chromosomeFirst.clear();
    for (std::size_t s = 0; s < snps.size(); ++s) {
        const bool opens = s == 0 || snps[s].chromosome != snps[s - 1].chromosome;
        plan.x[s] = opens ? 0 : plan.x[s - 1] + std::max(0.0, snps[s].cM - snps[s - 1].cM) / 100 * perMorgan;
        if (opens || static_cast<std::int64_t>(s) - plan.blockStart.back() == kPanelBlockSnps) {
            plan.chromosomeFirst.push_back(opens ? std::ssize(plan.blockStart) : plan.chromosomeFirst.back());
            plan.blockStart.push_back(static_cast<std::int64_t>(s));
        }
    }
    plan.blockStart.push_back(std::ssize(snps));
    plan.chromosomeEnd.assign(plan.chromosomeFirst.size(), 0);
    for (std::size_t b = plan.chromosomeFirst.size(); b-- > 0;)
        plan.chromosomeEnd[b] = b + 1 == plan.chromosomeFirst.size() || plan.chromosomeFirst[b + 1] != plan.chromosomeFirst[b]
                                    ? static_cast<std::int64_t>(b) + 1
                                    : plan.chromosomeEnd[b + 1];
}

void PanelEngine::diseaseModels(GeneratorPosition&, const RunDescription& run) {
    RequireModelsInside(run);
    PanelPlan& plan = *m_plan;
    plan.models = run.models;
    plan.unaffectedControls = run.design.unaffectedControls;
    plan.causes = run.causes.empty() ? nullptr : &run.causes;
    plan.modelSnps = plan.fixedSnps;
    for (const DiseaseModelSpec& model : run.models)
        for (const std::int32_t p : model.positions) plan.modelSnps.push_back(p - 1);
    std::sort(plan.modelSnps.begin(), plan.modelSnps.end());
    plan.modelSnps.erase(std::unique(plan.modelSnps.begin(), plan.modelSnps.end()), plan.modelSnps.end());
    plan.carriers.assign(plan.modelSnps.size(), {});
    for (std::size_t m = 0; m < plan.modelSnps.size(); ++m)
        for (std::int64_t h = 0; h < plan.haplotypes; ++h)
            plan.carriers[m][plan.panel->allele(h, plan.modelSnps[m])].push_back(h);
    for (PanelPlan::Pool& pool : plan.pools) {
        pool.carriers.assign(plan.modelSnps.size(), {});
        for (std::size_t m = 0; m < plan.modelSnps.size(); ++m)
            for (const std::int64_t h : pool.haplotypes) pool.carriers[m][plan.panel->allele(h, plan.modelSnps[m])].push_back(h);
    }
}

void PanelEngine::ldPairs(GeneratorPosition&, const RunDescription& run) {
    if (!run.pairs.empty()) throw std::invalid_argument("LD pairs cannot be made with a reference panel: the panel is the LD");
}

std::unique_ptr<CodeSource> PanelEngine::codeSource() {
    return std::make_unique<PanelCodeMaker>(*m_plan);
}

std::unique_ptr<PhasedCodeSource> PanelEngine::phasedSource() {
    return std::make_unique<PanelCodeMaker>(*m_plan);
}

void PanelEngine::fixAlleles(std::vector<std::int32_t> snps, const std::vector<std::uint16_t>* alleles) {
    m_plan->fixedSnps.clear();
    for (const std::int32_t snp : snps) m_plan->fixedSnps.push_back(snp - 1);
    m_plan->fixedAlleles = alleles;
}

std::unique_ptr<CodeSource> PanelEngine::cleanCodeSource() {
    m_cleanPlan = std::make_unique<PanelPlan>(*m_plan);
    m_cleanPlan->calls = {};
    return std::make_unique<PanelCodeMaker>(*m_cleanPlan);
}

}  // namespace tarvex
