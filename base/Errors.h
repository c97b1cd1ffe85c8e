#pragma once
// The three errors a command can raise. Each ends the command where it stands;
// the dialog shows its text in a message box, the command line maps it to an
// exit status. Everything else a command has to say goes to the navigation list.
#include <stdexcept>
#include <string>

namespace tarvex {

class InvalidArgumentError : public std::runtime_error {
public:
    InvalidArgumentError() : std::runtime_error("An invalid argument was encountered.") {}
};

class OutOfMemoryError : public std::runtime_error {
public:
    OutOfMemoryError() : std::runtime_error("Out of memory.") {}
};

// A result file that could not be created or written. what() is the line the
// user sees, naming the path and the reason.
class FileError : public std::runtime_error {
public:
    FileError(std::string path, const std::string& text)
        : std::runtime_error(text), m_path(std::move(path)) {}
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace tarvex
