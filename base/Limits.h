#pragma once
// The ranges every input is held to, in one table: the dialog's read-back, the
// command line's options and the scenario reader all take them from here.
// Bounds are inclusive unless a range says otherwise.
#include <cstdint>

namespace tarvex {

template <class T>
struct Range {
    T low;
    T high;
    constexpr bool contains(T value) const { return value >= low && value <= high; }
};

struct Limits {
    static constexpr Range<std::int32_t> kIndividuals{0, 100000000};   // cases, and controls
    static constexpr Range<std::int32_t> kSnps{0, 60000};              // the dialog's, and the exact generator's
    static constexpr Range<std::int32_t> kSnpsCounter{0, 10000000};    // with the counter-based generator
    static constexpr Range<double> kBackgroundMaf{0.0, 0.5};          // MAFlow, MAFhigh, MAFs drawn by runs
    static constexpr double kMaxModelMaf = 0.5;                        // a model SNP's MAF: above 0, at most this
    static constexpr int kFileNameChars = 20;                          // FileName, at most
    static constexpr Range<std::int32_t> kRuns{1, 1000000};
    static constexpr Range<std::int32_t> kThreads{0, 1024};            // 0: one per core
    static constexpr Range<std::int32_t> kCompressionLevel{0, 9};      // BGZF's deflate, 0: stored
};

}  // namespace tarvex
