#include "Genetics.h"

#include <cmath>

namespace tarvex {

CodeBounds HardyWeinbergBounds(double p) {
    const double f1 = (1 - p) * (1 - p);
    const double f2 = 2 * (1 - p) * p;
    CodeBounds b;
    b.c1 = f1;
    b.c2 = b.c1 + f2;   // mathematically 1 - p^2, but computed as this sum
    return b;
}

double GenotypeFrequency(double p, int g) {
    const double q = 1 - p;
    switch (g) {
        case 1: return q * q;
        case 2: return 2 * p * q;
        default: return p * p;
    }
}

int CellCount(int k) { return static_cast<int>(std::pow(3.0, k)); }

std::array<std::uint8_t, 4> CellCodes(int cell, int k) {
    std::array<std::uint8_t, 4> codes{};
    int rest = cell - 1;
    for (int t = k - 1; t >= 0; --t) {   // SNP k varies fastest
        codes[static_cast<std::size_t>(t)] = static_cast<std::uint8_t>(rest % 3 + 1);
        rest /= 3;
    }
    return codes;
}

std::array<CodeBounds, 3> LdTables(double p1, double p2, double r2) {
    const double q1 = 1 - p1;
    const double q2 = 1 - p2;
    const double a = q2 + std::sqrt(((p1 * p2) * q2) * r2 / q1);
    const double b = (q2 - q1 * a) / p1;
    return {CodeBounds{a * a, (2 * a) * (1 - a) + a * a},
            CodeBounds{a * b, (a * (1 - b) + b * (1 - a)) + a * b},
            CodeBounds{b * b, (2 * b) * (1 - b) + b * b}};
}

double MaxR2(double maf1, double maf2) {
    if (maf1 < maf2) return maf1 * (1 - maf2) / (maf2 * (1 - maf1));
    return maf2 * (1 - maf1) / (maf1 * (1 - maf2));
}

}  // namespace tarvex
