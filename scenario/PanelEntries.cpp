#include "PanelEntries.h"

#include <fmt/format.h>

#include <algorithm>

#include "PanelEngine.h"

namespace tarvex::scenario {

void UsePanelSnps(SimulationState& state) {
    state.m_snpCount = static_cast<std::int32_t>(state.m_panel->snpCount());
    UsePanelMafs(*state.m_panel, state.m_snpMaf);
}

std::shared_ptr<const Panel> LoadPanel(const Scenario& scenario) {
    const PanelScenario& given = *scenario.panel;
    PanelOptions options;
    options.file = given.file.string();
    if (given.geneticMap) options.geneticMap = given.geneticMap->string();
    options.region = given.region.value_or("");
    options.minMaf = given.minMaf.value_or(0);
    try {
        return std::make_shared<const Panel>(ReadPanel(options));
    } catch (const PanelError& e) {
        throw ScenarioError(fmt::format("{}: [panel]: {}", scenario.source, e.what()));
    }
}

MdEntry ResolvePanelEntry(const Scenario& scenario, const Entry& entry, const Panel& panel, SimulationState& state,
                          std::vector<std::int32_t>& used) {
    const MdEntry& given = std::get<MdEntry>(entry.model);
    const auto fail = [&](const std::string& what) {
        return ScenarioError(fmt::format("{}:{}: entry {}: {}", scenario.source, entry.line, entry.number, what));
    };
    MdEntry md = given;
    md.panelPositions.reset();
    md.mafBands.reset();
    md.positions.emplace();
    const std::size_t k = given.mafs.size();
    for (std::size_t t = 0; t < k; ++t) {
        std::int64_t snp = -1;   // 0-based
        if (given.panelPositions) {
            const std::string& name = (*given.panelPositions)[t];
            const auto found = panel.find(name);
            if (!found)
                throw fail(fmt::format("the panel has no SNP '{}' (in its region, above its min_maf)", name));
            snp = *found;
        } else if (given.mafBands) {
            const auto [low, high] = (*given.mafBands)[t];
            std::vector<std::int64_t> band;
            for (std::int64_t s = 0; s < panel.snpCount(); ++s) {
                const double maf = panel.snps[static_cast<std::size_t>(s)].maf;
                if (maf >= low && maf <= high &&
                    std::find(used.begin(), used.end(), static_cast<std::int32_t>(s + 1)) == used.end())
                    band.push_back(s);
            }
            if (band.empty())
                throw fail(fmt::format("the panel has no unused SNP with a MAF in [{}, {}]", low, high));
            const CounterDraws draws(state.m_counterSeed);
            snp = band[draws.below(band.size(), state.m_positionDraws)];
        } else {
            throw fail("with a reference panel an md entry names its SNPs (positions = [\"rs...\", \"20:123\"]) or "
                       "draws them in MAF bands (maf = [[0.2, 0.3]])");
        }
        const auto number = static_cast<std::int32_t>(snp + 1);
        if (std::find(used.begin(), used.end(), number) != used.end())
            throw fail(fmt::format("SNP {} ({}) is already a model SNP", panel.snps[static_cast<std::size_t>(snp)].id,
                                   panel.place(snp)));
        used.push_back(number);
        md.positions->push_back(number);
        md.mafs[t] = panel.snps[static_cast<std::size_t>(snp)].maf;
    }
    return md;
}

}  // namespace tarvex::scenario
