/*
 * Checks a TOML text by recursive descent, building nothing, and throws Failure at the first place
 * that breaks the layout it accepts. A first pass proves the bytes to be UTF-8, and the walk after
 * it relies on that. Document takes one table header or key with its value at a time; the methods
 * for keys, values, lists and inline tables call one another, each entered on its first character
 * and leaving the position after its last. They share one position with its line and column, which
 * Advance keeps in step. Depth is handed down as an argument, apart from that of the current
 * table, which is kept between lines.
 */
#include "record/toml_guard.h"

#include "options/failures.h"

#include <cstdint>
#include <cstdio>

namespace quorxmllog {

namespace {

// Zero, which Peek gives past the end, is not in the set, so a loop that runs while this holds
// stops at the end of the text by itself.
bool IsBareKeyCharacter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// What numbers, booleans, dates and times are written with.
bool IsScalarCharacter(unsigned char c) { return IsBareKeyCharacter(c) || c == '+' || c == '.' || c == ':'; }

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The length of the UTF-8 sequence at text[at] and its code point; 0 when it is not one.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t& code) {
    // The caller must pass an at below text.size(): the first byte is read without a check.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char first = byte(0);
    std::size_t length;
    char32_t least;
    if (first < 0x80) return code = first, 1;
    // C0, C1 and F5 upward fall through to the refusal, since no valid sequence begins with them.
    // The low bits of the first byte start the code: for C3 A9 that is 3, and the loop makes it (3
    // << 6) | 0x29 = 0xE9, length 2.
    if (first >= 0xC2 && first <= 0xDF) length = 2, least = 0x80, code = first & 0x1F;
    else if (first >= 0xE0 && first <= 0xEF) length = 3, least = 0x800, code = first & 0x0F;
    else if (first >= 0xF0 && first <= 0xF4) length = 4, least = 0x10000, code = first & 0x07;
    else return 0;
    // This stands before the loop so that a sequence cut off by the end of the text is not read
    // past it.
    if (text.size() - at < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(k) & 0x3F);
    }
    // Refuses overlong forms, codes past Unicode's last and surrogates. E0 80 AF, for example,
    // decodes to 0x2F, less than the 0x800 from which three bytes are needed.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// Serves for one text: the position and the table depth start with the object, and Document does
// not reset them.
class Guard {
public:
    // Both the text and the file name are held without a copy, so they must outlive the object.
    Guard(std::string_view text, const std::string& file) : m_s(text), m_file(file) {}

    // An empty text passes. A comment leaves its line end to the next turn of the loop, while a
    // table header or a key with its value must be followed by the end of its line or of the text.
    void Document() {
        CheckUtf8();
        // A byte order mark is stepped over without Advance, so the first character after it is
        // still at column 1.
        if (m_s.substr(0, 3) == "\xEF\xBB\xBF") m_at = 3;
        while (!AtEnd()) {
            SkipSpaces();
            if (AtEnd()) break;
            const unsigned char c = Peek();
            if (c == '#') {
                Comment();
            } else if (Newline()) {
                continue;
            } else if (c == '[') {
                // The depth stays in force for the keys on the following lines until the next
                // header: after [a.b], the key c in c = [1] is at depth 3 and its list at depth 4.
                m_tableDepth = Header();
                EndOfLine();
            } else {
                KeyValue(m_tableDepth);
                EndOfLine();
            }
        }
    }

private:
    // The file name goes through Printable and is followed by the position, so callers can give a
    // place other than the current one, such as where a text began.
    [[noreturn]] void FailAt(std::uint64_t line, std::uint64_t column, const std::string& message) const {
        throw Failure(kExitFailure,
                      Printable(m_file) + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message);
    }
    [[noreturn]] void Fail(const std::string& message) const { FailAt(m_line, m_column, message); }
    // What stands here is not what the layout needs: named as a character that is not
    // ASCII, where it is one, since that is what a reader most needs told.
    [[noreturn]] void Unexpected(const std::string& expected) const {
        // The position stands at the start of a character here, and CheckUtf8 has passed the text,
        // so the result of DecodeUtf8 needs no test.
        if (!AtEnd() && Peek() >= 0x80) {
            char32_t code = 0;
            DecodeUtf8(m_s, m_at, code);
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
            Fail(std::string("the character ") + name +
                 ", which is not ASCII, outside a text in quotes or a comment (a key that holds it is written in "
                 "quotes)");
        }
        // Tested before Peek is used, because Peek gives 0 at the end and that would be reported
        // as a control character.
        if (AtEnd()) Fail(expected + ", not the end of the file");
        const unsigned char c = Peek();
        if (c == '\n' || c == '\r') Fail(expected + ", not the end of the line");
        // Control characters are named by their code, so that none reaches the terminal raw
        // through the message.
        if (c < 0x20 || c == 0x7F) {
            char name[8];
            std::snprintf(name, sizeof name, "%02X", c);
            Fail(expected + ", not the control character U+00" + name);
        }
        Fail(expected + ", not '" + std::string(1, static_cast<char>(c)) + "'");
    }

    bool AtEnd() const { return m_at >= m_s.size(); }
    // Gives 0 past the end, so callers can look ahead without a bounds test. A NUL byte in the
    // text gives 0 too; where the difference matters, AtEnd tells them apart.
    unsigned char Peek(std::size_t ahead = 0) const {
        return m_at + ahead < m_s.size() ? static_cast<unsigned char>(m_s[m_at + ahead]) : 0;
    }
    // The position never passes the size of the text, which compare needs in order not to throw;
    // near the end it compares the shorter rest and finds it unequal.
    bool Next(std::string_view text) const { return m_s.compare(m_at, text.size(), text) == 0; }
    // Columns count characters: a UTF-8 continuation byte starts none.
    void Advance() {
        // Does nothing at the end, which keeps the position from passing the size.
        if (AtEnd()) return;
        const unsigned char c = Peek();
        ++m_at;
        if (c == '\n') {
            ++m_line;
            m_column = 1;
        } else if (AtEnd() || (Peek() & 0xC0) != 0x80) {
            ++m_column;
        }
    }
    // Counts bytes, not characters, and goes one at a time so that line and column follow.
    void Advance(std::size_t n) {
        while (n--) Advance();
    }

    // Must run before the walk, which steps over bytes without looking at their form. It keeps its
    // own line and column, as the shared ones have to stay at the start for the walk.
    void CheckUtf8() const {
        std::uint64_t line = 1, column = 1;
        for (std::size_t at = 0; at < m_s.size();) {
            char32_t code = 0;
            const std::size_t n = DecodeUtf8(m_s, at, code);
            if (n == 0) FailAt(line, column, "a byte sequence that is not UTF-8 (TOML is UTF-8)");
            if (code == '\n') ++line, column = 1;
            else ++column;
            at += n;
        }
    }

    void SkipSpaces() {
        while (Peek() == ' ' || Peek() == '\t') Advance();
    }
    // Steps over one LF or CR LF and says whether there was one. A CR alone throws here instead of
    // giving false.
    bool Newline() {
        if (Peek() == '\n') return Advance(), true;
        if (Peek() == '\r') {
            if (Peek(1) != '\n') Fail("a carriage return without its line feed");
            Advance(2);
            return true;
        }
        return false;
    }
    void Comment() {
        while (!AtEnd() && Peek() != '\n' && !Next("\r\n")) Advance();
    }
    // Spaces, line ends and comments, between the values of a list.
    void SkipBlank() {
        for (;;) {
            SkipSpaces();
            if (Peek() == '#') Comment();
            if (!Newline()) return;
        }
    }
    void EndOfLine() {
        SkipSpaces();
        if (Peek() == '#') Comment();
        if (!AtEnd() && !Newline()) Unexpected("expected the end of the line (or a comment)");
    }
    // Called before a method descends further, so the recursion through Value is bounded too:
    // depth 32 passes, 33 throws.
    void Deeper(std::size_t depth) const {
        if (depth > kTomlDepthLimit)
            Fail("nested deeper than " + std::to_string(kTomlDepthLimit) +
                 " (the parts of keys and table headers, lists and inline tables)");
    }

    // [a.b] or [[a.b]]: the depth of its table.
    std::size_t Header() {
        Advance();
        // The two brackets must touch: in [ [a]] the second one is met where a key should begin
        // and is refused.
        const bool list = Peek() == '[';
        if (list) Advance();
        SkipSpaces();
        // A header names its table from the root, so counting starts at 0 whatever table came
        // before; [a.b] and [[a.b]] both give 2.
        const std::size_t depth = Key(0);
        if (Peek() != ']') Unexpected(list ? "expected ]] to close the table header" : "expected ] to close the table header");
        Advance();
        if (list) {
            if (Peek() != ']') Unexpected("expected ]] to close the table header");
            Advance();
        }
        return depth;
    }

    // a.b."c": the depth after its parts.
    std::size_t Key(std::size_t depth) {
        // Each turn takes one part and the spaces after it, so callers find the position on the
        // character that follows the key. From depth 0, a . "b" = 1 gives 2 and stops at the
        // equals sign.
        for (;;) {
            Deeper(++depth);
            const unsigned char c = Peek();
            if (IsBareKeyCharacter(c)) {
                while (IsBareKeyCharacter(Peek())) Advance();
            } else if (c == '"') {
                // Two quotes alone are an empty key and go on to BasicText; three would open a
                // text of several lines, so they are looked for first.
                if (Next("\"\"\"")) Fail("a key cannot be a text of several lines");
                BasicText();
            } else if (c == '\'') {
                if (Next("'''")) Fail("a key cannot be a text of several lines");
                LiteralText();
            } else {
                Unexpected("expected a key (letters, digits, _ and -, or a text in quotes)");
            }
            SkipSpaces();
            if (Peek() != '.') return depth;
            Advance();
            SkipSpaces();
        }
    }

    void KeyValue(std::size_t depth) {
        depth = Key(depth);
        if (Peek() != '=') Unexpected("expected = after the key");
        Advance();
        SkipSpaces();
        Value(depth);
    }

    // A list or an inline table is one level deeper than the key or list that holds it; the other
    // values add no level.
    void Value(std::size_t depth) {
        const unsigned char c = Peek();
        if (c == '"') {
            if (Next("\"\"\"")) MultiLineBasicText();
            else BasicText();
        } else if (c == '\'') {
            if (Next("'''")) MultiLineLiteralText();
            else LiteralText();
        } else if (c == '[') {
            List(depth + 1);
        } else if (c == '{') {
            InlineTable(depth + 1);
        } else {
            Scalar();
        }
    }

    void List(std::size_t depth) {
        Deeper(depth);
        Advance();
        for (;;) {
            SkipBlank();
            // Looked for at the top of each turn, so both an empty list and a comma before the
            // closing bracket pass. In [,] the comma reaches Value and is refused.
            if (Peek() == ']') return Advance();
            Value(depth);
            SkipBlank();
            if (Peek() == ',') {
                Advance();
            } else if (Peek() == ']') {
                return Advance();
            } else {
                Unexpected("expected , or ] in the list");
            }
        }
    }

    void InlineTable(std::size_t depth) {
        Deeper(depth);
        Advance();
        SkipSpaces();
        // An empty table is let through only here. After a comma the loop goes straight to
        // KeyValue, so a closing brace there is refused, and since SkipSpaces stops at line ends,
        // so is a table that runs over its line.
        if (Peek() == '}') return Advance();
        for (;;) {
            KeyValue(depth);
            SkipSpaces();
            if (Peek() == ',') {
                Advance();
                SkipSpaces();
            } else if (Peek() == '}') {
                return Advance();
            } else {
                Unexpected("expected , or } in the inline table (which stays on one line)");
            }
        }
    }

    // A number or a boolean, checked whole against TOML's grammar: toml++'s readers of
    // numbers assume it. Dates and times, which no definition takes, are refused here, as
    // its readers of them fail assertions on some malformed ones.
    void Scalar() {
        const unsigned char c = Peek();
        if (!(IsDigit(c) || c == '+' || c == '-' || c == 't' || c == 'f' || c == 'i' || c == 'n'))
            Unexpected("expected a value (a text in quotes, a number, true, false, [a list] or {a table})");
        const std::size_t start = m_at;
        // Kept from before the run is read, so a message about the whole value points at its first
        // character and not past its end.
        const std::uint64_t line = m_line, column = m_column;
        while (IsScalarCharacter(Peek())) Advance();
        const std::string_view run = m_s.substr(start, m_at - start);
        const unsigned char after = Peek();
        const bool ends = AtEnd() || after == ' ' || after == '\t' || after == '\n' || after == '\r' ||
                          after == ',' || after == ']' || after == '}' || after == '#';
        if (run.find(':') != std::string_view::npos || (run.size() >= 5 && IsDigit(run[0]) && run[4] == '-'))
            FailAt(line, column, "a date or a time, which no definition takes (a text in quotes is kept as written)");
        if (!IsTomlNumber(run) && run != "true" && run != "false")
            FailAt(line, column, "not a number, true or false: \"" + Printable(std::string(run)) + "\"");
        // Comes after the checks of the run, so 12"x" is reported at the quote, while 12abc, a
        // single run, is reported as not a number.
        if (!ends) Unexpected("expected a space, a comma, ], } or the end of the line after the value");
    }

    // TOML's integers (decimal; 0x, 0o, 0b), floats, inf and nan, with their underscores.
    static bool IsTomlNumber(std::string_view s) {
        std::size_t i = 0;
        // Reads one group of digits from i and leaves i on the first character after it. With
        // leadingZero false a zero may only stand alone: 0 and 0.5 pass, 01 and 0_1 do not.
        const auto digits = [&](bool (*is)(unsigned char), bool leadingZero) {
            const std::size_t first = i;
            if (i >= s.size() || !is(static_cast<unsigned char>(s[i]))) return false;
            if (!leadingZero && s[i] == '0' && i + 1 < s.size() && (is(s[i + 1]) || s[i + 1] == '_')) return false;
            for (++i; i < s.size(); ++i) {
                if (s[i] == '_') {
                    // An underscore must have a digit on both sides. The one before is certain,
                    // since the group starts with a digit; the one after is tested here, so 1_000
                    // passes while 1__0 and 1_ do not.
                    if (i + 1 >= s.size() || !is(static_cast<unsigned char>(s[i + 1]))) return false;
                } else if (!is(static_cast<unsigned char>(s[i]))) {
                    break;
                }
            }
            return i > first;
        };
        static const auto decimal = [](unsigned char c) { return c >= '0' && c <= '9'; };
        static const auto hex = [](unsigned char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        };
        static const auto octal = [](unsigned char c) { return c >= '0' && c <= '7'; };
        static const auto binary = [](unsigned char c) { return c == '0' || c == '1'; };
        // Taken before any sign is, so a signed +0x1F is refused: its digits end at the x. A bare
        // 0x is too short for this branch and fails in the same way.
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
            i = 2;
            // The unary plus turns each lambda into a plain function pointer, which gives the
            // conditional one type.
            return digits(s[1] == 'x' ? +hex : s[1] == 'o' ? +octal : +binary, true) && i == s.size();
        }
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::string_view rest = s.substr(i);
        if (rest == "inf" || rest == "nan") return true;
        if (!digits(+decimal, false)) return false;
        if (i < s.size() && s[i] == '.') {
            ++i;
            // Leading zeros are fine after the point and in the exponent. 6.02e+23 is read as 6,
            // then 02, then 23, and i ends at its size of 8; a point with no digit after it fails.
            if (!digits(+decimal, true)) return false;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            if (!digits(+decimal, true)) return false;
        }
        return i == s.size();
    }

    // Callers pass the place where the text was opened, as the scan may have run many lines past
    // it.
    [[noreturn]] void Unclosed(std::uint64_t line, std::uint64_t column, const char* what) const {
        FailAt(line, column, std::string(what) + ": it is not closed");
    }

    // "...": on one line; an escape is a backslash and an ASCII character.
    void BasicText() {
        const std::uint64_t line = m_line, column = m_column;
        Advance();
        for (;;) {
            if (AtEnd() || Peek() == '\n' || Peek() == '\r')
                Unclosed(line, column, "a text in quotes (\"\"\" begins one of several lines) on its line");
            const unsigned char c = Peek();
            if (c == '"') return Advance();
            Advance();
            if (c == '\\') {
                if (AtEnd() || Peek() == '\n' || Peek() == '\r') Unclosed(line, column, "a text in quotes on its line");
                if (Peek() >= 0x80) Fail("a backslash before a character that begins no escape");
                // The escaped character is stepped over unseen, so \" does not close the text.
                // Whether the letter names a real escape is not checked here.
                Advance();
            }
        }
    }

    // """...""": up to two more quotes before the closing three belong to the text.
    void MultiLineBasicText() {
        const std::uint64_t line = m_line, column = m_column;
        Advance(3);
        for (;;) {
            if (AtEnd()) Unclosed(line, column, "a text of several lines");
            const unsigned char c = Peek();
            if (c == '"') {
                std::size_t run = 0;
                while (Peek(run) == '"') ++run;
                // Takes the whole run up to five quotes: one or two are text and the scan goes on,
                // three to five end it. Of six, the last stays for the caller, which refuses it as
                // something after the value.
                Advance(run < 3 ? run : (run > 5 ? 5 : run));
                if (run >= 3) return;
                continue;
            }
            Advance();
            if (c != '\\') continue;
            if (AtEnd()) Unclosed(line, column, "a text of several lines");
            const unsigned char next = Peek();
            if (next == ' ' || next == '\t' || next == '\n' || next == '\r') {
                // A line-ending backslash: the parser classifies the first character after
                // the blanks it removes, which must be ASCII for it to do so soundly.
                while (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r') Advance();
                if (!AtEnd() && Peek() >= 0x80)
                    Fail("a character that is not ASCII first after a line-ending backslash (write it as \\uXXXX)");
            } else if (next >= 0x80) {
                Fail("a backslash before a character that begins no escape");
            } else {
                Advance();
            }
        }
    }

    // '...': on one line, no escapes.
    void LiteralText() {
        const std::uint64_t line = m_line, column = m_column;
        Advance();
        for (;;) {
            if (AtEnd() || Peek() == '\n' || Peek() == '\r')
                Unclosed(line, column, "a text in single quotes (''' begins one of several lines) on its line");
            if (Peek() == '\'') return Advance();
            Advance();
        }
    }

    void MultiLineLiteralText() {
        const std::uint64_t line = m_line, column = m_column;
        Advance(3);
        for (;;) {
            if (AtEnd()) Unclosed(line, column, "a text of several lines");
            if (Peek() == '\'') {
                std::size_t run = 0;
                while (Peek(run) == '\'') ++run;
                // The same count as for double quotes: ''''' closes with two quotes belonging to
                // the text.
                Advance(run < 3 ? run : (run > 5 ? 5 : run));
                if (run >= 3) return;
                continue;
            }
            Advance();
        }
    }

    std::string_view m_s;
    const std::string& m_file;
    std::size_t m_at = 0;
    std::uint64_t m_line = 1, m_column = 1;
    // Remains 0 until the first table header, so keys above it count from the root.
    std::size_t m_tableDepth = 0;
};

}  // namespace

// The Guard lives only for this expression, so the view and the reference it holds stay valid
// throughout.
void GuardTomlText(std::string_view text, const std::string& file) { Guard(text, file).Document(); }

}  // namespace quorxmllog
