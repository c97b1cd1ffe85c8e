#include "Families.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include <fmt/format.h>

#include "Errors.h"
#include "FamilyFounders.h"

namespace tarvex {

namespace {

// Poisson(d) by inversion of u.
std::int64_t PoissonCount(double d, double u) {
    if (!(d > 0)) return 0;
    double p = std::exp(-d), cumulative = p;
    std::int64_t n = 0;
    while (u >= cumulative && p > 0) {
        ++n;
        p *= d / static_cast<double>(n);
        cumulative += p;
    }
    return n;
}

// Poisson(d) given that the count is odd (or even), by inversion of u.
std::int64_t PoissonCountOfParity(double d, int odd, double u) {
    if (!(d > 0)) return odd;   // a change over no distance is given no weight; never drawn
    const double total = odd ? -std::expm1(-2 * d) / 2 : (1 + std::exp(-2 * d)) / 2;
    const double target = u * total;
    std::int64_t n = odd;
    double p = std::exp(-d) * (odd ? d : 1), cumulative = p;
    while (target >= cumulative && p > 0) {
        n += 2;
        p *= d * d / static_cast<double>((n - 1) * n);
        cumulative += p;
    }
    return n;
}

void AddCrossovers(MeiosisDraws& draws, std::int64_t count, double from, double to, std::vector<double>& out) {
    for (std::int64_t c = 0; c < count; ++c) out.push_back(from + draws.next() * (to - from));
}

int Bit(unsigned word, int t) { return static_cast<int>((word >> t) & 1u); }

}  // namespace

double MeiosisDraws::next() {
    if (m_n % 2 == 0)
        m_words = Philox(m_seed, {m_child, m_parent, m_run,
                                  static_cast<std::uint32_t>(DrawPhase::Crossovers) | (m_n / 2) << 8});
    const double u = m_n % 2 == 0 ? UnitOf(m_words[0], m_words[1]) : UnitOf(m_words[2], m_words[3]);
    ++m_n;
    return u;
}

double RecombinationFraction(double d) { return -std::expm1(-2 * d) / 2; }

Meiosis DrawMeiosis(MeiosisDraws& draws, double from, double to, const std::vector<FixedTransmission>& fixed) {
    Meiosis meiosis;
    if (fixed.empty()) {
        meiosis.first = draws.next() < 0.5 ? 0 : 1;
        AddCrossovers(draws, PoissonCount(to - from, draws.next()), from, to, meiosis.crossovers);
        std::sort(meiosis.crossovers.begin(), meiosis.crossovers.end());
        return meiosis;
    }
    const std::int64_t before = PoissonCount(fixed.front().morgans - from, draws.next());
    AddCrossovers(draws, before, from, fixed.front().morgans, meiosis.crossovers);
    meiosis.first = fixed.front().which ^ static_cast<int>(before & 1);
    for (std::size_t i = 0; i + 1 < fixed.size(); ++i) {
        const double a = fixed[i].morgans, b = fixed[i + 1].morgans;
        const std::int64_t n = PoissonCountOfParity(b - a, fixed[i].which ^ fixed[i + 1].which, draws.next());
        AddCrossovers(draws, n, a, b, meiosis.crossovers);
    }
    const double last = fixed.back().morgans;
    AddCrossovers(draws, PoissonCount(to - last, draws.next()), last, to, meiosis.crossovers);
    std::sort(meiosis.crossovers.begin(), meiosis.crossovers.end());
    return meiosis;
}

double FamilyTables::risk(unsigned fromFather, unsigned fromMother) const {
    if (k == 0) return 1;
    std::size_t cell = 0;
    for (int t = 0; t < k; ++t) cell = 3 * cell + static_cast<std::size_t>(Bit(fromFather, t) + Bit(fromMother, t));
    return penetrance[cell];
}

namespace {

// A child's weight: its penetrance if affected, its complement if not; without a model, 1.
double ChildWeight(const FamilyTables& tables, unsigned fromFather, unsigned fromMother, bool affected) {
    if (tables.k == 0 || !tables.ascertained) return 1;
    const double f = tables.risk(fromFather, fromMother);
    return affected ? f : 1 - f;
}

}  // namespace

std::vector<double> ConfigProbabilities(const FamilyTables& tables, const std::vector<double>& mafs) {
    std::vector<double> p(static_cast<std::size_t>(tables.configs()));
    for (unsigned c = 0; c < p.size(); ++c) {
        double product = 1;
        for (int t = 0; t < tables.k; ++t) {
            const double maf = mafs[static_cast<std::size_t>(t)];
            for (const int allele : {Bit(c, t), Bit(c, t + tables.k)}) product *= allele ? maf : 1 - maf;
        }
        p[c] = product;
    }
    return p;
}

namespace {

// P(t): half for the first SNP on the map, then a change with Haldane's fraction between neighbours.
std::vector<double> TransmissionProbabilities(const FamilyTables& tables, const MeiosisMap& map) {
    std::vector<double> p(std::size_t{1} << tables.k);
    for (unsigned mask = 0; mask < p.size(); ++mask) {
        double product = tables.k > 0 ? 0.5 : 1;
        for (std::size_t i = 0; i + 1 < tables.byPlace.size(); ++i) {
            const int a = tables.byPlace[i], b = tables.byPlace[i + 1];
            const double r = RecombinationFraction(
                map.morgans(tables.positions[static_cast<std::size_t>(b)]) - map.morgans(tables.positions[static_cast<std::size_t>(a)]));
            product *= Bit(mask, a) != Bit(mask, b) ? r : 1 - r;
        }
        p[mask] = product;
    }
    return p;
}

}  // namespace

FamilyTables FamilyTablesOf(const RunDescription& run, const MeiosisMap& map, const FamilyDesign& design,
                            bool ascertained) {
    const DiseaseModelSpec* model = run.models.empty() ? nullptr : &run.models.front();
    std::vector<double> mafs;
    if (model)
        for (const std::int32_t position : model->positions) mafs.push_back(run.snpMaf(position));
    return FamilyTablesOf(model, mafs, map, design, ascertained);
}

FamilyTables FamilyTablesOf(const DiseaseModelSpec* model, const std::vector<double>& mafs, const MeiosisMap& map,
                            const FamilyDesign& design, bool ascertained) {
    FamilyTables tables;
    tables.ascertained = ascertained;
    if (model) {
        tables.k = model->k();
        tables.positions = model->positions;
        tables.penetrance = model->penetrance;
    }
    tables.byPlace.resize(static_cast<std::size_t>(tables.k));
    std::iota(tables.byPlace.begin(), tables.byPlace.end(), 0);
    std::sort(tables.byPlace.begin(), tables.byPlace.end(), [&](int a, int b) {
        return tables.positions[static_cast<std::size_t>(a)] < tables.positions[static_cast<std::size_t>(b)];
    });
    tables.transmission = TransmissionProbabilities(tables, map);
    const std::vector<double> founder = ConfigProbabilities(tables, mafs);

    // Q[c][h]: the chance that a founder of config c transmits haplotype h
    const std::size_t configs = founder.size(), haplotypes = tables.transmission.size();
    std::vector<double> q(configs * haplotypes, 0.0);
    for (unsigned c = 0; c < configs; ++c)
        for (unsigned mask = 0; mask < haplotypes; ++mask) q[c * haplotypes + tables.haplotype(c, mask)] += tables.transmission[mask];

    tables.affection.resize(configs * configs);
    for (unsigned f = 0; f < configs; ++f)
        for (unsigned m = 0; m < configs; ++m) {
            double affected = 0;   // E[f(child) | F, M]
            for (unsigned hf = 0; hf < haplotypes; ++hf)
                for (unsigned hm = 0; hm < haplotypes; ++hm)
                    affected += q[f * haplotypes + hf] * q[m * haplotypes + hm] * tables.risk(hf, hm);
            const double unaffected = tables.k == 0 ? 1 : 1 - affected;
            tables.affection[f * configs + m] =
                ascertained ? std::pow(affected, design.affected) * std::pow(unaffected, design.children - design.affected) : 1;
        }
    WeighPairs(tables, founder, founder, design);
    return tables;
}

void WeighPairs(FamilyTables& tables, const std::vector<double>& father, const std::vector<double>& mother,
                const FamilyDesign& design) {
    const std::size_t configs = father.size();
    tables.pairs.resize(configs * configs);
    double total = 0;
    for (unsigned f = 0; f < configs; ++f)
        for (unsigned m = 0; m < configs; ++m) {
            total += father[f] * mother[m] * tables.affection[f * configs + m];
            tables.pairs[f * configs + m] = total;
        }
    if (!(total > 0))
        throw ErrorOf<ErrorKind::Run>(fmt::format(
            "The model's table gives no family {} affected and {} unaffected children at these MAFs; the run is "
            "stopped.",
            design.affected, design.children - design.affected));
    for (double& w : tables.pairs) w /= total;
    tables.pairs.back() = 1;
}

namespace {

// Every meiosis of the run, child by child (the father's, then the mother's),
// its haplotypes fixed at the model's SNPs by the child's transmissions there.
void DrawMeioses(const FamilyTables& tables, const FamilyDesign& design, const MeiosisMap& map, std::uint32_t seed,
                 std::uint32_t run, std::int64_t firstChild, FamilyDraws& out) {
    const std::size_t meioses = 2 * static_cast<std::size_t>(design.childCount());
    out.firstHaplotype.resize(meioses);
    out.crossoverStart.assign(meioses + 1, 0);
    out.crossovers.clear();
    std::vector<FixedTransmission> fixed;
    for (std::size_t m = 0; m < meioses; ++m) {
        const std::size_t child = m / 2;
        const unsigned mask = m % 2 == 0 ? out.fromFather[child] : out.fromMother[child];
        fixed.clear();
        for (const int t : tables.byPlace) fixed.push_back({map.morgans(tables.positions[static_cast<std::size_t>(t)]), Bit(mask, t)});
        MeiosisDraws draws(seed, static_cast<std::uint32_t>(firstChild + static_cast<std::int64_t>(child)),
                           static_cast<std::uint32_t>(m % 2), run);
        const Meiosis meiosis = DrawMeiosis(draws, map.morgans(1), map.morgans(map.snps), fixed);
        out.firstHaplotype[m] = static_cast<std::uint8_t>(meiosis.first);
        out.crossovers.insert(out.crossovers.end(), meiosis.crossovers.begin(), meiosis.crossovers.end());
        out.crossoverStart[m + 1] = out.crossovers.size();
    }
}

}  // namespace

FamilyDraws DrawFamilies(const FamilyTables& tables, const FamilyDesign& design, const MeiosisMap& map,
                         std::uint32_t seed, std::uint32_t run, std::int64_t firstFamily) {
    const CounterDraws draws(seed);
    FamilyDraws out;
    out.father.resize(static_cast<std::size_t>(design.count));
    out.mother.resize(static_cast<std::size_t>(design.count));
    out.fromFather.resize(static_cast<std::size_t>(design.childCount()));
    out.fromMother.resize(static_cast<std::size_t>(design.childCount()));
    const auto configs = static_cast<unsigned>(tables.configs());
    const std::size_t masks = tables.transmission.size();
    std::vector<double> weights(masks * masks);
    for (std::int64_t f = 0; f < design.count; ++f) {
        const auto key = static_cast<std::uint32_t>(firstFamily + f);
        const double u = draws.unit(key, 0, run, DrawPhase::Families);
        const auto pair = static_cast<unsigned>(
            std::min<std::ptrdiff_t>(std::upper_bound(tables.pairs.begin(), tables.pairs.end(), u) - tables.pairs.begin(),
                                     std::ssize(tables.pairs) - 1));
        const unsigned father = pair / configs, mother = pair % configs;
        out.father[static_cast<std::size_t>(f)] = static_cast<std::uint16_t>(father);
        out.mother[static_cast<std::size_t>(f)] = static_cast<std::uint16_t>(mother);
        for (int c = 0; c < design.children; ++c) {
            const bool affected = c < design.affected;
            double total = 0;
            for (unsigned mf = 0; mf < masks; ++mf)
                for (unsigned mm = 0; mm < masks; ++mm) {
                    total += tables.transmission[mf] * tables.transmission[mm] *
                             ChildWeight(tables, tables.haplotype(father, mf), tables.haplotype(mother, mm), affected);
                    weights[mf * masks + mm] = total;
                }
            const double target = draws.unit(key, static_cast<std::uint32_t>(1 + c), run, DrawPhase::Families) * total;
            std::size_t chosen = 0;
            while (chosen + 1 < weights.size() && !(target < weights[chosen])) ++chosen;
            const auto child = static_cast<std::size_t>(f * design.children + c);
            out.fromFather[child] = static_cast<std::uint8_t>(chosen / masks);
            out.fromMother[child] = static_cast<std::uint8_t>(chosen % masks);
        }
    }
    DrawMeioses(tables, design, map, seed, run, firstFamily * design.children, out);
    return out;
}

std::vector<std::uint8_t> DrawChildSexes(std::uint32_t seed, std::uint32_t run, const FamilyDesign& design) {
    const CounterDraws draws(seed);
    std::vector<std::uint8_t> sexes(static_cast<std::size_t>(design.childCount()));
    for (std::size_t c = 0; c < sexes.size(); ++c)
        sexes[c] = draws.unit(static_cast<std::uint32_t>(c), 0, run, DrawPhase::Sexes) < 0.5 ? 1 : 2;
    return sexes;
}

namespace {

// The 32 bits of a word as 32 bytes of 0 or 1, bit b at [b]: eight at a time,
// each byte of the product holding its bit, made 0 or 1 by a carry into its top.
void SpreadBits(std::uint32_t word, std::uint8_t* out) {
    for (int k = 0; k < 4; ++k) {
        const std::uint64_t byte = (word >> (8 * k)) & 0xffu;
        const std::uint64_t spread = (byte * 0x0101010101010101ull) & 0x8040201008040201ull;
        const std::uint64_t bits = ((spread + 0x7f7f7f7f7f7f7f7full) & 0x8080808080808080ull) >> 7;
        std::memcpy(out + 8 * k, &bits, 8);   // little-endian: byte b of `bits` is bit b
    }
}

// Fills blocks of rows in file order (each family's father, mother, children):
// the founders of the block's families from the founders' code source at the
// block's SNPs, the children from them. A parent passes on at a SNP its one
// allele where it is homozygous, and at a heterozygous SNP haplotype 1's allele
// (the phase bit) or haplotype 2's (its complement): allele = hom-minor |
// (het & (phase ^ which)), a loop over the block's SNPs a parent and child.
class FamilyCodes : public CodeSource {
public:
    FamilyCodes(const FamilyPlan& plan, std::unique_ptr<CodeSource> founders)
        : m_plan(plan), m_founderSource(std::move(founders)),
          m_phased(dynamic_cast<PhasedCodeSource*>(m_founderSource.get())) {}

    void fill(CodeBlock& block) override {
        if (block.rows > 0 && block.snps > 0) families(block);
        MakeStudyCalls(m_plan.calls, m_plan.seed, m_plan.run, block, m_cells);
    }

private:
    void families(CodeBlock& block) {
        const int hidden = m_plan.hiddenFounders ? 2 : 0;   // slots in no row
        const std::int64_t size = m_plan.design.size() - hidden;
        const std::int64_t first = block.firstRow - 1, last = first + block.rows - 1;   // 0-based rows
        const std::int64_t f0 = first / size, f1 = last / size;                         // 0-based families
        m_founders.bySnp = false;
        m_founders.shape(m_plan.firstFounder + 2 * f0 + 1, 2 * (f1 - f0 + 1), block.firstSnp, block.snps);
        if (m_phased) m_phased->fillPhased(m_founders, m_firstHaplotypes);   // a panel's founders: their own phase
        else m_founderSource->fill(m_founders);
        const auto snps = static_cast<std::size_t>(block.snps);
        for (auto* v : {&m_phase[0], &m_phase[1], &m_which[0], &m_which[1], &m_child}) v->resize(snps);
        m_modelColumns.clear();
        for (int t = 0; t < m_plan.tables->k; ++t) {
            const std::int64_t c = m_plan.tables->positions[static_cast<std::size_t>(t)] - block.firstSnp;
            if (c >= 0 && c < block.snps) m_modelColumns.emplace_back(t, c);
        }
        if (m_phased) m_firstFounder = 2 * f0;
        else drawPhases(block, f0, f1);
        for (std::int64_t f = f0; f <= f1; ++f) {
            const int from = static_cast<int>(std::max<std::int64_t>(0, first - f * size));
            const int to = static_cast<int>(std::min<std::int64_t>(size - 1, last - f * size));
            std::uint8_t* parents[2] = {m_founders.row(2 * (f - f0)), m_founders.row(2 * (f - f0) + 1)};
            for (int p = 0; p < 2; ++p) founder(block, f, p, parents[p], to + hidden >= 2);
            for (int row = from; row <= to; ++row) {
                const int slot = row + hidden;
                const std::uint8_t* codes = slot < 2 ? parents[slot] : child(block, f, slot - 2, parents);
                put(block, f * size + row - first, codes);
            }
        }
    }

    // The phase words of every founder of the block's families at its SNPs' counters, all at once.
    void drawPhases(const CodeBlock& block, std::int64_t f0, std::int64_t f1) {
        m_firstChunk = (block.firstSnp - 1) / 128;
        m_chunks = (block.firstSnp + block.snps - 2) / 128 - m_firstChunk + 1;
        const auto count = static_cast<std::size_t>(2 * (f1 - f0 + 1) * m_chunks);
        for (auto& x : m_words) x.resize(count);
        for (std::size_t l = 0; l < count; ++l) {
            m_words[0][l] = static_cast<std::uint32_t>(m_plan.firstFounder + 2 * f0 + static_cast<std::int64_t>(l) / m_chunks);
            m_words[1][l] = static_cast<std::uint32_t>(m_firstChunk + static_cast<std::int64_t>(l) % m_chunks);
            m_words[2][l] = m_plan.run;
            m_words[3][l] = static_cast<std::uint32_t>(DrawPhase::Phases);
        }
        m_firstFounder = 2 * f0;
        PhiloxMany(m_plan.seed, count, m_words[0].data(), m_words[1].data(), m_words[2].data(), m_words[3].data());
    }

    // A founder's codes at the model's SNPs from its config and, where it has
    // children in the block, the phase of its heterozygous SNPs (1: haplotype 1
    // holds the minor allele), drawn 128 SNPs a counter.
    void founder(const CodeBlock& block, std::int64_t f, int p, std::uint8_t* codes, bool phases) {
        const FamilyTables& tables = *m_plan.tables;
        const unsigned config = p == 0 ? m_plan.draws->father[static_cast<std::size_t>(f)]
                                       : m_plan.draws->mother[static_cast<std::size_t>(f)];
        for (const auto& [t, c] : m_modelColumns)
            codes[c] = static_cast<std::uint8_t>(1 + Bit(config, t) + Bit(config, t + tables.k));
        if (!phases) return;
        std::uint8_t* phase = m_phase[p].data();
        if (m_phased) {
            std::memcpy(phase, m_firstHaplotypes.row(2 * f + p - m_firstFounder), static_cast<std::size_t>(block.snps));
            return;   // the panel's founders carry the config's alleles on the haplotypes it gives them
        }
        const std::int64_t j0 = block.firstSnp - 1, j1 = j0 + block.snps;   // 0-based SNPs [j0, j1)
        const std::int64_t founderAt = (2 * f + p - m_firstFounder) * m_chunks;
        for (std::int64_t chunk = m_firstChunk; chunk * 128 < j1; ++chunk)
            for (int w = 0; w < 4; ++w) {
                const std::int64_t base = chunk * 128 + 32 * w;
                const std::int64_t lo = std::max(base, j0), hi = std::min(base + 32, j1);
                if (lo >= hi) continue;
                const std::uint32_t word = m_words[w][static_cast<std::size_t>(founderAt + chunk - m_firstChunk)];
                std::uint8_t bits[32];
                SpreadBits(word, bits);
                std::memcpy(phase + (lo - j0), bits + (lo - base), static_cast<std::size_t>(hi - lo));
            }
        for (const auto& [t, c] : m_modelColumns) phase[c] = static_cast<std::uint8_t>(Bit(config, t));
    }

    // Child `c` (0-based) of family f: an allele of each parent at every SNP of the block.
    const std::uint8_t* child(const CodeBlock& block, std::int64_t f, int c, std::uint8_t* const parents[2]) {
        const auto index = static_cast<std::size_t>(f * m_plan.design.children + c);
        for (int p = 0; p < 2; ++p) which(block, m_plan.draws->meiosis(2 * index + static_cast<std::size_t>(p)), p);
        ChildCodes(parents[0], m_phase[0].data(), m_which[0].data(), parents[1], m_phase[1].data(), m_which[1].data(),
                   m_child.data(), block.snps);
        return m_child.data();
    }

    static void ChildCodes(const std::uint8_t* __restrict father, const std::uint8_t* __restrict pf,
                           const std::uint8_t* __restrict wf, const std::uint8_t* __restrict mother,
                           const std::uint8_t* __restrict pm, const std::uint8_t* __restrict wm,
                           std::uint8_t* __restrict out, std::int64_t snps) {
        const auto allele = [](std::uint8_t code, std::uint8_t phase, std::uint8_t which) {
            return static_cast<std::uint8_t>((code == 3) | ((code == 2) & (phase ^ which)));
        };
        for (std::int64_t s = 0; s < snps; ++s)
            out[s] = static_cast<std::uint8_t>(1 + allele(father[s], pf[s], wf[s]) + allele(mother[s], pm[s], wm[s]));
    }

    // Which haplotype (0 the first) parent p passes on at each of the block's SNPs, into m_which[p].
    void which(const CodeBlock& block, const MeiosisView& meiosis, int p) {
        std::uint8_t* out = m_which[p].data();
        std::int64_t at = 0;
        int which = meiosis.first;
        for (const double* x = meiosis.begin; x != meiosis.end; ++x) {
            // the first column past the crossover
            std::int64_t low = at, high = block.snps;
            while (low < high) {
                const std::int64_t mid = (low + high) / 2;
                if (m_plan.map.morgans(block.firstSnp + mid) > *x) high = mid;
                else low = mid + 1;
            }
            std::memset(out + at, which, static_cast<std::size_t>(low - at));
            at = low;
            which ^= 1;
        }
        std::memset(out + at, which, static_cast<std::size_t>(block.snps - at));
    }

    static void put(CodeBlock& block, std::int64_t r, const std::uint8_t* codes) {
        if (!block.bySnp) {
            std::memcpy(block.row(r), codes, static_cast<std::size_t>(block.snps));
            return;
        }
        for (std::int64_t c = 0; c < block.snps; ++c) block.column(c)[r] = codes[c];
    }

    const FamilyPlan& m_plan;
    std::unique_ptr<CodeSource> m_founderSource;
    PhasedCodeSource* m_phased = nullptr;   // the founders' source, where it gives their first haplotypes
    CodeBlock m_founders, m_firstHaplotypes;
    std::vector<std::uint8_t> m_phase[2], m_which[2];   // father's and mother's, at the block's SNPs
    std::vector<std::uint8_t> m_child;
    std::vector<std::pair<int, std::int64_t>> m_modelColumns;   // (model SNP, block column)
    std::vector<std::uint32_t> m_words[4];   // founders' phase words, founder by founder, chunk by chunk
    std::int64_t m_firstFounder = 0, m_firstChunk = 0, m_chunks = 0;
    CallCells m_cells;
};

// The run of `founders` unrelated individuals at the run's SNPs and MAFs: no model, no pair, every call made.
RunDescription FoundersRun(const RunDescription& run, std::int64_t founders) {
    RunDescription out = run;
    out.cases = 0;
    out.controls = static_cast<std::int32_t>(founders);
    out.models.clear();
    out.pairs.clear();
    out.causes.clear();
    out.design = StudyDesign{};
    return out;
}

}  // namespace

void FamilyEngine::fillInMafs(const Study& study, GeneratorPosition& at, int run) {
    m_run = static_cast<std::uint32_t>(run);
    if (study.panel) m_founders = std::make_unique<PanelEngine>(m_seed, m_copying);
    m_founders->fillInMafs(study, at, run);
}

void FamilyEngine::background(GeneratorPosition& at, const RunDescription& run) {
    m_design = run.design.family;
    m_map = run.panel ? PanelMeiosisMap(*run.panel) : MeiosisMap{run.snps};
    m_calls = CallCutsOf(run.design.missingRate, run.design.errorRate);
    m_foundersRun = FoundersRun(run, 2 * m_design.count);
    UseFounderPopulations(run, m_foundersRun);
    m_founders->background(at, m_foundersRun);
}

void FamilyEngine::diseaseModels(GeneratorPosition& at, const RunDescription& run) {
    RequireModelsInside(run);
    auto* panel = dynamic_cast<PanelEngine*>(m_founders.get());
    if (panel && !run.models.empty()) panel->fixAlleles(run.models.front().positions, &m_founderAlleles);
    m_founders->diseaseModels(at, m_foundersRun);
    if (run.populationDraws) m_draws = DrawPopulationFamilies(run, m_map, m_design, m_seed, m_run, m_tables);
    else {
        m_tables = FamilyTablesOf(run, m_map, m_design, true);
        m_draws = DrawFamilies(m_tables, m_design, m_map, m_seed, m_run, 0);
    }
    m_founderAlleles.clear();
    for (std::size_t f = 0; panel && f < m_draws.father.size(); ++f)
        m_founderAlleles.insert(m_founderAlleles.end(), {m_draws.father[f], m_draws.mother[f]});
}

void FamilyEngine::ldPairs(GeneratorPosition& at, const RunDescription& run) {
    RequirePairsInside(run);
    m_founders->ldPairs(at, m_foundersRun);
    // the last phase: what every code source reads, set before any is made
    m_plan = {m_seed, m_run, m_design, m_map, &m_tables, &m_draws, m_calls, 0, false};
    m_cleanPlan = m_plan;
    m_cleanPlan.calls = {};
}

std::unique_ptr<CodeSource> FamilyEngine::codeSource() {
    return std::make_unique<FamilyCodes>(m_plan, FounderSource(*m_founders));
}

std::unique_ptr<CodeSource> FamilyEngine::cleanCodeSource() {
    return std::make_unique<FamilyCodes>(m_cleanPlan, FounderSource(*m_founders));
}

namespace {

// Rows of the files from the unrelated individuals' source, the rows of the pairs from theirs.
class RelativeCodes : public CodeSource {
public:
    RelativeCodes(std::unique_ptr<CodeSource> unrelated, const RelativesEngine::Group (&groups)[2],
                  std::unique_ptr<CodeSource> founders[2], const CallCuts& calls, std::uint32_t seed, std::uint32_t run)
        : m_unrelated(std::move(unrelated)), m_groups(groups), m_calls(calls), m_seed(seed), m_run(run) {
        for (int g = 0; g < 2; ++g) m_pairs[g] = std::make_unique<FamilyCodes>(groups[g].plan, std::move(founders[g]));
    }

    void fill(CodeBlock& block) override {
        m_unrelated->fill(block);
        for (int g = 0; g < 2; ++g) {
            const RelativesEngine::Group& group = m_groups[g];
            const std::int64_t lo = std::max(block.firstRow, group.firstRow);
            const std::int64_t hi = std::min(block.firstRow + block.rows, group.firstRow + group.design.childCount());
            if (lo >= hi) continue;
            m_made.bySnp = false;
            m_made.shape(lo - group.firstRow + 1, hi - lo, block.firstSnp, block.snps);
            m_pairs[g]->fill(m_made);
            for (std::int64_t r = lo; r < hi; ++r)
                for (std::int64_t c = 0; c < block.snps; ++c) block.at(r - block.firstRow, c) = m_made.row(r - lo)[c];
        }
        MakeStudyCalls(m_calls, m_seed, m_run, block, m_cells);
    }

private:
    std::unique_ptr<CodeSource> m_unrelated;
    const RelativesEngine::Group (&m_groups)[2];
    std::unique_ptr<CodeSource> m_pairs[2];
    CallCuts m_calls;
    std::uint32_t m_seed, m_run;
    CodeBlock m_made;
    CallCells m_cells;
};

}  // namespace

void RelativesEngine::fillInMafs(const Study& study, GeneratorPosition& at, int run) {
    m_run = static_cast<std::uint32_t>(run);
    if (study.panel) {
        m_unrelated = std::make_unique<PanelEngine>(m_seed, m_copying);
        m_founders = std::make_unique<PanelEngine>(m_seed, m_copying);
        m_founders->fillInMafs(study, at, run);
    }
    m_unrelated->fillInMafs(study, at, run);
}

void RelativesEngine::background(GeneratorPosition& at, const RunDescription& run) {
    const RelativesDesign& relatives = run.design.relatives;
    m_map = run.panel ? PanelMeiosisMap(*run.panel) : MeiosisMap{run.snps};
    m_calls = CallCutsOf(run.design.missingRate, run.design.errorRate);
    m_unrelatedRun = run;   // every row as an unrelated individual, its calls made here last
    m_unrelatedRun.design.missingRate = m_unrelatedRun.design.errorRate = 0;
    m_unrelated->background(at, m_unrelatedRun);
    m_groups[0].firstRow = 1;
    m_groups[0].design = {FamilyKind::Sibships, relatives.casePairs, 2, 2};
    m_groups[1].firstRow = run.cases + 1;
    m_groups[1].design = {FamilyKind::Sibships, relatives.controlPairs, 2, 0};
    // the founders past the run's individuals, so that none draws what a row of the files does
    m_foundersRun = FoundersRun(run, run.individuals() + 4 * (relatives.casePairs + relatives.controlPairs));
    m_founders->background(at, m_foundersRun);
}

void RelativesEngine::diseaseModels(GeneratorPosition& at, const RunDescription& run) {
    m_unrelated->diseaseModels(at, m_unrelatedRun);
    auto* panel = dynamic_cast<PanelEngine*>(m_founders.get());
    if (panel && !run.models.empty()) panel->fixAlleles(run.models.front().positions, &m_founderAlleles);
    m_founders->diseaseModels(at, m_foundersRun);
    if (panel) m_founderAlleles.assign(static_cast<std::size_t>(m_foundersRun.individuals()), 0);
    std::int64_t firstFamily = 0, firstFounder = run.individuals();
    for (int g = 0; g < 2; ++g) {
        Group& group = m_groups[g];
        // the controls' pairs as the population has them, or as the unaffected have them
        const bool ascertained = g == 0 || run.design.unaffectedControls;
        group.tables = FamilyTablesOf(run, m_map, group.design, ascertained);
        group.draws = DrawFamilies(group.tables, group.design, m_map, m_seed, m_run, firstFamily);
        group.plan = {m_seed, m_run, group.design, m_map, &group.tables, &group.draws, CallCuts{}, firstFounder, true};
        for (std::size_t f = 0; panel && f < group.draws.father.size(); ++f) {
            m_founderAlleles[static_cast<std::size_t>(firstFounder) + 2 * f] = group.draws.father[f];
            m_founderAlleles[static_cast<std::size_t>(firstFounder) + 2 * f + 1] = group.draws.mother[f];
        }
        firstFamily += group.design.count;
        firstFounder += 2 * group.design.count;
    }
}

void RelativesEngine::ldPairs(GeneratorPosition& at, const RunDescription& run) {
    RequirePairsInside(run);
    m_unrelated->ldPairs(at, m_unrelatedRun);
    m_founders->ldPairs(at, m_foundersRun);
}

std::unique_ptr<CodeSource> RelativesEngine::codeSource() {
    std::unique_ptr<CodeSource> founders[2] = {FounderSource(*m_founders), FounderSource(*m_founders)};
    return std::make_unique<RelativeCodes>(m_unrelated->codeSource(), m_groups, founders, m_calls, m_seed, m_run);
}

std::unique_ptr<CodeSource> RelativesEngine::cleanCodeSource() {
    std::unique_ptr<CodeSource> founders[2] = {FounderSource(*m_founders), FounderSource(*m_founders)};
    return std::make_unique<RelativeCodes>(m_unrelated->codeSource(), m_groups, founders, CallCuts{}, m_seed, m_run);
}

}  // namespace tarvex
