// Writes elements as UTF-8, one element a line and tab-indented when pretty printing.
// Escaping is table-driven with a text and an attribute context; runs of plain
// characters are copied in one piece.
#pragma once

#include "binding/byte_buffer.h"

#include <string_view>

namespace qxl::platform {
class File;
}

namespace qxl::binding {

// Markup: the host's own XML, copied as it stands but for characters XML cannot carry.
enum class EscapeContext { Text, Attribute, Markup };

// Appends text escaped for context. In text, a line feed becomes eol; characters that
// XML 1.0 cannot carry become U+FFFD.
void AppendEscaped(ByteBuffer& out, std::u16string_view text, EscapeContext context,
                   std::string_view eol);

class XmlWriter {
public:
    // With a file, the buffer is emptied into it as it fills; Finish writes the rest.
    XmlWriter(ByteBuffer& out, bool prettyPrint, std::string_view eol,
              platform::File* file = nullptr)
        : m_out(out), m_pretty(prettyPrint), m_eol(eol), m_file(file) {}

    void Declaration();
    void Open(const char* name, int depth);
    void Close(const char* name, int depth);
    // <name>text</name>, or <name/> for the empty text.
    void Leaf(const char* name, std::u16string_view text, int depth);
    void BeginTag(const char* name, int depth);
    void Attribute(const char* name, std::u16string_view value);
    void EndEmptyTag();
    // Raises CLtException (I/O) when the file refused a byte.
    void Finish();

private:
    void Indent(int depth);
    void LineEnd();
    void Put(std::string_view s) { m_out.Append(s.data(), s.size()); }
    void FlushIfFull();

    ByteBuffer& m_out;
    bool m_pretty;
    std::string_view m_eol;
    platform::File* m_file;
};

}  // namespace qxl::binding
