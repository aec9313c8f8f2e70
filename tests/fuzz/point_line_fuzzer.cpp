// Fuzzes the rule of a point line, as watch and recover read point files. Checked beyond
// ASan and UBSan: the rule gives the same verdict, time, value and fault column whether a
// line comes whole or in pieces (the first byte chooses their size); a line that passes
// has a time the library takes and a value of UTF-8, and is written again, escaped as the
// library escapes, to a line that passes with the same value.
#include "rules/utf8.h"
#include "rules/xml_chars.h"
#include "rules/point_line.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Found(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

std::string Escaped(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using qxl::PointLineRule;
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 16;
    const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);

    long long time = -1;
    std::string value;
    std::size_t column = 0;
    const bool ok = qxl::ParsePointLine(line, time, value, column);

    std::string pieced;
    PointLineRule rule(&pieced);
    bool taken = true;
    const std::string withCr = line + "\r";
    for (std::size_t at = 0; at < withCr.size() && taken; at += piece) taken = rule.Take(std::string_view(withCr).substr(at, piece));
    const bool ended = taken && rule.End();
    if (ended != ok) Found("whole and pieced lines differ");
    if (!ok && rule.Column() != column) Found("whole and pieced lines fail at other columns");
    if (!ok) return 0;
    if (rule.Time() != time || pieced != value) Found("whole and pieced lines give other points");
    if (time < 0 || time > 2147483647) Found("a time the library does not take passed");
    const auto* s = reinterpret_cast<const unsigned char*>(value.data());
    for (std::size_t i = 0; i < value.size();) {
        const std::size_t n = qxl::utf8::SequenceLength(s, i, value.size());
        if (n == 0) Found("a value that is not UTF-8 passed");
        i += n;
    }
    std::string again;
    std::size_t againColumn = 0;
    long long againTime = -1;
    if (!qxl::ParsePointLine("<Point Timestamp=\"" + std::to_string(time) + "\" Value=\"" + Escaped(value) + "\"/>",
                                    againTime, again, againColumn) ||
        again != value || againTime != time)
        Found("a point written again as the library writes it does not read back");
    return 0;
}
