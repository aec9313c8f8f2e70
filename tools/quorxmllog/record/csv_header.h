// The header cells of record's CSV: MNEMO, MNEMO[unit], each optionally followed by :Type.
#pragma once

#include <string>
#include <string_view>

namespace quorxmllog {

enum class CellType { Untyped, Float, String };

struct HeaderCell {
    std::string mnemo, unit, label;
    bool hasUnit = false;  // [unit] was written, perhaps empty
    CellType type = CellType::Untyped;
};

// Reads one header cell, trimmed, into cell; returns the reason when it cannot be read.
std::string ParseHeaderCell(std::string_view text, HeaderCell& cell);

// "Float" or "String" in any case; false for anything else.
bool ParseCellType(std::string_view word, CellType& type);

}  // namespace quorxmllog
