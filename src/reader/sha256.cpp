/*
 * Computes a SHA-256 digest from data given in pieces of any size. Update gathers bytes into
 * 64-byte blocks and passes them to one of two block functions, chosen once by what the processor
 * offers; both must leave the same state for the same input. HexDigest pads by calling Update and
 * then spells out the state. It changes the object, so it must be the last call on it.
 */
#include "reader/sha256.h"

#include <algorithm>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
// The target attribute and cpuid.h belong to these compilers, and the instructions to x86.
// Elsewhere only the portable function is built.
#define QXL_SHA_INSTRUCTIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace qxl::reader {

namespace {

// The alignment is needed by InstructionBlocks, whose _mm_load_si128 faults on an address that
// isn't a multiple of 16.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31, since a shift by 32 is undefined.
inline std::uint32_t Rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void PortableBlocks(std::uint32_t state[8], const unsigned char* data, std::size_t count) {
    for (; count--; data += 64) {
        std::uint32_t w[64];
        // Words are big-endian. Building them byte by byte works on any machine and alignment: 61
        // 62 63 80 becomes 0x61626380.
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t(data[4 * i]) << 24 | std::uint32_t(data[4 * i + 1]) << 16 |
                   std::uint32_t(data[4 * i + 2]) << 8 | data[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5],
                      g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            std::uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The order matters: each variable is read before it is overwritten, so e takes d + t1
            // before d receives c.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef QXL_SHA_INSTRUCTIONS
// The attribute enables these instructions for this function alone, so it may be called only after
// HasShaInstructions returned true.
__attribute__((target("sha,sse4.1"))) void InstructionBlocks(std::uint32_t state[8], const unsigned char* data,
                                                              std::size_t count) {
    // Reverses the bytes within each 32-bit word, as the portable loop does with shifts.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The round instruction wants the state as a, b, e, f and c, d, g, h, so the two halves are
    // regrouped here and restored after the loop.
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; count--; data += 64) {
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), swap);
        // 16 passes of four rounds make 64; w is a ring holding the latest 16 schedule words.
        for (int i = 0; i < 16; ++i) {
            __m128i message = _mm_add_epi32(w[i & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i)));
            // Each instruction does two rounds and returns the new abef, while the old one serves
            // as the new cdgh. After the second, which takes the upper two message words, both
            // names are right again.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
            // Passes 0 to 11 make 48 new words, which with the first 16 complete the 64.
            if (i < 12) {
                __m128i next = _mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
                w[i & 3] = _mm_sha256msg2_epu32(next, w[(i + 3) & 3]);
            }
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool HasShaInstructions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    // Leaf 7 reports SHA in EBX bit 29. SSSE3 and SSE4.1 are checked too, for the byte shuffles
    // and blends.
    const bool sha = (b >> 29) & 1;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool sse41 = (c >> 19) & 1, ssse3 = (c >> 9) & 1;
    return sha && sse41 && ssse3;
}
#endif

using BlockFunction = void (*)(std::uint32_t*, const unsigned char*, std::size_t);

BlockFunction ChosenBlocks() {
#ifdef QXL_SHA_INSTRUCTIONS
    // A static local is initialised once, even with several threads, so the processor is asked
    // only once.
    static const BlockFunction chosen = HasShaInstructions() ? InstructionBlocks : PortableBlocks;
    return chosen;
#else
    return PortableBlocks;
#endif
}

}  // namespace

Sha256::Sha256() {
    static constexpr std::uint32_t kStart[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(m_state, kStart, sizeof m_state);
}

void Sha256::Blocks(const unsigned char* data, std::size_t count) { ChosenBlocks()(m_state, data, count); }

void Sha256::Update(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    m_length += size;
    if (m_held) {
        // With 60 bytes held and 10 given, 4 fill the block and the other 6 are kept at the end.
        std::size_t n = std::min(size, sizeof m_block - m_held);
        std::memcpy(m_block + m_held, p, n);
        m_held += n;
        p += n;
        size -= n;
        // Without this return, the copy at the end would reset m_held and lose the bytes gathered
        // so far.
        if (m_held < sizeof m_block) return;
        Blocks(m_block, 1);
        m_held = 0;
    }
    if (size >= 64) {
        Blocks(p, size / 64);
        p += size / 64 * 64;
        size %= 64;
    }
    // Fewer than 64 bytes remain here, so m_held is below 64 between calls.
    std::memcpy(m_block, p, size);
    m_held = size;
}

std::string Sha256::HexDigest() {
    // Taken before padding, because Update adds the padding to m_length as well.
    const std::uint64_t bits = m_length * 8;
    const unsigned char one = 0x80, zero = 0;
    // For 3 bytes of input, 0x80 makes 4 held, 52 zeros reach 56 and the length fills the block.
    // If more than 56 are held after 0x80, the zeros run on through a second block.
    Update(&one, 1);
    while (m_held != 56) Update(&zero, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    Update(length, 8);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    // The highest four bits come first, giving 8 digits a word and 64 in all.
    for (std::uint32_t word : m_state)
        for (int shift = 28; shift >= 0; shift -= 4) hex += kHex[(word >> shift) & 15];
    return hex;
}

}  // namespace qxl::reader
