#include "TilePool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>

#include "Errors.h"
#include "ThreadPool.h"

namespace tarvex {

namespace {

// Hands out tiles and keeps the first failure, which stops every thread.
class TileQueue {
public:
    explicit TileQueue(std::int64_t count) : m_count(count) {}

    // The next tile to make, or -1 when there is none or the work has failed.
    std::int64_t take() {
        if (m_failed.load()) return -1;
        const std::int64_t tile = m_next.fetch_add(1);
        return tile < m_count ? tile : -1;
    }

    void fail(std::exception_ptr error) {
        const std::lock_guard lock(m_mutex);
        if (!m_error) m_error = std::move(error);
        m_failed.store(true);
    }

    void rethrowFailure() const {
        if (m_error) std::rethrow_exception(m_error);
    }

private:
    const std::int64_t m_count;
    std::atomic<std::int64_t> m_next{0};
    std::atomic<bool> m_failed{false};
    std::mutex m_mutex;
    std::exception_ptr m_error;
};

void Drain(TileQueue& queue, const std::function<TileWork()>& makeWork, const std::function<void()>* afterEach) {
    try {
        const TileWork work = makeWork();
        for (std::int64_t tile; (tile = queue.take()) >= 0;) {
            work(tile);
            if (afterEach && *afterEach) (*afterEach)();
        }
    } catch (const std::bad_alloc&) {
        queue.fail(std::make_exception_ptr(OutOfMemoryError()));
    } catch (...) {
        queue.fail(std::current_exception());
    }
}

}  // namespace

void RunTiles(std::int64_t count, unsigned threads, const std::function<TileWork()>& makeWork,
              const std::function<void()>& afterOwnTile) {
    TileQueue queue(count);
    const auto wanted = static_cast<unsigned>(std::clamp<std::int64_t>(count, 1, std::max(threads, 1u)));
    // the process's pool: a series of runs makes its threads once
    OnThreads(wanted, [&](unsigned index) { Drain(queue, makeWork, index == 0 ? &afterOwnTile : nullptr); });
    queue.rethrowFailure();
}

}  // namespace tarvex
