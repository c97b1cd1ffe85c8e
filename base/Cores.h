#pragma once
// How many cores this process may run on: its CPU affinity (taskset, a batch
// system's cpuset), not the machine's count, so that a job given one core of a
// shared node starts one worker, not one per core of the node.

#include <cstdint>

namespace tarvex {

// At least 1.
unsigned UsableCores();

// The workers of `asked` threads: 0 takes one per usable core, and threads
// beyond those cores only share them and cost memory, so there are never more.
unsigned WorkerThreads(unsigned asked);

// The bytes of memory this process may still take: the kernel's MemAvailable,
// or less where its cgroup's limit leaves less; -1 when neither can be read.
std::int64_t AvailableMemory();

// For the tests: AvailableMemory() says `bytes` from now on (negative: the machine's again).
void PretendAvailableMemory(std::int64_t bytes);

}  // namespace tarvex
