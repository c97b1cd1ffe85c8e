#include "Cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace tarvex {

unsigned UsableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) return std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&cores)));
}

unsigned WorkerThreads(unsigned asked) {
    const unsigned cores = UsableCores();
    return asked == 0 ? cores : std::min(asked, cores);
}

}  // namespace tarvex
