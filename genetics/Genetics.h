#pragma once
// The arithmetic of the three genotype phases, kept in one place so that every
// engine computes the very same bounds in the very same order. The order of the
// floating-point operations is part of the data: change none of it, and never
// let the compiler fuse a multiply and an add here (-ffp-contract=off).
#include <array>
#include <cstdint>

namespace tarvex {

// Cumulative Hardy-Weinberg bounds of one SNP: code 1 if u <= c1, 2 if u <= c2, else 3.
struct CodeBounds {
    double c1 = 0;
    double c2 = 0;

    std::uint8_t codeFor(double u) const {
        if (u <= c1) return 1;
        if (u <= c2) return 2;
        return 3;
    }
};

CodeBounds HardyWeinbergBounds(double p);

// Frequency of code g (1, 2, 3) at a SNP with MAF p: q^2, 2pq, p^2.
double GenotypeFrequency(double p, int g);

// Number of cells of a k-way model, 3^k, as the summary computes it.
int CellCount(int k);

// Codes (g_1 .. g_k) of cell c: SNP 1 is the most significant base-3 digit.
std::array<std::uint8_t, 4> CellCodes(int cell, int k);

// The partner's code bounds for each anchor code 1, 2, 3 of an LD pair whose
// anchor has MAF p1 and partner MAF p2, at the given r^2.
std::array<CodeBounds, 3> LdTables(double p1, double p2, double r2);

// The largest r^2 two SNPs with these MAFs can reach.
double MaxR2(double maf1, double maf2);

}  // namespace tarvex
