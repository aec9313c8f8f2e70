// Buffered streams over a platform file for the merge: lines of any length in, bytes out.
#pragma once

#include "platform/platform.h"

#include <memory>
#include <string>
#include <string_view>

namespace qxl {

// Reads a text file line by line: a line ends at LF, a CR before the LF is dropped. After
// the last line feed the rest of the file (possibly empty) is one last line.
class LineReader {
public:
    explicit LineReader(platform::File& file) : m_file(file), m_buffer(new char[kSize]) {}

    // False once every line was given, or on a read failure (then Failed() is true).
    bool Next(std::string_view& line);
    bool Failed() const { return m_failed; }
    // Whether the line Next gave ended with a line feed (only the last one may not).
    bool Terminated() const { return m_terminated; }

private:
    static constexpr std::size_t kSize = 64 * 1024;
    bool Fill();

    platform::File& m_file;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_begin = 0, m_end = 0;
    bool m_atEnd = false, m_done = false, m_failed = false, m_terminated = false;
    std::string m_long;  // a line that spans buffer fills
};

class BufferedWriter {
public:
    explicit BufferedWriter(platform::File& file) : m_file(file), m_buffer(new char[kSize]) {}

    void Write(std::string_view bytes);
    // False when any byte so far could not be written.
    bool Flush();
    bool Failed() const { return m_failed; }

private:
    static constexpr std::size_t kSize = 64 * 1024;
    platform::File& m_file;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_used = 0;
    bool m_failed = false;
};

}  // namespace qxl
