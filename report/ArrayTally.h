#pragma once
// A data set held in memory (the Python module's NumPy arrays) tallied as
// ReadDataSet tallies a file.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "DataSet.h"

namespace tarvex::report {

// Arrays that do not hold a data set; what() names the value and what it may be.
class ArrayError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// N x S minor-allele counts, row by row (0, 1, 2; -1 a missing call), and each
// individual's status (1 case, 0 control). The arrays are the caller's.
struct GenotypeArrays {
    std::span<const std::int8_t> counts;
    std::int64_t individuals = 0, snps = 0;
    std::span<const std::int8_t> status;
};

// The tally of the arrays, SNPs named snp1 .. snpS, with the codes of the
// `chosen` SNPs (those beyond S are left out). Throws ArrayError at the first
// status or count out of range.
DataSetTally TallyArrays(const GenotypeArrays& arrays, const std::vector<std::int32_t>& chosen);

}  // namespace tarvex::report
