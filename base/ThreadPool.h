#pragma once
// The process's threads, made once and kept: a run of a series, a small data
// set, the truth file and the report's readers take a thread that an earlier
// piece of work left idle, and a thread is made only when none is. An idle
// thread sleeps on a condition variable; it never spins. The threads live as
// long as the process (and a Python session's interpreter), so 1000 runs of a
// series make as many threads as the busiest of them needs, not 1000 times as many.
//
// A task is always given a thread of its own, at once: one that waits for
// another task (the layout thread for the tiles its maker hands it) never waits
// for a thread to come free, so tasks may start tasks without a deadlock.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace tarvex {

// A task started on the pool; wait() (or the destructor) returns once it has ended.
class PoolTask {
public:
    struct State {
        std::function<void()> work;
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::exception_ptr error;
    };

    PoolTask() = default;
    explicit PoolTask(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    PoolTask(PoolTask&&) noexcept = default;
    PoolTask& operator=(PoolTask&& other) noexcept;
    ~PoolTask();

    bool valid() const { return m_state != nullptr; }
    // Waits for the task's end; its exception, if it threw one, is thrown here (once).
    void wait();

private:
    void join() noexcept;

    std::shared_ptr<State> m_state;
};

// Runs `work` on a thread of the pool; throws std::system_error when no thread
// can be had (none idle and the system makes no more).
PoolTask StartOnPool(std::function<void()> work);

// Runs body(0) on the calling thread and body(1) .. body(threads - 1) on the
// pool at once, and returns when all have ended; the first exception is
// rethrown. Every index runs: one whose thread the system cannot make runs on
// the calling thread, after its own.
void OnThreads(unsigned threads, const std::function<void(unsigned index)>& body);

// Threads the pool has made in this process so far.
std::int64_t PoolThreadsMade();

}  // namespace tarvex
