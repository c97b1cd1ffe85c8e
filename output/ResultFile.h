#pragma once
// The result file, written safely: the data go to a temporary file beside the
// target, which replaces the target only once it is complete. A run that fails
// (or is stopped by a signal) leaves the previous data set as it was and no
// partial file behind.
//
// The target is what the output name leads to: a symbolic link is followed and
// its target replaced (the temporary file lies beside that target); a file
// replaced keeps its permission bits (not its hard links); a FIFO or a character
// device (/dev/stdout, /dev/null) is written straight, front to back, with no
// temporary file. A file the user may not write, or a folder, is refused before
// anything is made.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tarvex {

class ResultFile {
public:
    // Creates the temporary file (or opens the FIFO or device); throws FileError
    // naming the path and the reason.
    explicit ResultFile(std::string path);
    ~ResultFile();   // removes the temporary file unless committed
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    const std::string& path() const { return m_path; }
    // Where the data go until commit(), for writers that open the file by name.
    const std::string& tempPath() const { return m_tempPath; }

    // While one lives, the result files this thread makes for the paths it
    // names open the temporary files another process of the same run created
    // for them (path -> temporary), instead of creating their own. Such a file
    // is only written at offsets: it is never committed nor removed here.
    class Joining {
    public:
        explicit Joining(std::map<std::string, std::string> temporaries);
        ~Joining();
        Joining(const Joining&) = delete;
        Joining& operator=(const Joining&) = delete;

    private:
        std::map<std::string, std::string> m_temporaries;
        const Joining* m_outer;
        friend class ResultFile;
    };
    // A FIFO or a character device: written in file order, nothing renamed.
    bool direct() const { return m_direct; }
    // Bytes the regular file this result replaces takes on its disk (0 if none).
    std::int64_t replacedBytes() const { return m_replacedBytes; }

    // Why a run cannot write all of `paths`, or "" if it may: two that are the
    // same file (links followed), or a name or path longer than its file system
    // takes. Checked before any draw, not found at the end of a long run.
    static std::string TargetsRefusal(const std::vector<std::string>& paths);

    // Removes the temporary files and backups that runs on this host left beside
    // these targets when they were killed (SIGKILL, a time limit): those whose
    // process is gone. Returns what it removed, for the run to say so.
    static std::vector<std::string> RemoveStale(const std::vector<std::string>& targets);

    // Whether `path` leads to a FIFO or a character device, which a result file writes straight.
    static bool IsStream(const std::string& path);

    // Bytes free for an unprivileged writer in the file system that holds (or
    // would hold) `path`, or -1 if unknown.
    static std::int64_t FreeBytesAt(const std::string& path);

    // Sets the file's length up front, so that parts can be written at their own offsets.
    void setLength(std::int64_t bytes);
    // Thread-safe. A direct file keeps parts that come early until those before
    // them have been written.
    void writeAt(std::int64_t offset, const char* data, std::size_t size);
    void append(const char* data, std::size_t size);

    // Closes the file and moves it over the target.
    void commit();

    // Closes the files and moves them over their targets, all or none: should
    // one not take its place, those moved before it are moved back and every
    // target holds what it held before. Another run's commit into the same
    // folders waits for this one to end (a lock file beside the targets for
    // the few renames), so two runs on one name leave the set of one of them.
    static void CommitAll(const std::vector<ResultFile*>& files);

    // How long a commit waits for another run's commit into the same folder
    // before it gives up, keeping the previous files.
    static constexpr int kCommitWaitSeconds = 60;
    // For the tests that interleave two writers: a pause after each rename of a commit.
    static void PauseBetweenRenames(int milliseconds);

    // Removes every temporary file of this process that is not yet in place.
    // For the signal that ends a run: waits for a commit under way to end.
    static void RemoveTemporaryFiles();

private:
    std::string named() const;
    [[noreturn]] void fail(const char* action, int error) const;
    void close();
    void writeAll(std::int64_t offset, const char* data, std::size_t size);
    std::string backupPath() const;

    std::string m_path;     // as the user named it, for messages
    std::string m_target;   // where the result goes: the path with its links followed
    std::string m_tempPath;
    int m_fd = -1;
    std::int64_t m_end = 0;
    bool m_committed = false;
    bool m_joined = false;   // another process's temporary file
    bool m_direct = false;
    std::int64_t m_replacedBytes = 0;

    // a direct file: bytes written so far, and the parts that wait for their turn
    std::mutex m_mutex;
    std::int64_t m_written = 0;
    std::map<std::int64_t, std::string> m_early;
};

}  // namespace tarvex
