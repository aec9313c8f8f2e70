// record's CSV rows, read in every size of chunk, and its header cells.
#include "memory_input.h"
#include "options/failures.h"
#include "record/csv_header.h"
#include "record/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorxmllog {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The rows of bytes, or the failure's message as the only cell of a last row "!".
Rows Read(const std::string& bytes, std::size_t chunk, char delimiter = ',', std::size_t limit = 0) {
    qxl::test::MemoryInput input(bytes, chunk);
    CsvReader reader(input, "in.csv", delimiter);
    // A limit of 0 leaves LimitCells uncalled, so rows may then differ in length.
    if (limit) reader.LimitCells(limit);
    Rows rows;
    std::vector<std::string> cells;
    try {
        while (reader.Next(cells)) rows.push_back(cells);
    } catch (const Failure& f) {
        rows.push_back({"!", f.what()});
    }
    return rows;
}

TEST(CsvReader, RowsInEveryChunkSize) {
    struct Case {
        std::string bytes;
        char delimiter;
        std::size_t limit;
        Rows rows;
    };
    // LF, CR LF and a lone CR each end a row, an empty line is a row of one empty cell, and empty
    // input has no rows. Blanks around a quoted cell are dropped but kept in an unquoted one.
    // Messages give line and cell, counted from 1: an unterminated quote is reported where its
    // cell begins, 2:2 in the third failing case, not where the input ends. The NUL case passes
    // its length, 9, since a plain literal would stop at the NUL.
    const Case cases[] = {
        {"a,b\n1,2\n", ',', 0, {{"a", "b"}, {"1", "2"}}},
        {"a,b\r\n1,2", ',', 0, {{"a", "b"}, {"1", "2"}}},
        {"a\rb\r", ',', 0, {{"a"}, {"b"}}},
        {"\"x,y\",\"say \"\"hi\"\"\"\n", ',', 0, {{"x,y", "say \"hi\""}}},
        {"  \"q\"  ,z", ',', 0, {{"q", "z"}}},
        {" a b ,c", ',', 0, {{" a b ", "c"}}},
        {"\"multi\r\nline\",x\nnext\n", ',', 0, {{"multi\r\nline", "x"}, {"next"}}},
        {"a,,\n", ',', 0, {{"a", "", ""}}},
        {"\n\n", ',', 0, {{""}, {""}}},
        {"", ',', 0, {}},
        {"a;b,c", ';', 0, {{"a", "b,c"}}},
        {"a,b\n1,2,3\n", ',', 2, {{"a", "b"}, {"!", "in.csv:2:3: more cells than the header's 2"}}},
        {"\"open", ',', 0, {{"!", "in.csv:1:1: unterminated quoted cell"}}},
        {"x\ny,\"a\nb", ',', 0, {{"x"}, {"!", "in.csv:2:2: unterminated quoted cell"}}},
        {"\"a\"b", ',', 0, {{"!", "in.csv:1:1: text after a closing quote"}}},
        {std::string("a,b\nc,d\0e", 9), ',', 0, {{"a", "b"}, {"!", "in.csv:2:2: a NUL byte (this is not a text CSV file)"}}},
    };
    for (const Case& c : cases)
        for (std::size_t chunk : {1, 2, 3, 7, 1 << 16}) EXPECT_EQ(c.rows, Read(c.bytes, chunk, c.delimiter, c.limit)) << c.bytes;
}

TEST(CsvReader, FailNamesTheCellOfTheRow) {
    // The row spans two lines: Line() gives the first, while Fail works out the line of the cell
    // it is given.
    qxl::test::MemoryInput input("a,\"b\nc\",d\n");
    CsvReader reader(input, "in.csv");
    std::vector<std::string> cells;
    ASSERT_TRUE(reader.Next(cells));
    EXPECT_EQ(1, reader.Line());
    try {
        // Fail has to throw. If it returned, FAIL() would record the failure and leave the test
        // without passing through the catch.
        reader.Fail(3, "not a number");
        FAIL();
    } catch (const Failure& f) {
        EXPECT_STREQ("in.csv:2:3: not a number", f.what());  // the cell begins on line 2
        EXPECT_EQ(kExitFailure, f.exitCode);
    }
}

TEST(CsvHeader, Cells) {
    struct Case {
        const char* text;
        const char* error;
        const char *mnemo, *unit, *label;
        bool hasUnit;
        CellType type;
    };
    // An untyped cell keeps its trimmed text as the label, so N [ rpm ] stays as written; a typed
    // one gets a label rebuilt from name and unit, so p [ bar ] : float becomes p[bar]. Backslash
    // escapes are resolved in the typed name A:B[1], yet C:\dir stays an untyped name with its
    // backslash. T[] has a unit, though an empty one, which hasUnit tells from no unit at all. An
    // empty name needs a type, as in :Float. The degree sign's literal is split because C would
    // otherwise be read as another hex digit.
    const Case cases[] = {
        {"RPM", "", "RPM", "", "RPM", false, CellType::Untyped},
        {"T[\xc2\xb0" "C]", "", "T", "\xc2\xb0" "C", "T[\xc2\xb0" "C]", true, CellType::Untyped},
        {" N [ rpm ] ", "", "N", "rpm", "N [ rpm ]", true, CellType::Untyped},
        {"T[]", "", "T", "", "T[]", true, CellType::Untyped},
        {"Gear:String", "", "Gear", "", "Gear", false, CellType::String},
        {"p [ bar ] : float", "", "p", "bar", "p[bar]", true, CellType::Float},
        {"A\\:B\\[1\\]:Float", "", "A:B[1]", "", "A:B[1]", false, CellType::Float},
        {":Float", "", "", "", "", false, CellType::Float},
        {"C:\\dir", "", "C:\\dir", "", "C:\\dir", false, CellType::Untyped},
        {"N:Integer", "unknown type \"Integer\" (Float or String; write \\: for a colon in a name)", "", "", "", false,
         CellType::Untyped},
        {"N:", "no type after the colon (Float or String; write \\: for a colon in a name)", "", "", "", false,
         CellType::Untyped},
        {"[V]", "an empty channel name (a typed cell such as :Float may have one)", "", "", "", false, CellType::Untyped},
        {"a]b", "a ] outside a unit", "", "", "", false, CellType::Untyped},
        {"T[C", "a unit without its closing ]", "", "", "", false, CellType::Untyped},
        {"T[C]x", "text after the unit's ]", "", "", "", false, CellType::Untyped},
        {"T[a[b]]:Float", "a [ inside the unit (write \\[)", "", "", "", false, CellType::Untyped},
        {"T]:Float", "a ] outside a unit (write \\])", "", "", "", false, CellType::Untyped},
        {"T[C]x:Float", "text after the unit's ]", "", "", "", false, CellType::Untyped},
    };
    for (const Case& c : cases) {
        HeaderCell cell;
        EXPECT_EQ(c.error, ParseHeaderCell(c.text, cell)) << c.text;
        // An empty error text means success; after a failure the cell's fields are not compared.
        if (*c.error) continue;
        EXPECT_EQ(c.mnemo, cell.mnemo) << c.text;
        EXPECT_EQ(c.unit, cell.unit) << c.text;
        EXPECT_EQ(c.label, cell.label) << c.text;
        EXPECT_EQ(c.hasUnit, cell.hasUnit) << c.text;
        EXPECT_EQ(c.type, cell.type) << c.text;
    }
}

// Type words match in any letter case but must match whole: Floats and an empty word are refused.
TEST(CsvHeader, TypeWords) {
    CellType type = CellType::Untyped;
    EXPECT_TRUE(ParseCellType("float", type));
    EXPECT_EQ(CellType::Float, type);
    EXPECT_TRUE(ParseCellType("STRING", type));
    EXPECT_EQ(CellType::String, type);
    EXPECT_FALSE(ParseCellType("Floats", type));
    EXPECT_FALSE(ParseCellType("", type));
}

}  // namespace
}  // namespace quorxmllog
