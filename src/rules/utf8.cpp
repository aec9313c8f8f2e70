/*
 * Measures one UTF-8 sequence: the lead byte sets the length, then the bytes after it are checked.
 */
#include "rules/utf8.h"

namespace qxl::utf8 {

std::size_t SequenceLength(const unsigned char* s, std::size_t i, std::size_t n) {
    const unsigned char c = s[i];
    if (c < 0x80) return 1;
    const std::size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (len == 0 || len > n - i) return 0;
    for (std::size_t k = 1; k < len; ++k)
        if ((s[i + k] & 0xc0) != 0x80) return 0;
    // The second byte decides what the lead cannot: E0 80 80 is overlong, ED A0 80 is the
    // surrogate U+D800, F4 90 80 80 exceeds U+10FFFF.
    if ((c == 0xe0 && s[i + 1] < 0xa0) || (c == 0xed && s[i + 1] >= 0xa0) || (c == 0xf0 && s[i + 1] < 0x90) ||
        (c == 0xf4 && s[i + 1] >= 0x90))
        return 0;
    return len;
}

}  // namespace qxl::utf8
