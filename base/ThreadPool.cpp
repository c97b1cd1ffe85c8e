#include "ThreadPool.h"

#include <pthread.h>

#include <atomic>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tarvex {

namespace {

std::atomic<std::int64_t> threadsMade{0};

class Pool {
public:
    void start(std::shared_ptr<PoolTask::State> task) {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(task));
        if (m_queue.size() <= m_idle) {
            m_wake.notify_one();
            return;
        }
        try {
            m_threads.emplace_back([this] { serve(); });
        } catch (...) {
            m_queue.pop_back();
            throw;
        }
        ++m_idle;   // until it takes the task
        ++threadsMade;
    }

private:
    void serve() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return !m_queue.empty(); });
            --m_idle;
            std::shared_ptr<PoolTask::State> task = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            std::exception_ptr error;
            try {
                task->work();
            } catch (...) {
                error = std::current_exception();
            }
            task->work = nullptr;   // what it holds goes before the waiter returns
            lock.lock();
            // idle before its waiter hears of the end, so that the waiter's next task finds this thread
            ++m_idle;
            // The waiter holds the task until it hears of the end, so this thread lets go of it first and
            // frees nothing once the waiter may go on: a waiter that forks then (Python's
            // multiprocessing) leaves no allocator of the sanitizers' locked in its child.
            PoolTask::State* const ended = task.get();
            task.reset();
            const std::lock_guard ending(ended->mutex);
            ended->error = std::move(error);
            ended->done = true;
            ended->ended.notify_all();   // under the lock: the waiter cannot free the task meanwhile
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<PoolTask::State>> m_queue;
    std::size_t m_idle = 0;   // threads not running a task
    std::vector<std::thread> m_threads;
};

// Never destroyed: its threads sleep until the process ends, and no static's
// destructor has to wait for them or run while they do.
std::atomic<Pool*> thePool{nullptr};

// A child forked from a process with a pool (Python's multiprocessing does so)
// has none of its threads: it starts a pool of its own, and leaves the parent's
// as it was copied, its lock perhaps held by a thread that is not there.
void ForgetParentsPool() { thePool.store(new Pool); }

Pool& ThePool() {
    static const bool made = [] {
        thePool.store(new Pool);
        pthread_atfork(nullptr, nullptr, ForgetParentsPool);
        return true;
    }();
    (void)made;
    return *thePool.load();
}

}  // namespace

PoolTask& PoolTask::operator=(PoolTask&& other) noexcept {
    if (this != &other) {
        join();
        m_state = std::move(other.m_state);
    }
    return *this;
}

PoolTask::~PoolTask() { join(); }

void PoolTask::join() noexcept {
    if (!m_state) return;
    std::unique_lock lock(m_state->mutex);
    m_state->ended.wait(lock, [&] { return m_state->done; });
}

void PoolTask::wait() {
    join();
    if (!m_state) return;
    const std::exception_ptr error = std::exchange(m_state->error, nullptr);
    m_state.reset();
    if (error) std::rethrow_exception(error);
}

PoolTask StartOnPool(std::function<void()> work) {
    auto state = std::make_shared<PoolTask::State>();
    state->work = std::move(work);
    ThePool().start(state);
    return PoolTask(std::move(state));
}

void OnThreads(unsigned threads, const std::function<void(unsigned index)>& body) {
    std::vector<PoolTask> helpers;
    std::vector<unsigned> own{0};   // indexes run here: the first, and those no thread could be made for
    for (unsigned index = 1; index < threads; ++index) {
        try {
            helpers.push_back(StartOnPool([&body, index] { body(index); }));
        } catch (const std::system_error&) {
            own.push_back(index);
        }
    }
    std::exception_ptr error;
    for (const unsigned index : own) {
        try {
            body(index);
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    for (PoolTask& helper : helpers) {
        try {
            helper.wait();
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    if (error) std::rethrow_exception(error);
}

std::int64_t PoolThreadsMade() { return threadsMade.load(); }

}  // namespace tarvex
