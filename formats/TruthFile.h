#pragma once
// PREFIX.truth.json: what a data set was built from, for scoring methods
// against it. The same scenario and seed give the same file, byte for byte: it
// holds no time and no host.
#include <cstdint>
#include <string>
#include <vector>

#include "ResultFile.h"
#include "ResultFormat.h"
#include "RunDescription.h"

namespace tarvex {

// What a run tells about itself in a truth file beside its data set.
struct TruthNote {
    std::string version;            // the tool's
    std::uint32_t seed = 1;         // the generator's initial state is seed 1
    std::string generator = "exact";
    int run = 1;                    // of `runs` consecutive runs
    int runs = 1;
};

std::string TruthPath(const std::string& output);

// The truth of a run whose MAFs are filled in, written to `output` (and the
// files beside it) in these formats.
void WriteTruth(ResultFile& file, const RunDescription& run, const TruthNote& note,
                const std::vector<FormatKind>& formats, const std::string& output);

}  // namespace tarvex
