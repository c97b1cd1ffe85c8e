#include "ResultFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Errors.h"
#include "Text.h"

namespace tarvex {

namespace {

std::string TempPathFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return Line("%s.%s.tarvex-%d-%u", folder.c_str(), name.c_str(), static_cast<int>(getpid()), counter++);
}

}  // namespace

ResultFile::ResultFile(std::string path) : m_path(std::move(path)) {
    if (m_path.empty())
        throw FileError(m_path, "Cannot create the result file: the file name is empty.");
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_tempPath = TempPathFor(m_path);
        m_fd = ::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) fail("create", errno);
}

ResultFile::~ResultFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_committed) ::unlink(m_tempPath.c_str());
}

std::int64_t ResultFile::FreeBytesAt(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct statvfs fs{};
    if (statvfs(folder.c_str(), &fs) != 0) return -1;
    return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

void ResultFile::setLength(std::int64_t bytes) {
    if (::ftruncate(m_fd, bytes) != 0) fail("write", errno);
    m_end = bytes;
}

void ResultFile::writeAt(std::int64_t offset, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::pwrite(m_fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write", errno);
        }
        data += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
}

void ResultFile::append(const char* data, std::size_t size) {
    writeAt(m_end, data, size);
    m_end += static_cast<std::int64_t>(size);
}

void ResultFile::commit() {
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) fail("write", errno);
    if (::rename(m_tempPath.c_str(), m_path.c_str()) != 0) fail("replace", errno);
    m_committed = true;
}

void ResultFile::fail(const char* action, int error) const {
    if (error == ENOSPC || error == EDQUOT)
        throw FileError(m_path, Line("Disk full while accessing %s.", m_path.c_str()));
    throw FileError(m_path, Line("Cannot %s the result file %s: %s.", action, m_path.c_str(), std::strerror(error)));
}

}  // namespace tarvex
