#include "SavedScenario.h"

#include <algorithm>

#include "StudyOf.h"

namespace tarvex::scenario {

Scenario GeneralScenario(const Study& study) {
    Scenario scenario;
    scenario.cases = study.cases;
    scenario.controls = study.controls;
    scenario.snps = study.snps;
    scenario.mafLow = study.mafLow;
    scenario.mafHigh = study.mafHigh;
    return scenario;
}

Scenario SavedScenario(const SimulationState& state) {
    const Study study = StudyOf(state);
    Scenario scenario = GeneralScenario(study);
    scenario.output = study.fileName;

    std::vector<std::int32_t> diseaseSnps;
    int number = 0;
    for (const DiseaseModelSpec& model : study.models) {
        MdEntry md;
        md.mafs = model.mafs;
        md.positions = model.positions;
        md.penetrance = model.penetrance;
        diseaseSnps.insert(diseaseSnps.end(), model.positions.begin(), model.positions.end());
        scenario.entries.push_back({++number, 0, md});
    }
    for (const LdPairSpec& pair : study.pairs) {
        LdEntry ld;
        ld.jointly = std::find(diseaseSnps.begin(), diseaseSnps.end(), pair.anchor) != diseaseSnps.end();
        if (!ld.jointly) ld.maf1 = pair.anchorMaf;
        ld.maf2 = pair.partnerMaf;
        ld.r2 = pair.r2;
        ld.positions = std::array<std::int32_t, 2>{pair.anchor, pair.partner};
        scenario.entries.push_back({++number, 0, ld});
    }

    scenario.randomState = state.m_random.state();
    // every element past the dummy one: a run draws for each that holds 0
    std::vector<double> mafs;
    for (std::int64_t j = 1; j < state.m_snpMaf.size(); ++j) mafs.push_back(state.m_snpMaf.at(j));
    scenario.snpMafs = std::move(mafs);
    return scenario;
}

}  // namespace tarvex::scenario
