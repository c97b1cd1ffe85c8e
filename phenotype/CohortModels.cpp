/*
 * Turns a scenario's entries into models a cohort can carry, and settles for each run which of the
 * cohort's SNPs each model sits on. PlanModels checks the tables and resolves named SNPs once,
 * before any draw; SnpsOfRun then fills the MAF bands run by run, starting from the names
 * PlanModels found. CallCache stands between these draws and the cohort: a draw needs a MAF alone,
 * while the phenotypes need the calls as well, so it holds the two apart and reads a record again
 * when its calls were not kept.
 */
#include "CohortModels.h"

#include <fmt/format.h>

#include <algorithm>

#include "Genetics.h"
#include "PenetranceCheck.h"
#include "Philox.h"
#include "ThreadPool.h"

namespace tarvex::phenotype {

using scenario::ScenarioError;

namespace {

// One value a line, so that a table given inline goes through a check of its text as a table file
// does.
std::string TableText(const std::vector<double>& values) {
    std::string text;
    for (const double v : values) text += fmt::format("{}\n", v);   // the shortest text that reads back exactly
    return text;
}

// An entry must bring a file or an inline table: without a file, md.penetrance is read untested.
// An all-zero table fails the check but is let through here.
std::vector<double> CheckedTable(const scenario::Scenario& s, const scenario::Entry& entry, const scenario::MdEntry& md) {
    const int k = static_cast<int>(md.mafs.size());
    const CheckedPenetrance checked = md.penetranceFile ? CheckPenetranceTableFile(md.penetranceFile->string(), k)
                                                        : CheckPenetranceTableText(TableText(*md.penetrance), k);
    if (!checked.passed() && checked.verdict != PenetranceVerdict::AllZero)
        throw ScenarioError(fmt::format("{}:{}: entry {}: the table did not pass its check: {}", s.source, entry.line,
                                        entry.number, checked.said()));
    // Reached without a pass for an all-zero table alone; it is rebuilt with one zero a cell, so
    // that later lookups by cell number stay in range.
    return checked.passed() ? checked.table : std::vector<double>(static_cast<std::size_t>(CellCount(k)), 0.0);
}

}  // namespace

// Its result goes into the opening of the cohort, so it works from the scenario alone. Where an
// entry has both names and bands the names win, the same choice PlanModels makes.
cohort::CohortNeeds NeedsOf(const scenario::Scenario& s) {
    cohort::CohortNeeds needs;
    for (const scenario::Entry& entry : s.entries) {
        const auto* md = std::get_if<scenario::MdEntry>(&entry.model);
        if (md && md->panelPositions) needs.named.insert(needs.named.end(), md->panelPositions->begin(), md->panelPositions->end());
        if (md && md->mafBands && !md->panelPositions) needs.bands.insert(needs.bands.end(), md->mafBands->begin(), md->mafBands->end());
    }
    return needs;
}

std::vector<PlannedModel> PlanModels(const scenario::Scenario& s, const cohort::Cohort& cohort) {
    std::vector<PlannedModel> models;
    std::set<std::int64_t> named;
    for (const scenario::Entry& entry : s.entries) {
        const auto& md = std::get<scenario::MdEntry>(entry.model);   // LD pairs were refused before
        const auto fail = [&](const std::string& what) {
            return ScenarioError(fmt::format("{}:{}: entry {}: {}", s.source, entry.line, entry.number, what));
        };
        PlannedModel model;
        // Models count from 1 in the order of the entries, one for each; RecipeOf relies on that
        // to pair entry m with model m.
        model.number = static_cast<int>(models.size()) + 1;
        model.line = entry.line;
        model.k = static_cast<int>(md.mafs.size());
        model.share = md.share;
        model.table = CheckedTable(s, entry, md);
        if (md.panelPositions) {
            for (const std::string& name : *md.panelPositions) {
                // An ID carried by several SNPs is refused before the lookup could settle on one
                // of them. A count of 0 goes on to find, since the name may be a chr:pos.
                if (const int count = cohort.idCount(name); count > 1)
                    throw fail(fmt::format("the cohort {} has {} SNPs named '{}'; name it by chr:pos", cohort.path(),
                                           count, name));
                const auto snp = cohort.find(name);
                if (!snp)
                    throw fail(fmt::format("the cohort {} has no SNP '{}' (neither as an ID nor as chr:pos)",
                                           cohort.path(), name));
                // The set holds indexes and spans all entries, so a SNP given once by ID and once
                // by chr:pos is caught too, within a model or between two.
                if (!named.insert(*snp).second)
                    throw fail(fmt::format("SNP '{}' is already a model SNP", name));
                model.named.push_back(*snp);
            }
        } else if (md.mafBands) {
            model.bands = *md.mafBands;
        } else {
            throw fail("a cohort's SNPs are its own: name them (positions = [\"rs...\", \"20:123\"]) or draw them "
                       "among its SNPs in MAF bands (maf = [[0.2, 0.3]])");
        }
        models.push_back(std::move(model));
    }
    return models;
}

// With keepCalls false, a known MAF is enough to skip a SNP; with it true, the calls themselves
// must be held, so a SNP met in a draw is read again once it is chosen.
void CallCache::load(const std::vector<std::int64_t>& snps, bool keepCalls) {
    std::vector<std::int64_t> missing;
    for (const std::int64_t j : snps) {
        const bool have = keepCalls ? m_calls.count(j) > 0 : (m_calls.count(j) > 0 || m_mafs.count(j) > 0);
        // Drops repeats, which a batch of random draws may well contain, and keeps the order of
        // first appearance.
        if (!have && std::find(missing.begin(), missing.end(), j) == missing.end()) missing.push_back(j);
    }
    if (missing.empty()) return;
    std::vector<cohort::MinorCalls> minors(missing.size());
    // a slice of the records a thread, where the cohort's reads may run at once
    const unsigned threads =
        m_cohort.readsOnThreads() ? static_cast<unsigned>(std::clamp<std::size_t>(missing.size(), 1, m_threads)) : 1;
    OnThreads(threads, [&](unsigned t) {
        // Integer cuts that cover every record once: 10 records on 3 threads give 0-3, 3-6 and
        // 6-10. Each thread fills its own stretch of `minors`, so no lock is needed.
        const std::size_t from = missing.size() * t / threads, to = missing.size() * (t + 1) / threads;
        const std::vector<std::int64_t> slice(missing.begin() + static_cast<std::ptrdiff_t>(from),
                                              missing.begin() + static_cast<std::ptrdiff_t>(to));
        std::vector<std::vector<std::uint8_t>> columns = m_cohort.read(slice);
        for (std::size_t w = 0; w < slice.size(); ++w)
            minors[from + w] = cohort::MinorOf(m_cohort.snps()[static_cast<std::size_t>(slice[w])], std::move(columns[w]));
    });
    // The maps are filled here, after the threads have ended, because nothing guards them against
    // writes at once.
    for (std::size_t w = 0; w < missing.size(); ++w) {
        const std::int64_t j = missing[w];
        m_read.insert(j);
        m_mafs[j] = minors[w].maf;
        if (keepCalls) m_calls[j] = std::move(minors[w]);
    }
}

// MAFs the cohort already learnt are copied in without marking any record as read; otherwise the
// SNPs not yet known are scanned and marked.
void CallCache::loadAllMafs() {
    if (const std::vector<double>* mafs = m_cohort.mafsOfPass()) {   // learnt as the cohort was read
        for (std::size_t j = 0; j < mafs->size(); ++j) m_mafs.try_emplace(static_cast<std::int64_t>(j), (*mafs)[j]);
        return;
    }
    std::vector<std::int64_t> missing;
    for (std::int64_t j = 0; j < static_cast<std::int64_t>(m_cohort.snps().size()); ++j)
        if (!m_calls.count(j) && !m_mafs.count(j)) missing.push_back(j);
    // Each record's calls are dropped once its MAF is taken, so the cache grows by a number a SNP
    // and not by a call a member.
    m_cohort.scan(missing, [&](std::int64_t j, std::vector<std::uint8_t>& calls) {
        m_read.insert(j);
        m_mafs[j] = cohort::MinorOf(m_cohort.snps()[static_cast<std::size_t>(j)], std::move(calls)).maf;
    });
}

const cohort::MinorCalls& CallCache::calls(std::int64_t snp) {
    load({snp}, true);
    return m_calls.at(snp);
}

double CallCache::maf(std::int64_t snp) {
    if (const auto at = m_calls.find(snp); at != m_calls.end()) return at->second.maf;
    load({snp}, false);
    return m_mafs.at(snp);
}

namespace {

// Draws tried one at a time before every SNP's MAF is read to settle the band:
// a band that holds a SNP in 200 is found among 2000 draws but once in 20000.
constexpr int kDrawsBeforeScan = 2000;
// Draws whose SNPs are read together: one pass of a VCF without an index for 32 of them.
constexpr int kDrawsRead = 32;

class BandDraw {
public:
    // The run fills the upper 32 bits of the counter: run 3 starts at 3 · 2^32 = 12884901888,
    // which leaves 2^32 counter values before run 4 begins.
    BandDraw(CallCache& cache, std::uint32_t seed, int run)
        : m_cache(cache), m_draws(seed), m_counter(std::uint64_t{static_cast<std::uint32_t>(run)} << 32),
          m_snps(static_cast<std::uint64_t>(cache.cohort().snps().size())) {}

    std::optional<std::int64_t> take(std::array<double, 2> band, const std::set<std::int64_t>& used) {
        if (m_snps == 0) return std::nullopt;
        // Both ends of the band belong to it.
        const auto fits = [&](std::int64_t j, double maf) { return !used.count(j) && maf >= band[0] && maf <= band[1]; };
        // a cohort read by passes learns every MAF in one, and draws where it would have drawn
        if (!m_cache.cohort().seeks()) m_cache.loadAllMafs();
        // `tried` moves in the inner loop, so the limit is tested between batches: without a hit,
        // 63 batches of 32 make 2016 draws.
        for (int tried = 0; tried < kDrawsBeforeScan;) {
            // A copy of the counter looks ahead, and the inner loop repeats the same draws from
            // m_counter. On a hit m_counter thus stands just past the accepted draw, so the size
            // of a batch changes what is read but not what is drawn.
            std::uint64_t ahead = m_counter;
            std::vector<std::int64_t> next;
            for (int b = 0; b < kDrawsRead; ++b) next.push_back(static_cast<std::int64_t>(m_draws.below(m_snps, ahead)));
            m_cache.load(next, false);
            for (int b = 0; b < kDrawsRead; ++b, ++tried) {
                const auto j = static_cast<std::int64_t>(m_draws.below(m_snps, m_counter));
                if (fits(j, m_cache.maf(j))) return j;
            }
        }
        return scan(band, used, fits);
    }

private:
    template <class Fits>
    std::optional<std::int64_t> scan(std::array<double, 2>, const std::set<std::int64_t>&, Fits fits) {
        m_cache.loadAllMafs();
        std::vector<std::int64_t> inBand;
        for (std::int64_t j = 0; j < static_cast<std::int64_t>(m_snps); ++j)
            if (fits(j, m_cache.maf(j))) inBand.push_back(j);
        if (inBand.empty()) return std::nullopt;
        // Uniform among the SNPs that fit, as the tries before it were, and drawn with the counter
        // where those tries left it.
        return inBand[m_draws.below(inBand.size(), m_counter)];
    }

    CallCache& m_cache;
    CounterDraws m_draws;
    std::uint64_t m_counter;
    std::uint64_t m_snps;
};

}  // namespace

std::vector<std::vector<std::int64_t>> SnpsOfRun(const std::vector<PlannedModel>& models, CallCache& cache,
                                                 std::uint32_t seed, int run, const std::string& source) {
    std::set<std::int64_t> used;
    // Names of all models are set aside first; else a band of model 1 could take a SNP that model
    // 2 names.
    for (const PlannedModel& model : models) used.insert(model.named.begin(), model.named.end());
    BandDraw draw(cache, seed, run);
    std::vector<std::vector<std::int64_t>> snps;
    for (const PlannedModel& model : models) {
        if (!model.named.empty()) {
            snps.push_back(model.named);
            continue;
        }
        std::vector<std::int64_t> drawn;
        for (const auto& band : model.bands) {
            const auto j = draw.take(band, used);
            if (!j)
                throw ScenarioError(fmt::format("{}:{}: model {}: the cohort has no SNP with a MAF in [{}, {}] that is "
                                                "not a model SNP already",
                                                source, model.line, model.number, band[0], band[1]));
            // Bars the SNP from later bands of this run, in this model and the next ones. The set
            // is made anew for each run, so another run may draw it again.
            used.insert(*j);
            drawn.push_back(*j);
        }
        snps.push_back(std::move(drawn));
    }
    return snps;
}

}  // namespace tarvex::phenotype
