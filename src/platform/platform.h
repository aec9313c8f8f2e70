// The only door to the operating system. One implementation per platform
// (platform_posix.cpp, platform_win32.cpp); nothing else includes an OS header.
// Paths are wide (UTF-16) everywhere; each back end converts them once, at the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qxl::platform {

// '\\' on Windows, '/' elsewhere.
extern const char16_t kPathSeparator;
// True where two names that differ only in the case of ASCII letters name one file.
extern const bool kFileNamesIgnoreCase;

// Host narrow text <-> wide text: the ANSI code page on Windows; UTF-8 elsewhere, where a
// byte outside a valid sequence travels as U+DC80..U+DCFF so that every path round-trips.
std::u16string WidenNarrow(std::string_view text);
std::string NarrowWide(std::u16string_view text);

// Value of key in section of an INI file, or the empty text when any of them is missing.
// Section and key match without regard to case; the first match wins.
std::u16string ReadIniValue(const std::u16string& path, std::u16string_view section,
                            std::u16string_view key);

// Sends a message to whatever a developer watches: the debugger on Windows, stderr elsewhere.
void WriteDebuggerOutput(std::string_view message);

// Size of a file; false when it cannot be opened.
bool QueryFileSize(const std::u16string& path, std::uint64_t& size);
bool RemoveFile(const std::u16string& path);
// Renames from over to, replacing to; the replacement is atomic where the OS allows.
bool RenameOver(const std::u16string& from, const std::u16string& to);
// Forces the entries of the directory that holds path to stable storage, so that a rename
// into it survives a power cut. Best effort: the rename has already happened.
void SyncDirectoryOf(const std::u16string& path);

// Where a final file named path goes. A symbolic link is followed to the file it names, so
// that the link survives; a file that exists and is not a regular one (a FIFO, a device)
// is written where it stands, never replaced. On POSIX a link (at every step of a chain) or
// such a file is used only when someone else cannot have planted it: it is this process's
// user's, or its directory's owner's, or its directory is writable by neither group nor
// others; otherwise the destination is Refused and nothing may be written.
struct Destination {
    enum class Kind { Replace, Stream, Refused };
    Kind kind;
    std::u16string path;
};
Destination ResolveDestination(const std::u16string& path);

// Calls visit(name) for every entry of directory that purging may delete: plain files
// named *.xml (attributes exactly normal or archive on Windows; on POSIX regular, not
// hidden, this process's user's and writable by it). Which of them are the library's own
// is the caller's to decide. Stops quietly when the directory cannot be read.
using PurgeVisitor = void (*)(void* context, const std::u16string& name);
void ForEachPurgeCandidate(const std::u16string& directory, PurgeVisitor visit, void* context);

// Every mode refuses what someone else may have planted under the name: it never follows
// a symbolic link (a reparse point on Windows), never blocks on a FIFO, and takes only a
// plain file, on POSIX only one of this process's user, checked on the open file. A file
// opened for writing, or to be kept (ReadOneName), must have no second name either: a hard
// link planted under the name could make another file of ours pass for this one. Stream
// alone opens a device or a FIFO.
enum class OpenMode {
    Read,
    ReadOneName,
    CreateTruncate,
    OpenOrCreate,  // for writing from the start, an existing file not cut (see TruncateHere)
    Stream,        // an existing file that is not a regular one, written where it stands
};
// Refused: the name holds something that is not ours to use (a link, a FIFO, another
// user's file, a file with a second name); Failed: any other failure.
enum class OpenStatus { Ok, NotFound, Refused, Failed };

// A file opened for one sequential pass, closed on destruction.
class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    OpenStatus Open(const std::u16string& path, OpenMode mode);
    // Creates a new file of a short name unique to this call in the directory of path
    // (exclusively: nothing that exists is opened) and gives its name in created.
    OpenStatus CreateBeside(const std::u16string& path, std::u16string& created);
    // Writes every byte or reports failure.
    bool Write(const void* data, std::size_t size);
    // Cuts the file where the writes so far ended.
    bool TruncateHere();
    // Bytes read, 0 at the end, -1 on failure.
    std::ptrdiff_t Read(void* data, std::size_t size);
    // Forces what was written to stable storage.
    bool Sync();
    // Back to the first byte, for another pass.
    bool Rewind();
    // Gives this file, opened by Open from path, the new name to: a hard link, taken only
    // once it is known to name this very file, or else a copy read from this file. Never
    // replaces an existing to; on failure to is not there.
    bool KeepAs(const std::u16string& path, const std::u16string& to);
    // False when the OS reports that the data may not have reached the file.
    bool Close();

private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t m_handle = kClosed;
};

// A path in the form the OS calls take: UTF-16 on Windows, bytes elsewhere. Lets a caller
// convert a path it uses over and over once.
#ifdef _WIN32
using NativePath = std::u16string;
#else
using NativePath = std::string;
#endif
NativePath ToNativePath(const std::u16string& path);

// Appends data at the end of path (created when missing) and closes it again. On any
// failure the file is cut back to its earlier length, so it never holds part of data.
// Like every open, it refuses a link, a FIFO and another user's file. checkFile false
// skips the one call that the last of these costs on POSIX: the caller vouches that an
// earlier checked append opened this very file, in a directory no one else can write to.
bool AppendToFile(const NativePath& path, const void* data, std::size_t size,
                  bool checkFile = true);

// True when no other user can add, remove or rename entries in directory (POSIX: it is
// this user's, and neither group nor others may write to it). Always false on Windows,
// where the check costs nothing that skipping it would save.
bool IsPrivateDirectory(const std::u16string& directory);

// How long ago path was last written, in whole seconds (0 for a time ahead of the clock);
// false when it cannot be told.
bool SecondsSinceWrite(const std::u16string& path, std::uint64_t& seconds);

// Keeping a dead host's files: a folder beside them (File::KeepAs gives each a name there).
enum class MakeDirectoryStatus { Created, Exists, Failed };
// Creates one directory, never taking one that exists; its parent must exist.
MakeDirectoryStatus MakeDirectory(const std::u16string& path);
// Removes an empty directory.
bool RemoveEmptyDirectory(const std::u16string& path);

// Removes path when it is a plain file of this process's user (POSIX; on Windows any plain
// file): never a link, a directory or another user's file.
bool RemoveOwnFile(const std::u16string& path);

// The effective user's id, which makes a name in a shared directory its own (POSIX); false
// on Windows, where a user's name would cost a library beyond kernel32.
bool EffectiveUser(std::uint32_t& uid);

// 64 bits that no one can guess or reproduce: the operating system's random source.
std::uint64_t RandomBits();

struct UtcTime {
    int year, month, day, hour, minute, second;
};
UtcTime CurrentUtcTime();

}  // namespace qxl::platform
