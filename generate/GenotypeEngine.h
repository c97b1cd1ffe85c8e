#pragma once
// How the genotypes of a run are made: the three phases move the generator
// past their draws, then blocks of codes come from code sources, in any order,
// on any thread. Every engine makes the same data set a seed names for its
// generator; they differ in what they hold and how fast they go.
#include <cstdint>
#include <memory>
#include <vector>

#include "CodeBlock.h"
#include "RunDescription.h"

namespace tarvex {

// How the genotypes are made once the MAFs are filled in. Each phase moves the
// generator's position past its draws exactly as the phases as written do; the
// codes themselves come from codeSource(), block by block. The reference engine
// fills the whole matrix phase by phase; the exact and Philox engines make any
// block on demand, as long as every code is the same.
class GenotypeEngine {
public:
    virtual ~GenotypeEngine() = default;
    // A MAF for every SNP that has none, at the start of run `run` (1-based).
    virtual void fillInMafs(const Study& study, GeneratorPosition& at, int run);
    virtual void background(GeneratorPosition& at, const RunDescription& run) = 0;      // SNPs 1..S
    virtual void diseaseModels(GeneratorPosition& at, const RunDescription& run) = 0;   // the cases at MD SNPs
    virtual void ldPairs(GeneratorPosition& at, const RunDescription& run) = 0;         // the LD partners
    // Makes blocks of this run's codes after the three phases; one per thread.
    virtual std::unique_ptr<CodeSource> codeSource() = 0;
    // The same codes before any call is made missing or wrong.
    virtual std::unique_ptr<CodeSource> cleanCodeSource() { return codeSource(); }
    // Where the run's rows have an order of their own: blocks of the rows in the
    // files' order, from an engine that holds its codes so (a cohort's study);
    // none where the engine's own order is copied into place (ReorderedRows).
    virtual std::unique_ptr<CodeSource> rowCodeSource() { return nullptr; }
    // What the engine tells the scheduler: whether blocks stored row by row
    // cost its code sources less than column by column.
    virtual bool makesRows() const { return true; }
};

// A run refuses models and pairs outside its SNPs before drawing; should one
// reach an engine all the same, it raises InvalidArgumentError here rather than
// send a code past the end of a block.
void RequireModelsInside(const RunDescription& run);
void RequirePairsInside(const RunDescription& run);

// Every pair's anchor, once each, ascending: the columns a block makes beside
// its own when the pairs it holds are anchored outside it.
std::vector<std::int32_t> AnchorsOf(const std::vector<LdPairSpec>& pairs);

// The first step of the background phase: a MAF for every SNP that has none.
void FillInMafs(const Study& study, GeneratorPosition& at);

// The number of rand() calls FillInMafs will make.
std::int64_t MafDrawCount(const GeneratorPosition& at);

// The engine a run uses when the caller names none.
GenotypeEngine& DefaultEngine();

}  // namespace tarvex
