// The framing of the server-sent events that watch streams to its page: what the page's
// EventSource takes apart again, whatever the data holds.
#pragma once

#include <string>
#include <string_view>

namespace quorxmllog {

// Appends the event name with data (a JSON text: one line) to stream. A line break in data
// (CR LF, LF or CR) starts another data line, which the page joins with LF again.
void AppendEvent(std::string& stream, std::string_view name, std::string_view data);

// Appends a comment, which the page ignores: sent when nothing else is, so that a page that
// left is noticed by the failed write.
void AppendHeartbeat(std::string& stream);

}  // namespace quorxmllog
