/*
 * Checks a journal byte by byte with a state machine, so a piece passed to Feed may end anywhere,
 * even inside an entity. Byte reads a record's name, StartRecord looks it up in a table of kinds,
 * and NextPart then sets the exact text that must follow: an attribute's lead-in or the line's
 * end. Literal and Value states alternate until the attributes are used up. EndLine alone moves
 * the good length, line and channel counts, so a cut or bad line leaves them at the last whole
 * line. The first failure is final.
 */
#include "manager/journal_reader.h"

#include <cstring>

namespace qxl {

namespace {

constexpr std::string_view kVersionLine = "<QuorXmlLogJournal Version=\"1\"/>\r\n";
constexpr std::string_view kLineEnd = "/>\r\n";
constexpr std::uint64_t kInt32Max = 2147483647;

struct Kind {
    std::string_view name;
    // Each attribute's lead-in (space, name, equals sign, quote), in the order written.
    std::string_view parts[5];
    // How many entries of parts are in use; NextPart expects the line's end once that many values
    // are read.
    std::size_t count;
};

// Numbers the reader must check, by kind and attribute.
enum : int { kLog = 0, kChannel, kLegend, kZone, kDuration, kFinal, kUnusable, kUnfinalisable };
// StartRecord stores an index into this table and other methods compare it with the enumerators
// above, so both must keep the same order.
const Kind kKinds[] = {
    {"Log", {" Name=\"", " Type=\"", " Duration=\""}, 3},
    {"Channel", {" Id=\"", " Mnemo=\"", " Label=\"", " Type=\"", " Unit=\""}, 5},
    {"Legend", {" Channel=\"", " Label=\"", " Max=\"", " Min=\""}, 4},
    {"Zone", {" Channel=\"", " Id=\"", " Label=\"", " Max=\"", " Min=\""}, 5},
    {"Duration", {" Value=\""}, 1},
    {"Final", {" File=\""}, 1},
    {"Unusable", {}, 0},
    {"Unfinalisable", {}, 0},
};

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The entities an attribute value may hold (without & and ;), as an XML reader takes them.
bool IsEntity(std::string_view e) {
    if (e == "amp" || e == "lt" || e == "gt" || e == "quot" || e == "apos") return true;
    if (e.size() < 2 || e[0] != '#') return false;
    const bool hex = e[1] == 'x';
    // Skips "#x" or "#"; "#x41" leaves "41", which gives 4 * 16 + 1 = 65.
    std::string_view digits = e.substr(hex ? 2 : 1);
    // Six digits reach at most 0xFFFFFF, so code cannot overflow before the range check below.
    if (digits.empty() || digits.size() > 6) return false;
    unsigned long code = 0;
    for (char d : digits) {
        int v = d >= '0' && d <= '9'           ? d - '0'
                : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                              : -1;
        if (v < 0) return false;
        code = code * (hex ? 16 : 10) + static_cast<unsigned long>(v);
    }
    // Zero, surrogates and values past the last Unicode code point are no characters in XML.
    return code != 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
}

}  // namespace

bool JournalReader::Feed(std::string_view bytes) {
    for (char c : bytes) {
        if (m_bad) return false;
        if (!Byte(c)) return false;
        // Counted after Byte returns, so during Byte m_offset is still the index of the byte in
        // hand; EndLine relies on that.
        ++m_offset;
    }
    return !m_bad;
}

bool JournalReader::Fail() {
    m_bad = true;
    return false;
}

bool JournalReader::Byte(char c) {
    switch (m_state) {
    case State::LineStart:
        if (m_goodLines == 0) {  // the version line, exactly
            m_kind = -1;
            m_literal = kVersionLine;
            m_literalAt = 0;
            m_state = State::Literal;
            // The state has changed but the byte is not used up, so it goes round again as the
            // literal's first character.
            return Byte(c);
        }
        if (c != '<') return Fail();
        m_nameLength = 0;
        m_state = State::Name;
        return true;
    case State::Name:
        if (IsLetter(c)) {
            if (m_nameLength == sizeof m_name) return Fail();
            m_name[m_nameLength++] = c;
            return true;
        }
        // The first non-letter ends the name and already belongs to what follows, a space or a
        // slash. StartRecord sets up that literal, then the same byte is matched against it.
        if (!StartRecord()) return false;
        return Byte(c);
    case State::Literal:
        if (c != m_literal[m_literalAt]) return Fail();
        if (++m_literalAt < m_literal.size()) return true;
        // Of the literals, the version line and the line end finish in LF; an attribute's lead-in
        // finishes in a quote, and a value follows.
        if (m_literal.back() == '\n') return EndLine();
        m_state = State::Value;
        m_number = 0;
        m_digits = 0;
        return true;
    case State::Value:
        if (c == '"') return EndValue();
        if (c == '<' || c == '\r' || c == '\n') return Fail();
        if (m_role != Role::Text) {  // the library writes these as plain decimal digits
            // Ten digits fit easily in 64 bits, so m_number is exact when EndValue compares it
            // with the 32-bit limit.
            if (c < '0' || c > '9' || ++m_digits > 10) return Fail();
            m_number = m_number * 10 + static_cast<std::uint64_t>(c - '0');
            return true;
        }
        if (c == '&') {
            // The name buffer can be reused here because the record's kind is already held in
            // m_kind.
            m_nameLength = 0;
            m_state = State::Entity;
        }
        return true;
    case State::Entity:
        if (c == ';') return EndEntity();
        // "#x10FFFF" is the longest; no entity holds another character (nor a line end)
        if (m_nameLength == 8 || !(IsLetter(c) || (c >= '0' && c <= '9') || c == '#')) return Fail();
        m_name[m_nameLength++] = c;
        return true;
    }
    return Fail();
}

bool JournalReader::StartRecord() {
    std::string_view name(m_name, m_nameLength);
    m_kind = -1;
    for (int k = 0; k < static_cast<int>(sizeof kKinds / sizeof kKinds[0]); ++k)
        if (kKinds[k].name == name) m_kind = k;
    // The log header is the second line and no other; no second journal begins inside one.
    if (m_kind < 0 || (m_kind == kLog) != (m_goodLines == 1)) return Fail();
    m_part = 0;
    return NextPart();
}

// The next attribute's lead-in, or the end of the line.
bool JournalReader::NextPart() {
    const Kind& kind = kKinds[m_kind];
    m_literalAt = 0;
    m_state = State::Literal;
    // A kind without attributes gets here straight from StartRecord: after "<Unusable" the line
    // end must follow at once.
    if (m_part == kind.count) {
        m_literal = kLineEnd;
        return true;
    }
    m_literal = kind.parts[m_part];
    m_role = Role::Text;
    if ((m_kind == kLog && m_part == 2) || m_kind == kDuration) m_role = Role::Duration;
    if (m_kind == kChannel && m_part == 0) m_role = Role::ChannelId;
    if ((m_kind == kLegend || m_kind == kZone) && m_part == 0) m_role = Role::ChannelRef;
    return true;
}

bool JournalReader::EndValue() {
    if (m_role != Role::Text) {
        // An empty number fails here, since no digit was counted.
        if (m_digits == 0 || m_number > kInt32Max) return Fail();
        if (m_role == Role::Duration && m_number == 0) return Fail();
        // With two channels declared, the next Channel must have Id 2, while a Legend or Zone may
        // refer to 0 or 1.
        if (m_role == Role::ChannelId && m_number != m_channels) return Fail();  // ids in sequence
        if (m_role == Role::ChannelRef && m_number >= m_channels) return Fail();
    }
    ++m_part;
    return NextPart();
}

bool JournalReader::EndEntity() {
    if (!IsEntity(std::string_view(m_name, m_nameLength))) return Fail();
    m_state = State::Value;
    return true;
}

bool JournalReader::EndLine() {
    // Counted at the line's end, so a channel whose line was cut short is not declared.
    if (m_kind == kChannel) ++m_channels;
    ++m_goodLines;
    // The LF in hand is not yet in m_offset, hence the 1: the version line's LF has index 33 and
    // the good length becomes 34.
    m_goodLength = m_offset + 1;
    m_state = State::LineStart;
    return true;
}

}  // namespace qxl
