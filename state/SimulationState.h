#pragma once
// Everything a Tarvex session knows: the general parameters, the inputs of the
// model-entry areas, the model registries, the per-SNP MAFs, the genotype
// matrix and the one generator every draw comes from. The dialog holds one for
// its whole life; the command line holds one per scenario.
#include <array>
#include <memory>
#include <cstdint>
#include <set>
#include <string>

#include "Panel.h"
#include "Philox.h"
#include "Random.h"
#include "Registry.h"

namespace tarvex {

using PositionList = Registry<std::int32_t>;   // positions ("long")
using ModelList = Registry<std::int32_t>;      // model numbers ("int")
using ValueList = Registry<double>;
using GenotypeMatrix = Registry<std::uint8_t>; // codes 1, 2, 3: one byte each

// The positions the models hold, gathered from the registries as slots are
// added rather than anew on every "Add" (the entry commands keep it; models
// only accumulate, so slots once taken in stay as they are).
struct UsedPositionIndex {
    std::int64_t ldSlots = 0;   // LD slots 1 .. ldSlots taken in
    std::int64_t mdSlots = 0;   // MD slots 1 .. mdSlots taken in
    std::set<std::int32_t> ld, md, all;
};

struct SimulationState {
    // General parameters
    std::int32_t m_caseCount = 0;
    std::int32_t m_controlCount = 0;
    double m_mafLow = 0;
    double m_mafHigh = 0;
    std::int32_t m_snpCount = 0;
    std::string m_fileName;

    // Modes: 0 Lonely / 1 Jointly; 0 Random / 1 specify (LD, model); 0 Direct / 1 Calculate
    std::int32_t m_ldMode = 0;
    std::int32_t m_ldPosMode = 0;
    std::int32_t m_mdPosMode = 0;
    std::int32_t m_penetranceMode = 0;
    std::string m_penetranceFile;

    // Registries, all 1-based
    PositionList m_ldPosList;       // anchor at 2n-1, partner at 2n
    ModelList m_ldSlotModel;        // n at 2n-1 and 2n
    PositionList m_mdPosList;       // the models' SNPs back to back
    ModelList m_mdSlotModel;        // model number of each slot
    ValueList m_snpMaf;             // MAF of SNP j; 0 = draw one at the next run
    ValueList m_ldR2List;           // r^2 of LD model n
    ValueList m_penetranceTable;    // the models' 3^k blocks back to back, in cell order
    ValueList m_filePenetrance;     // the values of the last checked penetrance file
    GenotypeMatrix m_genotypes;     // individual i at SNP j: element N*(j-1)+i

    std::int32_t m_ldModelCount = 0;
    std::int32_t m_mdModelCount = 0;
    std::int32_t m_mdFirstSlot = 0;
    std::int32_t m_mdFirstPenetrance = 0;
    std::int32_t m_kWaySel = 0;     // 0..3 = 1..4-way, 4 = "select..."

    // LD and MD entry inputs
    double m_ldMaf1 = 0;
    double m_ldMaf2 = 0;
    double m_ldR2 = 0;
    std::int32_t m_ldPos1 = 0;
    std::int32_t m_ldPos2 = 0;
    std::array<double, 4> m_mdMaf{};
    std::array<std::int32_t, 4> m_mdPos{};

    // A cache of the registries above, for the entry commands.
    mutable UsedPositionIndex m_usedPositions;

    // The generator shared by every draw: the entry commands seed it, runs continue it.
    CRandom m_random;
    // With the counter-based generator instead, draws come from the seed and
    // their place; random positions take the counters m_positionDraws onward.
    GeneratorKind m_generator = GeneratorKind::Exact;
    std::uint32_t m_counterSeed = 1;
    std::uint64_t m_positionDraws = 0;
    // A phased reference panel the SNPs are drawn from, when the run has one:
    // then SNP j is the panel's SNP j - 1 and the background copies its haplotypes.
    std::shared_ptr<const Panel> m_panel;
    // The models' tables hold a quantitative trait's genotype values, not
    // penetrances: what a table's check accepts.
    bool m_quantitative = false;

    // The state as the dialog leaves it when it opens: its defaults and the
    // registries reset to their dummy element 0.
    void ApplyDialogDefaults();

    std::int64_t individualCount() const {
        return std::int64_t{m_caseCount} + m_controlCount;
    }
};

// The state right after the dialog has opened.
SimulationState DialogStartState();

}  // namespace tarvex
