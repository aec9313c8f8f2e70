// A strict streaming reader of XML 1.0 in UTF-8: well-formedness (tags, attributes,
// references, CDATA, comments, processing instructions, characters) checked as the bytes
// come, with the line and column of the first fault. No DTD: a DOCTYPE is refused, and so
// every entity but the five predefined ones.
#pragma once

#include "rules/xml_chars.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace qxl::reader {

// The most a reader holds of one text, so that a file built to exhaust costs bounded
// memory: a name, an attribute value and the text between two tags (in UTF-8, references
// replaced), the inside of a comment or processing instruction (in the file's bytes).
// Far above what the library writes. A whole tag may hold twice as much.
constexpr std::uint64_t kTextLimit = 64ull << 20;
constexpr std::uint64_t kTagLimit = 2 * kTextLimit;
// At most this many attributes on one element.
constexpr std::size_t kAttributeLimit = 1000000;

// Appends one code point (at most U+10FFFF) in UTF-8.
using qxl::xml::AppendUtf8;

struct XmlError : std::runtime_error {
    XmlError(std::uint64_t line, std::uint64_t column, const std::string& reason)
        : std::runtime_error(reason), line(line), column(column) {}
    std::uint64_t line, column;  // 1-based; column in characters
};

struct XmlAttribute {
    std::string name, value;  // value with its references replaced and blanks normalised
};

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void StartElement(const std::string& name, const std::vector<XmlAttribute>& attributes) = 0;
    virtual void EndElement(const std::string& name) = 0;
    // Character data (CDATA included), in pieces, line ends normalised to LF.
    virtual void Text(const char* data, std::size_t size) = 0;
    // A comment, processing instruction or CDATA section begins.
    virtual void Markup() {}
    // Whether the handler takes <Point Timestamp="…" Value="…"/> elements here through
    // Point(), whitespace between them ignored.
    virtual bool TakesPoints() const { return false; }
    // Such a point, its attribute values as they stand (digits; printable ASCII without a
    // quote, '<' or '&'): the same as StartElement and EndElement of it would be told.
    virtual void Point(const char*, std::size_t, const char*, std::size_t) {}
};

class XmlScanner {
public:
    using Source = std::function<std::size_t(char*, std::size_t)>;  // 0 at the end
    // A fragment is content as it may stand inside an element (no prolog, any number of
    // elements and text); a document is a prolog and one root element. lenientCharacters
    // takes a byte or character XML cannot carry as U+FFFD, as the library writes it.
    XmlScanner(Source source, XmlHandler& handler, bool fragment, bool lenientCharacters = false);
    void Run();  // throws XmlError
    // Run in steps: one text or one piece of markup each; false once the input has ended
    // (and everything was checked). Throws XmlError.
    bool Step();
    // For a handler: where the tag it is being told of begins, and ends (past its '>'), as
    // offsets in the input.
    std::uint64_t TagStart() const { return m_markupStart; }
    std::uint64_t TagEnd() const { return m_tagEnd; }
    // For a handler: fails at the start of the tag or text it is being told of.
    [[noreturn]] void Refuse(const std::string& reason) const { throw XmlError(m_markLine, m_markColumn, reason); }

private:
    [[noreturn]] void Fail(const std::string& reason) const { throw XmlError(m_line, m_column, reason); }
    void Advance();
    bool Fill();
    int DecodeNonAscii(unsigned char first);
    bool SkipSpace();
    void Expect(const char* text, const char* what);
    std::string Name(const char* what);
    void Reference(std::string& out);
    void AttributeValue(std::string& out);
    void StartTag();
    void EndTag();
    void Comment();
    void ProcessingInstruction(bool atStart);
    void CData();
    void CharData();
    template <class Ordinary>
    void TakeRun(std::string& out, Ordinary ordinary);
    void FlushText();
    bool PlainPoints();
    std::uint64_t Offset() const { return m_base + m_at; }
    void Bound(std::uint64_t start, std::uint64_t limit, const char* what);
    [[noreturn]] void TextTooLong() const;

    Source m_source;
    XmlHandler& m_handler;
    bool m_fragment, m_lenient;
    std::vector<char> m_buffer;
    std::size_t m_at = 0, m_end = 0;
    std::uint64_t m_base = 0;  // the offset of m_buffer[0] in the input
    std::uint64_t m_tagEnd = 0;
    bool m_started = false, m_atStart = true, m_finished = false;
    std::uint64_t m_markupStart = 0, m_textSize = 0, m_textStartLine = 1, m_textStartColumn = 1;
    bool m_eof = false;
    int m_c = -1;  // the current character, -1 at the end
    std::uint64_t m_line = 1, m_column = 0;
    std::uint64_t m_tagLine = 1, m_tagColumn = 1, m_textLine = 1, m_textColumn = 1, m_markLine = 1, m_markColumn = 1;
    std::vector<std::string> m_open;
    std::vector<XmlAttribute> m_attributes;
    std::unordered_set<std::string> m_names;  // of a tag with many attributes
    std::string m_text;
    bool m_rootSeen = false;
};

// Checks a fragment held in text; false with "LINE:COLUMN: reason" when it is not
// well-formed, or holds an element where elements is false.
bool CheckFragment(const std::string& text, std::string& reason, bool elements = true);

}  // namespace qxl::reader
