// Streaming CSV reader: one row at a time, cells split at one delimiter, double quotes with
// "" escapes, CR LF, LF or CR line ends. It reads in fixed chunks and holds at most a set
// number of cells a row, and each cell at most kCellLimit bytes, so a hostile row costs
// bounded memory; a NUL byte is an error, never the end of a cell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qxl::reader {
class InputFile;
}

namespace quorxmllog {

using qxl::reader::InputFile;

constexpr std::size_t kCellLimit = std::size_t{64} << 20;

class CsvReader {
public:
    // Reads from input (not owned) from where it stands; name is used in messages.
    CsvReader(InputFile& input, std::string name, char delimiter = ',');

    // At most count cells a row (0: no limit); a row with more fails at its first extra cell,
    // with why (by default: more cells than the header's).
    void LimitCells(std::size_t count, std::string why = "") {
        m_maxCells = count;
        m_tooMany = std::move(why);
    }

    // False at the end of the input. Throws Failure on a malformed row.
    bool Next(std::vector<std::string>& cells);
    long Line() const { return m_rowLine; }
    const std::string& Name() const { return m_name; }
    // "NAME:LINE:COLUMN: message" for the cell of the current row numbered column (from 1),
    // LINE being the line on which that cell begins.
    [[noreturn]] void Fail(std::size_t column, const std::string& message) const;

private:
    int Get();
    bool Refill();
    [[noreturn]] void FailAt(long line, std::size_t column, const std::string& message) const;

    InputFile& m_input;
    std::string m_name;
    char m_delimiter;
    std::vector<char> m_buffer;
    std::size_t m_pos = 0, m_end = 0;
    long m_line = 1, m_rowLine = 0;
    std::vector<long> m_cellLines;  // the line each cell of the current row begins on
    std::size_t m_count = 0;        // cells in the current row
    std::size_t m_maxCells = 0;
    std::string m_tooMany;
};

}  // namespace quorxmllog
