// The nearest name to a misspelt key, by edit distance (optimal string
// alignment: a swap of two neighbouring letters is one edit, as "cnotrols").
#include <algorithm>
#include <numeric>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "Scenario.h"

namespace tarvex::scenario {

namespace {

std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    std::iota(d[0].begin(), d[0].end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

std::string DidYouMean(std::string_view key, const std::vector<std::string>& names) {
    // one edit in a short name, two in a longer one: further off is another word
    const std::size_t allowed = key.size() <= 3 ? 1 : 2;
    const std::string* best = nullptr;
    std::size_t bestDistance = allowed + 1;
    for (const std::string& name : names) {
        const std::size_t distance = EditDistance(key, name);
        if (distance < bestDistance) best = &name, bestDistance = distance;
    }
    return best ? fmt::format("; did you mean '{}'?", *best) : "";
}

}  // namespace tarvex::scenario
