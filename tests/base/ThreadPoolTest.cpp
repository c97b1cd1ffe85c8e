// The process's pool: threads made once and taken again, tasks that start and
// wait for tasks, a failure brought back to the waiter, and a forked child
// that makes its own threads instead of waiting for its parent's.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <stdexcept>

#include "ThreadPool.h"

using namespace tarvex;

TEST(ThreadPool, ARunAfterAnotherTakesTheThreadsItLeft) {
    std::atomic<int> ran{0};
    // four at once, each waiting for the others: the pool has three threads at least from now on (a
    // first run whose tasks end before the next starts may make fewer)
    std::latch together(4);
    OnThreads(4, [&](unsigned) {
        together.arrive_and_wait();
        ++ran;
    });
    const std::int64_t made = PoolThreadsMade();
    for (int run = 0; run < 200; ++run) OnThreads(4, [&](unsigned) { ++ran; });
    EXPECT_EQ(ran.load(), 201 * 4);
    EXPECT_EQ(PoolThreadsMade(), made);
}

TEST(ThreadPool, TasksThatWaitForTasksEnd) {
    // each of 6 threads starts two that wait for each other: a pool that waited for a thread to come
    // free would stop here
    std::atomic<int> met{0};
    OnThreads(6, [&](unsigned) {
        std::atomic<bool> first{false};
        PoolTask waiter = StartOnPool([&] {
            while (!first.load()) std::this_thread::yield();
            ++met;
        });
        PoolTask other = StartOnPool([&] { first = true; });
        waiter.wait();
        other.wait();
    });
    EXPECT_EQ(met.load(), 6);
}

TEST(ThreadPool, AFailureIsThrownToTheWaiterOnce) {
    PoolTask task = StartOnPool([] { throw std::runtime_error("on the pool"); });
    EXPECT_THROW(task.wait(), std::runtime_error);
    EXPECT_NO_THROW(task.wait());
    EXPECT_THROW(OnThreads(3, [](unsigned index) {
                     if (index == 2) throw std::invalid_argument("helper");
                 }),
                 std::invalid_argument);
}

TEST(ThreadPool, AForkedChildMakesThreadsOfItsOwn) {
#ifdef __SANITIZE_ADDRESS__
    // The child allocates (its pool, its threads), which glibc's malloc allows after a fork of a
    // process with threads; AddressSanitizer's allocator takes no lock around a fork, so a child
    // may find it locked by a thread it does not have and wait for ever (1 run in 20 here).
    GTEST_SKIP() << "a forked child's allocations are glibc's promise, not AddressSanitizer's";
#endif
    OnThreads(3, [](unsigned) {});   // the parent's pool has idle threads
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);   // a child waiting for its parent's threads ends here
        std::atomic<int> ran{0};
        OnThreads(3, [&](unsigned) { ++ran; });
        StartOnPool([&] { ++ran; }).wait();
        _exit(ran.load() == 4 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
