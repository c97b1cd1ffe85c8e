#include "Lines.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace tarvex::cli {

LogFile::LogFile(const std::string& path) : file(std::fopen(path.c_str(), "w")) {
    if (!file) error = fmt::format("cannot write the log file {}: {}", path, std::strerror(errno));
}

}  // namespace tarvex::cli
