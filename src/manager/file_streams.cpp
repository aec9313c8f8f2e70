#include "manager/file_streams.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

// SSE2 on x86: always there on x86-64; on 32-bit x86 the code is built a second time for
// it and chosen when the processor has it.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#include <emmintrin.h>
#define QXL_X86_SIMD 1
#define QXL_SSE2 __attribute__((target("sse2")))
#else
#define QXL_X86_SIMD 0
#endif

namespace qxl {

namespace {

constexpr std::align_val_t kPage{4096};
constexpr std::size_t kMergeMemory = MergeBuffers::kDocument + MergeBuffers::kPoints + MergeBuffers::kOutput;
constexpr char kIndent[] = "\t\t\t";
constexpr std::size_t kIndentSize = 3;
static_assert(sizeof kIndent == kIndentSize + 1, "three tabs");

const char* FindLineFeed(const char* p, const char* end) {
    return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
}

// The line feeds of a 64-byte block of the read buffer as a mask, bit i for byte i: a
// search call per line costs more than the line's copy.
constexpr std::size_t kBlock = 64;
using Mask = std::uint64_t;

// Eight bytes at a time: the top bit of each byte that was a line feed, gathered into the
// low byte of the mask by a multiplication (no two products overlap, so nothing carries).
inline Mask LineFeedsPortable(const char* block) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kFeeds = 0x0A0A0A0A0A0A0A0Aull;
    Mask m = 0;
    for (int i = 0; i < 8; ++i) {
        unsigned char b[8];
        std::memcpy(b, block + 8 * i, 8);
        std::uint64_t word = 0;  // byte k at bits 8k, whatever the machine's byte order
        for (int k = 0; k < 8; ++k) word |= std::uint64_t(b[k]) << (8 * k);
        std::uint64_t x = word ^ kFeeds;  // a zero byte where a line feed was
        std::uint64_t top = ~(((x & kLow7) + kLow7) | x | kLow7);
        m |= ((top >> 7) * 0x0102040810204080ull >> 56) << (8 * i);
    }
    return m;
}

#if QXL_X86_SIMD
QXL_SSE2 inline Mask LineFeedsSse2(const char* block) {
    const __m128i lf = _mm_set1_epi8('\n');
    Mask m = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(block) + i);
        m |= Mask(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)))) << (16 * i);
    }
    return m;
}
#endif

// Index of the lowest set bit of a non-zero mask (in halves where words are 32 bits,
// which would otherwise call a helper).
inline unsigned LowestBit(Mask m) {
#if defined(__GNUC__) || defined(__clang__)
    if (sizeof(void*) >= sizeof(Mask)) return static_cast<unsigned>(__builtin_ctzll(m));
    std::uint32_t low = static_cast<std::uint32_t>(m);
    return low != 0 ? static_cast<unsigned>(__builtin_ctz(low))
                    : 32 + static_cast<unsigned>(__builtin_ctz(static_cast<std::uint32_t>(m >> 32)));
#else
    unsigned bit = 0;
    while (!((m >> bit) & 1)) ++bit;
    return bit;
#endif
}

// Lines are copied in 64-byte pieces, which the compiler copies inline; a piece may run
// past the line's end, into the rest of the read buffer and the document's behind it.
constexpr std::size_t kPiece = 64;
static_assert(MergeBuffers::kDocument >= kPiece, "a piece past the read buffer stays in ours");
static_assert(MergeBuffers::kPoints % kBlock == 0, "blocks tile the read buffer");

}  // namespace

MergeBuffers::MergeBuffers() : m_memory(static_cast<char*>(::operator new(kMergeMemory, kPage))) {}

MergeBuffers::~MergeBuffers() { ::operator delete(m_memory, kPage); }

bool LineReader::Fill() {
    std::ptrdiff_t n = m_file.Read(m_buffer, m_size);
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
            line = m_long;
            return true;
        }
        const char* start = m_buffer + m_begin;
        const char* lf = FindLineFeed(start, m_buffer + m_end);
        if (!lf) {
            m_long.append(start, m_end - m_begin);
            m_begin = m_end;
            spans = true;
            continue;
        }
        std::size_t length = static_cast<std::size_t>(lf - start);
        m_begin += length + 1;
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

void OutputBuffer::Write(const char* bytes, std::size_t n) {
    while (n > 0 && !m_failed) {
        std::size_t k = std::min(n, m_size - m_used);
        std::memcpy(m_buffer + m_used, bytes, k);
        m_used += k;
        bytes += k;
        n -= k;
        if (m_used == m_size) Flush();
    }
}

bool OutputBuffer::Flush() {
    if (!m_failed && m_used > 0 && !m_file.Write(m_buffer, m_used)) m_failed = true;
    m_used = 0;
    return !m_failed;
}

void PointSplicer::WriteRecord(OutputBuffer& out, const char* line, std::size_t length) {
    if (length > 0 && line[length - 1] == '\r') --length;
    if (length == 0) return;
    out.Write(kIndent, kIndentSize);
    out.Write(line, length);
    out.Write("\r\n", 2);
}

namespace {

// The records of one buffer fill from line on, straight from the read buffer: the line
// feeds a block at a time, one room check, and each line as it is stored (CR LF included)
// copied behind the indent. Returns where the line that crosses the fill's end begins.
template <Mask (*LineFeeds)(const char*)>
#if defined(__GNUC__) || defined(__clang__)
__attribute__((always_inline))
#endif
inline const char* SpliceFill(const char* buffer, std::size_t size, const char* line,
                              OutputBuffer& out,
                              void (*writeRecord)(OutputBuffer&, const char*, std::size_t)) {
    char* next = out.Next();
    char* const outEnd = out.End();
    std::size_t offset = static_cast<std::size_t>(line - buffer) & ~(kBlock - 1);
    Mask skip = ~(~Mask(0) << (static_cast<std::size_t>(line - buffer) - offset));
    for (; offset < size; offset += kBlock, skip = 0) {
        Mask feeds = LineFeeds(buffer + offset) & ~skip;
        if (size - offset < kBlock) feeds &= ~(~Mask(0) << (size - offset));
        for (; feeds != 0; feeds &= feeds - 1) {
            const char* lf = buffer + offset + LowestBit(feeds);
            std::size_t length = static_cast<std::size_t>(lf - line);  // CR included, LF not
            if (length >= 2 && lf[-1] == '\r' &&
                static_cast<std::size_t>(outEnd - next) >= length + 4 + kPiece) {
                std::memcpy(next, "\t\t\t\t", 4);  // the fourth tab is overwritten
                std::memcpy(next + kIndentSize, line, kPiece);
                for (std::size_t i = kPiece; i <= length; i += kPiece)
                    std::memcpy(next + kIndentSize + i, line + i, kPiece);
                next += length + 4;
            } else {  // no CR, an empty line, or the output buffer nearly full
                out.MoveTo(next);
                writeRecord(out, line, length);
                next = out.Next();
            }
            line = lf + 1;
        }
    }
    out.MoveTo(next);
    return line;
}

using FillSplicer = const char* (*)(const char*, std::size_t, const char*, OutputBuffer&,
                                    void (*)(OutputBuffer&, const char*, std::size_t));

#if QXL_X86_SIMD
QXL_SSE2 const char* SpliceFillSse2(const char* buffer, std::size_t size, const char* line,
                                    OutputBuffer& out,
                                    void (*writeRecord)(OutputBuffer&, const char*, std::size_t)) {
    return SpliceFill<LineFeedsSse2>(buffer, size, line, out, writeRecord);
}
#endif

const char* SpliceFillPortable(const char* buffer, std::size_t size, const char* line,
                               OutputBuffer& out,
                               void (*writeRecord)(OutputBuffer&, const char*, std::size_t)) {
    return SpliceFill<LineFeedsPortable>(buffer, size, line, out, writeRecord);
}

FillSplicer ChooseFillSplicer() {
#if defined(__SSE2__)
    return SpliceFillSse2;
#else
#if QXL_X86_SIMD
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) return SpliceFillSse2;
#endif
    return SpliceFillPortable;
#endif
}

bool g_portableSearch = false;

}  // namespace

void UsePortableLineSearch(bool portable) { g_portableSearch = portable; }

bool PointSplicer::Splice(platform::File& file, OutputBuffer& out) {
    static const FillSplicer chosen = ChooseFillSplicer();
    const FillSplicer spliceFill = g_portableSearch ? SpliceFillPortable : chosen;
    m_crossing.clear();
    for (;;) {
        std::ptrdiff_t got = file.Read(m_buffer, m_size);
        if (got < 0) return false;
        if (got == 0) return !out.Failed();  // what is left in m_crossing is torn
        const char* line = m_buffer;
        const char* const end = m_buffer + got;
        if (!m_crossing.empty()) {
            const char* lf = FindLineFeed(line, end);
            if (!lf) {
                m_crossing.append(line, static_cast<std::size_t>(got));
                continue;
            }
            m_crossing.append(line, static_cast<std::size_t>(lf - line));
            WriteRecord(out, m_crossing.data(), m_crossing.size());
            m_crossing.clear();
            line = lf + 1;
        }
        line = spliceFill(m_buffer, static_cast<std::size_t>(got), line, out, &WriteRecord);
        if (line < end) m_crossing.assign(line, static_cast<std::size_t>(end - line));
        if (out.Failed()) return false;
    }
}

}  // namespace qxl
