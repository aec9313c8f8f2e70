// The rule of a point line, as the library appends it to a point file, for every reader of
// point files: the live view (watch) and the recovery of the reader library (which the tool's
// recover and Python's use). The journal has its own shared reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qxl {

// <Point Timestamp="T" Value="V"/> and CR LF: T a time the library takes (0 to 2147483647,
// written as %u writes it), V UTF-8 text of characters XML carries, escaped as the library
// escapes an attribute (no raw control character, '<', '"'; '&' only in a reference to a
// character XML carries). What passes splices into a final file that is well-formed and
// valid. Checked as the bytes come, so that a line of any length costs no memory beyond
// its value, and that only when asked for.
class PointLineRule {
public:
    // value, when given, receives the value's text with its references replaced.
    explicit PointLineRule(std::string* value = nullptr) : m_value(value) {}
    // The next bytes of the line: its CR included, its LF not. False from the first byte
    // that breaks the rule on.
    bool Take(std::string_view bytes);
    // The line ends (its LF): false when what was taken is not a whole point line.
    bool End();
    // Ready for the next line.
    void Reset();

    std::int64_t Time() const { return m_time; }
    // After a false: the 1-based byte column of the fault in its line, and what it is.
    std::uint64_t Column() const { return m_faultColumn; }
    const char* Why() const { return m_why; }

private:
    enum class State { Prefix, FirstDigit, Digits, Middle, Value, Reference, Sequence, Suffix, Cr, Done, Failed };
    bool Fail(const char* why, std::uint64_t column);
    bool Byte(unsigned char c);
    bool ValueByte(unsigned char c);

    std::string* m_value;
    State m_state = State::Prefix;
    std::size_t m_matched = 0;  // bytes of the literal being matched
    std::uint64_t m_column = 0, m_faultColumn = 0, m_markColumn = 0;
    std::int64_t m_time = 0;
    std::string m_reference;  // between '&' and ';'
    char32_t m_code = 0, m_least = 0;
    int m_needed = 0;  // continuation bytes of a UTF-8 sequence still to come
    const char* m_why = "";
};

// One point line without its CR LF: its timestamp and the text of its value, unescaped;
// false with the 1-based byte column of the fault.
bool ParsePointLine(std::string_view line, long long& time, std::string& value, std::size_t& column);

}  // namespace qxl
