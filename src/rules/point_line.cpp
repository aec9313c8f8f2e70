/*
 * Checks a point line byte by byte with a state machine, so the line may arrive cut at any place.
 * Take counts the columns and gives each byte to Byte, which matches the fixed text, the time and
 * the value in turn; ValueByte sends references and multi-byte characters to states of their own.
 * End has to be called at the line feed, since only there does a line that stops early show. The
 * first fault stays until Reset, which has to come before the next line.
 */
#include "rules/point_line.h"

#include "rules/xml_chars.h"

namespace qxl {

namespace {

constexpr std::string_view kPrefix = "<Point Timestamp=\"";
constexpr std::string_view kMiddle = "\" Value=\"";
constexpr std::string_view kSuffix = "/>";
constexpr std::int64_t kLatestTime = 2147483647;
// "#x10FFFF" and "quot" are the longest the library could write; some room beyond.
constexpr std::size_t kLongestReference = 12;

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Keeps only the pointer, so why must outlive the rule; the callers here pass literals.
bool PointLineRule::Fail(const char* why, std::uint64_t column) {
    m_state = State::Failed;
    m_why = why;
    m_faultColumn = column;
    return false;
}

// Also empties the caller's value, which must be used before this. m_code and m_least can stay as
// they are: ValueByte sets both at each lead byte.
void PointLineRule::Reset() {
    m_state = State::Prefix;
    m_matched = 0;
    m_column = m_faultColumn = m_markColumn = 0;
    m_time = 0;
    m_reference.clear();
    m_needed = 0;
    m_why = "";
    if (m_value) m_value->clear();
}

bool PointLineRule::Take(std::string_view bytes) {
    if (m_state == State::Failed) return false;
    for (char c : bytes) {
        ++m_column;
        if (!Byte(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool PointLineRule::End() {
    if (m_state == State::Done) return true;
    if (m_state == State::Failed) return false;
    // The fault lies just past the last byte taken: a line that ends after "<Point", 6 bytes,
    // gives column 7.
    return Fail(m_state == State::Cr ? "a line feed without its carriage return" : "the line ends inside the point",
                m_column + 1);
}

bool PointLineRule::Byte(unsigned char c) {
    switch (m_state) {
    case State::Prefix:
        if (c != static_cast<unsigned char>(kPrefix[m_matched])) return Fail("not <Point Timestamp=\"", m_column);
        if (++m_matched == kPrefix.size()) m_state = State::FirstDigit;
        return true;
    case State::FirstDigit:
        if (!IsDigit(c)) return Fail("a time from 0 to 2147483647 must follow Timestamp=\"", m_column);
        m_time = c - '0';
        m_state = State::Digits;
        return true;
    case State::Digits:
        if (IsDigit(c)) {
            // A first digit 0 may stand only alone, so "05" fails at the 5. After 214748364 a 7
            // still fits and an 8 does not; the 64-bit sum cannot overflow, as the limit is
            // checked at each digit.
            if (m_time == 0 || m_time * 10 + (c - '0') > kLatestTime)
                return Fail("a time from 0 to 2147483647, without leading zeros, must follow Timestamp=\"", m_column);
            m_time = m_time * 10 + (c - '0');
            return true;
        }
        m_state = State::Middle;
        m_matched = 0;
        // The byte that ended the digits is offered again, as it must be the quote that begins
        // kMiddle.
        return Byte(c);
    case State::Middle:
        if (c != static_cast<unsigned char>(kMiddle[m_matched])) return Fail("not \" Value=\" after the time", m_column);
        if (++m_matched == kMiddle.size()) m_state = State::Value;
        return true;
    case State::Value:
        return ValueByte(c);
    case State::Reference: {
        if (c != ';') {
            // The length limit keeps m_reference small when no ';' ever comes. The fault is placed
            // at the '&', not at the byte that broke the reference.
            if (m_reference.size() == kLongestReference || c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '"')
                return Fail("a '&' that begins no reference", m_markColumn);
            m_reference += static_cast<char>(c);
            return true;
        }
        char32_t code = 0;
        if (!qxl::xml::ResolveReference(m_reference, code))
            return Fail("a reference to no character XML carries", m_markColumn);
        if (m_value) qxl::xml::AppendUtf8(*m_value, code);
        m_reference.clear();
        m_state = State::Value;
        return true;
    }
    case State::Sequence:
        if ((c & 0xC0) != 0x80) return Fail("a byte sequence that is not UTF-8", m_markColumn);
        // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
        m_code = (m_code << 6) | (c & 0x3F);
        if (m_value) *m_value += static_cast<char>(c);
        if (--m_needed > 0) return true;
        // Only the whole code shows these faults: E0 80 80 gives 0, below the 0x800 that three
        // bytes must reach, and F4 90 80 80 gives 0x110000, past the last code point.
        if (m_code < m_least || m_code > 0x10FFFF || (m_code >= 0xD800 && m_code <= 0xDFFF))
            return Fail("a byte sequence that is not UTF-8", m_markColumn);
        if (!qxl::xml::IsXmlChar(m_code)) return Fail("a character XML cannot carry", m_markColumn);
        m_state = State::Value;
        return true;
    case State::Suffix:
        if (c != static_cast<unsigned char>(kSuffix[m_matched])) return Fail("not /> after the value", m_column);
        if (++m_matched == kSuffix.size()) m_state = State::Cr;
        return true;
    case State::Cr:
        if (c != '\r') return Fail("text after the point", m_column);
        m_state = State::Done;
        return true;
    case State::Done:
        return Fail("text after the point's carriage return", m_column);
    case State::Failed:
        return false;
    }
    return false;
}

bool PointLineRule::ValueByte(unsigned char c) {
    if (c == '"') {
        m_state = State::Suffix;
        m_matched = 0;
        return true;
    }
    if (c == '<') return Fail("a '<' in the value", m_column);
    if (c == '&') {
        m_state = State::Reference;
        m_markColumn = m_column;
        return true;
    }
    if (c < 0x20) return Fail("a control character in the value (the library writes &#9;, &#10;, &#13;)", m_column);
    if (c < 0x80) {
        if (m_value) *m_value += static_cast<char>(c);
        return true;
    }
    m_markColumn = m_column;
    // C0, C1 and F5 to FF begin no valid sequence, and a continuation byte cannot come first, so
    // all of them end in the last branch.
    if (c >= 0xC2 && c <= 0xDF) m_needed = 1, m_least = 0x80, m_code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) m_needed = 2, m_least = 0x800, m_code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) m_needed = 3, m_least = 0x10000, m_code = c & 0x07;
    else return Fail("a byte sequence that is not UTF-8", m_column);
    if (m_value) *m_value += static_cast<char>(c);
    m_state = State::Sequence;
    return true;
}

bool ParsePointLine(std::string_view line, long long& time, std::string& value, std::size_t& column) {
    value.clear();
    PointLineRule rule(&value);
    // The caller's line has no CR, so one is supplied here for the rule to reach Done. On failure
    // value may hold the text read before the fault, and time is left untouched.
    if (!rule.Take(line) || !rule.Take("\r") || !rule.End()) {
        column = static_cast<std::size_t>(rule.Column());
        return false;
    }
    time = rule.Time();
    return true;
}

}  // namespace qxl
