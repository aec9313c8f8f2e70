/*
 * Splits CSV text from a C stream into one record per call, reading a character at a time with at
 * most one pushed back. The line counter carries over between calls, so rows must be read in order
 * from the same reader.
 */
#include "csv_reader.h"

#include "cli_support.h"

namespace quorxmllog {

bool CsvReader::Next(std::vector<std::string>& fields) {
    fields.clear();
    int c = std::getc(m_file);
    if (c == EOF) return false;
    // Quoted fields may span lines and advance m_line, so errors cite the line where the row
    // began.
    m_rowLine = m_line;
    std::string field;
    bool quoted = false, wasQuoted = false;
    for (;; c = std::getc(m_file)) {
        if (c == EOF) {
            if (quoted) Fail(fields.size() + 1, "unterminated quoted field");
            break;
        }
        char ch = static_cast<char>(c);
        if (quoted) {
            if (ch == '"') {
                // A doubled quote stands for one: "a""b" yields a"b.
                int next = std::getc(m_file);
                if (next == '"') {
                    field.push_back('"');
                } else {
                    quoted = false;
                    if (next != EOF) std::ungetc(next, m_file);
                }
            } else {
                if (ch == '\n') ++m_line;
                field.push_back(ch);
            }
            continue;
        }
        // Quotes open a field only at its start; ab"c keeps its quote as text.
        if (ch == '"' && field.empty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (ch == ',') {
            fields.push_back(std::move(field));
            field.clear();
            wasQuoted = false;
        } else if (ch == '\n') {
            ++m_line;
            break;
        } else if (ch == '\r') {
            int next = std::getc(m_file);
            // CRLF counts as one line end; after a lone CR the next row's first character goes
            // back.
            if (next != '\n' && next != EOF) std::ungetc(next, m_file);
            ++m_line;
            break;
        } else {
            if (wasQuoted) Fail(fields.size() + 1, "text after a closing quote");
            field.push_back(ch);
        }
    }
    // Stores the last field, which no comma ends: "a,b," gives three fields, a blank line one
    // empty field.
    fields.push_back(std::move(field));
    // getc returns EOF on errors too, so a row cut short must not pass as complete.
    if (std::ferror(m_file)) throw Failure(kExitFailure, m_name + ": read error");
    return true;
}

// The column is the field's number from 1, not a character offset.
void CsvReader::Fail(std::size_t column, const std::string& message) const {
    throw Failure(kExitFailure, m_name + ":" + std::to_string(m_rowLine) + ":" + std::to_string(column) + ": " + message);
}

}  // namespace quorxmllog
