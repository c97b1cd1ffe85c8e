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

thread_local const ResultFile::Joining* t_joining = nullptr;

}  // namespace

ResultFile::Joining::Joining(std::map<std::string, std::string> temporaries)
    : m_temporaries(std::move(temporaries)), m_outer(t_joining) {
    t_joining = this;
}

ResultFile::Joining::~Joining() { t_joining = m_outer; }

ResultFile::ResultFile(std::string path) : m_path(std::move(path)) {
    if (m_path.empty())
        throw FileError(m_path, "Cannot create the result file: the file name is empty.");
    if (t_joining) {
        const auto found = t_joining->m_temporaries.find(m_path);
        if (found != t_joining->m_temporaries.end()) {
            m_tempPath = found->second;
            m_joined = true;
            m_fd = ::open(m_tempPath.c_str(), O_WRONLY | O_CLOEXEC);
            if (m_fd < 0) fail("open", errno);
            return;
        }
    }
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_tempPath = TempPathFor(m_path);
        m_fd = ::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) fail("create", errno);
}

ResultFile::~ResultFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_committed && !m_joined) ::unlink(m_tempPath.c_str());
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

void ResultFile::commit() { CommitAll({this}); }

void ResultFile::close() {
    const int fd = m_fd;
    m_fd = -1;
    if (fd >= 0 && ::close(fd) != 0) fail("write", errno);
}

std::string ResultFile::backupPath() const { return m_tempPath + ".previous"; }

void ResultFile::CommitAll(const std::vector<ResultFile*>& files) {
    for (ResultFile* file : files) file->close();   // a late write error costs no target anything
    // A second name for each target there is, so that it can come back.
    std::vector<bool> kept(files.size(), false), existed(files.size(), false);
    const auto dropBackups = [&] {
        for (std::size_t i = 0; i < files.size(); ++i)
            if (kept[i]) ::unlink(files[i]->backupPath().c_str());
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        struct stat target{};
        if (::lstat(files[i]->m_path.c_str(), &target) != 0) continue;   // nothing there yet
        existed[i] = true;
        if (S_ISDIR(target.st_mode)) {
            dropBackups();
            files[i]->fail("replace", EISDIR);
        }
        // a file system without hard links replaces without a way back, as a single file would
        kept[i] = ::link(files[i]->m_path.c_str(), files[i]->backupPath().c_str()) == 0;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (::rename(files[i]->m_tempPath.c_str(), files[i]->m_path.c_str()) == 0) {
            files[i]->m_committed = true;
            continue;
        }
        const int error = errno;
        for (std::size_t done = 0; done < i; ++done) {   // put back what was there
            if (kept[done]) ::rename(files[done]->backupPath().c_str(), files[done]->m_path.c_str());
            else if (!existed[done]) ::unlink(files[done]->m_path.c_str());
            kept[done] = false;
        }
        dropBackups();
        files[i]->fail("replace", error);
    }
    dropBackups();
}

void ResultFile::fail(const char* action, int error) const {
    if (error == ENOSPC || error == EDQUOT)
        throw FileError(m_path, Line("Disk full while accessing %s.", m_path.c_str()));
    throw FileError(m_path, Line("Cannot %s the result file %s: %s.", action, m_path.c_str(), std::strerror(error)));
}

}  // namespace tarvex
