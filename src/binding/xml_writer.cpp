/*
 * Turns elements, attributes and UTF-16 text into UTF-8 XML, gathered in a byte buffer that may be
 * backed by a file. Names and tag punctuation are copied as they are, while text and attribute
 * values pass through AppendEscaped and its table. Each finished line ends in LineEnd, which hands
 * a full buffer to the file. The caller ends with Finish, since the last bytes may still be below
 * the flush threshold.
 */
#include "binding/xml_writer.h"

#include "rules/xml_chars.h"

#include "binding/xml_runtime.h"
#include "platform/platform.h"

#include <array>
#include <cstring>

namespace qxl::binding {

namespace {

constexpr std::size_t kFlushThreshold = 64 * 1024;

// Replacement of each ASCII character in each context; null means copy it as it is.
struct EscapeTable {
    std::array<const char*, 128> text{};
    std::array<const char*, 128> attribute{};
    std::array<const char*, 128> markup{};
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c) text[c] = attribute[c] = markup[c] = "\xEF\xBF\xBD";
        // Must follow the loop, which has just set these three to U+FFFD like the other control
        // characters.
        markup['\t'] = markup['\n'] = markup['\r'] = nullptr;
        text['\t'] = nullptr;
        text['\n'] = "\n";  // replaced by the line end at run time
        // A parser turns a bare carriage return into a line feed, so only a character reference
        // brings it back unchanged.
        text['\r'] = attribute['\r'] = "&#13;";
        // A literal tab or line feed in an attribute would be read back as a space.
        attribute['\t'] = "&#9;";
        attribute['\n'] = "&#10;";
        text['&'] = attribute['&'] = "&amp;";
        text['<'] = attribute['<'] = "&lt;";
        text['>'] = attribute['>'] = "&gt;";
        attribute['"'] = "&quot;";
    }
};
constexpr EscapeTable kEscapes;

void AppendUtf8(ByteBuffer& out, char32_t c) {
    char b[4];
    out.Append(b, xml::EncodeUtf8(c, b));
}

}  // namespace

void AppendEscaped(ByteBuffer& out, std::u16string_view text, EscapeContext context,
                   std::string_view eol) {
    const auto& table = context == EscapeContext::Text        ? kEscapes.text
                        : context == EscapeContext::Attribute ? kEscapes.attribute
                                                              : kEscapes.markup;
    // Plain ASCII gathers here and is appended in blocks; the run must be flushed before anything
    // else is appended, or the output order breaks.
    char run[128];
    std::size_t runLength = 0;
    auto flushRun = [&] {
        out.Append(run, runLength);
        runLength = 0;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < 0x80) {
            const char* replacement = table[c];
            if (!replacement) {
                run[runLength++] = static_cast<char>(c);
                if (runLength == sizeof run) flushRun();
                continue;
            }
            flushRun();
            if (c == u'\n' && context == EscapeContext::Text)
                out.Append(eol.data(), eol.size());
            else
                out.Append(replacement, std::strlen(replacement));
            continue;
        }
        flushRun();
        char32_t cp = c;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of i skips the low half.
            cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (!xml::IsXmlChar(cp)) {  // a lone surrogate, U+FFFE, U+FFFF
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    flushRun();
}

void XmlWriter::Declaration() {
    Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    LineEnd();
}

void XmlWriter::Indent(int depth) {
    if (!m_pretty) return;
    for (int i = 0; i < depth; ++i) m_out.Push('\t');
}

void XmlWriter::LineEnd() {
    if (m_pretty) Put(m_eol);
    // Runs without pretty print too, so compact output to a file is also written in pieces.
    FlushIfFull();
}

void XmlWriter::Open(const char* name, int depth) {
    Indent(depth);
    m_out.Push('<');
    Put(name);
    m_out.Push('>');
    LineEnd();
}

void XmlWriter::Close(const char* name, int depth) {
    Indent(depth);
    Put("</");
    Put(name);
    m_out.Push('>');
    LineEnd();
}

void XmlWriter::Leaf(const char* name, std::u16string_view text, int depth) {
    Indent(depth);
    m_out.Push('<');
    Put(name);
    if (text.empty()) {
        Put("/>");
    } else {
        m_out.Push('>');
        AppendEscaped(m_out, text, EscapeContext::Text, m_pretty ? m_eol : "\n");
        Put("</");
        Put(name);
        m_out.Push('>');
    }
    LineEnd();
}

// Leaves the tag open: Attribute calls may follow, then EndEmptyTag closes it.
void XmlWriter::BeginTag(const char* name, int depth) {
    Indent(depth);
    m_out.Push('<');
    Put(name);
}

void XmlWriter::Attribute(const char* name, std::u16string_view value) {
    m_out.Push(' ');
    Put(name);
    Put("=\"");
    AppendEscaped(m_out, value, EscapeContext::Attribute, m_eol);
    m_out.Push('"');
}

void XmlWriter::EndEmptyTag() {
    Put("/>");
    LineEnd();
}

void XmlWriter::FlushIfFull() {
    if (m_file && m_out.size() >= kFlushThreshold) Finish();
}

void XmlWriter::Finish() {
    // Without a file the bytes stay in the buffer as the result.
    if (!m_file) return;
    bool ok = m_file->Write(m_out.data(), m_out.size());
    // Cleared before the throw, so a later call does not write the same bytes again.
    m_out.clear();
    if (!ok) throw CLtException("Failed to write the XML file", true);
}

}  // namespace qxl::binding
