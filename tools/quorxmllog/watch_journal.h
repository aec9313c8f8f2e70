// The lines of the two files a live view reads in a host's temporary directory: a journal
// record, and a point line. Kept behind these two functions so that one parser of the
// journal can serve every tool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorxmllog {

struct JournalRecord {
    std::string kind;                 // "Log", "Channel", "Legend", "Zone", "Duration", "Final"...
    std::vector<std::string> values;  // UTF-8, unescaped, in the order the library writes them
};

// One journal line without its CR LF; false (and the column of the fault, 1-based) when no
// record of the journal reads so.
bool ParseJournalLine(std::string_view line, JournalRecord& record, std::size_t& column);

// One point line without its CR LF: its timestamp and the text of its value, unescaped.
bool ParsePointLine(std::string_view line, long long& time, std::string& value, std::size_t& column);

}  // namespace quorxmllog
