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

// Calls visit(name) for every entry of directory that purging may delete: plain files
// named *.xml (attributes exactly normal or archive on Windows; on POSIX regular, not
// hidden, writable by their owner). Stops quietly when the directory cannot be read.
using PurgeVisitor = void (*)(void* context, const std::u16string& name);
void ForEachPurgeCandidate(const std::u16string& directory, PurgeVisitor visit, void* context);

// OpenOrCreate: for writing from the start, an existing file not truncated (see TruncateHere).
enum class OpenMode { Read, CreateTruncate, OpenOrCreate };
enum class OpenStatus { Ok, NotFound, Failed };

// A file opened for one sequential pass, closed on destruction.
class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    OpenStatus Open(const std::u16string& path, OpenMode mode);
    // Writes every byte or reports failure.
    bool Write(const void* data, std::size_t size);
    // Cuts the file where the writes so far ended.
    bool TruncateHere();
    // Bytes read, 0 at the end, -1 on failure.
    std::ptrdiff_t Read(void* data, std::size_t size);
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
bool AppendToFile(const NativePath& path, const void* data, std::size_t size);

}  // namespace qxl::platform
