#pragma once
// The engine for data sets of any size, at the speed of the disk. It makes the
// same codes as the ReferenceEngine without ever holding the N x S matrix: the
// phases only record where their draws begin and build their tables, and move
// the generator past their draws as the reference does; the codes of any block
// are then made on demand, on as many threads as the formats lay them out on.
// The codes exist only in the files.
#include <cstdint>

#include "ExactCodeMaker.h"
#include "GenotypeEngine.h"

namespace tarvex {

class ExactEngine : public GenotypeEngine {
public:
    void background(GeneratorPosition& at, const RunDescription& run) override;
    void diseaseModels(GeneratorPosition& at, const RunDescription& run) override;
    void ldPairs(GeneratorPosition& at, const RunDescription& run) override;
    std::unique_ptr<CodeSource> codeSource() override;

private:
    ExactPlan m_plan;
};

}  // namespace tarvex
