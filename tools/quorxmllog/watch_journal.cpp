/*
 * Parses a single line of a journal or of a point file, given without its line end. It accepts
 * only the fixed form with attributes in a set order and single spaces, not XML in general. Both
 * parsers move one position through the line, with Literal matching the fixed text and Value
 * reading up to a closing quote. On a fault they return false with the column, counted in bytes
 * from 1; outputs may then be partly filled. Nothing is kept between calls.
 */
#include "watch_journal.h"

#include "xml_check.h"

#include <cstring>

namespace quorxmllog {

namespace {

// An element name with its attributes in the order they must appear. That order is also the order
// of record.values, so code that reads values by position depends on it.
struct Kind {
    const char* name;
    std::vector<const char*> attributes;
};
const Kind kKinds[] = {
    {"QuorXmlLogJournal", {"Version"}},
    {"Log", {"Name", "Type", "Duration"}},
    {"Channel", {"Id", "Mnemo", "Label", "Type", "Unit"}},
    {"Legend", {"Channel", "Label", "Max", "Min"}},
    {"Zone", {"Channel", "Id", "Label", "Max", "Min"}},
    {"Duration", {"Value"}},
    {"Final", {"File"}},
    {"Unusable", {}},
    {"Unfinalisable", {}},
};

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
        // The limit leaves room for "&#x10FFFF;", where the distance is 9. It also allows at most
        // 7 hex or 8 decimal digits, so code cannot overflow below.
        if (end == std::string_view::npos || end - at > 10) break;
        std::string_view name = line.substr(at + 1, end - at - 1);
        if (name == "amp") text += '&';
        else if (name == "lt") text += '<';
        else if (name == "gt") text += '>';
        else if (name == "quot") text += '"';
        else if (name == "apos") text += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            bool hex = name[1] == 'x';
            std::string_view digits = name.substr(hex ? 2 : 1);
            if (digits.empty()) break;
            unsigned long code = 0;
            for (char d : digits) {
                int v = d >= '0' && d <= '9' ? d - '0'
                        : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                        : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
                if (v < 0) {
                    fault = at;
                    return std::string_view::npos;
                }
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(v);
            }
            // Zero, numbers above 10FFFF and the surrogates are refused; at still stands on the
            // ampersand, which becomes the fault.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) break;
            AppendUtf8(text, code);
        } else {
            break;
        }
        at = end + 1;
    }
    fault = at;
    return std::string_view::npos;
}

bool Literal(std::string_view line, std::size_t& at, const char* literal) {
    std::size_t n = std::strlen(literal);
    // at may equal the line's length but not exceed it, or compare would throw. On a mismatch it
    // moves to the first differing byte: with "/>" expected and "/x" found, it advances by one.
    if (line.compare(at, n, literal) != 0) {
        // The first byte that differs.
        while (n && at < line.size() && line[at] == *literal) ++at, ++literal, --n;
        return false;
    }
    at += n;
    return true;
}

}  // namespace

bool ParseJournalLine(std::string_view line, JournalRecord& record, std::size_t& column) {
    std::size_t at = 0;
    record.kind.clear();
    record.values.clear();
    if (!Literal(line, at, "<")) return column = at + 1, false;
    // The name ends at a space, or at the slash when there are no attributes, as in <Unusable/>.
    std::size_t end = line.find_first_of(" /", at);
    if (end == std::string_view::npos) return column = line.size() + 1, false;
    std::string_view name = line.substr(at, end - at);
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (name == k.name) kind = &k;
    if (!kind) return column = at + 1, false;
    at = end;
    std::string text;
    for (const char* attribute : kind->attributes) {
        std::string lead = std::string(" ") + attribute + "=\"";
        if (!Literal(line, at, lead.c_str())) return column = at + 1, false;
        std::size_t fault = 0;
        std::size_t next = Value(line, at, text, fault);
        if (next == std::string_view::npos) return column = fault + 1, false;
        record.values.push_back(text);
        at = next;
    }
    if (!Literal(line, at, "/>") || at != line.size()) return column = at + 1, false;
    // Set last, so a line that failed leaves kind empty even when some values were read.
    record.kind.assign(name);
    return true;
}

bool ParsePointLine(std::string_view line, long long& time, std::string& value, std::size_t& column) {
    std::size_t at = 0;
    if (!Literal(line, at, "<Point Timestamp=\"")) return column = at + 1, false;
    bool negative = at < line.size() && line[at] == '-';
    if (negative) ++at;
    std::size_t first = at;
    // At most 11 digits are taken, so t stays at or below 99,999,999,999 and cannot overflow. A
    // twelfth digit fails the next Literal, and the column points at it.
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
