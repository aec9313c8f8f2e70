// watch's and recover's rule of a point line, the JSON strings and the events' framing that
// watch sends.
#include "rules/json_string.h"
#include "watch/event_stream.h"
#include "rules/point_line.h"

#include <gtest/gtest.h>

#include <string>

namespace quorxmllog {

using qxl::ParsePointLine;
using qxl::PointLineRule;
namespace {

const std::string kLine = "<Point Timestamp=\"";  // 18 bytes: a time's first digit is column 19

struct Case {
    std::string line;  // without its CR LF
    bool ok;
    long long time;
    std::string value;   // unescaped
    std::size_t column;  // of the fault
    std::string why;
};

std::string Point(const std::string& time, const std::string& value) {
    return kLine + time + "\" Value=\"" + value + "\"/>";  // a value's first byte is column 29 for a time of 1 digit
}

// Columns count bytes from 1. For a bad reference or byte sequence the column is that of its first
// byte, not of the byte that gave it away. A time that grows too large fails at the digit that
// does it: the tenth digit of 2147483648 is column 19 + 9 = 28. A line that stops early fails one
// past its end, so the 30 bytes without /> give 31. The UTF-8 cases include an encoded surrogate
// (ED A0 80), an overlong form (E0 80 AF) and U+FFFE, which is well-formed UTF-8 but no XML
// character.
const Case kCases[] = {
    {Point("0", "2.500000"), true, 0, "2.500000", 0, ""},
    {Point("2147483647", "a&amp;b&#9;&lt;&quot;&#x1F600;"), true, 2147483647, "a&b\t<\"\xf0\x9f\x98\x80", 0, ""},
    {Point("5", ""), true, 5, "", 0, ""},
    {Point("7", "\xc2\xb0" "C"), true, 7, "\xc2\xb0" "C", 0, ""},
    {Point("2147483648", "1"), false, 0, "", 28,
     "a time from 0 to 2147483647, without leading zeros, must follow Timestamp=\""},
    {Point("01", "1"), false, 0, "", 20, "a time from 0 to 2147483647, without leading zeros, must follow Timestamp=\""},
    {Point("", "1"), false, 0, "", 19, "a time from 0 to 2147483647 must follow Timestamp=\""},
    {Point("-1", "1"), false, 0, "", 19, "a time from 0 to 2147483647 must follow Timestamp=\""},
    {Point("1", "a<b"), false, 0, "", 30, "a '<' in the value"},
    {Point("1", "&bogus;"), false, 0, "", 29, "a reference to no character XML carries"},
    {Point("1", "&#0;"), false, 0, "", 29, "a reference to no character XML carries"},
    {Point("1", "a & b"), false, 0, "", 31, "a '&' that begins no reference"},
    {Point("1", "\x01"), false, 0, "", 29,
     "a control character in the value (the library writes &#9;, &#10;, &#13;)"},
    {Point("1", "\xc3"), false, 0, "", 29, "a byte sequence that is not UTF-8"},
    {Point("1", "\xed\xa0\x80"), false, 0, "", 29, "a byte sequence that is not UTF-8"},
    {Point("1", "\xe0\x80\xaf"), false, 0, "", 29, "a byte sequence that is not UTF-8"},
    {Point("1", "\xff"), false, 0, "", 29, "a byte sequence that is not UTF-8"},
    {Point("1", "\xef\xbf\xbe"), false, 0, "", 29, "a character XML cannot carry"},
    {Point("1", "1") + " ", false, 0, "", 33, "text after the point"},
    {kLine + "1\" Value=\"1\"", false, 0, "", 31, "not /> after the value"},
    {kLine + "1\"  Value=\"1\"/>", false, 0, "", 22, "not \" Value=\" after the time"},
    {"<Pont", false, 0, "", 4, "not <Point Timestamp=\""},
    {"", false, 0, "", 1, "not <Point Timestamp=\""},
};

// ParsePointLine gets the line without its CR; time and value are compared on success, the column
// on failure.
TEST(PointLine, WholeLines) {
    for (const Case& c : kCases) {
        long long time = -1;
        std::string value;
        std::size_t column = 0;
        EXPECT_EQ(c.ok, ParsePointLine(c.line, time, value, column)) << c.line;
        if (c.ok) {
            EXPECT_EQ(c.time, time) << c.line;
            EXPECT_EQ(c.value, value) << c.line;
        } else {
            EXPECT_EQ(c.column, column) << c.line;
        }
    }
}

TEST(PointLine, ByteByByteAsWhole) {
    for (const Case& c : kCases) {
        std::string value;
        PointLineRule rule(&value);
        bool ok = true;
        // Take stands before && so that it is called even after a failure. The bytes that follow a
        // fault must not move the column or replace the reason of the first one. The CR is part of
        // what the rule takes, and End stands for the LF.
        for (char b : c.line + "\r") ok = rule.Take(std::string(1, b)) && ok;
        ok = rule.End() && ok;
        EXPECT_EQ(c.ok, ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(c.time, rule.Time());
            EXPECT_EQ(c.value, value);
        } else {
            EXPECT_EQ(c.column, rule.Column()) << c.line;
            EXPECT_EQ(c.why, rule.Why()) << c.line;
        }
        rule.Reset();  // and again, the same
        // The second pass hands over the whole line at once, so the verdict must not depend on how
        // the bytes are cut, nor on anything left from the first pass.
        EXPECT_EQ(c.ok, rule.Take(c.line + "\r") && rule.End()) << c.line;
    }
}

TEST(PointLine, LineEnds) {
    PointLineRule rule;
    EXPECT_TRUE(rule.Take(Point("1", "1")));
    // The point itself is complete, so Take succeeds and the fault appears at End. The line has 32
    // bytes, which puts the missing CR at column 33.
    EXPECT_FALSE(rule.End());  // no CR before the LF
    EXPECT_STREQ("a line feed without its carriage return", rule.Why());
    EXPECT_EQ(33u, rule.Column());
    rule.Reset();
    // A correct beginning is no fault while more bytes may come; End is what turns it into one.
    EXPECT_TRUE(rule.Take(kLine + "1\" Val"));
    EXPECT_FALSE(rule.End());
    EXPECT_STREQ("the line ends inside the point", rule.Why());
}

TEST(JsonString, RepairsAndEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
        {"\xc2\xb0" "C \xf0\x9f\x98\x80", "\"\xc2\xb0" "C \xf0\x9f\x98\x80\""},
        {"\xc2\x85", "\"\xc2\x85\""},  // a C1 control is a character JSON carries as it is
        {"\xff", "\"\\ufffd\""},
        {"a\xc3", "\"a\\ufffd\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"", "\"\""},
    };
    for (const auto& [text, json] : cases) EXPECT_EQ(json, qxl::json::String(text)) << text;
}

TEST(EventStream, Framing) {
    const struct {
        const char* name;
        std::string data, framed;
    } cases[] = {
        {"run", "{}", "event: run\ndata: {}\n\n"},
        {"x", "a\nb", "event: x\ndata: a\ndata: b\n\n"},
        {"x", "a\r\nb\rc", "event: x\ndata: a\ndata: b\ndata: c\n\n"},
        {"x", "", "event: x\ndata: \n\n"},
    };
    for (const auto& c : cases) {
        // The text already in the stream must survive, since events are appended to it.
        std::string stream = "before";
        AppendEvent(stream, c.name, c.data);
        EXPECT_EQ("before" + c.framed, stream);
    }
    std::string stream;
    // A line that begins with a colon is a comment in an event stream: clients ignore it, but it
    // still puts bytes on the connection.
    AppendHeartbeat(stream);
    EXPECT_EQ(":\n\n", stream);
}

}  // namespace
}  // namespace quorxmllog
