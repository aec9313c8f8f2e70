/*
 * Turns XML references into code points and code points into UTF-8. ResolveReference sends a body
 * starting with '#' to NumericReference and looks up other bodies with PredefinedEntity. Results
 * come back through c, which is written only on success.
 */
#include "rules/xml_chars.h"

namespace qxl::xml {

bool IsXmlChar(char32_t c) {
    return c == 9 || c == 10 || c == 13 || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

int PredefinedEntity(std::string_view name) {
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "amp") return '&';
    if (name == "quot") return '"';
    if (name == "apos") return '\'';
    return -1;
}

bool NumericReference(std::string_view digits, bool hex, char32_t& c, Referable referable) {
    if (digits.empty() || digits.size() > kMaxReferenceDigits) return false;
    char32_t code = 0;
    for (char d : digits) {
        int v = d >= '0' && d <= '9'           ? d - '0'
                : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                              : -1;
        if (v < 0) return false;
        // Cannot overflow: the digit limit keeps the largest values at FFFFFFFF in hex and
        // 99999999 in decimal, which both fit 32 bits. For hex "26" the steps are 2, then 2 * 16 +
        // 6 = 38, '&'.
        code = code * (hex ? 16 : 10) + static_cast<char32_t>(v);
    }
    const bool scalar = code != 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (referable == Referable::XmlChars ? !IsXmlChar(code) : !scalar) return false;
    c = code;
    return true;
}

bool ResolveReference(std::string_view body, char32_t& c, Referable referable) {
    if (!body.empty() && body[0] == '#') {
        // Only a small x marks hex; "#X26" is taken as decimal and fails at the X.
        const bool hex = body.size() > 1 && body[1] == 'x';
        return NumericReference(body.substr(hex ? 2 : 1), hex, c, referable);
    }
    int named = PredefinedEntity(body);
    if (named < 0) return false;
    c = static_cast<char32_t>(named);
    return true;
}

// Does no range check and adds no NUL; b needs room for 4 bytes. U+20AC takes the three-byte
// branch and gives E2 82 AC.
std::size_t EncodeUtf8(char32_t c, char* b) {
    if (c < 0x80) {
        b[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        b[0] = static_cast<char>(0xC0 | (c >> 6));
        b[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        b[0] = static_cast<char>(0xE0 | (c >> 12));
        b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        b[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    b[0] = static_cast<char>(0xF0 | (c >> 18));
    b[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

void AppendUtf8(std::string& out, char32_t c) {
    char b[4];
    out.append(b, EncodeUtf8(c, b));
}

}  // namespace qxl::xml
