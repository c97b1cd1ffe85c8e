#pragma once
// The only ways the engine and the entry commands talk to the outside: a
// navigation list to append lines to, and a millisecond tick source. The dialog
// and the command line each plug in their own; tests plug in their own.
#include <cstdint>
#include <string>
#include <vector>

namespace tarvex {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void append(const std::string& line) = 0;
};

// Keeps the lines, in order: for tests and for callers that show them later.
class LineList : public MessageSink {
public:
    void append(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

class TickSource {
public:
    virtual ~TickSource() = default;
    virtual std::uint32_t milliseconds() = 0;
};

// Milliseconds of the monotonic clock, wrapping at 2^32 like the system tick count.
class SystemTicks : public TickSource {
public:
    std::uint32_t milliseconds() override;
};

// Milliseconds since the process started: the run's stopwatch.
class ProcessClock : public TickSource {
public:
    std::uint32_t milliseconds() override;
};

}  // namespace tarvex
