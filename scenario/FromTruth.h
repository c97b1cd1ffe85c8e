#pragma once
// A truth file as a recipe: the scenario that makes its run again, byte for byte.
#include <filesystem>
#include <string>

#include "Scenario.h"

namespace tarvex::scenario {

// The scenario of the run a truth file describes: the recipe's values, only
// that run of its series (made where the series would make it), the output
// beside the truth file. Throws ScenarioError naming the file, the line and
// the key, for a damaged truth file or one that `version` did not write.
Scenario ScenarioFromTruth(const std::filesystem::path& truth, const std::string& version);

}  // namespace tarvex::scenario
