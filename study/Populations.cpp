/*
 * Draws what a run needs for its populations, in one chain where each stage reads the one before
 * it. Allele frequencies come first, then copies of the disease models refitted to those
 * frequencies, then each individual's ancestry proportions, and last the tracts made from the
 * proportions. Random values come from streams addressed by seed, place, run and phase rather than
 * from a shared generator, so loops may be reordered without changing a value, while a changed key
 * changes the data. The stages fill one PopulationDraws, which is attached to the run when it is
 * complete.
 */
#include "Populations.h"

#include <cmath>
#include <memory>
#include <numbers>

#include "Errors.h"
#include "Genetics.h"
#include "Penetrance.h"
#include "Philox.h"
#include "RunDescription.h"
#include "Text.h"

namespace tarvex {

namespace {

class PopulationRunError : public ErrorOf<ErrorKind::Run> {
public:
    using ErrorOf::ErrorOf;
};

// Unit draws of one place, one after another: draw n of (a, b, run) sits at
// the phase word phase | n << 8, so a rejection sampler takes as many as it
// needs without touching any other place's.
class UnitStream {
public:
    UnitStream(std::uint32_t seed, std::uint32_t a, std::uint32_t b, std::uint32_t run, DrawPhase phase)
        : m_seed(seed), m_a(a), m_b(b), m_run(run), m_phase(static_cast<std::uint32_t>(phase)) {}
    // The phase must stay below 256, since the draw count starts at bit 8. Each call computes a
    // whole Philox block and uses two of its words.
    double next() {
        const PhiloxWords w = Philox(m_seed, {m_a, m_b, m_run, m_phase | (m_drawn++ << 8)});
        return UnitOf(w[0], w[1]);
    }
    double open() { return 1 - next(); }   // in (0, 1]: safe under a logarithm

private:
    std::uint32_t m_seed, m_a, m_b, m_run, m_phase, m_drawn = 0;
};

double StandardNormal(UnitStream& s) {   // Box-Muller, its cosine half
    // The radius takes the first draw and the angle the second; swapping the two statements would
    // change every normal.
    const double r = std::sqrt(-2 * std::log(s.open()));
    return r * std::cos(2 * std::numbers::pi * s.next());
}

// Marsaglia and Tsang (2000), with Gamma(a) = Gamma(a + 1) U^(1/a) below a shape of 1.
double GammaDraw(UnitStream& s, double shape) {
    // The recursion goes one level deep, as shape + 1 is at least 1 for a positive shape. A shape
    // of 0 would divide by zero in the exponent.
    if (shape < 1) {
        const double boosted = GammaDraw(s, shape + 1);
        return boosted * std::pow(s.open(), 1 / shape);
    }
    // With shape at least 1, d is at least 2/3 and the root is real; shape 1 gives d = 2/3 and c =
    // 1 / sqrt(6), about 0.408.
    const double d = shape - 1.0 / 3, c = 1 / std::sqrt(9 * d);
    for (;;) {
        const double x = StandardNormal(s);
        const double v = std::pow(1 + c * x, 3);
        // Rejected before the test below takes log(v).
        if (v <= 0) continue;
        const double u = s.open();
        // The first, polynomial test accepts most candidates without a logarithm; the second is
        // the exact one.
        if (u < 1 - 0.0331 * x * x * x * x || std::log(u) < 0.5 * x * x + d * (1 - v + std::log(v))) return d * v;
    }
}

// Population k owns the words 2k and 2k + 1, so k = 3 uses 6 and 7 and no two populations share a
// gamma stream.
constexpr std::uint32_t kFirstGamma = 0, kSecondGamma = 1;

// An LD pair's SNPs keep the ancestral MAF in every population.
std::vector<bool> HeldSnps(const RunDescription& run) {
    // Indexed by the 1-based SNP, with element 0 unused; positions outside 1 .. snps are skipped.
    std::vector<bool> held(static_cast<std::size_t>(run.snps) + 1, false);
    for (const LdPairSpec& pair : run.pairs)
        for (const std::int32_t snp : {pair.anchor, pair.partner})
            if (snp >= 1 && snp <= run.snps) held[static_cast<std::size_t>(snp)] = true;
    return held;
}

// f'(g) = r f / (1 - f + r f): the odds f / (1 - f) times r.
std::vector<double> OnOdds(const std::vector<double>& table, double r) {
    std::vector<double> scaled;
    // With f = 0.2 and r = 2 this is 0.4 / 1.2 = 1/3: the odds go from 0.25 to 0.5. Values of 0
    // and 1 stay put for any r, which limits the prevalences a table can reach.
    for (const double f : table) scaled.push_back(f >= 1 ? 1 : r * f / (1 - f + r * f));
    return scaled;
}

// The odds factor that gives the table the prevalence `target` at `mafs`, by
// bisection on its logarithm (the prevalence rises with it).
std::vector<double> TableWithPrevalence(const DiseaseModelSpec& model, const std::string& population, double target) {
    const auto prevalence = [&](double logR) {
        return SummarizePenetrance(model.mafs, OnOdds(model.penetrance, std::exp(logR))).prevalence;
    };
    double low = -60, high = 60;
    // Written as a negation so that a NaN prevalence also throws, since its comparisons are false.
    if (!(prevalence(low) <= target && target <= prevalence(high)))
        throw PopulationRunError(Line("population %s: prevalence %g cannot be reached by a factor on the odds of "
                                      "model %d's penetrances (they give %g .. %g); the run is stopped.",
                                      population.c_str(), target, model.number, prevalence(low), prevalence(high)));
    // The target stays between prevalence(low) and prevalence(high). The width of 120 falls below
    // 1e-13 after 51 halvings, well before the cap of 200.
    for (int step = 0; step < 200 && high - low > 1e-13; ++step) {
        const double middle = (low + high) / 2;
        (prevalence(middle) < target ? low : high) = middle;
    }
    return OnOdds(model.penetrance, std::exp((low + high) / 2));
}

// Each SNP's minor allele (the panel's) among `haplotypes`, as a frequency.
std::vector<double> PanelFrequencies(const Panel& panel, const std::vector<std::int64_t>& haplotypes) {
    std::vector<std::int64_t> counts(static_cast<std::size_t>(panel.snpCount()), 0);
    for (const std::int64_t h : haplotypes)
        for (std::int64_t s = 0; s < panel.snpCount(); ++s) counts[static_cast<std::size_t>(s)] += panel.allele(h, s);
    std::vector<double> frequencies;
    for (const std::int64_t count : counts)
        frequencies.push_back(haplotypes.empty() ? 0 : static_cast<double>(count) / static_cast<double>(haplotypes.size()));
    return frequencies;
}

void DrawFrequencies(const RunDescription& run, std::uint32_t number, PopulationDraws& draws) {
    const auto& populations = run.design.populations;
    const std::vector<bool> held = HeldSnps(run);
    draws.frequencies.assign(populations.size(), {});
    // Unadmixed populations go first because the second pass averages their finished rows; a
    // source must therefore be unadmixed itself.
    for (std::size_t k = 0; k < populations.size(); ++k) {
        if (populations[k].admixed()) continue;
        if (run.panel) {   // the frequencies of its samples' haplotypes
            draws.frequencies[k] = PanelFrequencies(*run.panel, populations[k].panelHaplotypes);
            continue;
        }
        std::vector<double>& own = draws.frequencies[k];
        own.resize(static_cast<std::size_t>(run.snps));
        for (std::int32_t j = 1; j <= run.snps; ++j) {
            const double p = run.snpMaf(j);
            own[static_cast<std::size_t>(j - 1)] =
                held[static_cast<std::size_t>(j)] ? p : PopulationFrequency(run.seed, number, static_cast<int>(k), j, p, populations[k].fst);
        }
    }
    // Shares 0.7 and 0.3 of frequencies 0.2 and 0.4 give 0.26. The sum reads run.snps entries of
    // each source's row, so a panel must supply at least that many.
    for (std::size_t k = 0; k < populations.size(); ++k) {   // an admixed population's: its shares' mean
        if (!populations[k].admixed()) continue;
        std::vector<double>& mean = draws.frequencies[k];
        mean.assign(static_cast<std::size_t>(run.snps), 0.0);
        for (const AncestrySource& source : populations[k].ancestry)
            for (std::size_t j = 0; j < mean.size(); ++j)
                mean[j] += source.share * draws.frequencies[static_cast<std::size_t>(source.population)][j];
        for (std::int32_t j = 1; j <= run.snps; ++j)   // not a rounding away from the ancestral MAF
            if (held[static_cast<std::size_t>(j)]) mean[static_cast<std::size_t>(j - 1)] = run.snpMaf(j);
    }
}

// The order inside the loop matters: the prevalence fit reads the population's MAFs, and the
// bounds read both the MAFs and the fitted table.
void DrawModels(const RunDescription& run, PopulationDraws& draws) {
    const auto& populations = run.design.populations;
    draws.models.assign(populations.size(), run.models);
    for (std::size_t k = 0; k < populations.size(); ++k)
        for (DiseaseModelSpec& model : draws.models[k]) {
            for (int t = 0; t < model.k(); ++t)
                model.mafs[static_cast<std::size_t>(t)] =
                    draws.frequencies[k][static_cast<std::size_t>(model.positions[static_cast<std::size_t>(t)] - 1)];
            // A quantitative trait's table holds genotype values, not probabilities, so it has no
            // odds to scale.
            if (populations[k].prevalence && !run.design.quantitative)
                model.penetrance = TableWithPrevalence(model, populations[k].name, *populations[k].prevalence);
            model.bounds = CumulativeBounds(model);
            if (run.design.unaffectedControls || !run.design.shares.empty()) model.controlBounds = CumulativeBounds(model, true);
        }
}

void DrawProportions(const RunDescription& run, std::uint32_t number, PopulationDraws& draws) {
    const auto& populations = run.design.populations;
    bool anyAdmixed = false;
    for (const PopulationSpec& population : populations) anyAdmixed |= population.admixed();
    // Leaves the proportions empty, not a table of ones, when no population is admixed.
    if (!anyAdmixed) return;
    const std::size_t width = populations.size();
    draws.proportions.assign(static_cast<std::size_t>(run.individuals()) * width, 0.0);
    const FamilyDesign& family = run.design.family;
    for (std::int64_t i = 0; i < run.individuals(); ++i) {
        const auto k = static_cast<std::size_t>(run.populationOf(i));
        double* own = draws.proportions.data() + static_cast<std::size_t>(i) * width;
        const PopulationSpec& population = populations[k];
        if (!population.admixed()) {
            own[k] = 1;
            continue;
        }
        // a family's founders are drawn as the founders' own individuals 2 f and 2 f + 1 (0-based family f);
        // a child's proportions are the mean of its parents' (its expected ancestry: no tracts are drawn)
        std::int64_t key = i;
        // In families of 4, individual 5 is family 1, slot 1, and gets key 3; individual 6 is slot
        // 2, a child, and averages rows 4 and 5. Parents hold the lower slots, so their rows are
        // already filled when i reaches a child.
        if (family.any()) {
            const std::int64_t f = i / family.size(), slot = i % family.size();
            if (slot >= 2) {
                const double* father = draws.proportions.data() + static_cast<std::size_t>(f * family.size()) * width;
                for (std::size_t c = 0; c < width; ++c) own[c] = (father[c] + father[width + c]) / 2;
                continue;
            }
            key = 2 * f + slot;
        }
        const double alpha = DirichletConcentration(population.ancestry, population.ancestrySd);
        double sum = 0;
        for (std::size_t s = 0; s < population.ancestry.size(); ++s) {
            const AncestrySource& source = population.ancestry[s];
            UnitStream stream(run.seed, static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(s), number,
                              DrawPhase::Ancestry);
            // Gammas of shape alpha times share, divided by their sum, are a Dirichlet draw with
            // the shares as means. Without a positive alpha the shares themselves are used.
            const double x = alpha > 0 ? GammaDraw(stream, alpha * source.share) : source.share;
            own[static_cast<std::size_t>(source.population)] += x;
            sum += x;
        }
        // A zero sum leaves the row at 0 rather than NaN.
        for (std::size_t c = 0; c < width; ++c) own[c] = sum > 0 ? own[c] / sum : 0;
    }
}

}  // namespace

// Walks the population sizes within the case or the control block. With 10 and 20 cases, case 12
// passes the first 10 and lands at offset 2 of population 1. An index past the end gives the last
// population, and an empty list gives -1.
int PopulationOfIndividual(const std::vector<PopulationSpec>& populations, std::int64_t cases, std::int64_t i) {
    const bool isCase = i < cases;
    std::int64_t at = isCase ? i : i - cases;
    for (std::size_t k = 0; k < populations.size(); ++k) {
        const std::int64_t size = isCase ? populations[k].cases : populations[k].controls;
        if (at < size) return static_cast<int>(k);
        at -= size;
    }
    return static_cast<int>(populations.size()) - 1;
}

double DirichletConcentration(const std::vector<AncestrySource>& ancestry, double sd) {
    if (sd == 0) return 0;
    double spread = 0;
    for (const AncestrySource& source : ancestry) spread += source.share * (1 - source.share);
    spread /= static_cast<double>(ancestry.size());
    return spread / (sd * sd) - 1;
}

double PopulationFrequency(std::uint32_t seed, std::uint32_t run, int k, std::int32_t snp, double p, double fst) {
    // A fixed allele stays fixed, and both gamma shapes below stay positive for F strictly between
    // 0 and 1.
    if (p <= 0 || p >= 1) return p;
    const double scale = (1 - fst) / fst;
    const auto column = static_cast<std::uint32_t>(snp - 1);
    UnitStream first(seed, column, 2 * static_cast<std::uint32_t>(k) + kFirstGamma, run, DrawPhase::Populations);
    UnitStream second(seed, column, 2 * static_cast<std::uint32_t>(k) + kSecondGamma, run, DrawPhase::Populations);
    // For p = 0.2 and F = 0.1 the scale is 9 and the shapes are 1.8 and 7.2. If both gammas
    // underflow to 0, the ancestral p stands in for 0/0.
    const double x = GammaDraw(first, p * scale), y = GammaDraw(second, (1 - p) * scale);
    return x + y > 0 ? x / (x + y) : p;
}

// The draws are attached last, so a throw from the prevalence fit leaves run.populationDraws as it
// was.
void DrawPopulations(RunDescription& run, std::uint32_t number) {
    if (run.design.populations.empty()) return;
    auto draws = std::make_shared<PopulationDraws>();
    DrawFrequencies(run, number, *draws);
    DrawModels(run, *draws);
    DrawProportions(run, number, *draws);
    draws->tracts = DrawTracts(run, number, draws->proportions);
    run.populationDraws = std::move(draws);
}

}  // namespace tarvex
