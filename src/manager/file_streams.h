// The merge's buffers and streams over platform files: the document read line by line,
// point files spliced straight from the read buffer, bytes out in whole buffers.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qxl {

// Page-aligned memory for the merge, in one piece: a read into a buffer that is not
// page-aligned costs several times more. One read buffer serves every point file; the
// document's follows it, so that a copy running a little past its end stays in our
// memory, and the output buffer comes last, so that a write past its end would not.
class MergeBuffers {
public:
    static constexpr std::size_t kPoints = 1024 * 1024;
    static constexpr std::size_t kDocument = 64 * 1024;  // the document is small
    static constexpr std::size_t kOutput = 1024 * 1024;

    MergeBuffers();  // throws std::bad_alloc
    ~MergeBuffers();
    MergeBuffers(const MergeBuffers&) = delete;
    MergeBuffers& operator=(const MergeBuffers&) = delete;

    char* Points() const { return m_memory; }
    char* Document() const { return m_memory + kPoints; }
    char* Output() const { return m_memory + kPoints + kDocument; }

private:
    char* m_memory;
};

// Reads a text file line by line: a line ends at LF, a CR before the LF is dropped. After
// the last line feed the rest of the file (possibly empty) is one last line.
class LineReader {
public:
    LineReader(platform::File& file, char* buffer, std::size_t size)
        : m_file(file), m_buffer(buffer), m_size(size) {}

    // False once every line was given, or on a read failure (then Failed() is true).
    bool Next(std::string_view& line);
    bool Failed() const { return m_failed; }

private:
    bool Fill();

    platform::File& m_file;
    char* m_buffer;
    std::size_t m_size;
    std::size_t m_begin = 0, m_end = 0;
    bool m_atEnd = false, m_done = false, m_failed = false;
    std::string m_long;  // a line that spans buffer fills
};

// Bytes to a file through a buffer that goes out only when full (and at Flush), so that
// every write but the last is a whole buffer at a buffer-aligned offset.
class OutputBuffer {
public:
    OutputBuffer(platform::File& file, char* buffer, std::size_t size)
        : m_file(file), m_buffer(buffer), m_size(size) {}

    // The free part of the buffer, for a caller that fills it itself and then says how far.
    char* Next() const { return m_buffer + m_used; }
    char* End() const { return m_buffer + m_size; }
    void MoveTo(char* next) { m_used = static_cast<std::size_t>(next - m_buffer); }

    void Write(const char* bytes, std::size_t n);
    void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
    // False when any byte so far could not be written.
    bool Flush();
    bool Failed() const { return m_failed; }

private:
    platform::File& m_file;
    char* m_buffer;
    std::size_t m_size;
    std::size_t m_used = 0;
    bool m_failed = false;
};

// Appends the point records of a file to out, each three tabs deep and ending in CR LF.
// A record is a non-empty line ended by a line feed (a CR before it dropped): text after
// the last line feed is a record torn by a crash mid-write, never acknowledged, and is
// left out.
class PointSplicer {
public:
    PointSplicer(char* buffer, std::size_t size) : m_buffer(buffer), m_size(size) {}

    // False on a read or write failure.
    bool Splice(platform::File& file, OutputBuffer& out);

private:
    // A line (without its LF) the careful way: its CR dropped, nothing when it is empty.
    static void WriteRecord(OutputBuffer& out, const char* line, std::size_t length);

    char* m_buffer;
    std::size_t m_size;
    std::string m_crossing;  // the start of a line that runs past the end of the buffer
};

// Makes the merge search line feeds without processor extensions even where it has faster
// ways: lets the tests run that path on every machine.
void UsePortableLineSearch(bool portable);

}  // namespace qxl
