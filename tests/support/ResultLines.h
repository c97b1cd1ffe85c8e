#pragma once
// A result file's bytes as lines, and the code of one individual at one SNP.
#include <string>
#include <vector>

namespace tarvex::testing {

// The lines without their CR LF ends.
inline std::vector<std::string> ResultLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    return lines;
}

// The code of individual i at SNP j, both counted from 1.
inline int CodeAt(const std::vector<std::string>& lines, int i, int j) {
    return lines[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(2 * (j - 1))] - '0';
}

}  // namespace tarvex::testing
