/*
 * Scans XML from a byte source and reports it to a handler while checking that it is well formed.
 * Run repeats Step, and each step takes one piece: a stretch of text, one markup, or a run of
 * points matched directly in the buffer. The scanning methods share one current character, m_c,
 * which Advance decodes along with its line and column; each method starts on a given character
 * and leaves the next one current. Text gathers in m_text until a tag, the end or its size flushes
 * it, and m_open holds the names still to be closed. CheckFragment runs the same scanner over a
 * string and turns an XmlError into a reason.
 */
#include "reader/xml_check.h"

#include <algorithm>
#include <cstring>

namespace qxl::reader {

namespace {

constexpr int kEnd = -1;
constexpr const char* kTagTooLong = "a tag of more than 128 MiB with its attributes, the most one tag may be";
constexpr const char* kCommentTooLong = "a comment of more than 64 MiB, the most one text may be";
constexpr const char* kInstructionTooLong = "a processing instruction of more than 64 MiB, the most one text may be";
constexpr const char* kCDataTooLong = "a CDATA section of more than 64 MiB, the most one text may be";
constexpr int kReplacement = 0xFFFD;

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The sign is tested before the cast, since kEnd would otherwise become a huge character number.
bool IsXmlChar(int c) { return c >= 0 && qxl::xml::IsXmlChar(static_cast<char32_t>(c)); }

// kEnd lies in none of these ranges, so loops over names stop at the end of the input without a
// test of their own. The gaps at 0xD7 and 0xF7 are the multiplication and division signs.
bool IsNameStart(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(int c) {
    return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Printable ASCII is shown in quotes and the rest by number, so a space reads U+0020 and cannot be
// overlooked in a message.
std::string Describe(int c) {
    if (c == kEnd) return "the end of the file";
    if (c >= 0x21 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

}  // namespace

XmlScanner::XmlScanner(Source source, XmlHandler& handler, bool fragment, bool lenientCharacters)
    : m_source(std::move(source)), m_handler(handler), m_fragment(fragment), m_lenient(lenientCharacters),
      m_buffer(1 << 16) {}

// Replaces the whole buffer, so pointers into it are void afterwards. m_base is the input offset
// of the buffer's first byte: after a first read of 65536 bytes it becomes 65536. Once the source
// has returned 0 it is not asked again.
bool XmlScanner::Fill() {
    if (m_eof) return false;
    m_base += m_end;
    m_at = 0;
    m_end = m_source(m_buffer.data(), m_buffer.size());
    if (m_end == 0) m_eof = true;
    return m_end > 0;
}

// Decodes the rest of a character whose first byte is already taken, or returns -1. E2 82 AC goes
// 0x2, 0x82, 0x20AC. The buffer may be refilled between the bytes, so a character cut by its end
// still decodes.
int XmlScanner::DecodeNonAscii(unsigned char first) {
    int need = first >= 0xC2 && first <= 0xDF ? 1 : first >= 0xE0 && first <= 0xEF ? 2 : first >= 0xF0 && first <= 0xF4 ? 3 : -1;
    if (need < 0) return -1;
    int c = first & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
    for (int k = 0; k < need; ++k) {
        if (m_at == m_end && !Fill()) return -1;
        unsigned char b = static_cast<unsigned char>(m_buffer[m_at]);
        // The byte that does not fit is left unread and is decoded next on its own: after a stray
        // E2, a '<' still begins a tag.
        if ((b & 0xC0) != 0x80) return -1;
        ++m_at;
        c = (c << 6) | (b & 0x3F);
    }
    // Catches overlong forms, surrogates and numbers past U+10FFFF. Two-byte forms need no test,
    // because first bytes below C2 were turned away above.
    if ((need == 2 && c < 0x800) || (need == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
        return -1;
    return c;
}

void XmlScanner::Advance() {
    // The place moves according to the character being left, so m_line and m_column are those of
    // m_c once this returns.
    if (m_c == '\n') {
        ++m_line;
        m_column = 1;
    } else {
        ++m_column;
    }
    if (m_at == m_end && !Fill()) {
        m_c = kEnd;
        return;
    }
    unsigned char b = static_cast<unsigned char>(m_buffer[m_at++]);
    if (b < 0x80) {
        m_c = b;
        if (b == '\r') {  // CR LF and a lone CR are one line end
            // The CR may be the buffer's last byte, so the look at the next byte may need a
            // refill. Dropping the LF here makes the pair count as one line.
            if (m_at < m_end || Fill())
                if (m_buffer[m_at] == '\n') ++m_at;
            m_c = '\n';
        }
        if (b < 0x20 && !IsXmlChar(b)) {
            if (!m_lenient) Fail("a control character (" + Describe(b) + ") that XML cannot carry");
            m_c = kReplacement;
        }
        return;
    }
    int c = DecodeNonAscii(b);
    if (c < 0) {
        if (!m_lenient) Fail("a byte that is not UTF-8");
        c = kReplacement;
    } else if (!IsXmlChar(c)) {
        if (!m_lenient) Fail("a character XML cannot carry (" + Describe(c) + ")");
        c = kReplacement;
    }
    m_c = c;
}

void XmlScanner::Bound(std::uint64_t start, std::uint64_t limit, const char* what) {
    // The place reported is where the markup began, not where the limit was passed. start must not
    // lie beyond the present offset, as the difference is unsigned.
    if (Offset() - start > limit) throw XmlError(m_tagLine, m_tagColumn, what);
}

bool XmlScanner::SkipSpace() {
    bool any = false;
    while (IsSpace(m_c)) {
        Advance();
        any = true;
    }
    return any;
}


// The plain ASCII bytes that follow the current character, taken in one go as Advance()
// would take them one by one: the current character must be one of them and not a line end.
template <class Ordinary>
void XmlScanner::TakeRun(std::string& out, Ordinary ordinary) {
    // With 'P' current and "oint " waiting, this appends "oint", adds 4 to the column and makes
    // 't' current; the caller's next Advance then reads the space. The predicates admit no line
    // end, so the column can grow by the byte count alone. The run also stops at the buffer's end,
    // where the caller's loop carries on.
    const char* start = m_buffer.data() + m_at;
    const char* end = m_buffer.data() + m_end;
    const char* p = start;
    while (p < end && ordinary(static_cast<unsigned char>(*p))) ++p;
    if (p == start) return;
    out.append(start, p);
    m_column += static_cast<std::uint64_t>(p - start);
    m_c = static_cast<unsigned char>(p[-1]);
    m_at += static_cast<std::size_t>(p - start);
}

namespace {

bool PlainNameByte(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b == '-' ||
           b == '.' || b == ':';
}
// Both quotes are left out, so one test serves either kind of quoting; the quote that does not end
// the value is then taken singly by AttributeValue.
bool PlainValueByte(unsigned char b) { return b >= 0x20 && b < 0x7F && b != '"' && b != '\'' && b != '<' && b != '&'; }
// ']' and '>' are left out so that CharData meets them one by one and can count towards "]]>".
bool PlainTextByte(unsigned char b) { return b >= 0x20 && b < 0x7F && b != '<' && b != '&' && b != ']' && b != '>'; }

}  // namespace

void XmlScanner::TextTooLong() const {
    throw XmlError(m_textStartLine, m_textStartColumn,
                   "a text of more than 64 MiB between two tags, the most one text may be");
}

void XmlScanner::FlushText() {
    if (m_text.empty()) return;
    // The mark is set before the call, so that during it the mark gives the place where this piece
    // began. m_textSize is left alone here, as it counts the pieces already given out of the same
    // text.
    m_markLine = m_textLine;
    m_markColumn = m_textColumn;
    m_handler.Text(m_text.data(), m_text.size());
    m_text.clear();
}

void XmlScanner::Expect(const char* text, const char* what) {
    for (const char* p = text; *p; ++p) {
        if (m_c != static_cast<unsigned char>(*p))
            Fail(std::string("expected '") + *p + "' in " + what + ", not " + Describe(m_c));
        Advance();
    }
}

std::string XmlScanner::Name(const char* what) {
    if (!IsNameStart(m_c)) Fail(std::string("expected ") + what + ", not " + Describe(m_c));
    const std::uint64_t line = m_line, column = m_column;
    std::string name;
    while (IsNameChar(m_c)) {
        AppendUtf8(name, static_cast<unsigned long>(m_c));
        if (m_c < 0x80 && PlainNameByte(static_cast<unsigned char>(m_c))) TakeRun(name, PlainNameByte);
        // Tested after each run and not only at the end, so an endless name stops soon after the
        // limit instead of filling memory.
        if (name.size() > kTextLimit) throw XmlError(line, column, "a name of more than 64 MiB, the most one text may be");
        Advance();
    }
    return name;
}

// Starts on the '&' and leaves the character after the ';' current, which is why callers continue
// their loops without another Advance.
void XmlScanner::Reference(std::string& out) {
    Advance();  // the '&'
    if (m_c == '#') {
        Advance();
        bool hex = m_c == 'x';
        if (hex) Advance();
        long code = 0;
        int digits = 0;
        for (;; Advance()) {
            int v = m_c >= '0' && m_c <= '9' ? m_c - '0'
                    : hex && m_c >= 'a' && m_c <= 'f' ? m_c - 'a' + 10
                    : hex && m_c >= 'A' && m_c <= 'F' ? m_c - 'A' + 10
                                                      : -1;
            if (v < 0) break;
            // Leading zeros count as digits too. For &#x41; the code goes 4, then 4 * 16 + 1 = 65,
            // which is 'A'.
            if (++digits > static_cast<int>(qxl::xml::kMaxReferenceDigits)) Fail("a character reference too long");
            code = code * (hex ? 16 : 10) + v;
        }
        if (digits == 0 || m_c != ';') Fail("a malformed character reference");
        // This fails even in lenient mode, which replaces bad characters that stand in the input
        // itself but not bad references.
        if (!IsXmlChar(static_cast<int>(code)))
            Fail("a character reference to a character XML cannot carry (" + Describe(static_cast<int>(code)) + ")");
        Advance();
        AppendUtf8(out, static_cast<unsigned long>(code));
        return;
    }
    std::string name = Name("an entity name after '&'");
    if (m_c != ';') Fail("a reference &" + name + " without its ';'");
    Advance();
    const int c = qxl::xml::PredefinedEntity(name);
    if (c < 0) Fail("an unknown entity &" + name + "; (no DTD is read)");
    out += static_cast<char>(c);
}

void XmlScanner::AttributeValue(std::string& out) {
    out.clear();
    const std::uint64_t line = m_line, column = m_column;
    int quote = m_c;
    if (quote != '"' && quote != '\'') Fail("an attribute value must be quoted, not begin with " + Describe(m_c));
    Advance();
    while (m_c != quote) {
        if (m_c == kEnd) Fail("the file ends inside an attribute value: it is cut short");
        if (m_c == '<') Fail("a '<' inside an attribute value");
        // A quote or a '<' that comes from a reference is appended by Reference and never compared
        // with the delimiter, so &quot; does not end the value.
        if (m_c == '&') {
            Reference(out);
            continue;
        }
        // A literal tab or line end becomes a space, while one written as a reference, such as
        // &#10;, keeps its value.
        AppendUtf8(out, static_cast<unsigned long>(IsSpace(m_c) ? ' ' : m_c));
        if (m_c < 0x80 && PlainValueByte(static_cast<unsigned char>(m_c)) && m_c != quote) TakeRun(out, PlainValueByte);
        if (out.size() > kTextLimit)
            throw XmlError(line, column, "an attribute value of more than 64 MiB, the most one text may be");
        Bound(m_markupStart, kTagLimit, kTagTooLong);
        Advance();
    }
    Advance();
}

void XmlScanner::StartTag() {
    // Text before the tag goes out first, so the handler sees events in the order of the input.
    FlushText();
    if (!m_fragment && m_open.empty() && m_rootSeen) Fail("a second root element");
    m_textSize = 0;
    std::string name = Name("an element name after '<'");
    m_attributes.clear();
    m_names.clear();
    for (;;) {
        bool space = SkipSpace();
        Bound(m_markupStart, kTagLimit, kTagTooLong);
        if (m_c == kEnd) Fail("the file ends inside the tag <" + name + ">: it is cut short");
        if (m_c == '/' || m_c == '>') {
            bool empty = m_c == '/';
            if (empty) {
                Advance();
                if (m_c != '>') Fail("expected '>' after '/' in <" + name + ">");
            }
            Bound(m_markupStart, kTagLimit, kTagTooLong);
            // Taken while '>' is current, when the offset is just past it; the Advance below would
            // already move it beyond the following character.
            m_tagEnd = Offset();
            Advance();
            m_rootSeen = true;
            m_markLine = m_tagLine;
            m_markColumn = m_tagColumn;
            m_handler.StartElement(name, m_attributes);
            // An empty element gives both events at once and never enters m_open. Otherwise the
            // name is moved there for EndTag to compare, which must come after the handler has
            // used it.
            if (empty) m_handler.EndElement(name);
            else m_open.push_back(std::move(name));
            return;
        }
        // The first attribute needs a space after the element name, and each later one a space
        // after the value before it: a="1"b="2" is refused.
        if (!space) Fail("expected a space, '>' or '/>' in <" + name + ">, not " + Describe(m_c));
        XmlAttribute attribute;
        attribute.name = Name("an attribute name");
        SkipSpace();
        if (m_c != '=') Fail("expected '=' after the attribute " + attribute.name);
        Advance();
        SkipSpace();
        AttributeValue(attribute.value);
        // A few are compared in place; past them every name goes into a set, so that a
        // tag of many attributes costs its length, not its square.
        constexpr std::size_t kCompared = 8;
        bool twice = false;
        if (m_attributes.size() < kCompared) {
            for (const XmlAttribute& a : m_attributes) twice = twice || a.name == attribute.name;
        } else {
            // At the ninth attribute the set is still empty, so the first eight names go in before
            // the ninth is tried. From then on only the new name is inserted, and a failed
            // insertion means a repeat.
            if (m_names.empty())
                for (const XmlAttribute& a : m_attributes) m_names.insert(a.name);
            twice = !m_names.insert(attribute.name).second;
        }
        if (twice) Fail("the attribute " + attribute.name + " twice in <" + name + ">");
        // Checked before the attribute is added, so a tag with exactly the limit passes.
        if (m_attributes.size() == kAttributeLimit)
            Fail("more than " + std::to_string(kAttributeLimit) + " attributes in <" + name + ">");
        m_attributes.push_back(std::move(attribute));
    }
}

void XmlScanner::EndTag() {
    FlushText();
    m_textSize = 0;
    std::string name = Name("an element name after '</'");
    SkipSpace();
    if (m_c != '>') Fail("expected '>' to end </" + name + ">, not " + Describe(m_c));
    // This test must precede the next one, which reads the last entry of m_open.
    if (m_open.empty()) Fail("</" + name + "> closes no element");
    if (m_open.back() != name) Fail("</" + name + "> where <" + m_open.back() + "> must be closed");
    m_tagEnd = Offset();
    Advance();
    m_open.pop_back();
    m_markLine = m_tagLine;
    m_markColumn = m_tagColumn;
    m_handler.EndElement(name);
}

void XmlScanner::Comment() {
    // Step has taken "<!" and left the first '-' current. The text gathered so far is not flushed
    // here, so in a<!--x-->b the characters a and b end up together in m_text.
    Expect("--", "a comment");
    m_handler.Markup();
    for (;;) {
        if (m_c == kEnd) Fail("the file ends inside a comment: it is cut short");
        // The 7 covers "<!--" and "-->", so the limit applies to what stands between them.
        Bound(m_markupStart, kTextLimit + 7, kCommentTooLong);
        if (m_c == '-') {
            Advance();
            if (m_c == '-') {
                Advance();
                if (m_c != '>') Fail("'--' inside a comment");
                Bound(m_markupStart, kTextLimit + 7, kCommentTooLong);
                Advance();
                return;
            }
            // The character after a single '-' is already current and has not been looked at, so
            // the loop must go round without advancing.
            continue;
        }
        Advance();
    }
}

void XmlScanner::ProcessingInstruction(bool atStart) {
    std::string target = Name("a processing instruction's target");
    std::string lower = target;
    // Only ASCII letters are lowered, whatever the locale. It lets "XML" or "Xml" be refused as a
    // target below, wherever it stands.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    if (target == "xml" && atStart) {
        // version, then optional encoding and standalone
        const char* names[] = {"version", "encoding", "standalone"};
        std::size_t next = 0;
        for (;;) {
            bool space = SkipSpace();
            if (m_c == '?') break;
            if (!space) Fail("expected a space or '?>' in the XML declaration");
            std::string name = Name("a name in the XML declaration");
            while (next < 3 && name != names[next]) ++next;
            // The search goes forward from the name after the last one found, so a repeated or
            // misplaced name runs to 3. After version and standalone, next is 3, and an encoding
            // is refused.
            if (next == 3 || (next > 0 && name == "version")) Fail("an unexpected " + name + " in the XML declaration");
            SkipSpace();
            if (m_c != '=') Fail("expected '=' after " + name);
            Advance();
            SkipSpace();
            std::string value;
            AttributeValue(value);
            std::string v = value;
            std::transform(v.begin(), v.end(), v.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
            // Only the prefix is compared, so 1.1 is accepted like 1.0.
            if (next == 0 && value.compare(0, 2, "1.") != 0) Fail("XML version " + value + " is not read");
            if (next == 1 && v != "UTF-8" && v != "UTF8") Fail("the encoding " + value + ": only UTF-8 is read");
            if (next == 2 && value != "yes" && value != "no") Fail("standalone must be yes or no");
            ++next;
        }
        Expect("?>", "the XML declaration");
        return;
    }
    if (lower == "xml") Fail("an XML declaration stands only at the very start");
    m_handler.Markup();
    if (!IsSpace(m_c) && m_c != '?') Fail("expected a space or '?>' after the target " + target);
    for (;;) {
        if (m_c == kEnd) Fail("the file ends inside a processing instruction: it is cut short");
        // The 4 covers "<?" and "?>". The target is added as well, since the limit is meant for
        // the text after it.
        Bound(m_markupStart, kTextLimit + 4 + target.size(), kInstructionTooLong);
        if (m_c == '?') {
            Advance();
            if (m_c == '>') {
                Bound(m_markupStart, kTextLimit + 4 + target.size(), kInstructionTooLong);
                Advance();
                return;
            }
            continue;
        }
        Advance();
    }
}

void XmlScanner::CData() {
    Expect("[CDATA[", "a CDATA section");
    m_handler.Markup();
    if (m_text.empty()) m_textLine = m_line, m_textColumn = m_column;
    // When the section opens a text, a text that grows too long is reported at the section's '<',
    // while the event's own place, set above, is the first character inside it.
    if (m_text.empty() && m_textSize == 0) m_textStartLine = m_tagLine, m_textStartColumn = m_tagColumn;
    int brackets = 0;
    for (;;) {
        if (m_c == kEnd) Fail("the file ends inside a CDATA section: it is cut short");
        // The 12 covers the nine characters of "<![CDATA[" and the three of "]]>".
        Bound(m_markupStart, kTextLimit + 12, kCDataTooLong);
        if (m_textSize + m_text.size() > kTextLimit + 2) TextTooLong();  // two may be the closing "]]"
        if (m_c == '>' && brackets >= 2) {
            // The two closing brackets were appended before the '>' showed what they were. With
            // "]]]>" the count is 3 and one bracket stays as text.
            m_text.resize(m_text.size() - 2);
            Bound(m_markupStart, kTextLimit + 12, kCDataTooLong);
            Advance();
            return;
        }
        brackets = m_c == ']' ? brackets + 1 : 0;
        AppendUtf8(m_text, static_cast<unsigned long>(m_c));
        Advance();
    }
}

void XmlScanner::CharData() {
    const bool outside = !m_fragment && m_open.empty();
    if (m_text.empty()) m_textLine = m_line, m_textColumn = m_column;
    if (m_text.empty() && m_textSize == 0) m_textStartLine = m_line, m_textStartColumn = m_column;
    int brackets = 0;
    while (m_c != '<' && m_c != kEnd) {
        if (outside && !IsSpace(m_c))
            Fail(m_rootSeen ? "text after the root element" : "text before the root element: not an XML file");
        if (m_c == '&') {
            Reference(m_text);
            // A character from a reference never counts towards "]]>", so "]]&gt;" is allowed.
            brackets = 0;
            continue;
        }
        if (m_c == '>' && brackets >= 2) Fail("']]>' in text");
        brackets = m_c == ']' ? brackets + 1 : 0;
        AppendUtf8(m_text, static_cast<unsigned long>(m_c));
        // Outside the root each character must pass the check above. A run would start at a space
        // and carry letters past it.
        if (!outside && m_c < 0x80 && PlainTextByte(static_cast<unsigned char>(m_c))) TakeRun(m_text, PlainTextByte);
        Advance();
        if (m_textSize + m_text.size() > kTextLimit) TextTooLong();
        // A long text goes to the handler in pieces of 64 KiB or a little more. m_textSize keeps
        // the sum, so the limit covers the whole text and not one piece.
        if (m_text.size() >= (1u << 16)) {
            m_textSize += m_text.size();
            FlushText();
        }
    }
}

bool XmlScanner::Step() {
    if (!m_started) {
        m_started = true;
        Advance();
        // A byte order mark is dropped only at the start of a whole document; in a fragment it
        // stays as text.
        if (m_c == 0xFEFF && !m_fragment) Advance();
    }
    if (m_finished) return false;
    if (m_c == kEnd) {
        FlushText();
        if (!m_open.empty()) Fail("the file ends inside <" + m_open.back() + ">: it is cut short");
        if (!m_fragment && !m_rootSeen) Fail(m_line == 1 && m_column <= 1 ? "an empty file" : "no root element");
        m_finished = true;
        return false;
    }
    // When PlainPoints returns false it has changed nothing, so the general way below starts from
    // the same character.
    if ((m_c == '<' || IsSpace(m_c)) && m_handler.TakesPoints() && PlainPoints()) {
        m_atStart = false;
        return true;
    }
    if (m_c != '<') {
        CharData();
    } else {
        m_tagLine = m_line;
        m_tagColumn = m_column;
        // '<' is a single byte and already read, so its own offset is one less than the present
        // one.
        m_markupStart = Offset() - 1;
        Advance();
        if (m_c == '?') {
            Advance();
            ProcessingInstruction(m_atStart && !m_fragment);
        } else if (m_c == '!') {
            Advance();
            if (m_c == '-') {
                Comment();
            } else if (m_c == '[') {
                if (!m_fragment && m_open.empty()) Fail("a CDATA section outside the root element");
                CData();
            } else if (m_c == 'D') {
                Fail("a DOCTYPE declaration: no DTD is read");
            } else {
                Fail("'<!' that begins no comment or CDATA section");
            }
        } else if (m_c == '/') {
            Advance();
            EndTag();
        } else {
            StartTag();
        }
    }
    // After any first piece, even white space, an XML declaration is no longer accepted.
    m_atStart = false;
    return true;
}

// The points as the library writes them, taken straight from the buffer while they come one
// after another: the same checks, places and events as the general way, in a fraction of its
// time. Anything else (or a point cut by the buffer's end) stops it where the general way
// goes on. True when it took a point.
bool XmlScanner::PlainPoints() {
    static constexpr char kHead[] = "<Point Timestamp=\"";
    static constexpr std::size_t kHeadSize = sizeof kHead - 1;
    static constexpr char kMiddle[] = "\" Value=\"";
    static constexpr std::size_t kMiddleSize = sizeof kMiddle - 1;
    const char* const begin = m_buffer.data();
    const char* const end = begin + m_end;
    // Where the next byte stands, from the current character's place.
    const char* p = begin + m_at;
    std::uint64_t line = m_line, column = m_column + 1;
    if (m_c == '\n') {
        ++line;
        column = 1;
    } else if (m_c == '<') {
        // '<' was just taken from this buffer, so there is a byte to step back to, and the match
        // can begin at the '<' itself.
        p -= 1;
        column -= 1;
    }
    const char* last = nullptr;  // past the '>' of the last point taken
    std::uint64_t lastLine = 0, lastColumn = 0;
    for (;;) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) {
            if (*p == ' ' || *p == '\t') {
                ++column;
                ++p;
                continue;
            }
            if (*p == '\r') {
                // This leaves only the inner loop. The test for the head then fails on the CR and
                // ends the outer one, leaving the CR unread.
                if (p + 1 == end) break;  // CR LF or a lone CR: the next buffer says
                if (p[1] == '\n') ++p;
            }
            ++p;
            ++line;
            column = 1;
        }
        // The one byte more leaves room for at least one digit after the head.
        if (static_cast<std::size_t>(end - p) < kHeadSize + 1 || std::memcmp(p, kHead, kHeadSize) != 0) break;
        const char* time = p + kHeadSize;
        const char* q = time;
        while (q < end && *q >= '0' && *q <= '9' && q - time <= 10) ++q;
        // The loop above may count an eleventh digit, which is how a number that is too long shows
        // itself here. Such a point is left to the general way.
        if (q == time || q - time > 10 || static_cast<std::size_t>(end - q) < kMiddleSize ||
            std::memcmp(q, kMiddle, kMiddleSize) != 0)
            break;
        const char* value = q + kMiddleSize;
        const char* v = value;
        while (v < end && PlainValueByte(static_cast<unsigned char>(*v))) ++v;
        // An empty value passes. One with a reference, a non-ASCII byte or another ending stops
        // the run.
        if (end - v < 3 || v[0] != '"' || v[1] != '/' || v[2] != '>') break;
        if (!last) {
            // Done once, at the first point matched, because the text gathered before it must
            // reach the handler first.
            FlushText();
            m_textSize = 0;
        }
        m_markupStart = m_base + static_cast<std::uint64_t>(p - begin);
        m_tagEnd = m_base + static_cast<std::uint64_t>(v + 3 - begin);
        m_markLine = m_tagLine = line;
        m_markColumn = m_tagColumn = column;
        // Both pointers reach straight into m_buffer, so they hold only until the next Fill
        // overwrites it.
        m_handler.Point(time, static_cast<std::size_t>(q - time), value, static_cast<std::size_t>(v - value));
        last = v + 3;
        lastLine = line;
        // A point of 32 bytes starting at column 3 has its '>' at column 34, and the next byte
        // stands at 35.
        lastColumn = column + static_cast<std::uint64_t>(last - p) - 1;  // the '>'
        column = lastColumn + 1;
        p = last;
        if (!m_handler.TakesPoints()) break;  // its batch is full
    }
    if (!last) return false;
    // Restores the state as if '>' had just been read in the usual way, so that Advance moves the
    // place on by one and refills when the points ended with the buffer.
    m_at = static_cast<std::size_t>(last - begin);
    m_c = '>';
    m_line = lastLine;
    m_column = lastColumn;
    Advance();
    return true;
}

void XmlScanner::Run() {
    while (Step()) {
    }
}

namespace {

// What a fragment may hold where it is to stand: anything, or no element (the extra text
// of a log, before its <Header>).
struct FragmentHandler : XmlHandler {
    explicit FragmentHandler(bool elements) : elements(elements) {}
    void StartElement(const std::string& name, const std::vector<XmlAttribute>&) override {
        if (!elements)
            scanner->Refuse("an element, <" + name +
                            ">, where only text, comments, CDATA sections and processing instructions may "
                            "stand (before <Header>)");
    }
    void EndElement(const std::string&) override {}
    void Text(const char*, std::size_t) override {}
    bool elements;
    // Must be set before the scan starts when elements is false, since StartElement then calls
    // through it.
    XmlScanner* scanner = nullptr;
};

}  // namespace

// Loose text and several top-level elements pass, and characters XML cannot carry are replaced,
// but an unclosed element still fails. reason is written only on failure, as line, column and
// message, such as "1:5: " and the cause.
bool CheckFragment(const std::string& text, std::string& reason, bool elements) {
    std::size_t at = 0;
    auto source = [&](char* buffer, std::size_t size) {
        // Once the text is used up n is 0, which Fill takes as the end of the input.
        std::size_t n = std::min(size, text.size() - at);
        std::memcpy(buffer, text.data() + at, n);
        at += n;
        return n;
    };
    FragmentHandler handler(elements);
    XmlScanner scanner(source, handler, true, true);
    handler.scanner = &scanner;
    try {
        scanner.Run();
    } catch (const XmlError& e) {
        reason = std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.what();
        return false;
    }
    return true;
}

}  // namespace qxl::reader
