#pragma once
// The errors a command can raise. Each ends the command where it stands and
// carries its kind: what went wrong, in the groups the front ends answer
// alike. The command line turns a kind into its exit status (cli/ExitStatus.h),
// the Python module into its exception class, and the dialog shows the text in
// a message box. Everything else a command has to say goes to the navigation list.
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvex {

enum class ErrorKind {
    Usage,        // options, a scenario or a keyword that cannot be used
    Entry,        // an entry (a disease model, an LD pair) its command refused
    InputFile,    // an input file that cannot be read, or does not hold what it should
    CheckFailed,  // a penetrance or model file that did not pass its check
    Output,       // a result file that cannot be created, written or moved into place
    Run,          // a run refused or stopped for no narrower reason known here (another process failed)
    Memory,       // not memory enough for what was asked
    Internal,     // an argument that the checks before should have stopped
};

// Every kind, for the tables made over them (Python's classes, the tests).
inline constexpr std::array kErrorKinds{ErrorKind::Usage,       ErrorKind::Entry,  ErrorKind::InputFile,
                                        ErrorKind::CheckFailed, ErrorKind::Output, ErrorKind::Run,
                                        ErrorKind::Memory,      ErrorKind::Internal};

// The kind in a few words ("input file"), for tables and messages about kinds.
std::string_view KindName(ErrorKind kind);

// The command line's exit statuses, as each subcommand's --help tells them.
enum ExitStatus {
    kSucceeded = 0,
    kCheckFailed = 1,    // a check did not pass: a penetrance or model file, a report's figure
    kBadUsage = 2,       // bad options or a bad scenario
    kEntryRejected = 3,  // an entry command refused an entry
    kRunFailed = 4,      // a run refused to start, or failed (file, memory)
};

// What every error of Tarvex's own is. what() is the line the user sees, with
// the file, line and key it concerns. Wholly inline, so that the MPI module,
// which links no room, raises errors the program catches by class.
class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& what) : std::runtime_error(what), m_kind(kind) {}
    ErrorKind kind() const { return m_kind; }

private:
    ErrorKind m_kind;
};

// An error class whose kind is fixed: `class PanelError : public ErrorOf<ErrorKind::InputFile>`.
template <ErrorKind Kind>
class ErrorOf : public Error {
public:
    explicit ErrorOf(const std::string& what) : Error(Kind, what) {}
};

class InvalidArgumentError : public ErrorOf<ErrorKind::Internal> {
public:
    InvalidArgumentError() : ErrorOf("An invalid argument was encountered.") {}
};

class OutOfMemoryError : public ErrorOf<ErrorKind::Memory> {
public:
    OutOfMemoryError() : ErrorOf("Out of memory.") {}
};

// A result file that could not be created or written. what() is the line the
// user sees, naming the path and the reason.
class FileError : public ErrorOf<ErrorKind::Output> {
public:
    FileError(std::string path, const std::string& text) : ErrorOf(text), m_path(std::move(path)) {}
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace tarvex
