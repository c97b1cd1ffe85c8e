#include "FromTruth.h"

#include <fmt/format.h>

#include "TruthFile.h"

namespace tarvex::scenario {

Scenario ScenarioFromTruth(const std::filesystem::path& truth, const std::string& version) {
    TruthRecipe recipe;
    try {
        recipe = ReadTruthRecipe(truth.string(), version);
    } catch (const TruthError& e) {
        throw ScenarioError(e.what());
    }
    std::string text;
    for (const std::string& line : recipe.recipe) text += line + "\n";
    Scenario scenario = ReadScenarioText(text, truth.string(), truth.parent_path(), recipe.recipeLine);
    // where and how the run is made is not the recipe's to say
    if (scenario.output || scenario.shard || scenario.threads || scenario.log || scenario.quiet || scenario.truth)
        throw ScenarioError(fmt::format("{}:{}: recipe: it names where or how its run is made (output, shard, threads, "
                                        "log, quiet or truth), which no truth file's recipe holds: the file was edited",
                                        truth.string(), recipe.recipeLine));
    if (scenario.runs.value_or(1) != recipe.runs)
        throw ScenarioError(fmt::format("{}:{}: recipe: runs = {}, but the truth file is of run {} of {}",
                                        truth.string(), recipe.recipeLine, scenario.runs.value_or(1), recipe.run,
                                        recipe.runs));
    scenario.output = (truth.parent_path() / recipe.output).string();
    scenario.shard = Shard{recipe.run, recipe.runs};   // the one run, where the series makes it
    return scenario;
}

}  // namespace tarvex::scenario
