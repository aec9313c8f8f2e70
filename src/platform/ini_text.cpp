/*
 * Looks up one INI value in a single forward pass, without building a table. FindIniValue takes a
 * line at a time, lets bracketed lines switch the wanted section on or off, and returns at the
 * first matching key. The helpers work on views into the caller's text; only the result is copied.
 */
#include "platform/ini_text.h"

namespace qxl::platform {

namespace {

bool AsciiEqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r'))
        s.remove_suffix(1);
    return s;
}

// A value in one pair of matching quotes stands for what is inside them, as Windows reads it.
std::u16string_view Unquote(std::u16string_view s) {
    // The length test keeps a lone quote from matching itself as both ends.
    if (s.size() >= 2 && s.front() == s.back() && (s.front() == u'"' || s.front() == u'\''))
        return s.substr(1, s.size() - 2);
    return s;
}

}  // namespace

std::u16string FindIniValue(std::u16string_view text, std::u16string_view section, std::u16string_view key) {
    bool inSection = false;
    while (!text.empty()) {
        std::size_t end = text.find(u'\n');
        std::u16string_view line = Trim(text.substr(0, end));
        // Without a final LF the rest is dropped whole, which ends the loop.
        text.remove_prefix(end == std::u16string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.front() == u'[') {
            std::size_t close = line.find(u']');
            // A header with no closing bracket ends the current section.
            inSection = close != std::u16string_view::npos &&
                        AsciiEqualNoCase(Trim(line.substr(1, close - 1)), section);
        } else if (inSection && !line.empty() && line.front() != u';') {
            // The first '=' splits the line, so a=b=c gives key a the value b=c.
            std::size_t eq = line.find(u'=');
            if (eq != std::u16string_view::npos && AsciiEqualNoCase(Trim(line.substr(0, eq)), key))
                return std::u16string(Unquote(Trim(line.substr(eq + 1))));
        }
    }
    return {};
}

}  // namespace qxl::platform
