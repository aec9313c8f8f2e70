/*
 * Checks a journal byte by byte with a state machine, so input may be cut anywhere between calls
 * to Feed. Bytes drive the states through one record's kind, its attributes in their fixed order
 * and its CR LF; the finished line is then judged against the lines before it and handed to the
 * handler, if there is one. A table of record kinds steers both steps. The first fault is kept and
 * stops the reader for good, while the count and length of good lines still describe what came
 * before it.
 */
#include "rules/journal_reader.h"

#include "rules/xml_chars.h"

namespace qxl {

namespace {

constexpr std::uint64_t kInt32Max = 2147483647;
// Both 32-bit limits used below, 2147483647 and 4294967295, have ten digits, and ten digits always
// fit the 64-bit m_value.
constexpr std::size_t kMaxDigits = 10;
constexpr std::size_t kVersionBytes = 16;  // enough to name a version, not to hold a file

struct Kind {
    JournalKind kind;
    std::string_view name;
    std::string_view attributes[5];
    std::size_t count;
    int number;  // the attribute that holds a number, or -1
};

// m_kind is an index into this table. A record must have all the attributes listed, in this order,
// and no others; number is an index into attributes.
const Kind kKinds[] = {
    {JournalKind::Version, "QuorXmlLogJournal", {"Version"}, 1, -1},
    {JournalKind::Log, "Log", {"Name", "Type", "Duration"}, 3, 2},
    {JournalKind::Host, "Host", {"Machine", "Process", "Started"}, 3, 1},
    {JournalKind::Channel, "Channel", {"Id", "Mnemo", "Label", "Type", "Unit"}, 5, 0},
    {JournalKind::Legend, "Legend", {"Channel", "Label", "Max", "Min"}, 4, 0},
    {JournalKind::Zone, "Zone", {"Channel", "Id", "Label", "Max", "Min"}, 5, 0},
    {JournalKind::Duration, "Duration", {"Value"}, 1, 0},
    {JournalKind::Final, "Final", {"File"}, 1, -1},
    {JournalKind::Unusable, "Unusable", {}, 0, -1},
    {JournalKind::Unfinalisable, "Unfinalisable", {}, 0, -1},
    {JournalKind::Ended, "Ended", {}, 0, -1},
};

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Puts '?' for each byte that is not a letter, digit or '#', so a fault message never repeats raw
// bytes of the input.
std::string Shown(std::string_view token) {
    std::string shown;
    for (char c : token) shown += IsLetter(c) || (c >= '0' && c <= '9') || c == '#' ? c : '?';
    return shown;
}

}  // namespace

std::string_view JournalKindName(JournalKind kind) {
    for (const Kind& k : kKinds)
        if (k.kind == kind) return k.name;
    return {};
}

bool JournalReader::Feed(std::string_view bytes) {
    for (char c : bytes) {
        if (Bad()) return false;
        // Counted before the byte is judged, so a fault's column includes the faulty byte;
        // m_offset moves only after it was accepted, which EndLine relies on.
        ++m_column;
        if (!Byte(c)) return false;
        ++m_offset;
    }
    return !Bad();
}

bool JournalReader::Malformed(const std::string& why) {
    // Until one line has been accepted, a fault means that the input is no journal at all rather
    // than a damaged one.
    m_fault = m_goodLines == 0 ? Fault::NotAJournal : Fault::Malformed;
    m_faultColumn = m_column;
    m_why = why;
    return false;
}

bool JournalReader::Meaning(const std::string& why) {
    m_fault = m_goodLines == 0 ? Fault::NotAJournal : Fault::Meaning;
    // Column 0 marks a fault of the whole line, not of one byte.
    m_faultColumn = 0;
    m_why = why;
    return false;
}

bool JournalReader::Byte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (m_state) {
    case State::LineStart:
        if (c != '<') return Malformed("a record begins with '<'");
        m_tokenLength = 0;
        m_state = State::Kind;
        return true;
    case State::Kind:
        if (IsLetter(c)) {
            if (m_tokenLength == sizeof m_token) return Malformed("no record kind is this long");
            m_token[m_tokenLength++] = c;
            return true;
        }
        // A space leads to an attribute, as in <Log Name=, and '/' straight to the end, as in
        // <Ended/>.
        if (c != ' ' && c != '/') return Malformed("a malformed record kind");
        m_kind = -1;
        for (int k = 0; k < static_cast<int>(sizeof kKinds / sizeof kKinds[0]); ++k)
            if (kKinds[k].name == std::string_view(m_token, m_tokenLength)) m_kind = k;
        if (m_kind < 0) return Malformed("<" + Shown(std::string_view(m_token, m_tokenLength)) + "> is no record of a journal");
        m_attribute = 0;
        m_recordNumberOk = false;
        m_raw.clear();
        if (m_handler) {
            m_record.kind = kKinds[m_kind].kind;
            m_record.values.clear();
        }
        return NextAttribute(c);
    case State::Name:
        if (IsLetter(c)) {
            if (m_tokenLength == sizeof m_token) return Malformed("no attribute name is this long");
            m_token[m_tokenLength++] = c;
            return true;
        }
        // The name is compared before '=' is looked for. A doubled space arrives here with an
        // empty token and is refused as a missing attribute.
        if (std::string_view(m_token, m_tokenLength) != kKinds[m_kind].attributes[m_attribute])
            return Malformed("<" + std::string(kKinds[m_kind].name) + "> needs the attribute " +
                             std::string(kKinds[m_kind].attributes[m_attribute]) + " here");
        if (c != '=') return Malformed("'=' must follow the attribute " + std::string(m_token, m_tokenLength));
        m_state = State::Equals;
        return true;
    case State::Equals:
        if (c != '"') return Malformed("an attribute value begins with '\"'");
        m_number = kKinds[m_kind].number == static_cast<int>(m_attribute);
        m_numberOk = true;
        m_value = 0;
        m_digits = 0;
        if (m_handler) m_record.values.emplace_back();
        m_state = State::Value;
        return true;
    case State::Value:
        if (c == '"') return EndValue();
        if (c == '<') return Malformed("a '<' inside an attribute value");
        // Tested as unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char
        // and look like control characters.
        if (u < 0x20) return Malformed("a control character");
        if (m_number) {  // the library writes these as plain decimal digits
            // A bad number is only noted here and reported by EndLine as a fault of meaning. For
            // 12a the value stays 12 with m_numberOk false; an eleventh digit is not added, so
            // m_value cannot overflow. A reference spoils a number too, since '&' is no digit.
            if (c < '0' || c > '9' || ++m_digits > kMaxDigits) m_numberOk = false;
            else m_value = m_value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // Holds the version as written, not resolved: for &#49; only the '&' is kept, so it does
        // not pass for 1.
        if (kKinds[m_kind].kind == JournalKind::Version && m_raw.size() < kVersionBytes) m_raw += c;
        if (c == '&') {
            m_tokenLength = 0;
            m_state = State::Reference;
            return true;
        }
        if (m_handler) m_record.values.back() += c;
        return true;
    case State::Reference: {
        if (c != ';') {
            // The bound is not the size of m_token, so that array must have room for at least 2 +
            // kMaxReferenceDigits characters.
            if (m_tokenLength == 2 + xml::kMaxReferenceDigits || !(IsLetter(c) || (c >= '0' && c <= '9') || c == '#'))
                return Malformed("a '&' without a reference the library writes");
            m_token[m_tokenLength++] = c;
            return true;
        }
        char32_t resolved = 0;
        if (!xml::ResolveReference(std::string_view(m_token, m_tokenLength), resolved, xml::Referable::AnyCharacter))
            return Malformed("&" + Shown(std::string_view(m_token, m_tokenLength)) + "; is no reference the library writes");
        if (m_handler) xml::AppendUtf8(m_record.values.back(), resolved);
        m_state = State::Value;
        return true;
    }
    case State::AfterValue:
        if (c != ' ' && c != '/') return Malformed("a space or '/>' follows an attribute");
        return NextAttribute(c);
    case State::Slash:
        if (c != '>') return Malformed("'/' without its '>'");
        m_state = State::End;
        return true;
    case State::End:
        if (c != '\r') return Malformed("a record ends with CR LF");
        m_state = State::Cr;
        return true;
    case State::Cr:
        if (c != '\n') return Malformed("a record ends with CR LF");
        return EndLine();
    }
    return Malformed("a byte no journal holds");
}

// After the kind or a value: the next attribute's name, or the end of the record.
bool JournalReader::NextAttribute(char c) {
    const Kind& kind = kKinds[m_kind];
    if (c == '/') {
        // A kind without attributes has count 0 and may close at once; any other must have had its
        // last value.
        if (m_attribute != kind.count)
            return Malformed("<" + std::string(kind.name) + "> needs the attribute " +
                             std::string(kind.attributes[m_attribute]));
        m_state = State::Slash;
        return true;
    }
    // Keeps m_attribute inside the attributes array when State::Name reads it: after Channel's
    // fifth value the index is 5, one past the end. It also refuses a space before '/>'.
    if (m_attribute >= kind.count) return Malformed("<" + std::string(kind.name) + "> has no more attributes");
    m_tokenLength = 0;
    m_state = State::Name;
    return true;
}

bool JournalReader::EndValue() {
    // Only the kind's number attribute is stored, so Channel's Id outlives the four values after
    // it. An empty value has no digits and is not a number.
    if (m_number) {
        m_recordNumber = m_value;
        m_recordNumberOk = m_numberOk && m_digits > 0;
    }
    ++m_attribute;
    m_state = State::AfterValue;
    return true;
}

// A whole line: what it declares must be able to stand here.
bool JournalReader::EndLine() {
    const JournalKind kind = kKinds[m_kind].kind;
    if (m_goodLines == 0) {
        if (kind != JournalKind::Version) return Meaning("not a journal of this library");
        // The version found becomes m_why, so that the caller can name it.
        if (m_raw != "1") {
            m_fault = Fault::Version;
            m_faultColumn = 0;
            m_why = m_raw;
            return false;
        }
    } else if (kind == JournalKind::Version) {
        return Meaning("a second journal begins here");
    } else if ((kind == JournalKind::Log) != (m_goodLines == 1)) {
        // A Log record must be the second line and no other; the condition fails both when it is
        // absent there and when it turns up elsewhere.
        return Meaning(m_goodLines == 1 ? "the log header is missing" : "a second log header");
    } else if (m_ended) {
        return Meaning("a record after the journal's end");
    }
    const bool int32 = m_recordNumberOk && m_recordNumber <= kInt32Max;
    switch (kind) {
    case JournalKind::Log:
    case JournalKind::Duration:
        if (!int32 || m_recordNumber == 0) return Meaning("bad duration");
        break;
    case JournalKind::Host:
        // m_goodLines counts the lines before this one, so the Host record can only be the third.
        // Nothing demands that there is one.
        if (m_goodLines != 2) return Meaning("the host's record stands right after the log header");
        if (!m_recordNumberOk || m_recordNumber > 0xFFFFFFFFull) return Meaning("bad process id");
        break;
    case JournalKind::Channel:
        // Ids run 0, 1, 2 and so on; m_channels is the next one expected.
        if (!int32 || m_recordNumber != m_channels) return Meaning("channel id out of sequence");
        break;
    case JournalKind::Legend:
    case JournalKind::Zone:
        // The channel must already be declared: after three channels, 0 to 2 pass and 3 does not.
        if (!int32 || m_recordNumber >= m_channels) return Meaning("no such channel");
        break;
    default: break;
    }
    // Counters change only once all checks have passed, so a refused line leaves them as the last
    // good line did.
    if (kind == JournalKind::Channel) ++m_channels;
    if (kind == JournalKind::Ended) m_ended = true;
    ++m_goodLines;
    // m_offset still points at the LF, as Feed counts it after this returns. A last line cut short
    // is no fault, but it stays outside m_goodLength.
    m_goodLength = m_offset + 1;
    m_column = 0;
    m_state = State::LineStart;
    // Called last, when the reader is ready for the next line. m_record is reused, and its values
    // are cleared at the next record's kind.
    if (m_handler) {
        m_record.line = m_goodLines;
        m_handler(m_record);
    }
    return true;
}

}  // namespace qxl
