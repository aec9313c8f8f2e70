// SHA-256 of a stream of bytes, with the processor's SHA instructions where it has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qxl::reader {

class Sha256 {
public:
    Sha256();
    void Update(const void* data, std::size_t size);
    std::string HexDigest();  // ends the digest

private:
    void Blocks(const unsigned char* data, std::size_t count);
    std::uint32_t m_state[8];
    unsigned char m_block[64];
    std::size_t m_held = 0;
    std::uint64_t m_length = 0;
};

}  // namespace qxl::reader
