#pragma once
// What the strict tables' vertex walk and the proof of their largest h2 share
// (see StrictTables.cpp and StrictProof.cpp); not for the callers of
// StrictTables.h.
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvex::strict {

template <typename Values>
double SquaredLength(const Values& x) {
    double sum = 0;
    for (const double v : x) sum += v * v;
    return sum;
}

// U for these MAFs: 3^k rows (cells, SNP 1 the most significant code) of 2^k
// values (bit k - 1 - t of a column picks SNP t's vector), orthonormal under
// the Hardy-Weinberg weights of the cells.
std::vector<double> Basis(const std::vector<double>& mafs);

// Every vertex of {s : low_g <= (U s)_g <= high_g, every cell g}, U `rows`
// of n = 4, 8 or 16 columns, walked from `origin`, which lies strictly inside.
// Nothing when the walk gives up after `limit` bases.
std::optional<std::vector<std::vector<double>>> Vertices(const std::vector<double>& rows, int n,
                                                         const std::vector<double>& origin,
                                                         const std::vector<double>& low,
                                                         const std::vector<double>& high, std::uint64_t limit);

// Whether some strict table at these MAFs (k = 3 or 4) and prevalence K has
// an h2 above `largest` by more than a share kProofTolerance of it, found by
// branch and bound. known: none has (within that share); the table found
// best on the way is `beta` (empty when none beat `largest`), h2 `heritability`.
struct LargestProof {
    bool known = false;
    double bound = 1;            // no strict table has more (valid even when !known)
    double heritability = 0;     // of beta
    std::vector<double> beta;    // a strict table better than `largest`, or empty
    std::uint64_t nodes = 0;
};
constexpr double kProofTolerance = 1e-9;
LargestProof ProveLargest(const std::vector<double>& mafs, double prevalence, double largest,
                          std::uint64_t nodeLimit);

}  // namespace tarvex::strict
