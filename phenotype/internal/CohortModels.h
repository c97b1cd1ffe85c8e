#pragma once
// The scenario's md entries as models on a cohort: each with its table and
// its SNPs, named (an ID or chr:pos) or drawn a replicate at a time among the
// cohort's SNPs whose MAF lies in the entry's bands.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Cohort.h"
#include "Scenario.h"

namespace tarvex::phenotype {

struct PlannedModel {
    int number = 0;   // the md entry's place among the md entries, 1-based
    int line = 0;
    int k = 0;
    std::vector<double> table;                    // 3^k cells: penetrances, or a trait's genotype values
    std::optional<double> share;
    std::vector<std::int64_t> named;              // the SNPs named (0-based), or none
    std::vector<std::array<double, 2>> bands;     // else the bands they are drawn in
};

// The SNPs the entries name and the bands they draw in: what a cohort read in
// one pass keeps.
cohort::CohortNeeds NeedsOf(const scenario::Scenario& scenario);

// Reads each md entry's table (inline or its file, checked as "Check" does)
// and finds its named SNPs; throws ScenarioError naming the entry.
std::vector<PlannedModel> PlanModels(const scenario::Scenario& scenario, const cohort::Cohort& cohort);

// The cohort's calls as the runs ask for them: a SNP's record is read once; of
// a SNP drawn and not taken only its MAF is kept.
class CallCache {
public:
    // `threads`: how many read a cohort's records at once, where its records are a seek away.
    explicit CallCache(cohort::Cohort& cohort, unsigned threads = 1) : m_cohort(cohort), m_threads(threads) {}
    // Reads those of `snps` not read yet, in one go.
    void load(const std::vector<std::int64_t>& snps, bool keepCalls);
    // Every SNP's MAF, in one pass where the cohort takes a pass a read.
    void loadAllMafs();
    const cohort::MinorCalls& calls(std::int64_t snp);
    // The calls of a SNP loaded before (with keepCalls); reads nothing, so threads may share it.
    const cohort::MinorCalls& loaded(std::int64_t snp) const { return m_calls.at(snp); }
    double maf(std::int64_t snp);
    const std::set<std::int64_t>& recordsRead() const { return m_read; }
    cohort::Cohort& cohort() { return m_cohort; }
    const cohort::Cohort& cohort() const { return m_cohort; }

private:
    cohort::Cohort& m_cohort;
    unsigned m_threads;
    std::map<std::int64_t, cohort::MinorCalls> m_calls;
    std::map<std::int64_t, double> m_mafs;
    std::set<std::int64_t> m_read;
};

// Every model's SNPs (0-based) in run `run`: the named ones, and the drawn ones
// from the run's own stream of position draws (Philox of the seed at counters
// (n, run, 0)), each uniform among the SNPs of its band not taken before it.
// Throws ScenarioError where a band holds no such SNP.
std::vector<std::vector<std::int64_t>> SnpsOfRun(const std::vector<PlannedModel>& models, CallCache& cache,
                                                 std::uint32_t seed, int run, const std::string& source);

}  // namespace tarvex::phenotype
