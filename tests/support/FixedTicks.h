#pragma once
// A tick source that always says the same: the seed of a model "Add", or the
// stopwatch of a run, fixed for a test.
#include <cstdint>

#include "Outside.h"

namespace tarvex {

class FixedTicks : public TickSource {
public:
    explicit FixedTicks(std::uint32_t value) : value(value) {}
    std::uint32_t milliseconds() override { return value; }
    std::uint32_t value;
};

}  // namespace tarvex
