// Streaming CSV reader: one row at a time, cells split at one delimiter, double quotes with
// "" escapes, CR LF, LF or CR line ends. It reads in fixed chunks and holds at most a set
// number of cells a row, so a hostile row costs no memory beyond one cell; a NUL byte is an
// error, never the end of a cell.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quorxmllog {

class CsvReader {
public:
    // Reads from file (not owned) from where it stands; name is used in messages.
    CsvReader(std::FILE* file, std::string name, char delimiter = ',');

    // At most count cells a row (0: no limit); a row with more fails at its first extra cell.
    void LimitCells(std::size_t count) { m_maxCells = count; }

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

    std::FILE* m_file;
    std::string m_name;
    char m_delimiter;
    std::vector<char> m_buffer;
    std::size_t m_pos = 0, m_end = 0;
    long m_line = 1, m_rowLine = 0;
    std::vector<long> m_cellLines;  // the line each cell of the current row begins on
    std::size_t m_count = 0;        // cells in the current row
    std::size_t m_maxCells = 0;
};

}  // namespace quorxmllog
