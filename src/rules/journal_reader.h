// Reads a journal (see journal.h) as a stream of bytes, fed in pieces of any size: the
// version line, the log header, then records of the known kinds, each with exactly its
// attributes in order, each line ended by CR LF. It stops at the first byte, or the first
// whole line, that no journal could hold there, with its place and the reason. Without a
// record handler it keeps a few numbers only, so its memory does not grow with the bytes
// fed; with one, it hands over each good record, its texts unescaped, and holds one record.
// The library reads a dead host's journal with it, and quorxmllog recover replays one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qxl {

enum class JournalKind { Version, Log, Host, Channel, Legend, Zone, Duration, Final, Unusable, Unfinalisable, Ended };

// The record's element name: "QuorXmlLogJournal", "Log", "Channel"...
std::string_view JournalKindName(JournalKind kind);

struct JournalRecord {
    JournalKind kind;
    std::uint64_t line;               // 1-based
    std::vector<std::string> values;  // UTF-8, unescaped, in the order the kind's attributes are written
};

class JournalReader {
public:
    enum class Fault {
        None,
        NotAJournal,  // the first line is not a journal's version line
        Version,      // a version line of another version (Why() gives it)
        Malformed,    // a byte that no record can hold there
        Meaning,      // a whole record that cannot stand there (ids, durations, order)
    };

    // Called with each good record, before Feed goes on; it may throw, to stop the reading.
    void OnRecord(std::function<void(const JournalRecord&)> handler) { m_handler = std::move(handler); }

    // Takes the next bytes; false once a bad line was met (nothing more is looked at).
    bool Feed(std::string_view bytes);

    bool Bad() const { return m_fault != Fault::None; }
    Fault GetFault() const { return m_fault; }
    // Where the fault is: its line, and the column of its byte (0: the whole line), 1-based.
    std::uint64_t FaultLine() const { return m_goodLines + 1; }
    std::uint64_t FaultColumn() const { return m_faultColumn; }
    const std::string& Why() const { return m_why; }

    // Bytes from the start to the end of the last whole line before any bad one.
    std::uint64_t GoodLength() const { return m_goodLength; }
    // Whole lines before any bad one.
    std::uint64_t GoodLines() const { return m_goodLines; }
    // Both the version line and the log header are among the good lines.
    bool HasHeader() const { return m_goodLines >= 2; }
    // Channels the good lines declare: ids 0 to Channels() - 1.
    std::uint64_t Channels() const { return m_channels; }
    // Part of a line follows the last good one (a record torn by a crash, or a bad one).
    bool Pending() const { return m_state != State::LineStart; }

private:
    enum class State { LineStart, Kind, Name, Equals, Value, Reference, AfterValue, Slash, End, Cr };

    bool Byte(char c);
    bool Malformed(const std::string& why);
    bool Meaning(const std::string& why);
    bool NextAttribute(char c);
    bool EndValue();
    bool EndLine();

    std::function<void(const JournalRecord&)> m_handler;
    State m_state = State::LineStart;
    Fault m_fault = Fault::None;
    std::string m_why;
    std::uint64_t m_offset = 0, m_column = 0, m_faultColumn = 0;
    std::uint64_t m_goodLength = 0, m_goodLines = 0, m_channels = 0;

    int m_kind = -1;            // index into the kinds' table
    std::size_t m_attribute = 0;
    char m_token[24] = {};      // a kind, an attribute name or a reference, as it comes
    std::size_t m_tokenLength = 0;
    // The current value: its number where the kind takes one (valid while digits only), its
    // first bytes for the version, its text for the handler.
    bool m_number = false, m_numberOk = false;
    std::uint64_t m_value = 0;
    std::size_t m_digits = 0;
    std::uint64_t m_recordNumber = 0;  // the record's one number, where its kind has one
    bool m_recordNumberOk = false;     // plain decimal digits, at most 10
    bool m_ended = false;
    std::string m_raw;          // the version's value
    JournalRecord m_record{JournalKind::Version, 0, {}};
};

}  // namespace qxl
