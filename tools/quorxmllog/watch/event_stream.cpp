/*
 * Writes server-sent events into a string, ending each with a blank line.
 */
#include "watch/event_stream.h"

namespace quorxmllog {

void AppendEvent(std::string& stream, std::string_view name, std::string_view data) {
    stream.append("event: ").append(name).append("\ndata: ");
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            // CR LF counts as one break, so "a", CR LF, "b" gives two data lines with no empty one
            // between.
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
            stream.append("\ndata: ");
        } else {
            stream += c;
        }
    }
    stream.append("\n\n");
}

void AppendHeartbeat(std::string& stream) { stream.append(":\n\n"); }

}  // namespace quorxmllog
