/*
 * Turns genotype and status arrays in memory into a DataSetTally. TallyArrays checks the two
 * sizes, sizes the tally, then makes one pass over the individuals: StatusAt picks case or
 * control, and TallyRow adds the row to the SNPs' counts and the chosen columns. A bad value
 * throws, so no partial tally is returned.
 */
#include "ArrayTally.h"

#include <fmt/format.h>

namespace tarvex::report {

namespace {

Status StatusAt(const GenotypeArrays& a, std::int64_t i) {
    const int status = a.status[static_cast<std::size_t>(i)];
    if (status != 0 && status != 1) throw ArrayError(fmt::format("status[{}] is {}: 1 (case) or 0 (control)", i, status));
    return status == 1 ? Status::Case : Status::Control;
}

// Counts row i's genotypes into the cases' or the controls' tallies.
void TallyRow(const GenotypeArrays& a, std::int64_t i, Status status, DataSetTally& t) {
    const std::int8_t* row = a.counts.data() + i * a.snps;
    for (std::int64_t j = 0; j < a.snps; ++j) {
        const int count = row[j];
        if (count < -1 || count > 2)
            throw ArrayError(fmt::format("genotypes[{}, {}] is {}: 0, 1 or 2 (-1 missing)", i, j, count));
        SnpTally& snp = t.snps[static_cast<std::size_t>(j)];
        if (count >= 0) (status == Status::Case ? snp.cases : snp.controls)[static_cast<std::size_t>(count)] += 1;
    }
    // The stored code is the count plus one: -1, 0, 1, 2 become 0, 1, 2, 3. Column keys are
    // 1-based, hence j - 1.
    for (auto& [j, column] : t.columns) column[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(row[j - 1] + 1);
}

}  // namespace

DataSetTally TallyArrays(const GenotypeArrays& a, const std::vector<std::int32_t>& chosen) {
    // These two checks keep the unchecked indexing of the pass within the arrays.
    if (std::ssize(a.status) != a.individuals) throw ArrayError("status must hold one value per individual");
    if (std::ssize(a.counts) != a.individuals * a.snps) throw ArrayError("genotypes must be individuals x SNPs");
    DataSetTally t;
    t.kind = "NumPy arrays";
    t.snps.resize(static_cast<std::size_t>(a.snps));
    for (std::int64_t j = 1; j <= a.snps; ++j) t.snpNames.push_back(fmt::format("snp{}", j));
    // Sized before the pass because TallyRow writes by index; a repeated j resizes the same column
    // again.
    for (const std::int32_t j : chosen)
        if (j >= 1 && j <= a.snps) t.columns[j].resize(static_cast<std::size_t>(a.individuals));
    for (std::int64_t i = 0; i < a.individuals; ++i) {
        const Status status = StatusAt(a, i);
        (status == Status::Case ? t.cases : t.controls) += 1;
        t.status.push_back(status);
        TallyRow(a, i, status, t);
    }
    return t;
}

}  // namespace tarvex::report
