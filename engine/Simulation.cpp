#include "Simulation.h"

#include <cmath>
#include <optional>

#include "Errors.h"
#include "Genetics.h"
#include "Text.h"

namespace tarvex {

namespace {

void ListSummary(const SimulationState& s, MessageSink& out) {
    out.append("================================");
    out.append("The simulation parameters are shown below:");
    out.append("======== General Parameters ========");
    out.append(Line("The case size is: %d", s.m_caseCount));
    out.append(Line("The control size is: %d", s.m_controlCount));
    out.append(Line("The SNP number is: %d", s.m_snpCount));
    out.append(Line("The minimal MAF of random SNPs is: %f", s.m_mafLow));
    out.append(Line("The maximal MAF of random SNPs is: %f", s.m_mafHigh));
    out.append("File Name of the result is: " + s.m_fileName);

    out.append("========== LD Parameters ==========");
    for (int n = 1; n <= s.m_ldModelCount; ++n) {
        const std::int64_t anchorSlot = 2 * std::int64_t{n} - 1;
        const std::int64_t partnerSlot = 2 * std::int64_t{n};
        out.append("----------");
        out.append(Line("Number of LD model: %d ", n));
        out.append(Line("MAF1: %f ", s.m_snpMaf.at(s.m_ldPosList.at(anchorSlot))));
        out.append(Line("MAF2: %f ", s.m_snpMaf.at(s.m_ldPosList.at(partnerSlot))));
        out.append(Line("LD (r^2): %f ", s.m_ldR2List.at(n)));
        out.append(Line("Position 1: %d ", s.m_ldPosList.at(anchorSlot)));
        out.append(Line("Position 2: %d ", s.m_ldPosList.at(partnerSlot)));
    }

    out.append("========== MD Parameters =========");
    std::int64_t slot = 1;
    std::int64_t entry = 1;
    for (int m = 1; m <= s.m_mdModelCount; ++m) {
        out.append("----------");
        out.append(Line("Number of MD model: %d ", m));
        int k = 0;
        for (std::int64_t i = 1; i <= s.m_mdSlotModel.size() - 1; ++i)
            if (s.m_mdSlotModel.at(i) == m) ++k;
        for (std::int64_t t = slot; t < slot + k; ++t) {
            out.append(Line("Position : %d ", s.m_mdPosList.at(t)));
            out.append(Line("MAF : %f ", s.m_snpMaf.at(s.m_mdPosList.at(t))));
        }
        slot += k;
        const int cells = static_cast<int>(std::pow(3.0, k));
        for (std::int64_t t = entry; t < entry + cells; ++t)
            out.append(Line("%d prevalence: %f  ", m, s.m_penetranceTable.at(t)));
        entry += cells;
    }
}

// A position a model holds that the current SNP count no longer covers.
bool PositionOutside(std::int32_t position, std::int32_t snps) {
    return position < 1 || position > snps;
}

// Why this run cannot be made as the inputs stand, or "" if it can.
std::string RefusalReason(const SimulationState& s) {
    if (s.m_caseCount < 0 || s.m_controlCount < 0 || s.m_snpCount < 0)
        return "The case size, the control size and the SNP number must not be negative; the run is stopped.";
    for (int n = 1; n <= s.m_ldModelCount; ++n)
        for (std::int64_t slot : {2 * std::int64_t{n} - 1, 2 * std::int64_t{n}}) {
            const std::int32_t position = s.m_ldPosList.at(slot);
            if (PositionOutside(position, s.m_snpCount))
                return Line("LD model %d: position %d lies outside the %d SNPs; the run is stopped.",
                            n, position, s.m_snpCount);
        }
    for (std::int64_t slot = 1; slot <= s.m_mdSlotModel.size() - 1; ++slot) {
        const std::int32_t position = s.m_mdPosList.at(slot);
        if (PositionOutside(position, s.m_snpCount))
            return Line("MD model %d: position %d lies outside the %d SNPs; the run is stopped.",
                        s.m_mdSlotModel.at(slot), position, s.m_snpCount);
    }
    if (s.m_mafLow > s.m_mafHigh)
        return Line("The minimal MAF %f is above the maximal MAF %f; the run is stopped.", s.m_mafLow, s.m_mafHigh);
    return "";
}

}  // namespace

std::int64_t MafDrawCount(const SimulationState& state) {
    std::int64_t draws = 0;
    for (std::int64_t i = 1; i <= state.m_snpMaf.size() - 1; ++i)
        if (state.m_snpMaf.at(i) == 0) draws += 2;
    return draws;
}

void FillInMafs(SimulationState& state) {
    for (std::int64_t i = 1; i <= state.m_snpMaf.size() - 1; ++i)
        if (state.m_snpMaf.at(i) == 0)
            state.m_snpMaf.setGrow(i, UniformDraw(state.m_random, state.m_mafLow, state.m_mafHigh));
}

RunOutcome Simulate(SimulationState& state, const RunContext& context) {
    MessageSink& out = context.sink;
    GenotypeEngine& engine = context.engine ? *context.engine : DefaultEngine();

    state.m_snpMaf.setGrow(std::int64_t{state.m_snpCount} + 1, 0.0);
    ListSummary(state, out);

    const std::string refusal = RefusalReason(state);
    if (!refusal.empty()) {
        out.append(refusal);
        return RunOutcome::Refused;
    }

    // The result file is made before any draw, so that a name the system refuses
    // or a disk too small for the data set costs nothing.
    const std::string& path = context.outputPath.empty() ? state.m_fileName : context.outputPath;
    std::optional<ResultFile> file;
    try {
        file.emplace(path);
    } catch (const FileError& e) {
        out.append(e.what());
        throw;
    }
    const std::int64_t bytes = ResultFile::SizeFor(state.individualCount(), state.m_snpCount);
    const std::int64_t free = file->freeBytes();
    if (free >= 0 && bytes > free) {
        out.append(Line("The result file %s needs %d bytes but its disk has only %d free; the run is stopped.",
                        path.c_str(), bytes, free));
        return RunOutcome::Refused;
    }

    if (context.writeBack) context.writeBack();
    const std::uint32_t start = context.clock.milliseconds();

    out.append("  -------Random SNP Simulation");
    FillInMafs(state);
    engine.background(state);
    out.append("  Random SNPs OK!");
    if (context.writeBack) context.writeBack();

    out.append("  -------Caustative SNP Simulation");
    engine.diseaseModels(state);
    out.append(" MD Ok!");

    out.append("  -------LD SNP Simulation");
    engine.ldPairs(state);
    out.append(" LD ok!");

    try {
        engine.writeResult(state, *file, context.progress);
        file->commit();
    } catch (const FileError& e) {
        out.append(e.what());
        throw;
    }
    out.append("file saved!");

    const std::uint32_t end = context.clock.milliseconds();
    out.append(Line("Time : %d ms", static_cast<std::int32_t>(end - start)));
    return RunOutcome::Saved;
}

}  // namespace tarvex
