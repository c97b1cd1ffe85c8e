#pragma once
// A run's phases on an engine, as Simulate runs them, and blocks filled from
// its code source: for the engine tests that read codes without any format.
#include <cstdint>
#include <memory>

#include "GenotypeEngine.h"
#include "Simulation.h"
#include "StudyOf.h"

namespace tarvex::testing {

struct PreparedRun {
    RunDescription run;
    std::unique_ptr<CodeSource> source;
};

// The study of a state's members and the generator's position they hold, for
// the tests that drive an engine's phases by hand.
using Members = BorrowedMembers;

// The run as Simulate describes it, on the members' MAFs as they stand.
inline RunDescription DescribeMembers(const SimulationState& s) { return DescribeRun(StudyOf(s), s.m_snpMaf); }

// A run of the members' study with a design of its own, as the command line makes one.
inline RunOutcome SimulateDesigned(SimulationState& s, const StudyDesign& design, const RunContext& context) {
    Members m(s);
    m.study.design = design;
    return Simulate(m.study, m.at, context);
}

inline PreparedRun Prepare(SimulationState& s, GenotypeEngine& engine, const StudyDesign& design = {}) {
    Members m(s);
    m.study.design = design;
    PreparedRun p{BeginRun(m.study, m.at), nullptr};
    engine.fillInMafs(m.study, m.at, 1);
    p.run.useMafs(m.at.snpMafs);
    engine.background(m.at, p.run);
    engine.diseaseModels(m.at, p.run);
    engine.ldPairs(m.at, p.run);
    p.source = engine.codeSource();
    return p;
}

inline CodeBlock Fill(CodeSource& source, bool bySnp, std::int64_t firstRow, std::int64_t rows, std::int64_t firstSnp,
                      std::int64_t snps) {
    CodeBlock block;
    block.bySnp = bySnp;
    block.shape(firstRow, rows, firstSnp, snps);
    source.fill(block);
    return block;
}

}  // namespace tarvex::testing
