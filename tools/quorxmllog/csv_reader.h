// Streaming CSV reader: one row at a time, fields split at commas, double quotes with ""
// escapes, CR LF or LF line ends. Knows the line each row started on.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quorxmllog {

class CsvReader {
public:
    // Reads from file (not owned); name is used in messages.
    CsvReader(std::FILE* file, std::string name) : m_file(file), m_name(std::move(name)) {}

    // False at the end of the input. Throws Failure on a malformed row.
    bool Next(std::vector<std::string>& fields);
    long Line() const { return m_rowLine; }
    const std::string& Name() const { return m_name; }
    // "NAME:LINE:COLUMN: message" for column (1-based) of the current row.
    [[noreturn]] void Fail(std::size_t column, const std::string& message) const;

private:
    std::FILE* m_file;
    std::string m_name;
    long m_line = 1, m_rowLine = 0;
};

}  // namespace quorxmllog
