#include "manager/file_streams.h"

#include <cstring>

namespace qxl {

bool LineReader::Fill() {
    std::ptrdiff_t n = m_file.Read(m_buffer.get(), kSize);
    if (n < 0) {
        m_failed = true;
        return false;
    }
    m_begin = 0;
    m_end = static_cast<std::size_t>(n);
    if (n == 0) m_atEnd = true;
    return n > 0;
}

bool LineReader::Next(std::string_view& line) {
    if (m_done || m_failed) return false;
    m_long.clear();
    bool spans = false;
    for (;;) {
        if (m_begin == m_end && !m_atEnd && !Fill() && m_failed) return false;
        if (m_begin == m_end && m_atEnd) {
            m_done = true;  // the text after the last line feed is the last line
            m_terminated = false;
            line = m_long;
            return true;
        }
        const char* start = m_buffer.get() + m_begin;
        const void* lf = std::memchr(start, '\n', m_end - m_begin);
        if (!lf) {
            m_long.append(start, m_end - m_begin);
            m_begin = m_end;
            spans = true;
            continue;
        }
        std::size_t length = static_cast<const char*>(lf) - start;
        m_begin += length + 1;
        m_terminated = true;
        if (spans) {
            m_long.append(start, length);
            line = m_long;
        } else {
            line = std::string_view(start, length);
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }
}

void BufferedWriter::Write(std::string_view bytes) {
    if (m_failed) return;
    if (kSize - m_used < bytes.size()) {
        if (!Flush()) return;
        if (bytes.size() >= kSize) {  // large pieces go straight to the file
            if (!m_file.Write(bytes.data(), bytes.size())) m_failed = true;
            return;
        }
    }
    std::memcpy(m_buffer.get() + m_used, bytes.data(), bytes.size());
    m_used += bytes.size();
}

bool BufferedWriter::Flush() {
    if (!m_failed && m_used > 0 && !m_file.Write(m_buffer.get(), m_used)) m_failed = true;
    m_used = 0;
    return !m_failed;
}

}  // namespace qxl
