#pragma once
// A scenario's reference panel, read once, and its md entries turned into the
// dialog's entries: SNPs named by panel ID or "chr:pos", or drawn in MAF bands,
// as SNP numbers, with the panel's MAFs.
#include <memory>
#include <vector>

#include "Panel.h"
#include "Scenario.h"
#include "SimulationState.h"

namespace tarvex::scenario {

// The panel's SNPs as the state's: S, and each SNP's MAF from the panel.
void UsePanelSnps(SimulationState& state);

// Reads the scenario's panel; throws ScenarioError with the panel's message.
std::shared_ptr<const Panel> LoadPanel(const Scenario& scenario);

// Each population's panel haplotypes from [panel] populations: lines "sample<TAB>population",
// or a table whose header line starts with '#' and names the columns IID (or #IID) and POP (or
// Population). Every panel sample needs a population of the scenario and every population a
// sample; throws ScenarioError naming the file, the line and the sample or population.
void AssignPanelPopulations(const Scenario& scenario, const Panel& panel, std::vector<PopulationSpec>& populations);

// The entry with positions as SNP numbers (1-based) and the panel's MAFs there.
// Band draws take the state's counter-based position draws. `used` holds the
// SNPs earlier entries took; throws ScenarioError naming the entry.
MdEntry ResolvePanelEntry(const Scenario& scenario, const Entry& entry, const Panel& panel, SimulationState& state,
                          std::vector<std::int32_t>& used);

}  // namespace tarvex::scenario
