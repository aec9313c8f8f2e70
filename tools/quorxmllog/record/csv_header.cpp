/*
 * Splits one CSV header cell into mnemonic, unit, type and label. ParseHeaderCell looks for a type
 * after the last unescaped colon, and that decides between two grammars: a typed name may use
 * backslash escapes, an untyped one takes backslashes literally. Errors come back as text, with ""
 * for success; after an error the cell may be partly filled and should not be used.
 */
#include "record/csv_header.h"

#include "record/csv_numbers.h"

#include <vector>

namespace quorxmllog {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A part of a typed cell as it is read: its characters and which of them were escaped, so
// that trimming keeps an escaped blank.
struct Part {
    // Both members have the same length at all times, as Add extends them together; Trimmed
    // indexes one by the other.
    std::string text;
    std::vector<bool> escaped;
    void Add(char c, bool isEscaped) {
        text.push_back(c);
        escaped.push_back(isEscaped);
    }
    // With "A", a backslash and two blanks as input, the first blank is escaped and kept, the
    // second is trimmed, and the result is "A" with one blank.
    std::string Trimmed() const {
        std::size_t begin = 0, end = text.size();
        while (begin < end && IsBlank(text[begin]) && !escaped[begin]) ++begin;
        while (end > begin && IsBlank(text[end - 1]) && !escaped[end - 1]) --end;
        return text.substr(begin, end - begin);
    }
};

// MNEMO[unit] with backslash escapes.
std::string ParseTypedName(std::string_view name, HeaderCell& cell) {
    Part mnemo, unit, after;
    // Points to where characters go now and moves only forward, from mnemo to unit to after. So
    // P\[1\] [bar] gives the mnemo "P[1]" and the unit "bar".
    Part* part = &mnemo;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char ch = name[i];
        if (part == &after) {
            if (!IsBlank(ch)) return "text after the unit's ]";
        } else if (ch == '\\') {
            // Steps onto the escaped character, which is taken literally whatever it is: \n is the
            // letter n.
            if (++i == name.size()) return "a lone backslash at the end";
            part->Add(name[i], true);
        } else if (ch == '[') {
            if (part == &unit) return "a [ inside the unit (write \\[)";
            part = &unit;
            cell.hasUnit = true;
        } else if (ch == ']') {
            if (part != &unit) return "a ] outside a unit (write \\])";
            part = &after;
        } else {
            part->Add(ch, false);
        }
    }
    if (part == &unit) return "a unit without its closing ]";
    cell.mnemo = mnemo.Trimmed();
    // A[] leaves the unit empty with hasUnit set, which tells it from a plain A.
    cell.unit = unit.Trimmed();
    return "";
}

// MNEMO or MNEMO[unit] as untyped cells have always been read: no escapes, the unit from the
// first [ to the final ].
std::string ParseUntypedName(std::string_view name, HeaderCell& cell) {
    // Without a [, open is npos and the substr below takes the whole name.
    std::size_t open = name.find('[');
    std::string_view mnemo = name.substr(0, open);
    if (mnemo.find(']') != std::string_view::npos) return "a ] outside a unit";
    if (open != std::string_view::npos) {
        // The last ] closes the unit, so inner brackets belong to it: A[b[c]] has the unit "b[c]".
        std::size_t close = name.rfind(']');
        if (close == std::string_view::npos || close < open) return "a unit without its closing ]";
        if (close != name.size() - 1) return "text after the unit's ]";
        cell.unit = std::string(TrimBlanks(name.substr(open + 1, close - open - 1)));
        cell.hasUnit = true;
    }
    cell.mnemo = std::string(TrimBlanks(mnemo));
    if (cell.mnemo.empty()) return "an empty channel name (a typed cell such as :Float may have one)";
    return "";
}

}  // namespace

// Leaves type unchanged on false. Setting bit 0x20 ignores case, exactly so because both names
// consist of letters.
bool ParseCellType(std::string_view word, CellType& type) {
    auto equals = [&](std::string_view name) {
        if (word.size() != name.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if ((word[i] | 0x20) != (name[i] | 0x20)) return false;
        return true;
    };
    if (equals("Float"))
        type = CellType::Float;
    else if (equals("String"))
        type = CellType::String;
    else
        return false;
    return true;
}

std::string ParseHeaderCell(std::string_view text, HeaderCell& cell) {
    text = TrimBlanks(text);
    // Clears what an earlier call left, so that a caller may reuse one cell.
    cell = HeaderCell();
    // The type follows the last colon that no backslash escapes, when what follows it is a
    // word: "C:\dir" stays an untyped name, "N:Integer" is an unknown type.
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Skips the character after a backslash, so an escaped colon is not seen. A backslash at
        // the very end just ends the loop.
        if (text[i] == '\\')
            ++i;
        else if (text[i] == ':')
            colon = i;
    }
    if (colon != std::string_view::npos) {
        std::string_view word = TrimBlanks(text.substr(colon + 1));
        // Decides between a mistyped type and a colon that is part of a name: in "10:30" what
        // follows starts with a digit, so the whole text is an untyped name.
        bool isWord = !word.empty() && IsLetter(word[0]);
        for (char c : word) isWord = isWord && (IsLetter(c) || (c >= '0' && c <= '9') || c == '_');
        if (ParseCellType(word, cell.type)) {
            std::string error = ParseTypedName(text.substr(0, colon), cell);
            if (!error.empty()) return error;
            // The label is rebuilt from the parsed parts, so it has no escapes, and an empty unit
            // leaves no brackets: A[]:Float is labelled "A".
            cell.label = cell.unit.empty() ? cell.mnemo : cell.mnemo + "[" + cell.unit + "]";
            return "";
        }
        if (word.empty()) return "no type after the colon (Float or String; write \\: for a colon in a name)";
        if (isWord)
            return "unknown type \"" + std::string(word) + "\" (Float or String; write \\: for a colon in a name)";
    }
    std::string error = ParseUntypedName(text, cell);
    // An untyped cell is labelled as written, apart from the blanks around it.
    cell.label = std::string(text);
    return error;
}

}  // namespace quorxmllog
