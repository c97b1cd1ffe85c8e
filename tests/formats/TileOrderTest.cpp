// The order in which tiles that end on many threads reach their file: every
// tile once and in turn, written by one thread at a time, and a failed write
// stops the tiles after it without leaving a thread waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TileOrder.h"

namespace tarvex {
namespace {

struct Outcome {
    std::vector<std::int64_t> written;
    int mostAtOnce = 0;   // writes under way at the same time, at the most
    int failures = 0;     // deliveries that threw
};

// `tiles` tiles taken in turn by 8 threads, each ending after a pause of its
// own; the write of tile `failing` (if any) throws.
Outcome Deliver(std::int64_t tiles, std::int64_t failing = -1) {
    TileOrder<std::int64_t> order;
    Outcome outcome;
    std::mutex mutex;
    std::atomic<int> writing{0};
    std::atomic<std::int64_t> next{0};
    std::atomic<int> failures{0};
    const auto write = [&](std::int64_t& tile) {
        const int now = ++writing;
        {
            const std::lock_guard lock(mutex);
            outcome.mostAtOnce = std::max(outcome.mostAtOnce, now);
            outcome.written.push_back(tile);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(tile % 3 * 20));
        --writing;
        if (tile == failing) throw std::runtime_error("the disk is full");
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 pause(static_cast<unsigned>(t));
            for (std::int64_t tile; (tile = next++) < tiles;) {
                std::this_thread::sleep_for(std::chrono::microseconds(pause() % 200));
                try {
                    order.deliver(tile, std::int64_t{tile}, write);
                } catch (const std::runtime_error&) {
                    ++failures;
                    order.abandon();
                }
            }
        });
    for (std::thread& t : threads) t.join();
    outcome.failures = failures.load();
    return outcome;
}

TEST(TileOrder, WritesEveryTileOnceInTurnOnOneThreadAtATime) {
    // more tiles than its window holds, so that threads ahead of it wait
    const Outcome outcome = Deliver(3 * TileOrder<std::int64_t>::kWindow + 5);
    ASSERT_EQ(std::ssize(outcome.written), 3 * TileOrder<std::int64_t>::kWindow + 5);
    for (std::size_t k = 0; k < outcome.written.size(); ++k) EXPECT_EQ(outcome.written[k], std::int64_t(k));
    EXPECT_EQ(outcome.mostAtOnce, 1);
}

TEST(TileOrder, AFailedWriteStopsTheTilesAfterItAndLeavesNoThreadWaiting) {
    const Outcome outcome = Deliver(200, 37);   // returns: no thread waits for a turn that never comes
    EXPECT_EQ(outcome.failures, 1);
    ASSERT_EQ(outcome.written.size(), 38u);
    EXPECT_EQ(outcome.written.back(), 37);
}

}  // namespace
}  // namespace tarvex
