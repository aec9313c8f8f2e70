// A point line as the library appends it to a point file, read by a live view (the journal
// is read by the shared journal reader).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorxmllog {

// One point line without its CR LF: its timestamp and the text of its value, unescaped.
bool ParsePointLine(std::string_view line, long long& time, std::string& value, std::size_t& column);

}  // namespace quorxmllog
