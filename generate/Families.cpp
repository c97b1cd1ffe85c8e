#include "Families.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include <fmt/format.h>

#include "Errors.h"
#include "FamilyWords.h"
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

// Fills blocks of rows in file order (each family's father, mother, children):
// the founders of the block's families from the founders' code source at the
// block's SNPs, the children from them, 64 SNPs a word of bits. A parent
// passes on at a SNP its one allele where it is homozygous, and at a
// heterozygous SNP haplotype 1's allele (the phase bit) or haplotype 2's (its
// complement): allele = minor | (het & (phase ^ which)), word by word, which
// the haplotype its meiosis passes on there. Each step runs over all the
// block's founders or all its children at once, so that little is paid per family.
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
        m_modelColumns.clear();
        for (int t = 0; t < m_plan.tables->k; ++t) {
            const std::int64_t c = m_plan.tables->positions[static_cast<std::size_t>(t)] - block.firstSnp;
            if (c >= 0 && c < block.snps) m_modelColumns.emplace_back(t, c);
        }
        if (!m_phased) drawPhases(block, f0, f1);   // a panel's founders come with their phase
        founders(block, f0, f1, size, hidden);
        children(block, f0, f1, size, hidden);
    }

    // The phase words of every founder of the block's families at its SNPs' counters, all at once.
    void drawPhases(const CodeBlock& block, std::int64_t f0, std::int64_t f1) {
        m_firstChunk = (block.firstSnp - 1) / 128;
        m_chunks = (block.firstSnp + block.snps - 2) / 128 - m_firstChunk + 1;
        const std::int64_t founders = 2 * (f1 - f0 + 1);
        const auto count = static_cast<std::size_t>(founders * m_chunks);
        for (auto& x : m_words) x.resize(count);
        std::size_t l = 0;
        for (std::int64_t i = 0; i < founders; ++i)
            for (std::int64_t chunk = 0; chunk < m_chunks; ++chunk, ++l) {
                m_words[0][l] = static_cast<std::uint32_t>(m_plan.firstFounder + 2 * f0 + i);
                m_words[1][l] = static_cast<std::uint32_t>(m_firstChunk + chunk);
                m_words[2][l] = m_plan.run;
                m_words[3][l] = static_cast<std::uint32_t>(DrawPhase::Phases);
            }
        PhiloxMany(m_plan.seed, count, m_words[0].data(), m_words[1].data(), m_words[2].data(), m_words[3].data());
    }

    // Founder i's phase bits 64 SNPs a word, from 0-based SNP 128 m_firstChunk on
    // (two words a counter), and a word of none past the last.
    void alignedPhases(std::int64_t i) {
        m_aligned.resize(static_cast<std::size_t>(2 * m_chunks + 1));
        for (std::int64_t chunk = 0; chunk < m_chunks; ++chunk) {
            const auto at = static_cast<std::size_t>(i * m_chunks + chunk);
            for (std::size_t half = 0; half < 2; ++half)
                m_aligned[static_cast<std::size_t>(2 * chunk) + half] =
                    SnpWord{m_words[2 * half][at]} | SnpWord{m_words[2 * half + 1][at]} << 32;
        }
        m_aligned.back() = 0;
    }

    // Every founder of the block's families (i = 2 (f - f0) + p): its codes at
    // the model's SNPs from its config, copied to its row where it has one, and
    // its words: where it carries the minor allele on both haplotypes, where on
    // one, and the phase of its heterozygous SNPs (1: haplotype 1 holds the minor allele).
    void founders(CodeBlock& block, std::int64_t f0, std::int64_t f1, std::int64_t size, int hidden) {
        const std::int64_t count = 2 * (f1 - f0 + 1), words = WordsOf(block.snps);
        const std::int64_t first = block.firstRow - 1;
        m_copies.assign(static_cast<std::size_t>(count), nullptr);
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t f = f0 + i / 2, row = f * size + i % 2 - hidden - first;   // in the block
            const unsigned config = configOf(f, static_cast<int>(i % 2));
            std::uint8_t* codes = m_founders.row(i);
            for (const auto& [t, c] : m_modelColumns)
                codes[c] = static_cast<std::uint8_t>(1 + Bit(config, t) + Bit(config, t + m_plan.tables->k));
            if (i % 2 >= hidden && row >= 0 && row < block.rows) {
                if (block.bySnp) put(block, row, codes);
                else m_copies[static_cast<std::size_t>(i)] = block.row(row);
            }
        }
        for (auto* v : {&m_minor, &m_het, &m_phase}) v->resize(static_cast<std::size_t>(count * words));
        m_kernels.founders(m_founders.row(0), m_founders.stride, count, block.snps, m_copies.data(), m_minor.data(),
                           m_het.data());
        const std::int64_t j0 = block.firstSnp - 1;   // 0-based
        const int shift = static_cast<int>(j0 % kWordSnps);
        for (std::int64_t i = 0; i < count; ++i) {
            SnpWord* phase = m_phase.data() + i * words;
            if (m_phased) {   // a panel's founder: the phase it was copied with, a byte a SNP
                const std::uint8_t* first = m_firstHaplotypes.row(i);
                std::fill(phase, phase + words, SnpWord{0});
                for (std::int64_t c = 0; c < block.snps; ++c)
                    phase[c / kWordSnps] |= SnpWord{first[c] & 1u} << (c % kWordSnps);
            } else {
                alignedPhases(i);
                // from the word that holds SNP j0
                const SnpWord* aligned = m_aligned.data() + (j0 / kWordSnps - 2 * m_firstChunk);
                for (std::int64_t k = 0; k < words; ++k)
                    phase[k] = shift == 0 ? aligned[k] : aligned[k] >> shift | aligned[k + 1] << (kWordSnps - shift);
            }
            const unsigned config = configOf(f0 + i / 2, static_cast<int>(i % 2));
            for (const auto& [t, c] : m_modelColumns) {
                const SnpWord bit = SnpWord{1} << (c % kWordSnps);
                phase[c / kWordSnps] = Bit(config, t) ? phase[c / kWordSnps] | bit : phase[c / kWordSnps] & ~bit;
            }
        }
    }

    unsigned configOf(std::int64_t f, int p) const {
        const auto family = static_cast<std::size_t>(f);
        return p == 0 ? m_plan.draws->father[family] : m_plan.draws->mother[family];
    }

    // Every child with a row in the block: an allele of each parent at every SNP, its codes straight into its row.
    void children(CodeBlock& block, std::int64_t f0, std::int64_t f1, std::int64_t size, int hidden) {
        const std::int64_t words = WordsOf(block.snps), first = block.firstRow - 1;
        m_childRows.clear();
        for (std::int64_t f = f0; f <= f1; ++f)
            for (std::int64_t row = std::max(f * size + 2 - hidden, first);
                 row < std::min((f + 1) * size, first + block.rows); ++row)
                m_childRows.push_back(row - first);
        const auto count = static_cast<std::int64_t>(m_childRows.size());
        for (auto& a : m_alleles) a.resize(static_cast<std::size_t>(count * words));
        m_out.resize(static_cast<std::size_t>(count));
        if (block.bySnp) m_rows.resize(static_cast<std::size_t>(count * block.snps));
        for (std::int64_t n = 0; n < count; ++n) {
            const std::int64_t r = first + m_childRows[static_cast<std::size_t>(n)];   // 0-based
            const std::int64_t f = r / size, c = r % size + hidden - 2;
            const auto meiosis = 2 * static_cast<std::size_t>(f * m_plan.design.children + c);
            for (int p = 0; p < 2; ++p)
                passedOn(block, m_plan.draws->meiosis(meiosis + static_cast<std::size_t>(p)), 2 * (f - f0) + p,
                         m_alleles[p].data() + n * words);
            m_out[static_cast<std::size_t>(n)] =
                block.bySnp ? m_rows.data() + n * block.snps : block.row(m_childRows[static_cast<std::size_t>(n)]);
        }
        m_kernels.children(m_alleles[0].data(), m_alleles[1].data(), count, block.snps, m_out.data());
        if (block.bySnp)
            for (std::size_t n = 0; n < m_childRows.size(); ++n) put(block, m_childRows[n], m_out[n]);
    }

    // The alleles founder i passes on at the block's words by `meiosis`: which
    // haplotype (1 the second) as a bit, the first one's changed past every crossover, then its allele there.
    void passedOn(const CodeBlock& block, const MeiosisView& meiosis, std::int64_t i, SnpWord* out) const {
        const std::int64_t words = WordsOf(block.snps);
        const double start = m_plan.map.morgans(block.firstSnp);
        // the crossovers before the block change the haplotype from its first SNP on
        const double* x = std::lower_bound(meiosis.begin, meiosis.end, start);
        const SnpWord all = (meiosis.first ^ static_cast<int>((x - meiosis.begin) & 1)) ? ~SnpWord{0} : 0;
        std::fill(out, out + words, all);
        for (std::int64_t low = 0; x != meiosis.end; ++x) {
            // the first column past the crossover
            std::int64_t high = block.snps;
            while (low < high) {
                const std::int64_t mid = (low + high) / 2;
                if (m_plan.map.morgans(block.firstSnp + mid) > *x) high = mid;
                else low = mid + 1;
            }
            if (low >= block.snps) break;
            out[low / kWordSnps] ^= ~SnpWord{0} << (low % kWordSnps);
            for (std::int64_t k = low / kWordSnps + 1; k < words; ++k) out[k] = ~out[k];
        }
        const SnpWord* minor = m_minor.data() + i * words;
        const SnpWord *het = m_het.data() + i * words, *phase = m_phase.data() + i * words;
        for (std::int64_t k = 0; k < words; ++k) out[k] = minor[k] | (het[k] & (phase[k] ^ out[k]));
    }

    // A row's codes into a block made SNP by SNP.
    static void put(CodeBlock& block, std::int64_t r, const std::uint8_t* codes) {
        for (std::int64_t c = 0; c < block.snps; ++c) block.column(c)[r] = codes[c];
    }

    const FamilyPlan& m_plan;
    std::unique_ptr<CodeSource> m_founderSource;
    PhasedCodeSource* m_phased = nullptr;   // the founders' source, where it gives their first haplotypes
    CodeBlock m_founders, m_firstHaplotypes;   // the founders' codes, and (a panel's) their first haplotypes
    std::vector<std::pair<int, std::int64_t>> m_modelColumns;   // (model SNP, block column)
    std::vector<std::uint32_t> m_words[4];   // founders' phase words, founder by founder, chunk by chunk
    std::int64_t m_firstChunk = 0, m_chunks = 0;
    std::vector<SnpWord> m_minor, m_het, m_phase;   // the founders' words, founder by founder
    std::vector<SnpWord> m_aligned;                 // a founder's phase words as drawn
    std::vector<std::uint8_t*> m_copies;            // each founder's row in the block, or none
    std::vector<std::int64_t> m_childRows;          // the children's rows in the block
    std::vector<SnpWord> m_alleles[2];              // what each child has of its father and of its mother
    std::vector<std::uint8_t*> m_out;               // where each child's codes go
    std::vector<std::uint8_t> m_rows;               // the children's rows of a block made SNP by SNP
    const FamilyWordKernels& m_kernels = BestFamilyWords();
    CallCells m_cells;
};

}  // namespace

std::unique_ptr<CodeSource> FamilyCodeSource(const FamilyPlan& plan, std::unique_ptr<CodeSource> founders) {
    return std::make_unique<FamilyCodes>(plan, std::move(founders));
}

namespace {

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
            for (std::int64_t r = lo; r < hi; ++r) {
                if (!block.bySnp) {
                    std::memcpy(block.row(r - block.firstRow), m_made.row(r - lo), static_cast<std::size_t>(block.snps));
                    continue;
                }
                for (std::int64_t c = 0; c < block.snps; ++c) block.column(c)[r - block.firstRow] = m_made.row(r - lo)[c];
            }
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
