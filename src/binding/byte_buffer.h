// Growable byte buffer whose first bytes live inside the object, so that a point record
// is built without touching the heap.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

namespace qxl::binding {

class ByteBuffer {
public:
    ByteBuffer() = default;
    // A memberwise copy would leave m_data pointing into the source's inline array, so copying is
    // deleted; this also rules out moves.
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    const char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    // Keeps the capacity, so a buffer that has grown can be refilled to the same size without
    // another allocation.
    void clear() { m_size = 0; }

    void Append(const char* p, std::size_t n) {
        if (m_capacity - m_size < n) Grow(n);
        std::memcpy(m_data + m_size, p, n);
        m_size += n;
    }
    void Push(char c) {
        if (m_size == m_capacity) Grow(1);
        m_data[m_size++] = c;
    }

private:
    static constexpr std::size_t kInline = 256;

    void Grow(std::size_t extra) {
        // With 250 of 256 bytes used and 300 more wanted, 512 leaves only 262 free, so the
        // capacity becomes 1024.
        std::size_t capacity = m_capacity * 2;
        while (capacity - m_size < extra) capacity *= 2;
        std::unique_ptr<char[]> bigger(new char[capacity]);
        std::memcpy(bigger.get(), m_data, m_size);
        // The bytes are copied first because this assignment frees the old block, which m_data may
        // still point to.
        m_heap = std::move(bigger);
        m_data = m_heap.get();
        m_capacity = capacity;
    }

    char m_inline[kInline];
    std::unique_ptr<char[]> m_heap;
    char* m_data = m_inline;
    std::size_t m_size = 0;
    std::size_t m_capacity = kInline;
};

}  // namespace qxl::binding
