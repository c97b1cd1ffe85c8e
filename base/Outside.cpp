#include "Outside.h"

#include <chrono>

namespace tarvex {

namespace {
using Clock = std::chrono::steady_clock;
const Clock::time_point g_processStart = Clock::now();

std::uint32_t MillisecondsSince(Clock::time_point origin) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - origin);
    return static_cast<std::uint32_t>(ms.count());
}
}  // namespace

std::uint32_t SystemTicks::milliseconds() { return MillisecondsSince(Clock::time_point{}); }

std::uint32_t ProcessClock::milliseconds() { return MillisecondsSince(g_processStart); }

}  // namespace tarvex
