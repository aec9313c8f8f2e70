// quorxmllog record: a CSV of times and channel columns into an XML data-log file.
#include "cli_support.h"
#include "csv_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <algorithm>
#include <memory>

namespace quorxmllog {

namespace {

// The options described here are the ones RunRecord hands to Options, so a new one needs a change
// in both places.
const char kHelp[] =
    "usage: quorxmllog record INPUT.csv -o OUT.xml [options]\n"
    "\n"
    "Records a CSV file into an XML data-log file. The header row names the channels: the\n"
    "first column is the integer time, every other header cell a channel, written MNEMO or\n"
    "MNEMO[unit], optionally followed by its type, :Float or :String. One row per time; an\n"
    "empty cell records no point.\n"
    "A typed column is recorded exactly: the mnemonic may be empty, a backslash takes the\n"
    "next character as it is (\\[ \\] \\: \\\\ in a mnemonic or unit), and each cell is stored\n"
    "as written (a :Float cell as the text it is, a :String cell stays a text even when it\n"
    "looks like a number). This is the CSV that the Python package's to_csv writes.\n"
    "In an untyped column a backslash is an ordinary character, the cells of a column that\n"
    "are all numbers make a Float channel (stored as 32-bit floats), any other a String\n"
    "channel.\n"
    "INPUT may be - for standard input, read in one pass: then an untyped column is a\n"
    "Float channel unless --text-columns names it.\n"
    "\n"
    "options:\n"
    "  -o OUT.xml              the final file (written only when everything succeeded)\n"
    "  --name NAME             log name (default: the input's file name)\n"
    "  --type TYPE             Measurement (default), Calibration or Diagnostic\n"
    "  --duration N            log duration (default: the last time, at least 1)\n"
    "  --temp DIR              an existing temporary directory; its .xml files are deleted\n"
    "                          (default: a fresh private directory, removed afterwards)\n"
    "  --extra TEXT            text written right after the file's second line\n"
    "  --text-columns A,B      with INPUT -: the untyped columns (by mnemonic) that hold text\n"
    "\n"
    "exit status: 0 success, 1 bad input or a failure of the library or the disk, 2 usage\n";

// One channel column. Column i of the vector belongs to cell i + 1 of a row, as cell 0 is the
// time; id is set by AddChannel and names the channel when points are added.
struct Column {
    std::string mnemo, unit, label;
    bool numeric = true;
    bool typed = false;  // the header gave the type: cells are stored as written
    int id = -1;
};

// Decides whether an untyped cell counts as a number: a sign, digits with at most one point, and
// an exponent if wanted. 5. and .5 pass; an empty text, a lone point, inf, nan, hexadecimal and
// surrounding spaces do not.
bool IsNumber(const std::string& s) {
    std::size_t i = 0, n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    // Counts the digits on both sides of the point together, so that either side may be empty but
    // not both.
    std::size_t digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == n;
}

// The length of the ":Float" or ":String" that ends cell, 0 if none (or its colon is escaped).
std::size_t TypeSuffix(const std::string& cell, bool& numeric) {
    for (const char* suffix : {":Float", ":String"}) {
        std::size_t n = std::strlen(suffix);
        if (cell.size() < n || cell.compare(cell.size() - n, n, suffix) != 0) continue;
        // An odd number of backslashes before the colon means that the last one escapes it.
        // a\:Float has one and stays untyped; a\\:Float has two, so it is typed and its mnemonic
        // is a\.
        std::size_t backslashes = 0;
        while (backslashes < cell.size() - n && cell[cell.size() - n - 1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2) return 0;
        numeric = suffix[1] == 'F';
        return n;
    }
    return 0;
}

// MNEMO[unit] of a typed cell, with backslash escapes; an empty string or the error.
std::string ParseTypedName(const std::string& name, Column& c) {
    // One pass that fills mnemo until an unescaped [, then unit until its ]. Temp\[1\][degC] gives
    // the mnemonic Temp[1] and the unit degC. On an error c may be partly filled, so the caller
    // must not go on with it.
    bool inUnit = false, closed = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char ch = name[i];
        // Stands before the other tests, so after the closing bracket even an escape or a second
        // unit is refused.
        if (closed) return "text after the unit's ]";
        if (ch == '\\') {
            if (++i == name.size()) return "a lone backslash at the end";
            (inUnit ? c.unit : c.mnemo).push_back(name[i]);
        } else if (ch == '[') {
            if (inUnit) return "a [ inside the unit (write \\[)";
            inUnit = true;
        } else if (ch == ']') {
            if (!inUnit) return "a ] outside a unit (write \\])";
            inUnit = false;
            closed = true;
        } else {
            (inUnit ? c.unit : c.mnemo).push_back(ch);
        }
    }
    return inUnit ? "a unit without its closing ]" : "";
}

std::vector<Column> ParseHeader(CsvReader& csv) {
    std::vector<std::string> cells;
    if (!csv.Next(cells)) throw Failure(kExitFailure, csv.Name() + ":1:1: no header row");
    if (cells.size() < 2) csv.Fail(2, "the header names no channel");
    std::vector<Column> columns;
    for (std::size_t i = 1; i < cells.size(); ++i) {
        Column c;
        const std::string& cell = cells[i];
        if (std::size_t suffix = TypeSuffix(cell, c.numeric)) {
            c.typed = true;
            std::string error = ParseTypedName(cell.substr(0, cell.size() - suffix), c);
            // Fail numbers cells from 1 while i counts from 0, hence the i + 1 here and in the
            // other messages.
            if (!error.empty()) csv.Fail(i + 1, "header \"" + cell + "\": " + error);
            c.label = c.unit.empty() ? c.mnemo : c.mnemo + "[" + c.unit + "]";
        } else {
            // Untyped, as it has always been read: MNEMO or MNEMO[unit], no escapes.
            c.label = cell;
            std::size_t open = cell.find('[');
            // The npos test comes first and also shows that cell is not empty, which back() needs.
            if (open != std::string::npos && cell.back() == ']') {
                c.mnemo = cell.substr(0, open);
                // The 2 stands for the two brackets: in ab[mm], open is 2 and the size 6, so two
                // characters are taken from index 3.
                c.unit = cell.substr(open + 1, cell.size() - open - 2);
            } else {
                c.mnemo = cell;
            }
            if (c.mnemo.empty()) csv.Fail(i + 1, "empty channel name (a typed cell such as :Float may have one)");
        }
        columns.push_back(c);
    }
    return columns;
}

// Checks one data row; returns its time.
int CheckRow(const CsvReader& csv, const std::vector<std::string>& cells, std::size_t columns) {
    // Callers index columns by cell number and rely on this test to stay in range. A row with
    // fewer cells passes, and its missing cells record no point.
    if (cells.size() > columns + 1) csv.Fail(columns + 2, "more cells than the header has columns");
    long long time;
    // ParseInt is tested first, so time is read only when it was parsed; the range then makes the
    // cast to int below exact.
    if (!ParseInt(cells[0], time) || time < 0 || time > 2147483647LL)
        csv.Fail(1, "time must be an integer from 0 to 2147483647, not \"" + cells[0] + "\"");
    return static_cast<int>(time);
}

struct LogSession {  // the library's log, reset on every path
    ~LogSession() { ResetLog(); }
};

// Empty names are dropped, so A,,B gives A and B and an empty list gives none. A column whose
// mnemonic is empty can therefore not be named.
std::vector<std::string> SplitNames(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) names.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

}  // namespace

// Checks the options first, then reads a file twice, first to validate it and settle the types,
// then to record it, while standard input is read once. The output path goes to the library only
// in the last step, after each row has been recorded.
int RunRecord(int argc, char** argv) {
    Options options(argc, argv, {"-o", "--name", "--type", "--duration", "--temp", "--extra", "--text-columns"},
                    {"--help", "-h"});
    if (options.Has("--help") || options.Has("-h")) {
        std::cout << kHelp;
        return 0;
    }
    if (options.Positional().size() != 1) UsageError("record needs exactly one INPUT (see --help)");
    if (!options.Has("-o")) UsageError("record needs -o OUT.xml");
    const std::string input = options.Positional()[0];
    const std::string output = options.Get("-o");
    const std::string type = options.Get("--type", "Measurement");
    if (type != "Measurement" && type != "Calibration" && type != "Diagnostic")
        UsageError("unknown type \"" + type + "\" (Measurement, Calibration or Diagnostic)");
    // Zero means that no duration was given, as a given one must be positive; both uses further
    // down rely on that.
    long long duration = 0;
    if (options.Has("--duration") && (!ParseInt(options.Get("--duration"), duration) || duration <= 0 ||
                                      duration > 2147483647LL))
        UsageError("--duration must be a positive integer");
    const bool fromStdin = input == "-";
    if (options.Has("--text-columns") && !fromStdin) UsageError("--text-columns is for INPUT -");
    std::string markup;
    if (options.Has("--extra") && !CheckMarkup(options.Get("--extra"), markup))
        throw Failure(kExitFailure, "--extra is not well-formed markup: " + markup + "; nothing was written");

    // A bare file name has an empty parent, which is the current directory and needs no check. A
    // missing directory is reported here, before a long input is read.
    std::filesystem::path outDir = std::filesystem::path(output).parent_path();
    if (!outDir.empty() && !std::filesystem::is_directory(outDir))
        throw Failure(kExitFailure, output + ": the directory does not exist");

    std::unique_ptr<ScratchDirectory> scratch;
    const std::string temp = TempDirectory(options.Get("--temp"), scratch);

    // Owns an opened file but never standard input: the pointer is null then, and unique_ptr does
    // not call its deleter on null.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fromStdin ? nullptr : std::fopen(input.c_str(), "rb"),
                                                          [](std::FILE* f) { return f ? std::fclose(f) : 0; });
    if (!fromStdin && !file) throw Failure(kExitFailure, input + ": " + std::strerror(errno));
    std::FILE* in = fromStdin ? stdin : file.get();
    const std::string name = fromStdin ? std::string("stdin") : input;

    // Pass 1 (files only): check every row, find the columns' types and the last time.
    CsvReader header(in, name);
    std::vector<Column> columns = ParseHeader(header);
    std::vector<std::string> cells;
    int lastTime = 0;
    std::uint64_t rows = 0;
    // Standard input cannot be read again, so its cells cannot settle the types: columns stay as
    // the header gave them, except those listed as text.
    if (fromStdin) {
        for (const std::string& text : SplitNames(options.Get("--text-columns"))) {
            bool found = false;
            for (Column& c : columns) {
                if (c.mnemo != text) continue;
                if (c.typed && c.numeric) UsageError("--text-columns names \"" + text + "\", typed :Float");
                // No break follows, so when several columns share a mnemonic, all of them become
                // text.
                c.numeric = false, found = true;
            }
            if (!found) UsageError("--text-columns names no column \"" + text + "\"");
        }
    } else {
        while (header.Next(cells)) {
            lastTime = CheckRow(header, cells, columns.size());
            // A single cell that is no number turns its column into text for good. Empty cells do
            // not count, so an untyped column without any values stays Float.
            for (std::size_t i = 1; i < cells.size(); ++i)
                if (!columns[i - 1].typed && !cells[i].empty() && !IsNumber(cells[i])) columns[i - 1].numeric = false;
            ++rows;
        }
        std::rewind(in);
    }

    std::string logName = options.Get("--name", fromStdin ? "stdin" : std::filesystem::path(input).stem().string());
    // Stands before InitializeLog, so that ResetLog runs even if that call fails. Being declared
    // after scratch, it is also destroyed first: the log is reset before the temporary directory
    // object goes.
    LogSession session;
    // From standard input lastTime is still 0 here, so without --duration the log starts at 1 and
    // gets its real duration after the last row.
    Check(InitializeLog(logName.c_str(), type.c_str(),
                        duration > 0 ? static_cast<int>(duration) : std::max(lastTime, 1)),
          "InitializeLog");
    Check(SetTempDirectory(temp.c_str()), "SetTempDirectory");
    for (Column& c : columns)
        Check(AddChannel(c.mnemo.c_str(), c.label.c_str(), c.numeric ? "Float" : "String", c.unit.c_str(), &c.id),
              "AddChannel");

    // Pass 2 (or the only pass, from standard input, which goes on after its header).
    CsvReader reread(in, name);
    // Without this the header row would reach CheckRow as data.
    if (!fromStdin) reread.Next(cells);  // the header again
    // For standard input the first reader must go on, since its buffer may already hold rows read
    // along with the header. For a file that buffer is of no use after the rewind, and a new
    // reader starts from the top.
    CsvReader& csv = fromStdin ? header : reread;
    Progress progress("recording", rows);
    std::uint64_t row = 0, points = 0;
    while (csv.Next(cells)) {
        int time = CheckRow(csv, cells, columns.size());
        lastTime = time;
        for (std::size_t i = 1; i < cells.size(); ++i) {
            const std::string& cell = cells[i];
            if (cell.empty()) continue;
            const Column& c = columns[i - 1];
            // A typed cell goes to the library as text, with no IsNumber test or conversion here;
            // the library's result is what Check sees.
            if (c.typed) {
                Check(c.numeric ? AddFloatStr(c.id, time, cell.c_str()) : AddString(c.id, time, cell.c_str()),
                      c.numeric ? "AddFloatStr" : "AddString");
            } else if (c.numeric) {
                // For a file the first pass has already settled this; for standard input it is the
                // first test of the cell. It also keeps strtof from taking 12abc as 12.
                if (!IsNumber(cell)) csv.Fail(i + 1, "\"" + cell + "\" is not a number (column " + c.mnemo + ")");
                // The conversion rounds to the nearest 32-bit float: 16777217 is stored as
                // 16777216.
                Check(AddFloat(c.id, time, std::strtof(cell.c_str(), nullptr)), "AddFloat");
            } else {
                Check(AddString(c.id, time, cell.c_str()), "AddString");
            }
            ++points;
        }
        progress.Update(++row);
    }
    // Sets the duration from the time of the last row, or 1 if that time is 0 or there were no
    // rows.
    if (duration == 0) Check(UpdateDuration(std::max(lastTime, 1)), "UpdateDuration");
    // Kept in a variable of its own so that the pointer from c_str() stays valid during the call.
    const std::string extra = options.Get("--extra");
    CheckWrite(options.Has("--extra") ? FinalizeLogEx(output.c_str(), extra.c_str()) : FinalizeLog(output.c_str()),
               "FinalizeLog", output);
    std::cout << "recorded " << points << " points in " << columns.size() << " channels to " << output << "\n";
    return 0;
}

}  // namespace quorxmllog
