// The guard before the TOML parser (toml++ 3.3, as Debian ships it): its input checked and
// bounded so that the parser only ever sees text it handles without undefined behaviour,
// stack exhaustion or a failed assertion. A text the guard passes is still parsed, and
// checked, by toml++.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorxmllog {

// Keys' parts, lists and inline tables nest at most this deep (a table header's parts
// count too): far beyond any definitions file, far below what exhausts a stack.
constexpr std::size_t kTomlDepthLimit = 32;

// Throws Failure with FILE:LINE:COLUMN (columns in characters) at the first place where
// text is not UTF-8, holds a character that is not ASCII outside a text in quotes or a
// comment, nests deeper than kTomlDepthLimit, or breaks TOML's layout of lines, table
// headers, keys, values, texts in quotes, lists and inline tables.
void GuardTomlText(std::string_view text, const std::string& file);

}  // namespace quorxmllog
