/*
 * Reads a tab-separated file that gives each panel sample its population, and hands every
 * population the haplotypes of its samples. The lines are first gathered into one population index
 * per sample; only when the whole file is read are haplotypes dealt out and gaps refused. The
 * populations must be those PopulationsOf makes of the same scenario, in the same order, because
 * the last check looks up the scenario's table by the same index.
 */
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "PanelEntries.h"

namespace tarvex::scenario {

namespace {

// Splits at each tab, so an empty column is kept and later ones do not move up. Dropping the
// carriage return lets a file with Windows line ends match its names.
std::vector<std::string> Columns(const std::string& line) {
    std::vector<std::string> columns(1);
    for (const char c : line) {
        if (c == '\t') columns.emplace_back();
        else if (c != '\r') columns.back() += c;
    }
    return columns;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The sample's and the population's columns of a header line "#IID ... POP ..." (a .psam's).
std::pair<std::size_t, std::size_t> HeaderColumns(const std::vector<std::string>& header, const std::string& where) {
    std::optional<std::size_t> sample, population;
    for (std::size_t c = 0; c < header.size(); ++c) {
        // An empty column is no trouble here: index 0 of an empty std::string reads as a NUL, and
        // the name matches neither column.
        const std::string name = Lower(header[c][0] == '#' ? header[c].substr(1) : header[c]);
        if (name == "iid") sample = c;
        if (name == "pop" || name == "population") population = c;
    }
    if (!sample || !population)
        throw ScenarioError(where + "a header line names the columns IID (or #IID) and POP (or Population)");
    return {*sample, *population};
}

}  // namespace

void AssignPanelPopulations(const Scenario& scenario, const Panel& panel, std::vector<PopulationSpec>& populations) {
    const std::string file = scenario.panel->populations->string();
    std::ifstream in(file);
    if (!std::filesystem::is_regular_file(file) || !in)
        throw ScenarioError(fmt::format("{}: [panel] populations: {} cannot be read", scenario.source, file));
    std::map<std::string, std::int64_t> sampleIndex;
    // emplace keeps the first index if the panel repeats a sample name.
    for (std::size_t i = 0; i < panel.samples.size(); ++i) sampleIndex.emplace(panel.samples[i], static_cast<std::int64_t>(i));
    std::vector<int> populationOf(panel.samples.size(), -1);
    // Without a header line the sample is in the first column and its population in the second; a
    // header may move both for the lines after it.
    std::size_t sampleColumn = 0, populationColumn = 1;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = fmt::format("{}:{}: ", file, number);
        if (line.empty() || line == "\r") continue;
        const std::vector<std::string> columns = Columns(line);
        if (line[0] == '#') {
            std::tie(sampleColumn, populationColumn) = HeaderColumns(columns, where);
            continue;
        }
        // The later of the two columns must exist: with the defaults a line needs at least two.
        if (columns.size() <= std::max(sampleColumn, populationColumn))
            throw ScenarioError(where + "a line gives a sample and its population, tab-separated");
        const std::string& name = columns[populationColumn];
        // The population is checked before the sample is looked up, so a line for a sample outside
        // this panel must still name a population of the scenario.
        const auto k = std::find_if(populations.begin(), populations.end(), [&](const PopulationSpec& p) { return p.name == name; });
        if (k == populations.end())
            throw ScenarioError(fmt::format("{}population '{}' is no population of the scenario", where, name));
        if (k->admixed())
            throw ScenarioError(fmt::format("{}population '{}' is admixed: its individuals copy its sources' "
                                            "haplotypes, so no panel sample belongs to it",
                                            where, name));
        const auto sample = sampleIndex.find(columns[sampleColumn]);
        if (sample == sampleIndex.end()) continue;   // a sample of another panel, or outside this one's samples
        // If a sample comes twice, its last line holds.
        populationOf[static_cast<std::size_t>(sample->second)] = static_cast<int>(k - populations.begin());
    }
    for (std::size_t i = 0; i < panel.samples.size(); ++i) {
        if (populationOf[i] < 0)
            throw ScenarioError(fmt::format("{}: panel sample '{}' has no population; give every sample of {} one",
                                            file, panel.samples[i], panel.options.file));
        // Sample i owns haplotypes 2i and 2i + 1, so sample 3 gives 6 and 7.
        for (const std::int64_t h : {2 * static_cast<std::int64_t>(i), 2 * static_cast<std::int64_t>(i) + 1})
            populations[static_cast<std::size_t>(populationOf[i])].panelHaplotypes.push_back(h);
    }
    for (std::size_t k = 0; k < populations.size(); ++k) {
        const PopulationSpec& p = populations[k];
        // A population of no individuals may stay without samples, since it can serve as a source
        // or be left unused.
        if (p.panelHaplotypes.empty() && p.individuals() > 0 && !p.admixed())
            throw ScenarioError(fmt::format("{}: population '{}' has no panel samples to copy", file, p.name));
        // an admixed population's tracts copy its sources' samples
        for (const AncestrySource& source : p.ancestry) {
            // The index comes from PopulationsOf, which gives -1 for an unknown name, so
            // RequirePopulationsFit must have accepted the scenario before.
            const PopulationSpec& from = populations[static_cast<std::size_t>(source.population)];
            if (from.panelHaplotypes.empty() && p.individuals() > 0)
                throw ScenarioError(fmt::format("{}:{}: population \"{}\": ancestry names '{}', which has no panel "
                                                "samples in {} for its tracts to copy",
                                                scenario.populations[k].source, scenario.populations[k].ancestryLine,
                                                p.name, from.name, file));
        }
    }
}

}  // namespace tarvex::scenario
