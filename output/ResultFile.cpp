#include "ResultFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "Errors.h"
#include "Text.h"

namespace tarvex {

namespace {

// The longest name a folder entry may have on the file systems we write to.
constexpr std::size_t kNameMax = NAME_MAX;
constexpr const char* kBackupSuffix = ".previous";

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr std::string_view kTempMark = ".tarvex-";

// This machine's name as it goes into a temporary name: letters, digits, dots
// and dashes only, at most 32 of them.
const std::string& HostMark() {
    static const std::string mark = [] {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0) return std::string("host");
        std::string text;
        for (const char* c = host; *c && text.size() < 32; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)) || *c == '.' || *c == '-') text += *c;
        return text.empty() ? std::string("host") : text;
    }();
    return mark;
}

// ".NAME.tarvex-HOST-PID-N" beside the target, NAME cut short where the whole name,
// with the suffix of its backup, would pass the limit of a folder entry. The
// host and the process tell a later run whether its maker is gone.
std::string TempPathFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const std::string suffix =
        std::string(kTempMark) + Line("%s-%d-%u", HostMark().c_str(), static_cast<int>(getpid()), counter++);
    std::string name = NameOf(path);
    const std::size_t room = kNameMax - 1 - suffix.size() - std::strlen(kBackupSuffix);
    if (name.size() > room) name.resize(room);
    return FolderOf(path) + "." + name + suffix;
}

// The temporary files not yet in place, for a signal to remove. The lock is held
// through a commit, so that a signal finds every file either waiting or in place.
std::recursive_mutex& RegistryLock() {
    static std::recursive_mutex lock;
    return lock;
}
std::set<std::string>& Registry() {
    static std::set<std::string> paths;
    return paths;
}
void Register(const std::string& path) {
    const std::lock_guard lock(RegistryLock());
    Registry().insert(path);
}
void Unregister(const std::string& path) {
    const std::lock_guard lock(RegistryLock());
    Registry().erase(path);
}

thread_local const ResultFile::Joining* t_joining = nullptr;

// What `path` leads to, its symbolic links followed, to a file not there yet
// too; returns 0, or the error that stopped the way there.
int FollowLinks(const std::string& path, std::string& target) {
    target = path;
    struct stat link{};
    for (int hops = 0; ::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode); ++hops) {
        if (hops == 40) return ELOOP;
        std::string text(PATH_MAX, '\0');
        const ssize_t n = ::readlink(target.c_str(), text.data(), text.size());
        if (n < 0) return errno;
        text.resize(static_cast<std::size_t>(n));
        target = !text.empty() && text.front() == '/' ? text : FolderOf(target) + text;
    }
    return 0;
}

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

    // a FIFO or a device, however named (/dev/stdout leads to a pipe by a link
    // that names no file): written straight
    struct stat target{};
    bool exists = ::stat(m_path.c_str(), &target) == 0;
    if (exists && (S_ISFIFO(target.st_mode) || S_ISCHR(target.st_mode))) {
        m_direct = true;
        m_target = m_tempPath = m_path;
        m_fd = ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC);
        if (m_fd < 0) fail("write", errno);
        return;
    }

    if (const int error = FollowLinks(m_path, m_target)) fail("write", error);
    exists = ::stat(m_target.c_str(), &target) == 0;
    if ((exists && S_ISDIR(target.st_mode)) || NameOf(m_target).empty())
        throw FileError(m_path, Line("Cannot write the result file %s: it is a folder; name a file.", m_path.c_str()));
    if (exists && !S_ISREG(target.st_mode))
        throw FileError(m_path, Line("Cannot write the result file %s: it is not a regular file, a FIFO or a "
                                     "character device.",
                                     m_path.c_str()));
    if (exists) {
        // refused as a plain write would be; opening for writing changes nothing
        const int probe = ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (probe < 0) fail("write", errno);
        ::close(probe);
        m_replacedBytes = static_cast<std::int64_t>(target.st_blocks) * 512;
    }

    const std::lock_guard lock(RegistryLock());
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_tempPath = TempPathFor(m_target);
        m_fd = ::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) fail("create", errno);
    Register(m_tempPath);
    if (exists) {
        // the replaced file's owner (where we may give it) and permission bits
        if ((target.st_uid != ::geteuid() || target.st_gid != ::getegid()) &&
            ::fchown(m_fd, target.st_uid, target.st_gid) != 0) {
            // not ours to give: the new file is the writer's
        }
        if (::fchmod(m_fd, target.st_mode & 07777) != 0) fail("create", errno);
    }
}

ResultFile::~ResultFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_committed && !m_direct && !m_joined) {
        const std::lock_guard lock(RegistryLock());
        ::unlink(m_tempPath.c_str());
        Unregister(m_tempPath);
    }
}

namespace {

// What a folder entry's name says of the run that made it, if it is a
// temporary file or a backup of ours: the target's name (maybe cut short), the
// host and the process.
struct TempName {
    std::string target;
    std::string host;
    long pid = 0;
};

bool AllDigits(std::string_view text) {
    return !text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<TempName> ParseTempName(std::string_view name) {
    if (name.size() > std::strlen(kBackupSuffix) && name.ends_with(kBackupSuffix))
        name.remove_suffix(std::strlen(kBackupSuffix));
    const std::size_t mark = name.rfind(kTempMark);
    if (name.empty() || name[0] != '.' || mark == std::string_view::npos || mark < 2) return std::nullopt;
    const std::string_view rest = name.substr(mark + kTempMark.size());   // HOST-PID-N
    const std::size_t last = rest.rfind('-');
    if (last == std::string_view::npos || last == 0) return std::nullopt;
    const std::size_t before = rest.rfind('-', last - 1);
    if (before == std::string_view::npos || before == 0) return std::nullopt;
    const std::string_view pid = rest.substr(before + 1, last - before - 1), n = rest.substr(last + 1);
    if (!AllDigits(pid) || !AllDigits(n)) return std::nullopt;
    return TempName{std::string(name.substr(1, mark - 1)), std::string(rest.substr(0, before)), std::stol(std::string(pid))};
}

bool ProcessIsGone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

std::vector<std::string> ResultFile::RemoveStale(const std::vector<std::string>& targets) {
    std::map<std::string, std::set<std::string>> namesByFolder;
    for (const std::string& target : targets) namesByFolder[FolderOf(target)].insert(NameOf(target));
    std::vector<std::string> removed;
    for (const auto& [folder, names] : namesByFolder) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, error)) {
            const std::string name = entry.path().filename().string();
            const std::optional<TempName> temp = ParseTempName(name);
            if (!temp || temp->host != HostMark() || !ProcessIsGone(temp->pid)) continue;
            // the target's name, or its start where the temporary name cut it short
            const bool ours = std::any_of(names.begin(), names.end(),
                                          [&](const std::string& n) { return n.starts_with(temp->target); });
            if (ours && ::unlink((folder + name).c_str()) == 0) removed.push_back(folder + name);
        }
    }
    return removed;
}

void ResultFile::RemoveTemporaryFiles() {
    RegistryLock().lock();   // held until the process ends: no commit starts after this
    for (const std::string& path : Registry()) ::unlink(path.c_str());
    Registry().clear();
}

std::string ResultFile::TargetsRefusal(const std::vector<std::string>& paths) {
    std::map<std::string, std::string> seen;   // a file, by device and inode or by its full path -> its first name
    for (const std::string& path : paths) {
        std::string target;
        if (FollowLinks(path, target) != 0) continue;   // its own opening says why
        const std::string name = NameOf(target);
        const std::string folder = FolderOf(target).empty() ? "." : FolderOf(target);
        const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
        if (nameMax > 0 && std::ssize(name) > nameMax)
            return Line("The file name %s is %d bytes long, but its file system takes at most %d; choose a shorter "
                        "output name. The run is stopped.",
                        name.c_str(), std::ssize(name), nameMax);
        char* real = ::realpath(folder.c_str(), nullptr);
        const std::string full = real ? std::string(real) + "/" + name : target;
        std::free(real);
        const long pathMax = ::pathconf(folder.c_str(), _PC_PATH_MAX);
        if (real && pathMax > 0 && std::ssize(full) >= pathMax)
            return Line("The path of %s is %d bytes long, but its file system takes at most %d; choose a shorter "
                        "output name. The run is stopped.",
                        path.c_str(), std::ssize(full), pathMax - 1);
        struct stat st{};
        const bool there = ::stat(path.c_str(), &st) == 0;
        if (there && S_ISCHR(st.st_mode)) continue;   // a device takes any number of writers: /dev/null twice
        const std::string file = there ? Line("%d:%d", st.st_dev, st.st_ino) : full;
        const auto [first, added] = seen.emplace(file, path);
        if (!added)
            return Line("%s and %s are the same file, so that one would be written over the other; choose another "
                        "output name. The run is stopped.",
                        first->second.c_str(), path.c_str());
    }
    return "";
}

bool ResultFile::IsStream(const std::string& path) {
    struct stat target{};
    return ::stat(path.c_str(), &target) == 0 && (S_ISFIFO(target.st_mode) || S_ISCHR(target.st_mode));
}

std::int64_t ResultFile::FreeBytesAt(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct statvfs fs{};
    if (statvfs(folder.c_str(), &fs) != 0) return -1;
    return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

void ResultFile::setLength(std::int64_t bytes) {
    // The blocks allocated at once, where the file system can: the writes then
    // fill extents that are there already instead of reserving each page's
    // block as it is written, a third of the kernel's time for a 480 MB text
    // file (0.053 CPU-s against 0.078). Where it cannot (no fallocate, or no
    // room for it), the length alone, as a sparse file: the writes decide.
    // The length is set either way: a file written already keeps no more.
    m_end = bytes;
    if (m_direct) return;
    if (bytes > 0) (void)::fallocate(m_fd, 0, 0, bytes);
    if (::ftruncate(m_fd, bytes) != 0) fail("write", errno);
}

void ResultFile::writeAll(std::int64_t offset, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = m_direct ? ::write(m_fd, data, size) : ::pwrite(m_fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write", errno);
        }
        data += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
}

void ResultFile::writeAt(std::int64_t offset, const char* data, std::size_t size) {
    if (!m_direct) return writeAll(offset, data, size);
    const std::lock_guard lock(m_mutex);
    if (offset != m_written) {
        m_early[offset].assign(data, size);
        return;
    }
    writeAll(offset, data, size);
    m_written += static_cast<std::int64_t>(size);
    for (auto it = m_early.begin(); it != m_early.end() && it->first == m_written; it = m_early.erase(it)) {
        writeAll(it->first, it->second.data(), it->second.size());
        m_written += static_cast<std::int64_t>(it->second.size());
    }
}

void ResultFile::append(const char* data, std::size_t size) {
    writeAt(m_end, data, size);
    m_end += static_cast<std::int64_t>(size);
}

void ResultFile::commit() { CommitAll({this}); }

void ResultFile::close() {
    if (m_direct && m_fd >= 0) {
        // what no writer filled reads as zeros, as in a file of that length
        const std::lock_guard lock(m_mutex);
        const std::string zeros(64 << 10, '\0');
        const auto fillTo = [&](std::int64_t end) {
            while (m_written < end) {
                const auto n = static_cast<std::size_t>(std::min<std::int64_t>(end - m_written, std::ssize(zeros)));
                writeAll(m_written, zeros.data(), n);
                m_written += static_cast<std::int64_t>(n);
            }
        };
        for (auto it = m_early.begin(); it != m_early.end(); it = m_early.erase(it)) {
            fillTo(it->first);
            writeAll(it->first, it->second.data(), it->second.size());
            m_written += static_cast<std::int64_t>(it->second.size());
        }
        fillTo(m_end);
    }
    const int fd = m_fd;
    m_fd = -1;
    if (fd >= 0 && ::close(fd) != 0) fail("write", errno);
}

std::string ResultFile::backupPath() const { return m_tempPath + kBackupSuffix; }

namespace {

std::atomic<int> g_renamePause{0};   // milliseconds, tests only

constexpr const char* kLockName = ".tarvex.lock";

// The lock of one folder's commits. Every run that commits into the folder
// opens this file and locks it; the holder removes it before it lets go, and a
// waiter that then finds its file gone starts again with the new one. A holder
// killed outright lets go with its process: the file it leaves is taken and
// removed by the next commit.
class FolderLock {
public:
    explicit FolderLock(std::string folder) : m_path(std::move(folder) + kLockName) {}
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() {
        if (m_fd < 0) return;
        ::unlink(m_path.c_str());
        ::close(m_fd);
    }
    const std::string& path() const { return m_path; }

    // 0 once held, or the error that stopped it: ETIMEDOUT when another run held it till `deadline`.
    int take(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (m_fd < 0 && errno == EACCES) m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);   // another user's
            if (m_fd < 0) return errno;
            if (const int error = lockBy(deadline)) {
                ::close(m_fd);
                m_fd = -1;
                return error;
            }
            struct stat held{}, named{};
            if (::fstat(m_fd, &held) == 0 && ::stat(m_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino)
                return 0;
            ::close(m_fd);   // removed by the run that held it
            m_fd = -1;
        }
    }

private:
    int lockBy(std::chrono::steady_clock::time_point deadline) const {
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return errno;
            if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
    }

    std::string m_path;
    int m_fd = -1;
};

// The folders the files go to, each once, in one order for every run: two runs
// that lock the same folders never wait for each other crosswise.
std::vector<std::string> FoldersOf(const std::vector<std::string>& targets) {
    std::set<std::string> folders;
    for (const std::string& target : targets) {
        const std::string folder = FolderOf(target).empty() ? "./" : FolderOf(target);
        char* real = ::realpath(folder.c_str(), nullptr);
        folders.insert(real ? std::string(real) + (std::string_view(real) == "/" ? "" : "/") : folder);
        std::free(real);
    }
    return {folders.begin(), folders.end()};
}

}  // namespace

void ResultFile::PauseBetweenRenames(int milliseconds) { g_renamePause = milliseconds; }

void ResultFile::CommitAll(const std::vector<ResultFile*>& all) {
    const std::lock_guard lock(RegistryLock());
    for (ResultFile* file : all) file->close();   // a late write error costs no target anything
    std::vector<ResultFile*> files;
    for (ResultFile* file : all) {
        if (file->m_direct) file->m_committed = true;   // written in place already
        else files.push_back(file);
    }
    std::vector<std::string> targets;
    for (const ResultFile* file : files) targets.push_back(file->m_target);
    std::vector<std::unique_ptr<FolderLock>> locks;   // let go after the last rename
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kCommitWaitSeconds);
    for (const std::string& folder : FoldersOf(targets)) {
        locks.push_back(std::make_unique<FolderLock>(folder));
        const int error = locks.back()->take(deadline);
        if (error == ETIMEDOUT)
            throw FileError(files.front()->m_path,
                            Line("Cannot replace the result file %s: another run has been putting its files in place "
                                 "beside it for %d s (it holds %s); the previous files are kept.",
                                 files.front()->m_path.c_str(), kCommitWaitSeconds, locks.back()->path().c_str()));
        if (error) {
            locks.pop_back();
            files.front()->fail("lock the folder of", error);
        }
    }
    // A second name for each target there is, so that it can come back.
    std::vector<bool> kept(files.size(), false), existed(files.size(), false);
    const auto dropBackups = [&] {
        for (std::size_t i = 0; i < files.size(); ++i)
            if (kept[i]) ::unlink(files[i]->backupPath().c_str());
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        struct stat target{};
        if (::lstat(files[i]->m_target.c_str(), &target) != 0) continue;   // nothing there yet
        existed[i] = true;
        if (S_ISDIR(target.st_mode)) {
            dropBackups();
            files[i]->fail("replace", EISDIR);
        }
        // a file system without hard links replaces without a way back, as a single file would
        kept[i] = ::link(files[i]->m_target.c_str(), files[i]->backupPath().c_str()) == 0;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (::rename(files[i]->m_tempPath.c_str(), files[i]->m_target.c_str()) == 0) {
            files[i]->m_committed = true;
            Unregister(files[i]->m_tempPath);
            if (g_renamePause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_renamePause));
            continue;
        }
        const int error = errno;
        for (std::size_t done = 0; done < i; ++done) {   // put back what was there
            if (kept[done]) ::rename(files[done]->backupPath().c_str(), files[done]->m_target.c_str());
            else if (!existed[done]) ::unlink(files[done]->m_target.c_str());
            kept[done] = false;
        }
        dropBackups();
        files[i]->fail("replace", error);
    }
    dropBackups();
}

// The result file as a message names it: the path given, and where it really
// goes when a link leads elsewhere (the file itself, or a folder on its way),
// since that is the place whose fault it is.
std::string ResultFile::named() const {
    if (!m_target.empty() && m_target != m_path) return Line("%s (a link to %s)", m_path.c_str(), m_target.c_str());
    std::string folder = FolderOf(m_path).empty() ? "." : FolderOf(m_path);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();   // "a/" would be the link's target
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real) return m_path;
    const std::string resolved = real;
    std::free(real);
    struct stat st{};
    const bool linked = ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    return linked ? Line("%s (in %s)", m_path.c_str(), resolved.c_str()) : m_path;
}

void ResultFile::fail(const char* action, int error) const {
    if (error == ENOSPC || error == EDQUOT)
        throw FileError(m_path, Line("Disk full while accessing %s.", m_path.c_str()));
    throw FileError(m_path, Line("Cannot %s the result file %s: %s.", action, named().c_str(), std::strerror(error)));
}

}  // namespace tarvex
