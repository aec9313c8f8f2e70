// The library's temporary directory for a command: one given, or a fresh private one.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace quorxmllog {

// A fresh directory only this user can use, removed with everything in it at the end.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The directory for the library's temporary files: given (--temp), which must be an
// existing directory, or when it is empty a fresh one kept in scratch.
std::string TempDirectory(const std::string& given, std::unique_ptr<ScratchDirectory>& scratch);

}  // namespace quorxmllog
