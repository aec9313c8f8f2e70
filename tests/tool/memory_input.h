// An input file over bytes in memory, handed out at most chunk bytes a read, so that a
// reader meets every way its input can be cut.
#pragma once

#include "reader/input_file.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace qxl::test {

class MemoryInput : public qxl::reader::InputFile {
public:
    explicit MemoryInput(std::string bytes, std::size_t chunk = 1 << 16)
        : m_bytes(std::move(bytes)), m_chunk(chunk ? chunk : 1) {}
    std::size_t Read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min({size, m_chunk, m_bytes.size() - m_at});
        std::memcpy(buffer, m_bytes.data() + m_at, n);
        m_at += n;
        return n;
    }
    std::uint64_t Size() const override { return m_bytes.size(); }
    void Rewind() override { m_at = 0; }

private:
    std::string m_bytes;
    std::size_t m_chunk;
    std::size_t m_at = 0;
};

}  // namespace qxl::test
