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

}  // namespace tarvex
