#pragma once
// What a data set was made of, as its PREFIX.truth.json tells it: the truth
// file's schema, read by its one reader.
#include <string>

#include "TruthSchema.h"

#include "Errors.h"

namespace tarvex::report {

using tarvex::Truth;
using tarvex::TruthError;
using tarvex::TruthModel;
using tarvex::TruthPair;
using tarvex::TruthPanel;
using tarvex::TruthTag;
using tarvex::TruthTrait;

// The whole truth, its SNPs with it. Throws TruthError naming the file and what is wrong with it.
Truth ReadTruth(const std::string& path);

}  // namespace tarvex::report
