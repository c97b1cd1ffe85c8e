#include "SimulationState.h"

namespace tarvex {

void SimulationState::ApplyDialogDefaults() {
    m_mafLow = 0.05;
    m_mafHigh = 0.5;
    m_caseCount = 2000;
    m_controlCount = 2000;
    m_snpCount = 100;
    m_fileName = "Simulation.txt";
    m_ldMode = m_ldPosMode = m_mdPosMode = m_penetranceMode = 0;

    m_ldMaf1 = 0.4;
    m_ldMaf2 = 0.3;
    m_ldR2 = 0.5;
    m_mdMaf = {0.4, 0.3, 0.5, 0.2};
    m_ldModelCount = 0;
    m_mdModelCount = 0;

    m_ldSlotModel.setGrow(0, 0);
    m_ldPosList.setGrow(0, 0);
    m_mdSlotModel.setGrow(0, 0);
    m_mdPosList.setGrow(0, 0);
    m_snpMaf.setGrow(m_snpCount, 0.0);   // 101 zeros
    m_ldR2List.setGrow(0, 0);
    m_penetranceTable.setGrow(0, 0);
    m_genotypes.setGrow(0, 0);
    m_kWaySel = 4;
    m_filePenetrance.setSize(0);
    m_mdFirstSlot = 0;
    m_mdFirstPenetrance = 0;
}

SimulationState DialogStartState() {
    SimulationState state;
    state.ApplyDialogDefaults();
    return state;
}

}  // namespace tarvex
