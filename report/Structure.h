#pragma once
// A structured data set's figures: its principal components, Hudson's Fst
// per pair of populations, the genomic inflation before and after adjusting
// for the components, and each admixed individual's estimated global
// ancestry. All are computed on a thinned set of SNPs whose codes the tally
// keeps column by column (StructureSnps).
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "DataSet.h"
#include "Statistics.h"
#include "Truth.h"

namespace tarvex::report {

// The SNPs thinned out for the structure's figures: every k-th background SNP,
// k the least that keeps their codes (a byte an individual each) within
// kStructureBytes, but never fewer than kComponentSnps of them. The components
// and the ancestry take every k'-th of those, at most kComponentSnps; Fst and
// the inflation take them all (lambda's standard error is about 2.3 / sqrt(SNPs):
// 0.033 at 5000, 0.016 at 20000).
inline constexpr std::int64_t kStructureBytes = 100'000'000;
inline constexpr std::int64_t kComponentSnps = 5000;
// The components computed, shown and adjusted for.
inline constexpr int kComponents = 10;
// The block jackknife of Fst: contiguous blocks of the thinned SNPs.
inline constexpr int kJackknifeBlocks = 50;
// An admixed population's estimated ancestry passes when it correlates with its truth this well.
inline constexpr double kAncestryCorrelation = 0.95;

// Each row's population and global ancestry, as PREFIX.ancestry.tsv gives them.
struct AncestryTable {
    std::string path;
    std::vector<int> population;                // of each row, an index into the truth's populations
    std::vector<std::vector<double>> shares;    // of each row, a share per truth population
};

// The top components of the standardised genotypes' relationship matrix X X^T / M.
struct Components {
    std::int64_t snps = 0;                  // the thinned SNPs they are computed on
    std::vector<double> eigenvalues;        // largest first
    std::vector<double> varianceShares;     // each eigenvalue over their sum over all N (the trace)
    std::vector<std::vector<double>> scores;   // [component][row]: the unit eigenvectors
    std::string failure;                    // why none could be computed, else ""
};

struct PairFst {
    int first = 0, second = 0;   // truth populations
    double fst = 0, standardError = 0;
    double target = std::numeric_limits<double>::quiet_NaN();   // NaN: no Balding-Nichols target
    double p = 1;
    std::int64_t snps = 0;
    int blocks = 0;
};

// The Armitage trend test of the thinned SNPs, unadjusted and on the residuals of
// genotypes and status regressed on the top components (EIGENSTRAT's).
struct AdjustedInflation {
    Inflation before, after;
    int components = 0;
    std::int64_t individuals = 0;
};

struct AdmixtureFit {
    int population = 0;                          // the admixed population
    std::vector<int> sources;                    // its source populations
    std::vector<std::int64_t> rows;              // its individuals, 0-based rows
    std::vector<std::vector<double>> estimated, truth;   // [individual][source]
    double correlation = std::numeric_limits<double>::quiet_NaN();   // pooled over individuals and sources
    double meanAbsoluteError = 0;
};

struct StructureResult {
    std::vector<std::string> populations;   // the truth's, in its order
    std::string ancestryPath;               // "" : none read
    std::vector<int> populationOf;          // of each row; empty without an ancestry file
    Components components;
    std::vector<PairFst> fst;
    AdjustedInflation inflation;
    bool inflationMade = false;
    std::vector<AdmixtureFit> admixture;
};

// The thinned SNPs (1-based positions): every k-th SNP outside the models, the
// LD pairs and, with a panel, the tag window of a model SNP.
std::vector<std::int32_t> StructureSnps(const Truth& truth);
// Every k'-th of them, at most kComponentSnps: the SNPs of the components.
std::vector<std::int32_t> ComponentSnps(const std::vector<std::int32_t>& thinned);

// Reads PREFIX.ancestry.tsv for a data set of these rows, checking its header
// against the truth's populations and each row's name against the files'.
// Throws TruthError naming the file, line and column.
AncestryTable ReadAncestryTable(const std::string& path, const Truth& truth, const std::vector<Status>& status);

// The ancestry file beside a truth file: the one its files name, else PREFIX.ancestry.tsv.
std::string AncestryPath(const Truth& truth);

using CodeColumns = std::vector<const std::vector<std::uint8_t>*>;   // a SNP's codes by row, 0 missing

// Patterson et al. (2006): x = (g - mean) / sqrt(p (1 - p)), p = (1 + sum g) / (2 + 2n),
// a missing call 0; the top `count` eigenpairs of X X^T / M by Spectra's Lanczos solver.
Components PrincipalComponents(const CodeColumns& columns, std::int64_t rows, int count, unsigned threads);

// Hudson's Fst of two groups of rows as Bhatia et al. (2013) take it: the ratio of
// the sums over SNPs of (p1 - p2)^2 - p1 q1 / (n1 - 1) - p2 q2 / (n2 - 1) and of
// p1 q2 + p2 q1 (n the allele copies), with its delete-a-block jackknife standard error.
PairFst HudsonFst(const CodeColumns& columns, const std::vector<std::int64_t>& first,
                  const std::vector<std::int64_t>& second, int blocks = kJackknifeBlocks);

// The Fst Hudson's estimator targets for two Balding-Nichols populations drawn
// from one ancestor, each a mixture x, y of unadmixed populations of drift F:
// (x'Fx + y'Fy - 2 x'Fy) / (2 (1 - x'Fy)), F diagonal; (F_A + F_B) / 2 for two unadmixed ones.
double BaldingNicholsFst(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& drift);

// Trend-test chi-squares (n - K - 1) r^2 of genotype and status residuals after
// regressing both on an intercept and the components' scores at these rows (none: K = 0).
std::vector<double> TrendChiSquares(const CodeColumns& columns, const std::vector<std::int64_t>& rows,
                                    const std::vector<double>& status,
                                    const std::vector<std::vector<double>>& components, unsigned threads);

// An individual's global ancestry by maximum likelihood: its minor-allele counts
// (-1 missing) binomial with frequency sum_k q_k P_kj, q on the simplex, by
// projected Newton steps from equal shares.
std::vector<double> EstimateAncestry(const std::vector<int>& genotypes, const std::vector<std::vector<double>>& frequencies);

}  // namespace tarvex::report
