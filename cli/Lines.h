#pragma once
// Where the navigation lines of the command line go: standard output, a log
// file, or nowhere.
#include <cstdio>
#include <memory>
#include <string>

#include "Outside.h"

namespace tarvex::cli {

// One line each, to a stream: standard output or a log file. A log file is
// flushed line by line, so that a job killed half way keeps what it had listed.
class StreamLines : public MessageSink {
public:
    explicit StreamLines(std::FILE* stream, bool flushEachLine = false) : m_stream(stream), m_flush(flushEachLine) {}
    void append(const std::string& line) override {
        std::fwrite(line.data(), 1, line.size(), m_stream);
        std::fputc('\n', m_stream);
        if (m_flush) std::fflush(m_stream);
    }

private:
    std::FILE* m_stream;
    bool m_flush;
};

class NoLines : public MessageSink {
public:
    void append(const std::string&) override {}
};

// A line on standard error ("tarvex: ..."), after what standard output holds so far.
void Complain(const std::string& text);

// The log file, created or emptied; null and `error` set when it cannot be.
struct LogFile {
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Close> file;
    std::string error;

    explicit LogFile(const std::string& path);
};

}  // namespace tarvex::cli
