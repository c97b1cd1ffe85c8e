#pragma once
// Where each run of a series begins in the generator's sequence. A run's draws
// come in a fixed order and number: the MAFs it fills in (two calls each), the
// background codes (two per individual and SNP), the disease models (two per
// case and model) and the LD pairs (two per individual and pair). Consecutive
// runs carry the generator and the MAFs from one to the next, as consecutive
// presses of "Simulation" do; so run r can be started without making runs
// 1 .. r - 1, by any process, at the same place a single process would.
#include <cstdint>
#include <vector>

#include "RunDescription.h"

namespace tarvex {

// Generator calls of one run, phase by phase.
struct PhaseDraws {
    std::int64_t mafs = 0;         // the MAFs the run fills in
    std::int64_t background = 0;   // SNPs 1 .. S of individuals 1 .. N
    std::int64_t models = 0;       // the cases at each MD model
    std::int64_t pairs = 0;        // every individual at each LD pair

    std::int64_t genotypes() const { return background + models + pairs; }
    std::int64_t total() const { return mafs + genotypes(); }
};

// The calls of the three genotype phases of a run so described.
PhaseDraws GenotypeDraws(const RunDescription& run);

// The calls of each of `runs` consecutive runs of the study from `at`, MAF
// fill-in included: MAFs filled in by one run stay set for the next, so only the
// first run (and a MAF that happened to be drawn as 0) fills in more than SNP
// S + 1. The position itself is left as it is.
std::vector<PhaseDraws> SeriesDraws(const Study& study, const GeneratorPosition& at, int runs);

// Moves a position from the start of one run of a series to the start of a later
// one. A generator that takes the run into its own counter answers this with
// little more than the MAFs; the exact generator jumps over the draws.
class RunStarts {
public:
    virtual ~RunStarts() = default;
    // Leaves `at` (the generator and the MAFs) as making `runs` runs from it
    // would, the first of them run number `first` (1-based) of the series.
    virtual void skip(const Study& study, GeneratorPosition& at, int first, int runs) const = 0;
};

// For the classic generator: the MAF fill-in drawn as the run draws it (its
// values decide which MAFs stay set), the genotype phases jumped over in O(log n).
class ExactRunStarts : public RunStarts {
public:
    void skip(const Study& study, GeneratorPosition& at, int first, int runs) const override;
};

// For the counter-based generator: only the MAFs each skipped run fills in.
class CounterRunStarts : public RunStarts {
public:
    void skip(const Study& study, GeneratorPosition& at, int first, int runs) const override;
};

}  // namespace tarvex
