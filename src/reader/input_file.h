// The files the reader reads: every read comes from one descriptor opened on a regular file
// (or standard input), so that a FIFO or device can neither hang a reader nor feed it
// without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qxl::reader {

// An open input file; every read comes from this one descriptor.
class InputFile {
public:
    virtual ~InputFile() = default;
    // Up to size bytes, 0 at the end; throws Failure on a read error.
    virtual std::size_t Read(char* buffer, std::size_t size) = 0;
    // The size of a regular file, 0 when unknown.
    virtual std::uint64_t Size() const { return 0; }
    // Back to the first byte, for a second pass; throws Failure when it cannot.
    virtual void Rewind() = 0;
    // Moves to offset from the start of a regular file; false when it cannot.
    virtual bool Seek(std::uint64_t) { return false; }
    // Names the file itself (device and inode, volume and index): another file under the
    // same name gives another identity. Empty when unknown.
    virtual std::string Identity() const { return std::string(); }
    // The time of the last write, in seconds since 1970; 0 when unknown.
    virtual double ModifiedAt() const { return 0; }
};

// Any file to read: standard input for "-", else the name, opened without blocking and
// kept only when it is a regular file (a FIFO or device is refused, so it can neither
// hang the tool nor feed it without end).
std::unique_ptr<InputFile> OpenInput(const std::string& path);

// The same for a path in UTF-8 ("-" is a name like any other), through the wide calls on
// Windows; and for a path in UTF-16 (a lone surrogate U+DC80..U+DCFF stands for the byte of a
// POSIX name that is not UTF-8).
std::unique_ptr<InputFile> OpenInputUtf8(const std::string& path);
std::unique_ptr<InputFile> OpenInputUtf16(const std::u16string& path);

// An input on a descriptor (POSIX) or HANDLE (Windows) opened by the caller, closed with it
// when owned; name is for the messages.
std::unique_ptr<InputFile> InputOnHandle(std::intptr_t handle, std::string name, bool owned);

// UTF-8 and UTF-16 of each other; lone surrogates U+DC80..U+DCFF are single bytes, and a
// byte that is not UTF-8 becomes one.
std::u16string Utf16(const std::string& utf8);
std::string Utf8(const std::u16string& utf16);

}  // namespace qxl::reader
