#pragma once
// What a front end tells its user once before a run, beside the run's own lines.
#include <string>

#include "Scenario.h"

namespace tarvex::scenario {

// The exact generator's grid shows in large samples: a run of this many
// individuals or more that did not choose a generator is told so.
inline constexpr int kGridShowsFrom = 10000;

// The notice for a scenario that takes the exact generator without asking for
// it at kGridShowsFrom individuals or more, "" otherwise. `choosePhilox` is how
// the front end's user asks for the other one ("--generator philox").
std::string DefaultGeneratorNotice(const Scenario& scenario, const std::string& choosePhilox);

}  // namespace tarvex::scenario
