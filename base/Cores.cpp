#include "Cores.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>

namespace tarvex {

namespace {

// The cores a quota of `quota` microseconds of CPU time every `period` gives, rounded up; 0 for none.
unsigned QuotaOf(std::int64_t quota, std::int64_t period) {
    if (quota <= 0 || period <= 0) return 0;
    return static_cast<unsigned>(std::min<std::int64_t>((quota + period - 1) / period, 1 << 20));
}


std::int64_t NumberAt(const std::string& path) {
    std::ifstream in(path);
    std::int64_t value = -1;
    return in >> value ? value : -1;
}

}  // namespace

unsigned CgroupQuotaCores(const std::string& root) {
    // v2: "QUOTA PERIOD", or "max PERIOD" for none
    if (std::ifstream v2(root + "/cpu.max"); v2) {
        std::int64_t quota = 0, period = 0;
        return v2 >> quota >> period ? QuotaOf(quota, period) : 0;
    }
    return QuotaOf(NumberAt(root + "/cpu/cpu.cfs_quota_us"), NumberAt(root + "/cpu/cpu.cfs_period_us"));
}

unsigned UsableCores() {
    static const unsigned quota = CgroupQuotaCores("/sys/fs/cgroup");   // set when the job starts
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const unsigned affinity = sched_getaffinity(0, sizeof cores, &cores) == 0
                                  ? static_cast<unsigned>(std::max(1, CPU_COUNT(&cores)))
                                  : std::max(1u, std::thread::hardware_concurrency());
    return quota > 0 ? std::min(affinity, quota) : affinity;
}

namespace {

std::atomic<std::int64_t> pretendedMemory{-1};

// The number after `key` in a file of "key value" lines, or -1.
std::int64_t ValueIn(const char* path, const std::string& key) {
    std::ifstream in(path);
    std::string name;
    std::int64_t value = 0;
    while (in >> name >> value)
        if (name == key) return value;
    return -1;
}

// One number in a file ("max" or none: -1).
std::int64_t NumberIn(const char* path) {
    std::ifstream in(path);
    std::int64_t value = -1;
    return in >> value ? value : -1;
}

}  // namespace

std::int64_t AvailableMemory() {
    if (const std::int64_t pretended = pretendedMemory.load(); pretended >= 0) return pretended;
    const std::int64_t kib = ValueIn("/proc/meminfo", "MemAvailable:");
    std::int64_t available = kib >= 0 ? kib * 1024 : -1;
    // cgroup v2, where the process's group is the root of its namespace (a container's, a batch job's)
    const std::int64_t limit = NumberIn("/sys/fs/cgroup/memory.max"), used = NumberIn("/sys/fs/cgroup/memory.current");
    if (limit >= 0 && used >= 0 && (available < 0 || limit - used < available)) available = std::max<std::int64_t>(0, limit - used);
    return available;
}

void PretendAvailableMemory(std::int64_t bytes) { pretendedMemory = bytes; }

unsigned WorkerThreads(unsigned asked) {
    const unsigned cores = UsableCores();
    return asked == 0 ? cores : std::min(asked, cores);
}

}  // namespace tarvex
