#include "reader/failure.h"

#include "rules/utf8.h"

namespace qxl::reader {

#ifdef _WIN32
constexpr bool kNarrowIsCodePage = true;  // the console shows the ANSI code page's bytes as they are
#else
constexpr bool kNarrowIsCodePage = false;
#endif

std::string Printable(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned char byte) {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    };
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char c = s[i];
        if (c < 0x20 || c == 0x7f) {
            escape(c);
            ++i;
        } else if (c < 0x80 || kNarrowIsCodePage) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // A well-formed UTF-8 sequence passes but for the C1 controls U+0080..U+009F; any
            // other byte is shown as itself in hex.
            const std::size_t len = qxl::utf8::SequenceLength(s, i, n);
            const bool ok = len != 0 && !(len == 2 && c == 0xc2 && s[i + 1] < 0xa0);
            if (!ok) {
                escape(c);
                ++i;
                continue;
            }
            out.append(text, i, len);
            i += len;
        }
    }
    return out;
}

}  // namespace qxl::reader
