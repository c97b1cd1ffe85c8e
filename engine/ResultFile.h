#pragma once
// The result file, written safely: the data go to a temporary file beside the
// target, which replaces the target only once it is complete. A run that fails
// leaves the previous data set as it was and no partial file behind.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarvex {

class ResultFile {
public:
    // Creates the temporary file; throws FileError naming the path and the reason.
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

    // Bytes free for an unprivileged writer in the file system that holds (or
    // would hold) `path`, or -1 if unknown.
    static std::int64_t FreeBytesAt(const std::string& path);

    // Sets the file's length up front, so that parts can be written at their own offsets.
    void setLength(std::int64_t bytes);
    void writeAt(std::int64_t offset, const char* data, std::size_t size);
    void append(const char* data, std::size_t size);

    // Closes the file and moves it over the target.
    void commit();

    // Closes the files and moves them over their targets, all or none: should
    // one not take its place, those moved before it are moved back and every
    // target holds what it held before.
    static void CommitAll(const std::vector<ResultFile*>& files);

    // The size of a result file: N lines of 2S + 3 bytes.
    static std::int64_t SizeFor(std::int64_t individuals, std::int64_t snps) {
        return individuals * (2 * snps + 3);
    }

private:
    [[noreturn]] void fail(const char* action, int error) const;
    void close();
    std::string backupPath() const;

    std::string m_path;
    std::string m_tempPath;
    int m_fd = -1;
    std::int64_t m_end = 0;
    bool m_committed = false;
    bool m_joined = false;   // another process's temporary file
};

}  // namespace tarvex
