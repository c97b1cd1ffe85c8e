/*
 * Draws a case-control status or a quantitative trait for the members of a cohort from tables laid
 * on its SNPs, and writes the result with a record from which it can be drawn again.
 * MakePhenotypes refuses what a cohort cannot take, settles the SNPs of every run, loads their
 * calls together and then draws the replicates on threads that share the loaded cache. Each random
 * number is addressed by seed, member, run and purpose, so the order of the work does not matter.
 * RequestFromTruth goes the other way, from the record back to a request.
 */
#include "Phenotype.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <numeric>

#include "Cohort.h"
#include "Cores.h"
#include "CohortModels.h"
#include "Genetics.h"
#include "Penetrance.h"
#include "Philox.h"
#include "Replicate.h"
#include "ResultFile.h"
#include "StudyDataSets.h"
#include "ThreadPool.h"

namespace tarvex::phenotype {

using scenario::Scenario;
using scenario::ScenarioError;

// Throws at the first thing it refuses. Later code leans on it: PlanModels and RecipeOf take every
// entry as an MdEntry, Statuses judges by the first model whether there are shares, and
// SampleStudy reads the controls whenever cases are given.
void RequireCohortScenario(const Scenario& s) {
    const auto refuse = [&](bool given, const char* key, const char* why) {
        if (given) throw ScenarioError(fmt::format("{}: {}: {}", s.source, key, why));
    };
    constexpr const char* kOwnCalls = "a cohort's genotypes are its own; tarvex phenotype draws no calls";
    refuse(s.snps.has_value(), "snps", "the SNPs are the cohort's");
    refuse(s.mafLow || s.mafHigh, "maf_low and maf_high", "the SNPs and their MAFs are the cohort's");
    refuse(s.panel.has_value(), "panel", "the cohort's genotypes take the place of a reference panel");
    refuse(s.missingRate || s.errorRate || s.missingCode, "missing_rate, error_rate and missing_code", kOwnCalls);
    refuse(s.shuffle.has_value(), "shuffle", "the .pheno keeps the cohort's order");
    refuse(s.individuals.has_value(), "individuals", "a quantitative trait is given to every member of the cohort");
    refuse(s.randomState || s.snpMafs, "random_state and snp_mafs", "they are a simulated background's");
    refuse(s.generator == GeneratorKind::Exact, "generator",
           "phenotypes are drawn with the counter-based generator (philox) alone");
    // An empty list of formats counts as none, so a compressor beside it is refused too.
    refuse((s.compressor || s.compressionLevel) && !(s.formats && !s.formats->empty()), "compressor and compression_level",
           "they belong to the study's data sets (formats = [\"vcf.gz\"]); the .pheno is plain text");
    // A scenario that does not say is a case-control one.
    const bool quantitative = s.quantitative.value_or(false);
    refuse(quantitative && (s.cases || s.controls), "cases and controls",
           "a quantitative trait is given to every member of the cohort");
    refuse(quantitative && !s.heritability, "trait", "a quantitative trait needs its heritability (heritability = h2)");
    refuse(!quantitative && (s.heritability || s.traitMean || s.traitSd), "heritability, mean and sd",
           "they belong to trait = \"quantitative\"");
    refuse(s.cases.has_value() != s.controls.has_value(), "cases and controls",
           "a case-control study gives both (or neither, and every member keeps its status)");
    refuse(s.unaffectedControls && !s.cases, "controls_from", "it belongs to a sampled study (cases and controls)");
    if (s.entries.empty()) throw ScenarioError(fmt::format("{}: no [[entry]]: a model is what is put on the cohort", s.source));
    int shares = 0;
    double sum = 0;
    for (const scenario::Entry& entry : s.entries) {
        // Tested before the std::get below, which would throw a bare variant error without the
        // entry's line.
        if (std::holds_alternative<scenario::LdEntry>(entry.model))
            throw ScenarioError(fmt::format("{}:{}: entry {}: LD pairs cannot be added to a cohort: its genotypes "
                                            "have their own LD; remove the ld entries",
                                            s.source, entry.line, entry.number));
        const auto& md = std::get<scenario::MdEntry>(entry.model);
        if (md.positions)
            throw ScenarioError(fmt::format("{}:{}: entry {}: positions name the cohort's SNPs by ID or as "
                                            "\"chr:pos\" (or leave them out, with MAF bands)",
                                            s.source, entry.line, entry.number));
        // Counted as well as summed, so that shares on some entries but not on others can be told
        // from shares on none.
        if (md.share) ++shares, sum += *md.share;
    }
    refuse(shares > 0 && quantitative, "share", "heterogeneity belongs to cases, not to a quantitative trait");
    refuse(shares > 0 && shares < static_cast<int>(s.entries.size()), "share",
           "give every md entry its share of the cases, or none");
    // The tolerance takes up binary rounding: ten shares of 0.1 add up to 0.9999999999999999. With
    // no shares at all the sum is 0 and is not tested.
    refuse(shares > 0 && std::fabs(sum - 1) > 1e-9, "share", "the shares must sum to 1: each case has one cause");
}

namespace {

// The scenario's choices with their defaults filled in. Unset `cases` means that nobody is sampled
// and every member with calls keeps its status; when `cases` is set, `controls` is set too.
struct Design {
    bool quantitative = false;
    double heritability = 0, mean = 0, sd = 1;
    std::optional<std::int64_t> cases, controls;
    bool controlsFromPopulation = false;
    std::uint32_t seed = 1;
};

Design CohortDesignOf(const Scenario& s) {
    Design d;
    d.quantitative = s.quantitative.value_or(false);
    d.heritability = s.heritability.value_or(0);
    d.mean = s.traitMean.value_or(0);
    d.sd = s.traitSd.value_or(1);
    if (s.cases) d.cases = *s.cases, d.controls = s.controls.value_or(0);
    // True when the key is given as false. An unset optional compares unequal to false, so by
    // default the controls come from the unaffected.
    d.controlsFromPopulation = s.unaffectedControls == false;
    d.seed = s.seed.value_or(1);
    return d;
}

// A member's cell of each model (0-based, the first SNP slowest), -1 where a call is missing.
using Cells = std::vector<std::int32_t>;

// The SNPs' calls must be in the cache already, since a const cache is looked up here and not
// filled.
Cells CellsOf(const CallCache& cache, const std::vector<std::int64_t>& snps, std::int64_t n) {
    Cells cells(static_cast<std::size_t>(n), 0);
    // Reads a member's calls as digits in base 3: calls 2, 0, 1 give 2, then 6, then 19. A missing
    // call turns the cell to -1, and the test for a negative cell keeps it there whatever the
    // later SNPs hold.
    for (const std::int64_t j : snps) {
        const std::vector<std::uint8_t>& calls = cache.loaded(j).calls;
        for (std::size_t i = 0; i < cells.size(); ++i)
            cells[i] = cells[i] < 0 || calls[i] == cohort::kMissingCall ? -1 : 3 * cells[i] + calls[i];
    }
    return cells;
}

// For a quantitative trait the two figures are the mean and the variance of the table's values, so
// the field named heritability holds a variance there; SayRun prints it as V_G.
TruthCohortFigures HweFigures(const std::vector<double>& mafs, const std::vector<double>& table, bool quantitative) {
    if (!quantitative) {
        const PenetranceSummary summary = SummarizePenetrance(mafs, table);
        return {summary.prevalence, summary.heritability};
    }
    const std::vector<double> p = GenotypeProbabilities(mafs);
    double mean = 0, square = 0;
    // Mean and mean square weighted by genotype probability: two cells of probability 0.5 with
    // values 0 and 2 give mean 1, square 2 and variance 1.
    for (std::size_t c = 0; c < p.size(); ++c) mean += p[c] * table[c], square += p[c] * table[c] * table[c];
    // Rounding can leave the difference a little below 0 when all cells hold the same value, hence
    // the floor.
    return {mean, std::max(0.0, square - mean * mean)};
}

// The same over the cohort's members with calls: their cells' own frequencies.
TruthCohortFigures RealisedFigures(const Cells& cells, const std::vector<bool>& included, const std::vector<double>& table,
                                   bool quantitative) {
    double n = 0, sum = 0, square = 0;
    for (std::size_t i = 0; i < cells.size(); ++i)
        if (included[i]) {
            // The cell is -1 for a member without calls, and the cast would make it a huge index;
            // `included` must therefore be settled over all models before this runs.
            const double f = table[static_cast<std::size_t>(cells[i])];
            n += 1, sum += f, square += f * f;
        }
    // Without a single member with calls there is nothing to divide by.
    if (n == 0) return {};
    const double mean = sum / n, variance = std::max(0.0, square / n - mean * mean);
    if (quantitative) return {mean, variance};
    // At a prevalence of 0 or 1 the divisor K(1 - K) is 0, so the heritability stays unset.
    // Otherwise, with half the members at f = 0.2 and half at 0.6, K is 0.4, the variance 0.04 and
    // the result 0.04 / 0.24, about 0.167.
    const bool defined = mean > 0 && mean < 1;
    return {mean, defined ? std::optional<double>(variance / (mean * (1 - mean))) : std::nullopt};
}

// No state passes from one draw to the next: the same five arguments give the same number, on
// whichever thread. Each use therefore needs its own pair of `b` and phase; under CohortSampling,
// 0 picks cases, 1 picks controls and 2 picks the cause.
double Unit(std::uint32_t seed, std::size_t member, std::uint32_t b, int run, DrawPhase phase) {
    return CounterDraws(seed).unit(static_cast<std::uint32_t>(member), b, static_cast<std::uint32_t>(run), phase);
}

// The members of `pool` with the `count` least sampling draws: a uniform draw of `count` of them.
std::vector<std::size_t> Sample(std::vector<std::size_t> pool, std::int64_t count, std::uint32_t seed, std::uint32_t which,
                                int run) {
    // `count` must not exceed the pool, or partial_sort would be handed a position past its end;
    // SampleStudy tests that before each call.
    std::vector<std::pair<double, std::size_t>> keyed;
    for (const std::size_t i : pool) keyed.emplace_back(Unit(seed, i, which, run, DrawPhase::CohortSampling), i);
    // Pairs compare by draw and then by member number, so equal draws still give one fixed choice.
    // The chosen come out in the order of their draws, not of their numbers.
    std::partial_sort(keyed.begin(), keyed.begin() + count, keyed.end());
    std::vector<std::size_t> chosen;
    for (std::int64_t c = 0; c < count; ++c) chosen.push_back(keyed[static_cast<std::size_t>(c)].second);
    return chosen;
}

// Each member with calls affected with probability f(g): under every model in
// turn (affected by any), or, with shares, under the one model its cause draw
// gives it, model m weighted share_m / K_m so that it causes its share of the cases.
std::vector<bool> Statuses(const std::vector<PlannedModel>& models, const std::vector<Cells>& cells,
                           const std::vector<bool>& included, const std::vector<TruthCohortModel>& figures,
                           std::uint32_t seed, int run) {
    // Left empty when the models carry no shares, which is how the loop over members tells the two
    // schemes apart.
    std::vector<double> weights;
    if (models.front().share) {
        for (std::size_t m = 0; m < models.size(); ++m) {
            const double k = figures[m].realised.prevalence;
            // The share is about to be divided by this prevalence; written as a negation, the test
            // would stop a NaN as well.
            if (!(k > 0))
                throw PhenotypeRefusal(fmt::format("run {}: model {} affects no member of the cohort (K = 0 realised), so "
                                                   "it cannot cause its share of the cases",
                                                   run, m + 1));
            // Shares of 0.5 and 0.5 with K of 0.1 and 0.2 give 5 and 2.5, which become 2/3 and 1/3
            // once divided by their total. The models then cause 2/3 · 0.1 and 1/3 · 0.2 of the
            // members' cases, the same amount each.
            weights.push_back(*models[m].share / k);
        }
        const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
        for (double& w : weights) w /= total;
    }
    std::vector<bool> affected(included.size(), false);
    for (std::size_t i = 0; i < included.size(); ++i) {
        if (!included[i]) continue;
        // The model's index is part of the draw's address, so a member gets separate draws under
        // separate models. The comparison is strict: a cell with f = 0 affects nobody.
        const auto under = [&](std::size_t m) {
            const double f = models[m].table[static_cast<std::size_t>(cells[m][i])];
            return Unit(seed, i, static_cast<std::uint32_t>(m), run, DrawPhase::CohortStatus) < f;
        };
        if (weights.empty()) {
            // Stops at the first model that affects the member; the draws skipped shift no others.
            // Cells of 0.1 and 0.2 together affect with probability 1 - 0.9 · 0.8 = 0.28.
            for (std::size_t m = 0; m < models.size() && !affected[i]; ++m) affected[i] = under(m);
        } else {
            // Walks the running sum of the weights: with 2/3 and 1/3, u = 0.5 stays at the first
            // model and u = 0.8 moves to the second. The last model is taken without a comparison,
            // so a sum rounded to just under 1 cannot lead past the end.
            double u = Unit(seed, i, 2, run, DrawPhase::CohortSampling), below = 0;
            std::size_t m = 0;
            while (m + 1 < weights.size() && u >= (below += weights[m])) ++m;
            affected[i] = under(m);
        }
    }
    return affected;
}

// Sets the roles of the members it picks and leaves the others as MakeReplicate marked them,
// Excluded or Unsampled. `affected` counts all affected members with calls, before any sampling.
void SampleStudy(Replicate& r, const std::vector<bool>& included, const std::vector<bool>& affected, const Design& d) {
    std::vector<std::size_t> sick, well;
    for (std::size_t i = 0; i < included.size(); ++i)
        if (included[i]) (affected[i] ? sick : well).push_back(i);
    const auto n = static_cast<std::int64_t>(sick.size() + well.size());
    r.truth.affected = static_cast<std::int64_t>(sick.size());
    if (!d.cases) {   // a cohort design: every member keeps its status
        for (const std::size_t i : sick) r.roles[i] = Role::Case;
        for (const std::size_t i : well) r.roles[i] = Role::Control;
        r.truth.cases = r.truth.affected;
        r.truth.controls = static_cast<std::int64_t>(well.size());
        return;
    }
    // Must come before Sample, which takes it for granted that the pool is large enough.
    if (*d.cases > r.truth.affected)
        throw PhenotypeRefusal(fmt::format(
            "run {}: the cohort holds {} affected members among the {} with calls at the model SNPs (K = {:.4g} "
            "realised), fewer than the {} cases asked for: a cohort of n members holds about n·K cases; ask for at "
            "most {} cases, or put a table of higher penetrance on a larger cohort",
            r.run, r.truth.affected, n, n > 0 ? static_cast<double>(r.truth.affected) / static_cast<double>(n) : 0.0,
            *d.cases, r.truth.affected));
    const std::vector<std::size_t> cases = Sample(sick, *d.cases, d.seed, 0, r.run);
    // The roles are set before the pool of controls is built, because that pool tells the cases by
    // them.
    for (const std::size_t i : cases) r.roles[i] = Role::Case;
    std::vector<std::size_t> pool = well;
    if (d.controlsFromPopulation)   // everyone not taken as a case
        for (const std::size_t i : sick)
            if (r.roles[i] != Role::Case) pool.push_back(i);
    std::sort(pool.begin(), pool.end());
    // With 1000 members, 120 of them affected and 100 taken as cases, the pool is 880 from the
    // unaffected or 900 from the population.
    if (*d.controls > static_cast<std::int64_t>(pool.size()))
        throw PhenotypeRefusal(fmt::format("run {}: {} members are left to be controls ({}), fewer than the {} asked "
                                           "for",
                                           r.run, pool.size(),
                                           d.controlsFromPopulation ? "the cohort but its cases" : "the unaffected",
                                           *d.controls));
    // Draws of its own, number 1: an affected member passed over as a case had a high draw under
    // number 0, and using that again would make it less likely to become a control.
    for (const std::size_t i : Sample(pool, *d.controls, d.seed, 1, r.run)) r.roles[i] = Role::Control;
    r.truth.cases = *d.cases;
    r.truth.controls = *d.controls;
}

// mean + sd (sqrt(h2 / V_G) (G - E[G]) + sqrt(1 - h2) z), E[G] and V_G over the
// members with calls: the trait's genetic share is the heritability in this cohort.
void QuantitativeTraits(Replicate& r, const std::vector<PlannedModel>& models, const std::vector<Cells>& cells,
                        const std::vector<bool>& included, const Design& d) {
    const std::size_t n = included.size();
    std::vector<double> genetic(n, 0.0);
    double count = 0, sum = 0, square = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!included[i]) continue;
        // Models add up: a member's genetic value is the sum of its cells' values over all models.
        for (std::size_t m = 0; m < models.size(); ++m) genetic[i] += models[m].table[static_cast<std::size_t>(cells[m][i])];
        count += 1, sum += genetic[i], square += genetic[i] * genetic[i];
    }
    const double mean = count > 0 ? sum / count : 0;
    const double variance = count > 0 ? std::max(0.0, square / count - mean * mean) : 0;
    // With a heritability of 0.4 and a variance of 2.5 the scale is sqrt(0.16) = 0.4, so the
    // genetic part has variance 0.16 · 2.5 = 0.4 and the noise the other 0.6, both before sd. When
    // all members have the same genetic value the scale is 0, which avoids the division.
    const double scale = variance > 0 ? std::sqrt(d.heritability / variance) : 0, rest = std::sqrt(1 - d.heritability);
    // Excluded members keep the 0 set here; it is their role, not the value, that tells them
    // apart.
    r.traits.assign(n, 0.0);
    double gSum = 0, gSquare = 0, tSum = 0, tSquare = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!included[i]) continue;
        // One block of four words for each member and run gives the two uniform numbers that a
        // normal draw needs.
        const PhiloxWords w = Philox(d.seed, {static_cast<std::uint32_t>(i), 0, static_cast<std::uint32_t>(r.run),
                                              static_cast<std::uint32_t>(DrawPhase::Noise)});
        // The Box-Muller transform, with its cosine half. Taking log1p(-u), the logarithm of 1 -
        // u, keeps u = 0 finite: it gives z = 0, where log(u) would be minus infinity.
        const double z = std::sqrt(-2 * std::log1p(-UnitOf(w[0], w[1]))) * std::cos(2 * std::numbers::pi * UnitOf(w[2], w[3]));
        // Centred on the mean over the members with calls, so that d.mean stays the centre of the
        // trait.
        const double g = d.sd * scale * (genetic[i] - mean);
        r.traits[i] = d.mean + g + d.sd * rest * z;
        // A trait has no cases: this role marks a member that has a value, while one without calls
        // stays Excluded.
        r.roles[i] = Role::Control;
        gSum += g, gSquare += g * g, tSum += r.traits[i], tSquare += r.traits[i] * r.traits[i];
    }
    r.truth.geneticVariance = variance;
    const double traitVariance = count > 0 ? tSquare / count - (tSum / count) * (tSum / count) : 0;
    // The genetic part's variance over the trait's, as they came out. It strays from the
    // heritability asked for, because the noise of a finite cohort has a variance of its own and
    // some chance correlation with the genetic part.
    r.truth.realisedHeritability = traitVariance > 0 ? (gSquare / count - (gSum / count) * (gSum / count)) / traitVariance : 0;
}

// One replicate from the calls of its model SNPs, read before: it reads nothing
// and changes nothing shared, so that replicates are drawn on threads at once.
Replicate MakeReplicate(const std::vector<PlannedModel>& models, const std::vector<std::vector<std::int64_t>>& snps,
                        const CallCache& cache, const Design& d, int run) {
    const cohort::Cohort& cohort = cache.cohort();
    const std::int64_t n = cohort.size();
    Replicate r;
    r.run = run;
    r.truth.run = run;
    // The starting role of everyone; what is still Unsampled at the end was neither excluded nor
    // picked.
    r.roles.assign(static_cast<std::size_t>(n), Role::Unsampled);
    std::vector<Cells> cells;
    std::vector<bool> included(static_cast<std::size_t>(n), true);
    for (const auto& s : snps) {
        cells.push_back(CellsOf(cache, s, n));
        // One missing call at any model's SNP takes the member out for all models, so every model
        // is judged over the same members.
        for (std::size_t i = 0; i < included.size(); ++i)
            if (cells.back()[i] < 0) included[i] = false;
    }
    for (std::size_t i = 0; i < included.size(); ++i)
        if (!included[i]) r.roles[i] = Role::Excluded, ++r.truth.excluded;
    // The figures come before the statuses, since Statuses divides each share by the realised
    // prevalence found here.
    for (std::size_t m = 0; m < models.size(); ++m) {
        TruthCohortModel model;
        model.number = models[m].number;
        std::vector<double> mafs;
        for (const std::int64_t j : snps[m]) {
            const cohort::CohortSnp& snp = cohort.snps()[static_cast<std::size_t>(j)];
            const cohort::MinorCalls& calls = cache.loaded(j);
            // The record counts SNPs from 1, the cohort's index from 0.
            model.snps.push_back({j + 1, snp.id, snp.place(), calls.minorAllele, calls.maf});
            mafs.push_back(calls.maf);
        }
        model.hwe = HweFigures(mafs, models[m].table, d.quantitative);
        model.realised = RealisedFigures(cells[m], included, models[m].table, d.quantitative);
        r.truth.models.push_back(model);
    }
    if (d.quantitative) QuantitativeTraits(r, models, cells, included, d);
    else SampleStudy(r, included, Statuses(models, cells, included, r.truth.models, d.seed, run), d);
    return r;
}

FormatOptions FormatOptionsOf(const Scenario& s) {
    FormatOptions options;
    // The compressor brings its own default level, so a level given in the scenario has to be
    // applied after it.
    if (s.compressor) options.compressor = *s.compressor, options.compressionLevel = DefaultLevel(*s.compressor);
    if (s.compressionLevel) options.compressionLevel = *s.compressionLevel;
    return options;
}

// Threads of the process's pool: `threads` asked for, 0 (the default) sized to the work.
Schedule ScheduleOf(const Scenario& s) {
    // A negative count is taken as 0, the same as none given.
    const auto asked = static_cast<unsigned>(std::max(s.threads.value_or(0), 0));
    return Schedule{asked == 0 ? 0u : WorkerThreads(asked)};
}

// Every replicate, on up to `threads` threads of the pool, each from the seed
// and its own number alone: the same whatever the threads. A replicate that
// cannot be drawn stops the run with the first such replicate's reason.
std::vector<Replicate> MakeReplicates(const std::vector<PlannedModel>& models,
                                      const std::vector<std::pair<int, std::vector<std::vector<std::int64_t>>>>& runs,
                                      const CallCache& cache, const Design& d, unsigned threads) {
    // A slot for each run, for its result and for its failure: a thread writes just the slots
    // whose index it took, so the vectors need no lock and the results keep the order of the runs.
    std::vector<Replicate> replicates(runs.size());
    std::vector<std::exception_ptr> failures(runs.size());
    std::atomic<std::size_t> next{0};
    // The lower bound of 1 also covers an empty list of runs, whose loop ends at once. `threads`
    // must itself be at least 1 for the clamp to hold.
    OnThreads(static_cast<unsigned>(std::clamp<std::size_t>(runs.size(), 1, threads)), [&](unsigned) {
        // The try sits inside the loop, so a failed run does not keep the thread from taking the
        // next one.
        for (std::size_t k; (k = next++) < runs.size();) try {
                replicates[k] = MakeReplicate(models, runs[k].second, cache, d, runs[k].first);
            } catch (...) {
                failures[k] = std::current_exception();
            }
    });
    // Looked through in the order of the runs, not in the order of failing, so the reason reported
    // does not hang on the timing of threads.
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return replicates;
}

// From the folder /data/out, the path /data/in/c.vcf becomes ../in/c.vcf. Where no relative path
// exists, as between two drives, proximate gives the path back as it is.
std::string Beside(const std::string& path, const std::filesystem::path& folder) {
    return std::filesystem::proximate(std::filesystem::absolute(path), folder).string();
}

// The scenario that draws these phenotypes again: the keys that decide them,
// each table inline, the SNPs as the entries gave them (bands draw again).
std::vector<std::string> RecipeOf(const Scenario& s, const std::vector<PlannedModel>& models) {
    Scenario recipe;
    // Seed and runs are written out even when the scenario left them to their defaults, so that
    // the recipe states them itself.
    recipe.seed = s.seed.value_or(1);
    recipe.runs = s.runs.value_or(1);
    recipe.cases = s.cases;
    recipe.controls = s.controls;
    recipe.unaffectedControls = s.unaffectedControls;
    recipe.quantitative = s.quantitative;
    recipe.heritability = s.heritability;
    recipe.traitMean = s.traitMean;
    recipe.traitSd = s.traitSd;
    recipe.entries = s.entries;
    // Entry m and model m belong together, as PlanModels makes one model for each entry in order.
    for (std::size_t m = 0; m < recipe.entries.size(); ++m) {
        auto& md = std::get<scenario::MdEntry>(recipe.entries[m].model);
        // The file is dropped in favour of the checked table, so drawing again does not need the
        // file or notice a change in it.
        md.penetranceFile.reset();
        md.penetrance = models[m].table;
    }
    std::vector<std::string> lines;
    const std::string text = scenario::WriteScenario(recipe);
    // Lines are kept without their newline, and a newline at the end adds no empty line: "a\nb"
    // and "a\nb\n" both give a and b. RequestFromTruth puts the newlines back.
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

void SayRun(MessageSink& out, const Replicate& r, const Design& d, std::int64_t n) {
    // The base of the line's rates: members without calls count neither as affected nor as
    // unaffected.
    const std::int64_t with = n - r.truth.excluded;
    std::string line = fmt::format("Run {}: {} of {} members with calls at the model SNPs", r.run, with, n);
    if (d.quantitative) {
        line += fmt::format("; V_G = {:.4g} over them, h2 = {:.4g} realised", r.truth.geneticVariance,
                            r.truth.realisedHeritability);
    } else {
        line += fmt::format("; {} affected (K = {:.4g})", r.truth.affected,
                            with > 0 ? static_cast<double>(r.truth.affected) / static_cast<double>(with) : 0.0);
        if (d.cases) line += fmt::format("; {} cases and {} controls sampled", r.truth.cases, r.truth.controls);
    }
    for (const TruthCohortModel& m : r.truth.models) {
        std::vector<std::string> ids;
        for (const TruthCohortSnp& s : m.snps) ids.push_back(fmt::format("{} (MAF {:.4g})", s.id, s.maf));
        // For a trait the figures' heritability field holds V_G, as HweFigures and RealisedFigures
        // fill it; 0 stands in where it is unset.
        line += fmt::format("; model {}: {}, {} {:.4g} under HWE, {:.4g} realised", m.number, fmt::join(ids, ", "),
                            d.quantitative ? "V_G" : "K", d.quantitative ? m.hwe.heritability.value_or(0) : m.hwe.prevalence,
                            d.quantitative ? m.realised.heritability.value_or(0) : m.realised.prevalence);
    }
    out.append(line + ".");
}

}  // namespace

// All replicates are drawn in memory before WritePheno is called, so a run that asks for more
// cases than the cohort has throws before that file is begun.
PhenotypeOutcome MakePhenotypes(const PhenotypeRequest& request, MessageSink& out) {
    const Scenario& s = request.scenario;
    RequireCohortScenario(s);
    const std::unique_ptr<cohort::Cohort> cohort = cohort::OpenCohort(request.cohort, NeedsOf(s));
    out.append(fmt::format("Cohort {}: {} members, {} SNPs ({}).", request.cohort, cohort->size(), cohort->snps().size(),
                           cohort->kind()));
    const std::vector<PlannedModel> models = PlanModels(s, *cohort);
    const Design design = CohortDesignOf(s);
    const int runs = s.runs.value_or(1);
    const scenario::Shard shard = s.shard.value_or(scenario::Shard{});
    const bool study = s.formats && !s.formats->empty();
    const bool truth = s.truth.value_or(true);

    const std::string pheno = request.prefix + ".pheno", truthPath = request.prefix + ".truth.json";
    std::optional<StudyDataSets> dataSets;
    if (study)
        dataSets.emplace(*cohort, *s.formats, FormatOptionsOf(s), ScheduleOf(s),
                         design.cases ? *design.cases + *design.controls : cohort->size());
    // PREFIX_r for replicate r; PREFIX itself for a single one, unless its formats' own .pheno would be PREFIX.pheno
    const auto studyName = [&](int r) {
        // Call it when there are data sets, as it looks into `dataSets`. With the prefix "out",
        // three runs give out_1 to out_3, and a single run gives out, or out_1 if a format writes
        // a .pheno itself.
        return runs > 1 || dataSets->writesPheno() ? fmt::format("{}_{}", request.prefix, r) : request.prefix;
    };
    // The .pheno goes first, so the list is not empty when the refusal below names its first file.
    std::vector<std::string> files{pheno};
    for (int r = 1; r <= runs && study; ++r)
        if (shard.makes(r))
            for (const std::string& file : dataSets->files(studyName(r))) files.push_back(file);
    if (truth) files.push_back(truthPath);
    // All targets are tested together, before the costly reading and drawing.
    if (const std::string why = ResultFile::TargetsRefusal(files); !why.empty()) throw FileError(files.front(), why);

    // every replicate's SNPs first, so that their calls are read together: one pass of a VCF without an index
    const unsigned threads = WorkerThreads(static_cast<unsigned>(std::max(s.threads.value_or(0), 0)));
    CallCache cache(*cohort, threads);
    // The run's number travels with its SNPs: a shard leaves out some runs, so a place in this
    // list is not a run number.
    std::vector<std::pair<int, std::vector<std::vector<std::int64_t>>>> snpsOfRuns;
    std::vector<std::int64_t> modelSnps;
    for (int r = 1; r <= runs; ++r) {
        if (!shard.makes(r)) continue;
        // The draw starts from the run's own number, so a run skipped by the shard does not shift
        // the SNPs of the next.
        snpsOfRuns.emplace_back(r, SnpsOfRun(models, cache, design.seed, r, s.source));
        for (const auto& snps : snpsOfRuns.back().second) modelSnps.insert(modelSnps.end(), snps.begin(), snps.end());
    }
    // Must come before the replicates are made: their threads look calls up in the cache and do
    // not add to it. The draws above may have left a MAF without its calls, hence the true.
    cache.load(modelSnps, true);
    const std::vector<Replicate> replicates = MakeReplicates(models, snpsOfRuns, cache, design, threads);
    if (!s.quiet.value_or(false))
        for (const Replicate& r : replicates) SayRun(out, r, design, cohort->size());

    PhenotypeOutcome outcome;
    CohortTruth& t = outcome.truth;
    // Paths in the record are kept relative to the record's own folder, which is where
    // RequestFromTruth starts from; the record and its files can be moved together.
    const std::filesystem::path folder = std::filesystem::absolute(truthPath).parent_path();
    t.version = request.version;
    t.seed = design.seed;
    t.runs = runs;
    for (const Replicate& r : replicates) t.made.push_back(r.run), t.replicates.push_back(r.truth);
    t.recipe = RecipeOf(s, models);
    t.cohort = Beside(request.cohort, folder);
    t.cohortFormat = cohort->kind();
    t.individuals = cohort->size();
    t.snps = static_cast<std::int64_t>(cohort->snps().size());
    // Taken once all loading is done, so that the cohort's list of files accounts for each record
    // the cache noted.
    const std::vector<std::int64_t> read(cache.recordsRead().begin(), cache.recordsRead().end());
    for (const cohort::CohortFile& f : cohort->files(read))
        t.cohortFiles.push_back({Beside(f.path, folder), f.bytes, f.sha256, f.whole});
    t.quantitative = design.quantitative;
    t.heritability = design.heritability;
    t.mean = design.mean;
    t.sd = design.sd;
    t.cases = design.cases;
    t.controls = design.controls;
    t.controlsFromPopulation = design.controlsFromPopulation;
    t.pheno = Beside(pheno, folder);
    for (const std::string& f : files) t.files.push_back(Beside(f, folder));
    // The last value tells whether the model's SNPs were drawn from bands rather than named.
    for (const PlannedModel& m : models) t.entries.push_back({m.number, m.table, m.share, m.named.empty()});

    WritePheno(*cohort, replicates, design.quantitative, pheno);
    for (const Replicate& r : replicates)
        if (study) dataSets->write(r, design.quantitative, design.seed, studyName(r.run));
    // The record comes last: if writing the phenotypes or a data set throws, no record is written
    // for them.
    if (truth) {
        ResultFile file(truthPath);
        const std::string text = CohortTruthText(t);
        file.append(text.data(), text.size());
        file.commit();
    }
    outcome.files = files;
    if (!s.quiet.value_or(false))
        out.append(fmt::format("{} replicate{} of {} members written to {}.", replicates.size(),
                               replicates.size() == 1 ? "" : "s", cohort->size(), pheno));
    return outcome;
}

// Gives back the scenario and the cohort's path; the prefix and the version are left for the
// caller to set.
PhenotypeRequest RequestFromTruth(const std::string& truthPath) {
    const CohortTruth t = ReadCohortTruth(truthPath);
    // Empty for a bare file name, in which case the joined paths below are relative to the working
    // directory.
    const std::filesystem::path folder = std::filesystem::path(truthPath).parent_path();
    for (const TruthCohortFile& f : t.cohortFiles) {
        const std::string file = (folder / f.file).string();
        // Files recorded as whole are compared by hash, the others are passed over. Existence is
        // tested first, so that a file that is gone is not hashed.
        if (f.whole && (!std::filesystem::exists(file) || cohort::FileSha256(file) != f.sha256))
            throw TruthError(fmt::format("{}: cohort: {} is not the file the phenotypes were drawn on (its SHA-256 "
                                         "differs, or it is gone)",
                                         TruthPlace(truthPath, "cohort"), file));
    }
    std::string text;
    for (const std::string& line : t.recipe) text += line + "\n";
    PhenotypeRequest request;
    // The second argument becomes the source named in error messages, so a faulty recipe is
    // reported under the record's path.
    request.scenario = scenario::ReadScenarioText(text, truthPath + " (recipe)", folder);
    // The request covers all runs of the recipe, not a part of them.
    request.scenario.shard.reset();
    // If the record holds an absolute path, joining it to the folder gives that path unchanged.
    request.cohort = (folder / t.cohort).string();
    return request;
}

}  // namespace tarvex::phenotype
