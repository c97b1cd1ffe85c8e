#pragma once
// The formats of a record per SNP whose records all have one shape, VCF text
// and BCF: a header, then for SNP j a prefix (whose length grows only with the
// digits of j, unless a reference panel names and places the SNPs), a genotype
// of fixed bytes per individual, and an end. One writer
// (VcfFormat.cpp) lays them out at their offsets, or in BGZF blocks cut at
// fixed places of the stream with an index of the records.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FormatFiles.h"
#include "ResultFormat.h"

namespace tarvex {

// The lengths of the records' prefixes: a NumberedLength of j, or with a
// reference panel (its SNPs' names and places differ one by one) their sums.
struct PrefixLengths {
    NumberedLength numbered;
    std::vector<std::int64_t> sums;   // with a panel: the prefixes of records 1 .. j together at [j]

    std::int64_t of(std::int64_t j) const {
        return sums.empty() ? numbered.of(j) : sums[static_cast<std::size_t>(j)] - sums[static_cast<std::size_t>(j - 1)];
    }
    std::int64_t upTo(std::int64_t n) const { return sums.empty() ? numbered.upTo(n) : sums[static_cast<std::size_t>(n)]; }
};

// Where a record goes in the index: its sequence (the header's contig) and its 0-based position.
struct RecordPlace {
    std::int32_t sequence;
    std::int64_t position;
};

struct RecordLayout {
    std::int64_t headerBytes = 0;
    // hands the header to `emit` in pieces (gigabytes of sample names are not held at once)
    std::function<void(const std::function<void(std::string_view)>& emit)> header;
    PrefixLengths prefix;
    std::function<char*(char* out, std::int64_t j)> writePrefix;
    std::int64_t genotypeBytes = 0;
    void (*genotypes)(const std::uint8_t* codes, char* out, std::size_t count) = nullptr;
    std::string_view end;
    // the index of a compressed file: its sequences' names, SNP j's place,
    // htslib's format, its smallest bin and levels, and whether it holds
    // tabix's meta (the VCF preset)
    std::vector<std::string> sequences;
    std::function<RecordPlace(std::int64_t j)> place;
    int indexFormat = 0;
    int minShift = 14;
    int levels = 5;
    bool tabixMeta = false;

    // Measures the prefix on its own writer, for the run's SNPs one by one with
    // a panel. A prefix holds at most its SNP's name and chromosome and 256 bytes more.
    void measurePrefix(const RunDescription& run) {
        if (const Panel* panel = run.panel.get()) {
            prefix.sums.assign(1, 0);
            std::string bytes;
            for (std::int64_t j = 1; j <= run.snps; ++j) {
                bytes.resize(256 + PanelSnpName(*panel, j).size() + PanelChromosome(*panel, j).size());
                const char* last = writePrefix(bytes.data(), j);
                prefix.sums.push_back(prefix.sums.back() + (last - bytes.data()));
            }
            return;
        }
        prefix.numbered = NumberedLength::Measure([&](auto out, std::int64_t j) {
            char bytes[256];
            const char* last = writePrefix(bytes, j);
            std::copy(static_cast<const char*>(bytes), last, out);
        });
    }
};

// The records at `path`: indexPath empty, uncompressed at their offsets; else
// BGZF with the index at indexPath.
std::unique_ptr<FormatWriter> OpenRecords(const std::string& path, const std::string& indexPath,
                                          const RunDescription& run, const FormatOptions& options,
                                          RecordLayout layout);

// The run's sequences and each record's place in them: the panel's
// chromosomes and positions, or the one chromosome with SNP j at position j.
void PlaceRecords(RecordLayout& layout, const RunDescription& run);

}  // namespace tarvex
