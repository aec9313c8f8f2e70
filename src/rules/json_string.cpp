/*
 * Turns arbitrary bytes into one quoted JSON string in a single forward pass, appending to the
 * caller's text without clearing what it already holds.
 */
#include "rules/json_string.h"

#include "rules/utf8.h"

namespace qxl::json {

void AppendString(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            ++i;
        } else if (const std::size_t len = utf8::SequenceLength(s, i, n)) {
            out.append(text.data() + i, len);
            i += len;
        } else {
            // Only one byte is skipped, so a good sequence right after a stray byte is still
            // copied whole.
            out += "\\ufffd";
            ++i;
        }
    }
    out += '"';
}

std::string String(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendString(out, text);
    return out;
}

}  // namespace qxl::json
