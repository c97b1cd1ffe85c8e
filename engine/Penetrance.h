#pragma once
// What a disease model's penetrance table means for the population, with
// Hardy-Weinberg proportions at each of its SNPs and the SNPs in linkage
// equilibrium: P(g) = prod_t P(g_t), with P(code 1, 2, 3) = q^2, 2pq, p^2.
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

}  // namespace tarvex
