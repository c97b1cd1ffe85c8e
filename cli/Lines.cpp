#include "Lines.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarvex::cli {

void Complain(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "tarvex: %s\n", text.c_str());
}

LogFile::LogFile(const std::string& path) : file(std::fopen(path.c_str(), "w")) {
    if (!file) error = fmt::format("cannot write the log file {}: {}", path, std::strerror(errno));
}

}  // namespace tarvex::cli
