#pragma once
// What each scenario key means, for people: the manual's key reference and
// `tarvex simulate --list-keys` are made from this table, and a test holds it
// to the key table (scenario/Scenario.cpp), so that no key comes without one.
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::scenario {

// The description of a top-level scenario key, or none for a name that has none.
std::optional<std::string_view> KeyDescription(std::string_view key);

// Every key of the key table, in its order, one line each: the key, its
// command-line option (empty where the key is the file's alone) and its
// description, separated by tabs.
std::string KeyListing();

}  // namespace tarvex::scenario
