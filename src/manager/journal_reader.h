// Checks a journal (see journal.h) as a stream of bytes, fed in pieces of any size, the way
// the library writes it: the version line, the log header, then records of the known kinds,
// each with exactly its attributes in order, each line ended by CR LF. It stops at the first
// byte that no journal line could hold there, and keeps a few numbers only, so its memory
// does not grow with the bytes fed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qxl {

class JournalReader {
public:
    // Takes the next bytes; false once a bad line was met (nothing more is looked at).
    bool Feed(std::string_view bytes);

    bool Bad() const { return m_bad; }
    // Bytes from the start to the end of the last whole line before any bad one.
    std::uint64_t GoodLength() const { return m_goodLength; }
    // Whole lines before any bad one.
    std::uint64_t GoodLines() const { return m_goodLines; }
    // Both the version line and the log header are among the good lines.
    bool HasHeader() const { return m_goodLines >= 2; }
    // Channels the good lines declare: ids 0 to Channels() - 1.
    std::uint64_t Channels() const { return m_channels; }

private:
    enum class State { LineStart, Name, Literal, Value, Entity };
    enum class Role { Text, ChannelId, ChannelRef, Duration };

    bool Byte(char c);
    bool Fail();
    bool StartRecord();
    bool NextPart();
    bool EndValue();
    bool EndEntity();
    bool EndLine();

    State m_state = State::LineStart;
    bool m_bad = false;
    std::uint64_t m_offset = 0, m_goodLength = 0, m_goodLines = 0, m_channels = 0;

    int m_kind = -1;           // index into the kinds' table
    std::size_t m_part = 0;    // attributes of the record so far
    std::string_view m_literal;
    std::size_t m_literalAt = 0;
    char m_name[20] = {};      // the record's kind, or an entity's name
    std::size_t m_nameLength = 0;
    Role m_role = Role::Text;
    std::uint64_t m_number = 0;
    std::size_t m_digits = 0;
};

}  // namespace qxl
