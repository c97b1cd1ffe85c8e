#pragma once
// What each scenario key means, for people: the manual's key reference and
// `tarvex simulate --list-keys` are made from this table, and a test holds it
// to the key table (scenario/Scenario.cpp), so that no key comes without one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::scenario {

// The description of a top-level scenario key, or none for a name that has none.
std::optional<std::string_view> KeyDescription(std::string_view key);

// The keys the descriptions are of, in their table's order: a key renamed or
// dropped from the key table leaves its description behind, which a test finds.
std::vector<std::string_view> DescribedKeys();

// Every key of the key table, in its order, one line each: the key, its
// command-line option (empty where the key is the file's alone) and its
// description, separated by tabs.
std::string KeyListing();

}  // namespace tarvex::scenario
