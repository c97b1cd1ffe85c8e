#include "Truth.h"

namespace tarvex::report {

Truth ReadTruth(const std::string& path) { return tarvex::ReadTruth(path, TruthSnps::Read); }

}  // namespace tarvex::report
