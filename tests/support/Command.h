#pragma once
// Runs a program the way a user's shell would and keeps what it printed.
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TempDir.h"

namespace tarvex::testing {

struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;

    std::vector<std::string> outLines() const {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(out.substr(start, end - start));
        return lines;
    }
};

// `command` runs in `folder` through /bin/sh; the paths used in tests hold no blanks.
inline CommandResult RunIn(const TempDir& folder, const std::string& command) {
    const std::string out = folder.file(".stdout"), err = folder.file(".stderr");
    const std::string line = "cd '" + folder.path().string() + "' && " + command + " > '" + out + "' 2> '" + err + "' < /dev/null";
    CommandResult result;
    const int raw = std::system(line.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return result;
}

}  // namespace tarvex::testing
