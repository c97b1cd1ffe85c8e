#pragma once
// Seeded scenarios for the engine tests: the general parameters and the models
// of a run, put into a state as the dialog holds it before "Simulation".
#include <cstdint>
#include <string>
#include <vector>

#include "Random.h"
#include "Registering.h"
#include "SimulationState.h"

namespace tarvex::testing {

struct MdModel {
    std::vector<std::int32_t> positions;
    std::vector<double> mafs;
    std::vector<double> penetrances;   // 3^k, in cell order
};

struct LdModel {
    std::int32_t anchor, partner;
    double anchorMaf;   // 0: the anchor keeps the MAF it has (an MD SNP, or another pair's partner)
    double partnerMaf, r2;
};

inline void Register(SimulationState& s, const MdModel& md) { RegisterMd(s, md.positions, md.mafs, md.penetrances); }

inline void Register(SimulationState& s, const LdModel& ld) {
    RegisterLd(s, ld.anchor, ld.partner, ld.anchorMaf, ld.partnerMaf, ld.r2);
}

// Penetrances in [0, 1] with some cells of weight 0, the same every time.
inline std::vector<double> Penetrances(int cells, std::uint32_t seed) {
    CRandom random;
    random.srand(seed);
    std::vector<double> block;
    for (int c = 0; c < cells; ++c) block.push_back(c % 5 == 1 ? 0.0 : random.rand() / 32767.0);
    return block;
}

struct Scenario {
    std::string name;
    std::int32_t cases, controls, snps;
    std::uint32_t seed;
    std::vector<MdModel> models;
    std::vector<LdModel> pairs;
    double mafLow = 0.05, mafHigh = 0.5;
};

// Models of every order at SNPs up to 300, and one that no case can take.
inline const std::vector<MdModel> kEveryOrder = {
    {{17}, {0.5}, {0, 0.5, 1}},
    {{40, 7}, {0.3, 0.2}, Penetrances(9, 2)},
    {{100, 101, 102}, {0.1, 0.25, 0.45}, Penetrances(27, 3)},
    {{200, 3, 150, 299}, {0.4, 0.3, 0.5, 0.2}, Penetrances(81, 4)},
    {{250, 251}, {0.35, 0.15}, std::vector<double>(9, 0.0)},   // no cell can be taken
    {{300}, {0.05}, {1, 0.2, 0.7}},
};

// LD pairs of both modes at SNPs up to 130, one anchored on another's partner.
inline const std::vector<LdModel> kBothModes = {
    {10, 20, 0.4, 0.3, 0.5},   // Lonely: the anchor is a background SNP
    {40, 60, 0, 0.25, 0.3},    // Jointly: the anchor is SNP 1 of an MD model
    {20, 70, 0, 0.2, 0.4},     // anchored on the first pair's partner
    {120, 130, 0.2, 0.2, 1},   // r^2 at its largest: the partner copies the anchor
};

// The dialog's state with this scenario's parameters, its generator seeded
// and its models registered, writing to `fileName`.
inline SimulationState StateFor(const Scenario& sc, const std::string& fileName) {
    SimulationState s = DialogStartState();
    s.m_fileName = fileName;
    s.m_caseCount = sc.cases;
    s.m_controlCount = sc.controls;
    s.m_snpCount = sc.snps;
    s.m_mafLow = sc.mafLow;
    s.m_mafHigh = sc.mafHigh;
    s.m_random.srand(sc.seed);
    for (const MdModel& md : sc.models) Register(s, md);
    for (const LdModel& ld : sc.pairs) Register(s, ld);
    return s;
}

}  // namespace tarvex::testing
