#include "watch_points.h"

#include "binding/xml_chars.h"

#include <cstring>

namespace quorxmllog {

namespace {

// The value of an attribute up to its closing quote, its references replaced; the position
// after the quote, or npos (with at the fault) when the value is not one the library writes.
std::size_t Value(std::string_view line, std::size_t at, std::string& text, std::size_t& fault) {
    text.clear();
    while (at < line.size()) {
        char c = line[at];
        if (c == '"') return at + 1;
        if (c == '<' || c == '\r' || c == '\n') break;
        if (c != '&') {
            text += c;
            ++at;
            continue;
        }
        std::size_t end = line.find(';', at);
        char32_t code = 0;
        if (end == std::string_view::npos || end - at > 12 ||
            !qxl::xml::ResolveReference(line.substr(at + 1, end - at - 1), code))
            break;
        qxl::xml::AppendUtf8(text, code);
        at = end + 1;
    }
    fault = at;
    return std::string_view::npos;
}

bool Literal(std::string_view line, std::size_t& at, const char* literal) {
    std::size_t n = std::strlen(literal);
    if (line.compare(at, n, literal) != 0) {
        // The first byte that differs.
        while (n && at < line.size() && line[at] == *literal) ++at, ++literal, --n;
        return false;
    }
    at += n;
    return true;
}

}  // namespace

bool ParsePointLine(std::string_view line, long long& time, std::string& value, std::size_t& column) {
    std::size_t at = 0;
    if (!Literal(line, at, "<Point Timestamp=\"")) return column = at + 1, false;
    bool negative = at < line.size() && line[at] == '-';
    if (negative) ++at;
    std::size_t first = at;
    long long t = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9' && at - first < 11) t = t * 10 + (line[at++] - '0');
    if (at == first) return column = at + 1, false;
    time = negative ? -t : t;
    if (!Literal(line, at, "\" Value=\"")) return column = at + 1, false;
    std::size_t fault = 0;
    std::size_t next = Value(line, at, value, fault);
    if (next == std::string_view::npos) return column = fault + 1, false;
    at = next;
    if (!Literal(line, at, "/>") || at != line.size()) return column = at + 1, false;
    return true;
}

}  // namespace quorxmllog
