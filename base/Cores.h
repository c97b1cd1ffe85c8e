#pragma once
// How many cores this process may run on: its CPU affinity (taskset, a batch
// system's cpuset) and its cgroup's CPU quota (a container's --cpus, a batch
// job's CPU limit), not the machine's count, so that a job given one core of a
// shared node starts one worker, not one per core of the node.

#include <cstdint>
#include <string>

namespace tarvex {

// At least 1.
unsigned UsableCores();

// The whole cores the CPU quota of the cgroup at `root` gives, rounded up; 0
// without a quota: cgroup v2's cpu.max ("200000 100000": 2; "max 100000":
// none), or v1's cpu/cpu.cfs_quota_us over cpu/cpu.cfs_period_us. UsableCores
// reads the root of the process's cgroup namespace, /sys/fs/cgroup, once.
unsigned CgroupQuotaCores(const std::string& root);

// The workers of `asked` threads: 0 takes one per usable core, and threads
// beyond those cores only share them and cost memory, so there are never more.
unsigned WorkerThreads(unsigned asked);

// The bytes of memory this process may still take: the kernel's MemAvailable,
// or less where its cgroup's limit leaves less; -1 when neither can be read.
std::int64_t AvailableMemory();

// For the tests: AvailableMemory() says `bytes` from now on (negative: the machine's again).
void PretendAvailableMemory(std::int64_t bytes);

}  // namespace tarvex
