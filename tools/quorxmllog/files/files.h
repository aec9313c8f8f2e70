// The files the tools read from folders that others may write to, and the files they
// write: inputs opened without following a link and without blocking and checked on the
// open descriptor; outputs written under a fresh exclusive name and renamed into place.
// One source a platform (files_posix.cpp, files_win32.cpp, chosen in CMake) and files.cpp
// for what they share.
#pragma once

#include "reader/failure.h"
#include "reader/input_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorxmllog {

using namespace qxl::reader;

// True where two names that differ only in the case of ASCII letters name one file.
extern const bool kNamesIgnoreCase;

// The journal's plain name (qxl::journal_names::kPlain), as the tool's paths spell it: the
// name a kept folder's journal has.
extern const std::string kPlainJournal;

// A folder whose files are opened relative to the folder as it was opened (POSIX), so
// that no name of the path can be swapped between two opens.
class SourceDirectory {
public:
    explicit SourceDirectory(const std::string& path);  // throws Failure unless a directory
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

private:
    SourceDirectory(int fd, std::string path);  // takes fd
    std::vector<std::string> SubFolders(const std::function<bool(const SourceDirectory&)>& keep) const;

    std::string m_path;
    int m_fd = -1;
};

// The whole of a small input (OpenInput's rules), refused with its name beyond limit
// bytes, before they are held.
std::string ReadSmallInput(const std::string& path, std::uint64_t limit, const std::string& what);

// Where a destination really is. A symbolic link is followed, and a FIFO or device
// written where it stands, only as the kernel allows in a sticky directory: it belongs to
// the effective user, or to the owner of the directory holding it, or that directory is
// not writable by others (checked at every step of a chain). Throws Failure (exit 1)
// with a plain message otherwise, or when the path is a directory or its folder missing.
struct Destination {
    std::string path;      // the file to replace, or the FIFO or device to write into
    bool inPlace = false;  // a FIFO or device: written where it stands
};
Destination ResolveDestination(const std::string& path);

// A file written beside its destination under a fresh exclusive name (.qxl-<hex>.tmp),
// flushed and renamed over the destination by Commit; removed if never committed. A FIFO
// or device destination is written where it stands.
class AtomicOutput {
public:
    explicit AtomicOutput(const std::string& destination);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;
    void Write(const void* data, std::size_t size);  // throws Failure
    void Commit();                                   // throws Failure
    const std::string& Path() const { return m_destination.path; }

private:
    Destination m_destination;
    std::string m_partial;
    int m_fd = -1;
    [[maybe_unused]] void* m_handle = nullptr;  // Windows
    bool m_committed = false;
};

// A new file of this user only (O_CREAT|O_EXCL), in a folder the tool made.
class NewFile {
public:
    explicit NewFile(const std::string& path);  // throws Failure
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    void Write(const void* data, std::size_t size);  // throws Failure
    void Close();                                    // throws Failure

private:
    std::string m_path;
    int m_fd = -1;
    [[maybe_unused]] void* m_handle = nullptr;  // Windows
};

// The system's reason why path cannot be written: "PATH is a directory", "the directory
// D does not exist", "permission denied in D"...; empty when none is found.
std::string WriteFailureCause(const std::string& path);

// digits hexadecimal digits from the system's random source.
std::string RandomHex(std::size_t digits);

// name in dir, with the platform's separator between them unless dir ends with one.
std::string Join(const std::string& dir, const std::string& name);

// Whether path names something inside dir, both real paths (on Windows without regard to
// case or to the kind of slash).
bool PathInside(std::string path, std::string dir);

// The directory of this executable, with its separator, where the viewer page is installed
// beside it; empty if it cannot be told.
std::string ProgramDirectory();

}  // namespace quorxmllog
