#pragma once
// Work split over threads in stretches of items, each thread its own stretch,
// so that what each item gets does not hang on the number of threads.
#include <algorithm>
#include <cstdint>

#include "Cores.h"
#include "ThreadPool.h"

namespace tarvex::report {

// Runs body(begin, end) over `count` items in stretches, one a thread of the pool; 0 threads: one a core.
template <typename Body>
void InParallel(std::int64_t count, unsigned threads, Body body, std::int64_t leastPerThread = 1024) {
    if (threads == 0) threads = UsableCores();
    const auto parts = static_cast<unsigned>(std::clamp<std::int64_t>(count / leastPerThread, 1, threads));
    OnThreads(parts, [&](unsigned t) { body(count * t / parts, count * (t + 1) / parts); });
}

}  // namespace tarvex::report
