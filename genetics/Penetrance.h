#pragma once
// What a disease model's penetrance table means for the population, with
// Hardy-Weinberg proportions at each of its SNPs and the SNPs in linkage
// equilibrium: P(g) = prod_t P(g_t), with P(code 1, 2, 3) = q^2, 2pq, p^2.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvex {

struct PenetranceSummary {
    double prevalence = 0;                 // K = sum P(g) f(g)
    std::optional<double> heritability;    // sum P(g) (f(g) - K)^2 / (K (1 - K)); none for K = 0 or 1
};

// mafs: the model's k MAFs; table: its 3^k penetrances in cell order.
PenetranceSummary SummarizePenetrance(const std::vector<double>& mafs, const std::vector<double>& table);

// P(g) of every cell, in cell order.
std::vector<double> GenotypeProbabilities(const std::vector<double>& mafs);

// The genotype distributions among cases, P(g | case) = P(g) f(g) / K, and
// among controls, P(g | control) = P(g) (1 - f(g)) / (1 - K), in cell order.
// Empty when K is 0 (for cases) or 1 (for controls): no such individuals exist.
struct CaseControlDistributions {
    std::vector<double> cases;
    std::vector<double> controls;
};
CaseControlDistributions GenotypeDistributions(const std::vector<double>& mafs, const std::vector<double>& table);

// A marginal table differs from K by no more than this where it is called flat.
inline constexpr double kFlatTolerance = 1e-9;

// The marginal penetrance table of a set of the model's SNPs: for each joint
// code of those SNPs, sum P(g) f(g) / P(those codes), over the cells that carry
// them. `snps` are 1-based and increasing; the values follow the cell order of
// the subset (its first SNP slowest).
struct SubsetMarginal {
    std::vector<int> snps;
    std::vector<double> values;
    bool flat = false;   // every value equals K within kFlatTolerance
};

// The odds of disease in a cell against the all-code-1 cell:
// f(g) (1 - f(1..1)) / ((1 - f(g)) f(1..1)). Infinite when only the divisor is
// 0; none when both sides are 0.
std::optional<double> OddsRatio(double cell, double reference);

struct PenetranceCell {
    std::array<std::uint8_t, 4> codes{};   // g_1 .. g_k, codes 1..3
    double probability = 0;                // P(g)
    double penetrance = 0;                 // f(g)
    std::optional<double> caseProbability;     // P(g | case); none for K = 0
    std::optional<double> controlProbability;  // P(g | control); none for K = 1
    std::optional<double> oddsRatio;           // against cell 1, may be infinite
};

// Everything a table says about its model. pure: no single SNP has a marginal
// effect; strict: no proper subset of SNPs has one. Both need two SNPs at
// least and an effect at all: for a 1-way model and a flat table they are false.
struct PenetranceDescription {
    std::vector<double> mafs;
    PenetranceSummary summary;
    std::vector<std::array<double, 3>> snpMarginals;   // f_t(code 1, 2, 3) for t = 1..k
    std::vector<SubsetMarginal> subsets;               // every proper, non-empty subset, by size then SNPs
    bool pure = false;
    bool strict = false;
    std::vector<PenetranceCell> cells;                 // in cell order
};

// mafs: k = 1..4 values in (0, 1); table: 3^k values. Throws
// std::invalid_argument otherwise.
PenetranceDescription DescribePenetrance(const std::vector<double>& mafs, const std::vector<double>& table);

// The marginal table of the SNPs in `snps` (1-based, increasing).
SubsetMarginal MarginalTable(const std::vector<double>& mafs, const std::vector<double>& table,
                             const std::vector<int>& snps);

}  // namespace tarvex
