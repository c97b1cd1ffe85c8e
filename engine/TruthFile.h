#pragma once
// PREFIX.truth.json: what a data set was built from, for scoring methods
// against it. The same scenario and seed give the same file, byte for byte: it
// holds no time and no host.
#include <string>
#include <vector>

#include "ResultFile.h"
#include "ResultFormat.h"
#include "RunDescription.h"
#include "Simulation.h"

namespace tarvex {

std::string TruthPath(const std::string& output);

// The truth of a run whose MAFs are filled in, written to `output` (and the
// files beside it) in these formats.
std::string TruthJson(const RunDescription& run, const TruthNote& note, const std::vector<FormatKind>& formats,
                      const std::string& output);

void WriteTruth(ResultFile& file, const RunDescription& run, const TruthNote& note,
                const std::vector<FormatKind>& formats, const std::string& output);

}  // namespace tarvex
