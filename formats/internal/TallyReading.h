#pragma once
// What the formats' readers (DataSetTally.h) share: a file mapped for one
// pass, work split over threads, the PLINK phenotype word, and the lines of
// whitespace-separated words of .fam, .bim and .pheno files.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "DataSetTally.h"
#include "ThreadPool.h"

namespace tarvex::reading {

// A file mapped read-only for one pass; empty files map to nothing.
class MappedFile {
public:
    // `populate`: every page mapped in at once, for a pass that reads them all
    explicit MappedFile(const std::string& path, bool populate = true);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    int descriptor() const { return m_fd; }

private:
    int m_fd = -1;
    const char* m_data = nullptr;
    std::size_t m_size = 0;
};

// Threads for `work` items' worth of work: `threads` (0: one a core), at most one an item.
unsigned ThreadCount(unsigned threads, std::int64_t work);

// Runs body(part, begin, end) over `count` items split into `parts` stretches, each on its own thread.
template <typename Body>
void InParallel(std::int64_t count, unsigned parts, Body body) {
    OnThreads(parts, [&](unsigned t) { body(t, count * t / parts, count * (t + 1) / parts); });
}

// The chosen positions within 1 .. snps, sorted, each once.
std::vector<std::int32_t> ChosenWithin(const std::vector<std::int32_t>& chosen, std::int64_t snps);

// The SNPs listed in tally.turnedAround, their codes 1 and 3 swapped.
void TurnAround(DataSetTally& tally);

// A phenotype word as PLINK reads one: 2 a case, 1 a control, 0 and -9 missing, any other number a value
// of a quantitative trait.
struct Phenotype {
    Status status = Status::Unknown;
    double value = std::numeric_limits<double>::quiet_NaN();
    bool trait = false;   // a number that is no status code
};
Phenotype PhenotypeOf(std::string_view word);

// Each individual's status, or with a quantitative trait in any of them every individual
// counted among the controls and its value kept.
void SettlePhenotypes(DataSetTally& tally, const std::vector<Phenotype>& phenotypes);

// Calls `line` with the words of each line of a .fam, .bim or phenotype file, blank lines
// skipped; each line has at least `fields` words. The words point into the file.
template <typename Line>
void ForEachLine(const std::string& path, std::size_t fields, const char* what, Line line) {
    const MappedFile file(path);
    std::vector<std::string_view> words;
    const char* at = file.data();
    const char* const end = at + file.size();
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    for (std::int64_t number = 1; at < end; ++number) {
        const char* stop = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (!stop) stop = end;
        words.clear();
        for (const char* w = at; w < stop;) {
            while (w < stop && blank(*w)) ++w;
            const char* e = w;
            while (e < stop && !blank(*e)) ++e;
            if (e > w) words.emplace_back(w, static_cast<std::size_t>(e - w));
            w = e;
        }
        at = stop + 1;
        if (words.empty()) continue;
        if (words.size() < fields)
            throw DataSetError(fmt::format("{}: line {} has {} fields; a {} line has {}", path, number, words.size(), what,
                                           fields));
        line(words);
    }
}

}  // namespace tarvex::reading
