// A text as a JSON string, whatever its bytes: what the tools print (info --json) and send
// (watch's events).
#pragma once

#include <string>
#include <string_view>

namespace qxl::json {

// Appends text as a JSON string in double quotes. '"' and '\' are escaped, and every control
// character (C0 and DEL) is written as \u00XX, so that the output holds none for a terminal
// to act on; a well-formed UTF-8 sequence is copied, and each other byte becomes \ufffd.
void AppendString(std::string& out, std::string_view text);
std::string String(std::string_view text);

}  // namespace qxl::json
