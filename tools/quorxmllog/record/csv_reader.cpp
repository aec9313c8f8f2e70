/*
 * Reads CSV rows one at a time through a fixed buffer and splits them into cells. Get and the
 * look-ahead in Next share m_pos and m_end and call Refill when the buffer is used up. Next also
 * records the line on which each cell starts, since quoted cells may span lines; Fail uses those
 * records, so it describes the row read last.
 */
#include "record/csv_reader.h"

#include "options/failures.h"
#include "reader/input_file.h"

namespace quorxmllog {

namespace {
constexpr std::size_t kChunk = 1 << 16;
}

CsvReader::CsvReader(InputFile& input, std::string name, char delimiter)
    : m_input(input), m_name(std::move(name)), m_delimiter(delimiter), m_buffer(kChunk) {}

// Overwrites the buffer, so it may be called only when m_pos has reached m_end. False means that
// the input has ended.
bool CsvReader::Refill() {
    m_pos = 0;
    m_end = m_input.Read(m_buffer.data(), m_buffer.size());
    return m_end != 0;
}

inline int CsvReader::Get() {
    if (m_pos == m_end && !Refill()) return -1;
    // The cast keeps byte 0xFF at 255, apart from the -1 that marks the end.
    return static_cast<unsigned char>(m_buffer[m_pos++]);
}

// A line end after the last row adds no row, but an empty line is a row with one empty cell.
bool CsvReader::Next(std::vector<std::string>& cells) {
    int c = Get();
    if (c == -1) {
        cells.clear();
        return false;
    }
    m_rowLine = m_line;
    m_count = 0;
    // Starts the next cell, reusing the string (and its capacity) of the row before.
    auto begin = [&]() -> std::string& {
        // A limit of 0 means none. Checking before the cell is added stops an overlong row at its
        // first surplus cell.
        if (m_maxCells != 0 && m_count == m_maxCells)
            FailAt(m_line, m_count + 1,
                   m_tooMany.empty() ? "more cells than the header's " + std::to_string(m_maxCells) : m_tooMany);
        if (m_count == cells.size())
            cells.emplace_back();
        else
            cells[m_count].clear();
        if (m_count == m_cellLines.size())
            m_cellLines.push_back(m_line);
        else
            m_cellLines[m_count] = m_line;
        return cells[m_count++];
    };
    // A refill here loses nothing, as all bytes before it were consumed. The byte seen is then at
    // m_pos, so the ++m_pos of the callers skips exactly that byte.
    auto next = [&]() {  // the byte after the current one, left unread
        return m_pos == m_end && !Refill() ? -1 : static_cast<unsigned char>(m_buffer[m_pos]);
    };
    // kStart: only blanks so far, which an opening quote drops; kAfterQuote: after the closing
    // quote, where only blanks may follow.
    enum { kStart, kPlain, kQuoted, kAfterQuote } state = kStart;
    std::string* cell = &begin();
    for (;; c = Get()) {
        if (cell->size() >= kCellLimit)
            FailAt(m_cellLines[m_count - 1], m_count, "a cell of more than 64 MiB, the most one cell may be");
        if (c == -1) {
            // Names the line where the cell began, as the missing quote is to be sought there and
            // not at the end of the file.
            if (state == kQuoted) FailAt(m_cellLines[m_count - 1], m_count, "unterminated quoted cell");
            break;
        }
        if (c == 0) FailAt(m_line, m_count, "a NUL byte (this is not a text CSV file)");
        const char ch = static_cast<char>(c);
        if (state == kQuoted) {
            if (ch == '"') {
                if (next() == '"') {
                    ++m_pos;
                    cell->push_back('"');
                } else {
                    state = kAfterQuote;
                }
                continue;
            }
            // In a quoted \r\n only the \n counts as a line, while a lone \r counts by itself; the
            // characters are kept in the cell either way.
            if (ch == '\n' || (ch == '\r' && next() != '\n')) ++m_line;
            cell->push_back(ch);
            continue;
        }
        if (ch == m_delimiter) {
            cell = &begin();
            state = kStart;
        } else if (ch == '\n') {
            ++m_line;
            break;
        } else if (ch == '\r') {
            if (next() == '\n') ++m_pos;
            ++m_line;
            break;
        } else if (state == kAfterQuote) {
            if (ch != ' ' && ch != '\t') FailAt(m_line, m_count, "text after a closing quote");
        } else if (ch == '"' && state == kStart) {
            cell->clear();
            state = kQuoted;
        } else {
            // Leading blanks stay in an unquoted cell. After the first other character a quote is
            // ordinary text, as in a"b.
            if (ch != ' ' && ch != '\t') state = kPlain;
            cell->push_back(ch);
        }
    }
    // Drops cells left over from a longer row before.
    cells.resize(m_count);
    return true;
}

// Columns count from 1; one outside the row is reported on the line where the row starts.
void CsvReader::Fail(std::size_t column, const std::string& message) const {
    FailAt(column >= 1 && column <= m_count ? m_cellLines[column - 1] : m_rowLine, column, message);
}

void CsvReader::FailAt(long line, std::size_t column, const std::string& message) const {
    throw Failure(kExitFailure,
                  Printable(m_name) + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message);
}

}  // namespace quorxmllog
