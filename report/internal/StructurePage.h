#pragma once
// The structure's part of the page and of its JSON.
#include <nlohmann/json.hpp>

#include <string>

#include "Analysis.h"

namespace tarvex::report {

// The section of the page: components plotted by population, Fst, lambda side by side, ancestry; "" without one.
std::string StructureSection(const Analysis& a);
// The figures but the individuals' own, and a line of JSON per individual (its population, components and estimated ancestry).
nlohmann::ordered_json StructureJson(const StructureResult& s);
std::string IndividualLine(const StructureResult& s, std::size_t row);

}  // namespace tarvex::report
