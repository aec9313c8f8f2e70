// The files the tools read from folders that others may write to, and the files they
// write: inputs opened without following a link and without blocking and checked on the
// open descriptor; outputs written under a fresh exclusive name and renamed into place.
// One source a platform (files_posix.cpp, files_win32.cpp, chosen in CMake) and files.cpp
// for what they share.
#pragma once

#include "reader/failure.h"
#include "reader/input_file.h"
#include "reader/source_directory.h"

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

// Source folders (reader/source_directory.h): the reader library's, which its recovery reads.
using qxl::reader::Join;
using qxl::reader::kPlainJournal;
using qxl::reader::SourceDirectory;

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

// Whether path names something inside dir, both real paths (on Windows without regard to
// case or to the kind of slash).
bool PathInside(std::string path, std::string dir);

// The directory of this executable, with its separator, where the viewer page is installed
// beside it; empty if it cannot be told.
std::string ProgramDirectory();

}  // namespace quorxmllog
