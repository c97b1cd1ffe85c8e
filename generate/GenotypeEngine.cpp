#include "GenotypeEngine.h"

#include <algorithm>

#include "Errors.h"
#include "Random.h"

namespace tarvex {

namespace {

void RequireSnp(std::int32_t position, std::int32_t snps) {
    if (position < 1 || position > snps) throw InvalidArgumentError();
}

}  // namespace

void RequireModelsInside(const RunDescription& run) {
    for (const DiseaseModelSpec& model : run.models)
        for (const std::int32_t position : model.positions) RequireSnp(position, run.snps);
}

void RequirePairsInside(const RunDescription& run) {
    for (const LdPairSpec& pair : run.pairs) {
        RequireSnp(pair.anchor, run.snps);
        RequireSnp(pair.partner, run.snps);
    }
}

std::vector<std::int32_t> AnchorsOf(const std::vector<LdPairSpec>& pairs) {
    std::vector<std::int32_t> anchors;
    for (const LdPairSpec& pair : pairs) anchors.push_back(pair.anchor);
    std::sort(anchors.begin(), anchors.end());
    anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());
    return anchors;
}

std::int64_t MafDrawCount(const GeneratorPosition& at) {
    std::int64_t draws = 0;
    for (std::int64_t i = 1; i <= at.snpMafs.size() - 1; ++i)
        if (at.snpMafs.at(i) == 0) draws += 2;
    return draws;
}

void FillInMafs(const Study& study, GeneratorPosition& at) {
    for (std::int64_t i = 1; i <= at.snpMafs.size() - 1; ++i)
        if (at.snpMafs.at(i) == 0) at.snpMafs.setGrow(i, UniformDraw(at.random, study.mafLow, study.mafHigh));
}

void GenotypeEngine::fillInMafs(const Study& study, GeneratorPosition& at, int) { FillInMafs(study, at); }

}  // namespace tarvex
