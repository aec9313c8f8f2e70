// The characters of XML 1.0 and its references, as every writer and reader of ours takes
// them: the library's escaping, the tools' strict reader and the journal's reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qxl::xml {

// XML 1.0's Char production: what a document may carry, literally or by reference.
bool IsXmlChar(char32_t c);

// The character of a predefined entity (lt, gt, amp, quot, apos), or -1.
int PredefinedEntity(std::string_view name);

// Which characters a numeric reference may name: those XML 1.0 can carry, or (the journal,
// whose older files hold them) any Unicode scalar value but U+0000.
enum class Referable { XmlChars, AnyCharacter };

// A numeric reference's digits ("38" or, with hex, "26") as its character: false for no
// digits, more than kMaxReferenceDigits of them, or a character that may not be named.
constexpr std::size_t kMaxReferenceDigits = 8;
bool NumericReference(std::string_view digits, bool hex, char32_t& c, Referable referable = Referable::XmlChars);

// What stands between '&' and ';' ("amp", "#38", "#x26") as its character; false when there
// is no such reference (no DTD is read: only the predefined entities have names).
bool ResolveReference(std::string_view body, char32_t& c, Referable referable = Referable::XmlChars);

// One code point (at most U+10FFFF) in UTF-8: the bytes written to out, 1 to 4.
std::size_t EncodeUtf8(char32_t c, char* out);
void AppendUtf8(std::string& out, char32_t c);

}  // namespace qxl::xml
