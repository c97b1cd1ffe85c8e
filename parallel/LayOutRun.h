#pragma once
// Lays a run's codes out in every format asked for: tiles of codes made on the
// engine's threads, each handed to every format of its order.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "GenotypeEngine.h"
#include "ResultFormat.h"

namespace tarvex {

// Genotype codes written so far, of all there are to write; called on the running thread.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

// How a run's tiles are made: settings of whoever starts the run. Neither an
// engine nor a format is asked; this is where the tiles are shaped and shared out.
struct Schedule {
    unsigned threads = 0;        // workers; 0: one per core the process may run on
    std::int64_t tileSize = 0;   // individuals (or SNPs) per tile; 0: tiles of about a megabyte of output
    // SNPs per block of a line per individual; 0: all of them, or stripes of
    // about a megabyte of output when one line is longer than that
    std::int64_t stripeSnps = 0;
    // Individuals per tile of SNPs (a multiple of 4); 0: all of them, or stripes
    // of about a megabyte of output when a tile of them would be far more
    std::int64_t stripeRows = 0;
};

// One process's share of a run that several make together (RunShare.h): of the
// formats with a line per individual, the individuals of block `index` of
// `count` equal blocks; of those with bytes per SNP, the SNPs of that block.
// Only share 0 writes the headers and the side files.
struct WritePart {
    int index = 0;
    int count = 1;
};

// Formats with a line per individual share tiles of individuals x all SNPs;
// formats with bytes per SNP share tiles of SNPs x all individuals (made in
// blocks of individuals). Each order's tiles are made once for all its formats;
// then each format finishes. What each format needs (FormatWriter::layoutNeeds())
// is asked here once. Nothing is committed here.
void LayOutRun(const RunDescription& run, GenotypeEngine& engine, const std::vector<std::unique_ptr<FormatWriter>>& writers,
               const Schedule& schedule, const Progress& progress, WritePart part = {});

}  // namespace tarvex
