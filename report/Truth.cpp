#include "Truth.h"

#include <charconv>

namespace tarvex::report {

namespace {

// Files of truth format 1.0 keep the copying model's Ne in their recipe alone
// (its [panel] table's "ne = X" line, as the recipe's writer lays it out); a
// panel run made with another Ne is judged at its own, as before.
double RecipeNeOfFirstFormat(const std::vector<std::string>& recipe) {
    bool inPanel = false;
    for (const std::string& line : recipe) {
        if (line.starts_with("[")) inPanel = line == "[panel]";
        else if (inPanel && line.starts_with("ne = ")) {
            double ne = 0;
            const auto [end, error] = std::from_chars(line.data() + 5, line.data() + line.size(), ne);
            if (error == std::errc() && end == line.data() + line.size() && ne > 0) return ne;
        }
    }
    return 0;   // the default's
}

}  // namespace

Truth ReadTruth(const std::string& path) {
    Truth truth = tarvex::ReadTruth(path, TruthSnps::Read);
    if (truth.panel && !(truth.panel->ne > 0)) truth.panel->ne = RecipeNeOfFirstFormat(truth.recipe);
    return truth;
}

}  // namespace tarvex::report
