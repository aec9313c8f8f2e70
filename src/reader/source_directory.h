// A folder that others may write to, read as the tools and the reader library's recovery
// read it: files opened relative to the folder as it was opened (POSIX), without following
// a link and without blocking, and taken only when they are regular files of the effective
// user (of anyone, for root), checked on the open descriptor. One source a platform
// (source_directory_posix.cpp, source_directory_win32.cpp, chosen in CMake) and
// source_directory.cpp for what they share: which journal to read, which sub-folders hold one.
#pragma once

#include "reader/input_file.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qxl::reader {

// The journal's plain name (qxl::journal_names::kPlain) as a narrow name: the name a kept
// folder's journal has.
extern const std::string kPlainJournal;

// How a folder's narrow names and paths are spelled: in the host's narrow encoding (the
// ANSI code page on Windows, as the tool's command line gives them), or in UTF-8 (the
// reader library's C interface). On POSIX both are the bytes of the names.
enum class Names { Host, Utf8 };

class SourceDirectory {
public:
    // Throws Failure unless path is a directory.
    explicit SourceDirectory(const std::string& path, Names names = Names::Host);
    ~SourceDirectory();
    SourceDirectory(const SourceDirectory&) = delete;
    SourceDirectory& operator=(const SourceDirectory&) = delete;

    // The file name, when it is a regular file of the effective user (of anyone, for
    // root). Null when there is no such name (refusal empty) or when it is refused: then
    // refusal says why (a symbolic link, a FIFO, another user's file...).
    std::unique_ptr<InputFile> Open(const std::string& name, std::string& refusal) const;
    // The sub-folders (of the effective user; any, for root) holding a readable `file`.
    std::vector<std::string> FoldersHolding(const std::string& file) const;
    // The sub-folders (as above) holding a run: the journal JournalName chooses there opens.
    std::vector<std::string> RunFolders() const;
    // The names of the folder's entries, sorted.
    std::vector<std::string> FileNames() const;
    // The name of the journal to read here, as qxl::journal_names::Choose picks it: the
    // effective user's first; for root, then the one named for the user who owns it.
    std::string JournalName() const;
    // Whether name is a regular file of the effective user (always, on Windows), checked on
    // the descriptor.
    bool OwnedByMe(const std::string& name) const;
    // Whether the folder itself is the effective user's (anyone's, for root; always, on
    // Windows), checked on the descriptor it was opened as.
    bool Mine() const;
    // The folder's real path, links resolved.
    std::string RealPath() const;
    // The path it was opened as.
    const std::string& Path() const { return m_path; }

private:
    SourceDirectory(int fd, std::string path, Names names);  // takes fd
    std::vector<std::string> SubFolders(const std::function<bool(const SourceDirectory&)>& keep) const;

    std::string m_path;
    [[maybe_unused]] Names m_names;  // Windows
    int m_fd = -1;
};

// name in dir, with the platform's separator between them unless dir ends with one.
std::string Join(const std::string& dir, const std::string& name);

}  // namespace qxl::reader
