#pragma once
// The layouts a data set is written in. A format owns its files: their names
// beside the output name, their sizes, their headers, and where the bytes of
// each block of codes go. Blocks come from several threads at once and in any
// order; a format writes each at its own place (or, where the bytes depend on
// what came before, as compressed text does, puts them in order itself).
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BgzfBlock.h"
#include "CodeBlock.h"
#include "PartExchange.h"
#include "ResultFile.h"
#include "RunDescription.h"

namespace tarvex {

enum class FormatKind { Text, Plink, Ped, Vcf, VcfGz, Gametes, Bcf, BcfU, Pgen, Bgen };

// "text", "plink", "ped", "vcf", "vcf.gz", "bcf", "bcf-u", "gametes", "pgen", "bgen".
const char* FormatName(FormatKind kind);
std::optional<FormatKind> FormatNamed(const std::string& name);
// Every format's name, comma-separated, for messages and help.
std::string FormatNames();

// Which way a format's bytes run: a line per individual, or a line (or a
// stretch of bytes) per SNP. Blocks for it are made in that order.
// Aside: no codes at all, the file is written whole at the end.
enum class LayoutOrder { Individuals, Snps, Aside };

// The part of the data set one tile covers: all SNPs of a run of individuals,
// or all individuals of a run of SNPs, made in one or more blocks.
struct TileSpan {
    std::int64_t index = 0;      // tiles of one order count from 0 in file order
    std::int64_t firstRow = 1;
    std::int64_t rows = 0;
    std::int64_t firstSnp = 1;
    std::int64_t snps = 0;
};

// What a format asks of the one that schedules its tiles, given once.
struct LayoutNeeds {
    LayoutOrder order = LayoutOrder::Aside;
    // Bytes of output per genotype code, roughly: tiles are sized by the largest.
    double bytesPerCode = 0;
    // A format whose bytes run SNP by SNP that also takes blocks stored row by row.
    bool takesRows = false;
    // Its tile writers take blocks of packed codes, through addPacked().
    bool takesPacked = false;
    // Its tile writers' end() may run out of turn, while other tiles are
    // written: they compress their tile first and put the pieces in file order
    // themselves.
    bool ordersItsOwnWrites = false;
    // Its tile writers take, where the rows have their own order, blocks of the
    // engine's rows (CodeBlock::engineRows) and put each row at its own place.
    bool placesRows = false;
};

// Lays out the blocks of one tile after another; one per thread.
class TileWriter {
public:
    virtual ~TileWriter() = default;
    virtual void begin(const TileSpan&) {}
    virtual void add(const CodeBlock& block) = 0;   // the tile's blocks, rows in order
    // The same for a block whose codes come packed, given only to the writers
    // of a format that takes them.
    virtual void addPacked(const PackedRows&) {
        throw std::logic_error("packed codes given to a format that takes none");
    }
    virtual void end() {}
};

class FormatWriter {
public:
    virtual ~FormatWriter() = default;
    virtual LayoutNeeds layoutNeeds() const = 0;
    // Bytes the format will write, if known before the run (for the free-space check).
    virtual std::int64_t expectedBytes() const { return 0; }
    // Memory the format needs at the least while `threads` workers lay the run
    // out: what grows with the run, not its buffers of fixed size (for the
    // check made with the free-space one).
    virtual std::int64_t leastMemory(unsigned threads) const {
        (void)threads;
        return 0;
    }
    // Before the first tile: the files' lengths and headers.
    virtual void start() {}
    virtual std::unique_ptr<TileWriter> tileWriter() = 0;
    // After this process's last tile of a run several processes share, on
    // every one of them (and before the first one's finish()): what they must
    // exchange before the bytes take their places.
    virtual void endShare() {}
    // After the last tile: what comes at the end (side files, an index).
    virtual void finish() {}
    // A tile failed somewhere: no thread may wait for it any longer.
    virtual void abandon() {}
    // Every file the format writes, to be moved into place together with the run's others.
    virtual std::vector<ResultFile*> files() = 0;
};

// A row of the table of formats (FormatTable.cpp): all that is asked of a
// format before its files are opened.
// How a format writes, beside what: the same data set in any of these.
struct FormatOptions {
    // BGZF's deflate compressor and its level: libdeflate 0 (stored) to 9, ISA-L
    // 0 to 3. On VCF text of genotypes libdeflate's level 6 (bgzip's) takes
    // about nine times as long as level 1 for a file 30% smaller.
    Compressor compressor = Compressor::Libdeflate;
    int compressionLevel = DefaultLevel(Compressor::Libdeflate);
    // The processes this run is shared among; null when one process makes it.
    PartExchange* share = nullptr;
};

struct FormatRow {
    FormatKind kind;
    const char* name;                    // as --format and a scenario's formats key spell it
    std::vector<std::string> suffixes;   // its files beside PREFIX, in the order they are opened;
                                         // "" is the output name itself
    bool withPhenotypes;                 // it holds no status: PREFIX.pheno goes beside it
    // Opens its files, the paths in the order of `suffixes`.
    std::unique_ptr<FormatWriter> (*open)(const std::vector<std::string>& paths, const RunDescription& run,
                                          const FormatOptions& options);
};
const FormatRow& RowOf(FormatKind kind);

// The names a run writes beside its output name: PREFIX is the output name
// without its extension ("data/run.txt" -> "data/run").
std::string OutputPrefix(const std::string& output);

// Every file these formats make for this output name, in the order they are
// opened (the phenotype file of the VCF formats once, after them).
std::vector<std::string> OutputPaths(const std::vector<FormatKind>& formats, const std::string& output);

// The size of the text file of a run.
std::int64_t TextFileBytes(std::int64_t cases, std::int64_t controls, std::int64_t snps);

// Opens (creates, as temporary files beside their targets) the files of these
// formats for this run. Throws FileError naming a file that cannot be made.
std::vector<std::unique_ptr<FormatWriter>> OpenFormats(const std::vector<FormatKind>& formats,
                                                       const std::string& output, const RunDescription& run,
                                                       const FormatOptions& options = {});

}  // namespace tarvex
