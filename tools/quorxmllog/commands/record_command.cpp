// quorxmllog record: a CSV of times and channel columns into an XML data-log file.
#include "commands/commands.h"
#include "files/files.h"
#include "files/scratch_directory.h"
#include "options/messages.h"
#include "options/options.h"
#include "options/progress.h"
#include "record/channel_defs.h"
#include "record/csv_header.h"
#include "record/csv_numbers.h"
#include "record/csv_reader.h"
#include "record/extra_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>

namespace quorxmllog {

namespace {

// Turns a CSV into a log in two passes over a file, or in one over standard input. ParseHeader
// makes the columns and ApplyDefs merges the definitions into them; for a file, CheckCell then
// settles the untyped columns' types while RowTime finds the last time. After that the library
// gets one channel per column, and the recording pass sends each cell through RecordCell. The
// vector of Column, in CSV order, is the state these steps share. Types must be settled before
// AddChannel, and the output is written by the finalizing call at the end.
const char kHelp[] =
    "usage: quorxmllog record INPUT.csv -o OUT.xml [options]\n"
    "\n"
    "Records a CSV file into an XML data-log file, written only when everything succeeded.\n"
    "\n"
    "Header row: the first cell names the time column, every other cell a channel, MNEMO or\n"
    "MNEMO[unit], optionally followed by its type, :Float or :String in any case. Blanks\n"
    "around a cell and its parts are dropped; any other type, such as :Integer, is an error.\n"
    "A typed cell reads a backslash as taking the next character as it is (\\[ \\] \\: \\\\, and\n"
    "\\ for a blank at either end), and its mnemonic may be empty. An untyped cell has no\n"
    "escapes: the mnemonic up to the first [, then the unit up to a final ].\n"
    "Rows: one per time; an empty cell records no point; no more cells than the header. A\n"
    "NUL byte is an error. Errors are FILE:LINE:COLUMN: message, COLUMN counting cells.\n"
    "Numbers: [+-]digits[.digits][e[+-]digits], or nan, inf, infinity in any case with an\n"
    "optional sign, blanks around them allowed.\n"
    "An untyped column whose cells are all numbers is a Float channel, stored as 32-bit\n"
    "floats (a number beyond their range is an error); any other is a String channel.\n"
    "A :Float cell must be a number and is stored as its text (007 stays 007); a :String\n"
    "cell is stored as written. This is the CSV that the Python package's to_csv writes.\n"
    "Time: an integer from 0 to 2147483647; with --time-scale F any number whose product\n"
    "with F, computed exactly in decimal, is such an integer (0.1 x 1000 is 100). Time may\n"
    "go back: record warns once per channel and records the points as given.\n"
    "INPUT may be - for standard input, read in one pass: then an untyped column is a Float\n"
    "channel unless --text-columns names it.\n"
    "Afterwards a table gives each channel's mnemonic, type, unit and point count.\n"
    "\n"
    "Channel definitions (--channels DEFS, TOML, as to_csv writes them beside the CSV):\n"
    "  [log] name, type, duration; per column a [[channel]] with mnemo (required), label,\n"
    "  unit, type, any_text = true (a Float channel's cells stored as written, numbers or\n"
    "  not), legend = [{ label, min, max }], zones = [{ id, label, min, max }] (min and max\n"
    "  both texts, kept as written, or both numbers). The k-th [[channel]] of a mnemonic\n"
    "  defines its k-th column; a unit or type that the header gives otherwise is an error.\n"
    "\n"
    "options:\n"
    "  -o, --output OUT.xml    the final file\n"
    "  --channels DEFS         the channel definitions\n"
    "  --name NAME             log name (default: DEFS, else the input's file name)\n"
    "  --type TYPE             Measurement, Calibration or Diagnostic, in any case\n"
    "                          (default: DEFS, else Measurement)\n"
    "  --duration N            log duration (default: DEFS, else the last time, at least 1)\n"
    "  --delimiter CHAR        the cell delimiter: , (default) ; | or tab (also \\t)\n"
    "  --decimal-comma         numbers are written 1,5 (needs another --delimiter); the log\n"
    "                          holds 1.5\n"
    "  --time-scale F          timestamp = time x F, for fractional times (1000: s to ms)\n"
    "  --any-text              every typed Float column stores its cells as written,\n"
    "                          numbers or not (as any_text = true in DEFS does for one)\n"
    "  --quiet                 no report after recording\n"
    "  --temp DIR              an existing temporary directory for the library's own files\n"
    "                          (default: a fresh private directory, removed afterwards)\n"
    "  --extra TEXT            written right after the file's second line, before <Header>:\n"
    "                          well-formed text, references (&amp;), comments, CDATA sections\n"
    "                          and processing instructions, but no element (the format has\n"
    "                          none there)\n"
    "  --text-columns A,B      with INPUT -: the untyped columns (by mnemonic) that hold text\n"
    "Every long option also takes the form --option=VALUE.\n"
    "\n"
    "exit status: 0 success, 1 bad input or a failure of the library or the disk, 2 usage\n";

// Counts channels, without the time column, so the limit on the header's cells is one higher.
constexpr std::size_t kColumnLimit = 100000;

// What is known of one channel column, from the header to the final report. headerType and
// headerUnit keep what the header said, so that ApplyDefs can compare it with the definitions;
// typed and numeric hold the outcome that recording follows.
struct Column {
    std::string mnemo, unit, label;
    CellType headerType = CellType::Untyped;
    bool headerUnit = false;
    // For an untyped column this is a guess that holds until pass 1 meets a cell that is not a
    // number, so a column with only empty cells stays Float.
    bool numeric = true;
    bool typed = false;    // the header or DEFS gave the type
    bool anyText = false;  // a Float column whose cells are stored as written, numbers or not
    // Points into the ChannelDefs given to ApplyDefs, which must outlive the columns and not move
    // its channels; null without a definition.
    const DefsChannel* defs = nullptr;
    int id = -1;
    std::uint64_t points = 0;
    // Below any time that RowTime returns, so a channel's first point cannot count as going back.
    long long lastTime = -1;
    bool warnedBack = false;
    std::string otherDecimal;  // a cell that would be a number with the other decimal separator
    // Turns false at the first non-number that the other decimal separator would not explain
    // either; the warning after pass 1 is then dropped.
    bool onlyOtherDecimal = true;
};

struct Settings {
    char delimiter = ',';
    char decimal = '.';
    bool scaled = false;
    // Used only when scaled is true.
    Decimal scale;
};

std::string Quoted(const std::string& text) { return "\"" + Printable(text) + "\""; }

char ParseDelimiter(const std::string& text) {
    // A tab may come as the word, as a backslash and t typed as two characters, or as the
    // character itself.
    if (text == "tab" || text == "\\t" || text == "\t") return '\t';
    if (text == "," || text == ";" || text == "|") return text[0];
    UsageError("--delimiter takes , ; | or tab, not " + Quoted(text));
}

const char* DelimiterName(char delimiter) {
    return delimiter == '\t' ? "tab" : delimiter == ';' ? "';'" : delimiter == '|' ? "'|'" : "','";
}

// Reads the header row and makes one Column per cell after the first, so the column at index k
// belongs to cell k + 1 of a row. Messages count cells from 1, so cells[i] is reported as column i
// + 1.
std::vector<Column> ParseHeader(CsvReader& csv, const Settings& settings) {
    std::vector<std::string> cells;
    if (!csv.Next(cells)) throw Failure(kExitFailure, Printable(csv.Name()) + ":1:1: no header row");
    if (cells.size() < 2) {
        std::string hint;
        // A header of one cell often means the wrong delimiter. If t;N;T is read with a comma, the
        // whole row is one cell that contains a semicolon, and the message suggests that
        // delimiter.
        for (char other : {',', ';', '\t', '|'}) {
            if (other == settings.delimiter || cells[0].find(other) == std::string::npos) continue;
            hint = "; it would with --delimiter " + std::string(DelimiterName(other));
            break;
        }
        csv.Fail(2, "the header names no channel" + hint);
    }
    std::vector<Column> columns;
    for (std::size_t i = 1; i < cells.size(); ++i) {
        HeaderCell cell;
        std::string error = ParseHeaderCell(cells[i], cell);
        if (!error.empty()) csv.Fail(i + 1, "header cell " + Quoted(cells[i]) + ": " + error);
        Column c;
        c.mnemo = cell.mnemo;
        c.unit = cell.unit;
        c.label = cell.label;
        c.headerType = cell.type;
        c.headerUnit = cell.hasUnit;
        c.typed = cell.type != CellType::Untyped;
        // An untyped column starts as numeric too, and CheckCell may change that later.
        c.numeric = cell.type != CellType::String;
        columns.push_back(c);
    }
    return columns;
}

// Gives each [[channel]] of DEFS its column: the k-th definition of a mnemonic goes with the
// k-th column of that mnemonic. A definition without its column, a column of a defined
// mnemonic without its definition, and a unit or type that the header gives otherwise, are
// errors: nothing is guessed.
void ApplyDefs(const ChannelDefs& defs, std::vector<Column>& columns, const std::string& csvName, long headerLine) {
    // The address gives the index, so c must be an element of columns and not a copy. The + 2
    // counts from 1 and skips the time column: index 0 is reported as cell 2.
    auto headerPlace = [&](const Column& c) {
        return Printable(csvName) + ":" + std::to_string(headerLine) + ":" + std::to_string(&c - columns.data() + 2);
    };
    std::map<std::string, std::size_t> defined;
    for (const DefsChannel& d : defs.channels) {
        // k is the number of earlier definitions of this mnemonic, while the stored count already
        // includes this one.
        std::size_t k = defined[d.mnemo]++;
        Column* match = nullptr;
        // k goes down only at columns of the same mnemonic, because && stops before it otherwise.
        // For the second definition of N, k is 1: the first N column lowers it to 0 and the second
        // one matches.
        for (Column& c : columns)
            if (c.mnemo == d.mnemo && k-- == 0) {
                match = &c;
                break;
            }
        const std::string what = "channel " + Quoted(d.mnemo);
        if (!match)
            throw Failure(kExitFailure,
                          d.place + ": " + what +
                              (defined[d.mnemo] > 1 ? " is defined more often than " + Printable(csvName) +
                                                          " has columns of that mnemonic"
                                                    : " is not a column of " + Printable(csvName)));
        Column& c = *match;
        // Both comparisons come before the assignments below, which would overwrite the header's
        // unit. A unit or type given on one side only is no conflict.
        if (d.unit && c.headerUnit && *d.unit != c.unit)
            throw Failure(kExitFailure, d.unitPlace + ": " + what + ": unit " + Quoted(*d.unit) + " disagrees with " +
                                            Quoted(c.unit) + " of the CSV header (" + headerPlace(c) + ")");
        if (d.type != CellType::Untyped && c.headerType != CellType::Untyped && d.type != c.headerType)
            throw Failure(kExitFailure,
                          d.typePlace + ": " + what + ": type " + (d.type == CellType::Float ? "Float" : "String") +
                              " disagrees with :" + (c.headerType == CellType::Float ? "Float" : "String") +
                              " of the CSV header (" + headerPlace(c) + ")");
        if (d.unit) c.unit = *d.unit;
        if (d.label) c.label = *d.label;
        if (d.type != CellType::Untyped) {
            c.typed = true;
            c.numeric = d.type == CellType::Float;
        }
        // Checked after the type is merged, since the type that makes any_text valid may come from
        // the header or from this definition.
        if (d.anyText) {
            if (!c.typed || !c.numeric)
                throw Failure(kExitFailure,
                              d.place + ": " + what + ": any_text is for a Float channel (type = \"Float\")");
            c.anyText = true;
        }
        c.defs = &d;
    }
    // The reverse check: once a mnemonic is defined, all its columns need a definition. Columns
    // whose mnemonic the definitions do not mention pass and keep what the header gave.
    for (const Column& c : columns) {
        auto it = defined.find(c.mnemo);
        if (it != defined.end() && !c.defs)
            throw Failure(kExitFailure, headerPlace(c) + ": column " + Quoted(c.mnemo) +
                                            " has no [[channel]] in the definitions, which define " +
                                            Plural(it->second, "column", "columns") + " of that mnemonic");
    }
}

// The time of a row, as a timestamp.
int RowTime(const CsvReader& csv, const std::string& cell, const Settings& settings) {
    std::string_view text = TrimBlanks(cell);
    // Without a scale only a plain integer is taken, so 1.0 is refused here though --time-scale 1
    // would accept it. The upper bound lets the result fit the int that the library takes.
    if (!settings.scaled) {
        long long time;
        if (!ParseInt(std::string(text), time) || time < 0 || time > 2147483647LL)
            csv.Fail(1, "time must be an integer from 0 to 2147483647, not " + Quoted(cell) +
                            " (--time-scale F takes fractional times)");
        return static_cast<int>(time);
    }
    Decimal time;
    DecimalFault fault;
    if (!ParseDecimal(text, settings.decimal, time, &fault))
        csv.Fail(1, "time " + Quoted(cell) +
                        (fault == DecimalFault::NotANumber ? " is not a number"
                                                           : " has an exponent outside -10^18..10^18, which is not computed"));
    // Exact decimal arithmetic keeps the test for a whole number honest: 0.29 x 100 is 29 here,
    // while in double it comes out as 28.999999999999996 and would be refused.
    Decimal product = Multiply(time, settings.scale);
    long long whole;
    if (!ToWhole(product, 2147483647LL, whole))
        csv.Fail(1, "time " + Quoted(cell) + " x " + settings.scale.Text() + " = " + product.Text() +
                        " is not an integer from 0 to 2147483647");
    return static_cast<int>(whole);
}

// Checks one cell in pass 1 without recording anything: a bad cell in a typed Float column is an
// error, in an untyped column it makes the column String.
void CheckCell(const CsvReader& csv, std::size_t index, const std::string& cell, Column& c, const Settings& settings) {
    // An untyped column that has already become String still goes on, because its later cells
    // decide whether the decimal separator explains all of its non-numbers.
    if (cell.empty() || (c.typed && !c.numeric) || c.anyText) return;
    std::string_view text = TrimBlanks(cell);
    // A cell of blanks does not make a column String. If the column stays Float the cell gives no
    // point; if another cell makes it String, the blanks are stored as written.
    if (text.empty() || IsNumber(text, settings.decimal)) return;
    if (c.typed)
        csv.Fail(index + 1, Quoted(cell) + " is not a number (column " + Quoted(c.mnemo) +
                                " is typed :Float; --any-text, or any_text = true in --channels DEFS, keeps any text)");
    c.numeric = false;
    const char other = settings.decimal == '.' ? ',' : '.';
    // With ; as the delimiter and a decimal point, 1,5 is such a cell. When the other separator is
    // itself the delimiter, switching to it would not be possible, so the cell counts as plain
    // text.
    if (other != settings.delimiter && IsNumber(text, other)) {
        // Only the first such cell is kept, as the place that the warning names.
        if (c.otherDecimal.empty())
            c.otherDecimal = Printable(csv.Name()) + ":" + std::to_string(csv.Line()) + ":" +
                             std::to_string(index + 1) + ": " + Quoted(cell);
    } else {
        c.onlyOtherDecimal = false;
    }
}

struct LogSession {  // the library's log, reset on every path
    ~LogSession() { ResetLog(); }
};

// Puts the CSV place in front of the library's message; column counts from 1, with the time cell
// as 1.
void CheckAt(const CsvReader& csv, std::size_t column, ResultCode rc, const char* call) {
    try {
        Check(rc, call);
    } catch (const Failure& f) {
        csv.Fail(column, f.what());
    }
}

// The same for a failure that stems from a definition: place is the entry's position in DEFS.
void CheckDefs(const std::string& place, ResultCode rc, const char* call) {
    try {
        Check(rc, call);
    } catch (const Failure& f) {
        throw Failure(kExitFailure, place + ": " + f.what());
    }
}

// Needs c.defs to be set and c.id to be filled in by AddChannel. Bounds given as numbers and
// bounds given as text go to different library calls, so that texts are kept as written; in both,
// the maximum comes before the minimum.
void AddDefinitions(const Column& c) {
    for (const DefsInterval& v : c.defs->legend)
        CheckDefs(v.place,
                  v.numbers ? AddAxisDiscreteInterval(c.id, v.label.c_str(), v.maxValue, v.minValue)
                            : AddAxisDiscreteIntervalStr(c.id, v.label.c_str(), v.maxText.c_str(), v.minText.c_str()),
                  "AddAxisDiscreteInterval");
    for (const DefsInterval& z : c.defs->zones)
        CheckDefs(z.place,
                  z.numbers
                      ? AddSpecialZone(c.id, z.id.c_str(), z.label.c_str(), z.maxValue, z.minValue)
                      : AddSpecialZoneStr(c.id, z.id.c_str(), z.label.c_str(), z.maxText.c_str(), z.minText.c_str()),
                  "AddSpecialZone");
}

void RecordCell(const CsvReader& csv, std::size_t index, const std::string& cell, int time, Column& c,
                const Settings& settings) {
    // An empty cell leaves lastTime and the point count as they are.
    if (cell.empty()) return;
    ResultCode rc;
    const char* call;
    // The order of the tests picks the storage: String cells and any_text cells go in untouched,
    // blanks included; a typed Float cell goes in as trimmed text with a decimal point; an untyped
    // one as a 32-bit float. So 007 stays 007 when typed and becomes the value 7 when not, and 1,5
    // with --decimal-comma is stored as 1.5 when typed.
    if (!c.numeric) {
        rc = AddString(c.id, time, cell.c_str()), call = "AddString";
    } else if (c.anyText) {
        rc = AddFloatStr(c.id, time, cell.c_str()), call = "AddFloatStr";
    } else {
        std::string_view text = TrimBlanks(cell);
        if (text.empty()) return;
        // For a file, pass 1 has tested this already; from standard input this is the first test
        // of the cell.
        if (!IsNumber(text, settings.decimal))
            csv.Fail(index + 1, Quoted(cell) + " is not a number (column " + Quoted(c.mnemo) + ")");
        if (c.typed) {
            rc = AddFloatStr(c.id, time, WithDecimalPoint(text, settings.decimal).c_str()), call = "AddFloatStr";
        } else {
            float value;
            if (!ToFloat(text, settings.decimal, value))
                csv.Fail(index + 1, Quoted(cell) + " is beyond the range of a 32-bit float (column " + Quoted(c.mnemo) +
                                        "; typed :Float it is kept as written)");
            rc = AddFloat(c.id, time, value), call = "AddFloat";
        }
    }
    CheckAt(csv, index + 1, rc, call);
    // Compared within one channel, so an empty cell in a row does not matter, and equal times
    // pass. Times 0, 100, 50 warn once, from 100 to 50; a later 40 stays silent.
    if (time < c.lastTime && !c.warnedBack) {
        c.warnedBack = true;
        std::cerr << "quorxmllog: warning: " << Printable(csv.Name()) << ":" << csv.Line() << ":" << index + 1
                  << ": channel " << Quoted(c.mnemo) << ": time goes back from " << c.lastTime << " to " << time
                  << " (recorded as given; said once per channel)\n";
    }
    c.lastTime = time;
    ++c.points;
}

// Splits at commas and drops empty names, so A,,B, gives A and B. Blanks are kept and so count as
// part of a name.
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

// The width a terminal gives a UTF-8 text: one per character.
std::size_t Width(const std::string& text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): °C has three bytes and
    // width 2.
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xc0) != 0x80;
    return n;
}

void PrintTable(const std::vector<Column>& columns) {
    std::vector<std::vector<std::string>> rows{{"mnemonic", "type", "unit", "points"}};
    for (const Column& c : columns)
        rows.push_back(
            {Printable(c.mnemo), c.numeric ? "Float" : "String", Printable(c.unit), std::to_string(c.points)});
    std::size_t widths[4] = {};
    for (const auto& row : rows)
        for (int k = 0; k < 4; ++k) widths[k] = std::max(widths[k], Width(row[k]));
    for (const auto& row : rows) {
        std::string line;
        // The first three columns are padded on the right with two blanks between them; the point
        // counts are aligned right.
        for (int k = 0; k < 3; ++k) line += row[k] + std::string(widths[k] - Width(row[k]) + 2, ' ');
        line += std::string(widths[3] - Width(row[3]), ' ') + row[3];
        std::cout << "  " << line << "\n";
    }
}

}  // namespace

// Options are checked before the input is opened, and the whole CSV file before the log is set up,
// so most mistakes show before any recording starts. The declaration order matters as well: defs
// comes before the columns that point into it, and scratch before the session that uses its
// directory.
int RunRecord(int argc, char** argv) {
    Options options(argc, argv,
                    {"-o", "--name", "--type", "--duration", "--temp", "--extra", "--text-columns",
                     "--delimiter", "--time-scale", "--channels"},
                    {"--help", "-h", "--decimal-comma", "--quiet", "--any-text"});
    if (options.Has("--help") || options.Has("-h")) {
        std::cout << kHelp;
        return 0;
    }
    if (options.Positional().size() != 1) UsageError("record needs exactly one INPUT (see --help)");
    if (!options.Has("-o")) UsageError("record needs -o OUT.xml");  // --output is its long name
    const std::string input = options.Positional()[0];
    const std::string output = options.Get("-o");
    std::string type;
    if (options.Has("--type") && !ParseLogType(options.Get("--type"), type))
        UsageError("unknown type " + Quoted(options.Get("--type")) + " (Measurement, Calibration or Diagnostic)");
    // 0 stands for not given; the definitions or the last time then supply the value.
    long long duration = 0;
    if (options.Has("--duration") &&
        (!ParseInt(options.Get("--duration"), duration) || duration <= 0 || duration > 2147483647LL))
        UsageError("--duration must be an integer from 1 to 2147483647");
    Settings settings;
    if (options.Has("--delimiter")) settings.delimiter = ParseDelimiter(options.Get("--delimiter"));
    if (options.Has("--decimal-comma")) {
        // The delimiter has to be settled first, since a comma cannot separate both cells and
        // decimals.
        if (settings.delimiter == ',') UsageError("--decimal-comma needs a --delimiter other than ,");
        settings.decimal = ',';
    }
    if (options.Has("--time-scale")) {
        const std::string scale = options.Get("--time-scale");
        DecimalFault fault;
        if (!ParseDecimal(scale, '.', settings.scale, &fault) && fault != DecimalFault::NotANumber)
            UsageError("--time-scale " + Quoted(scale) + " has an exponent outside -10^18..10^18, which is not computed");
        // The exponent fault has its message above. This refuses the rest that is not a positive
        // number, zero included, which would put every row at time 0.
        if (fault != DecimalFault::None || settings.scale.negative || settings.scale.digits.empty())
            UsageError("--time-scale must be a positive number, such as 1000 or 1e-3, not " + Quoted(scale));
        settings.scaled = true;
    }
    const bool fromStdin = input == "-";
    if (options.Has("--text-columns") && !fromStdin) UsageError("--text-columns is for INPUT -");
    const bool quiet = options.Has("--quiet");
    std::string markup;
    // On failure markup receives the reason. The test stands here so that bad text is reported
    // before anything is recorded.
    if (options.Has("--extra") && !CheckExtraText(options.Get("--extra"), markup))
        throw Failure(kExitFailure, "--extra: " + markup + "; nothing was written");

    std::filesystem::path outDir = std::filesystem::path(output).parent_path();
    // A bare file name has an empty parent and means the current directory. Testing now avoids a
    // long recording that fails only when the file is written.
    if (!outDir.empty() && !std::filesystem::is_directory(outDir))
        throw Failure(kExitFailure, Printable(output) + ": the directory does not exist");

    ChannelDefs defs;
    if (options.Has("--channels")) defs = ReadChannelDefs(options.Get("--channels"));

    std::unique_ptr<ScratchDirectory> scratch;
    const std::string temp = TempDirectory(options.Get("--temp"), scratch);

    std::unique_ptr<InputFile> file = OpenInput(input);
    InputFile& in = *file;
    const std::string name = fromStdin ? std::string("stdin") : input;

    // Pass 1 (files only): check every row, find the untyped columns' types and the last time.
    CsvReader header(in, name, settings.delimiter);
    header.LimitCells(kColumnLimit + 1, "more than " + std::to_string(kColumnLimit) + " channels in the header row");
    std::vector<Column> columns = ParseHeader(header, settings);
    ApplyDefs(defs, columns, name, header.Line());
    // Has to follow ApplyDefs, so that columns typed Float by the definitions are included as well
    // as those typed in the header.
    if (options.Has("--any-text"))
        for (Column& c : columns) c.anyText = c.anyText || (c.typed && c.numeric);
    // From here on a row may have fewer cells than the header but not more, which keeps columns[i
    // - 1] within range.
    header.LimitCells(columns.size() + 1);
    std::vector<std::string> cells;
    int lastTime = 0;
    std::uint64_t rows = 0;
    // Standard input cannot be read twice, so its untyped columns cannot be judged by their cells:
    // they stay Float unless named here. A name applies to all columns of that mnemonic, and one
    // already typed String is accepted.
    if (fromStdin) {
        for (const std::string& text : SplitNames(options.Get("--text-columns"))) {
            bool found = false;
            for (Column& c : columns) {
                if (c.mnemo != text) continue;
                if (c.typed && c.numeric) UsageError("--text-columns names " + Quoted(text) + ", typed Float");
                c.numeric = false, found = true;
            }
            if (!found) UsageError("--text-columns names no column " + Quoted(text));
        }
    } else {
        while (header.Next(cells)) {
            // Keeps the time of the last row, which is not the highest one when times go back.
            lastTime = RowTime(header, cells[0], settings);
            for (std::size_t i = 1; i < cells.size(); ++i) CheckCell(header, i, cells[i], columns[i - 1], settings);
            ++rows;
        }
        // Warns when a column became String only because of its decimal separator: with ; as the
        // delimiter, cells 1,5 and 2,5 give the warning, but one further cell such as n/a prevents
        // it.
        for (const Column& c : columns)
            if (!c.typed && !c.numeric && c.onlyOtherDecimal && !c.otherDecimal.empty())
                std::cerr << "quorxmllog: warning: " << c.otherDecimal << " would be a number "
                          << (settings.decimal == '.' ? "with --decimal-comma" : "without --decimal-comma")
                          << ": column " << Quoted(c.mnemo) << " is recorded as a String channel\n";
        in.Rewind();
    }

    std::string logName = defs.name ? *defs.name : fromStdin ? "stdin" : std::filesystem::path(input).stem().string();
    // --name wins over the definitions, and those over the input's file name without its
    // extension.
    logName = options.Get("--name", logName);
    if (type.empty()) type = defs.type ? *defs.type : "Measurement";
    if (duration == 0 && defs.duration) duration = *defs.duration;
    // Exists before the log is set up, so a failure in any later step resets it, and is destroyed
    // before scratch removes the directory.
    LogSession session;
    // The order is --duration, the definitions, the last time. From standard input no row has been
    // read yet, so this may be a provisional 1 that is updated after the rows.
    const int logDuration = duration > 0 ? static_cast<int>(duration) : std::max(lastTime, 1);
    Check(InitializeLog(logName.c_str(), type.c_str(), logDuration), "InitializeLog");
    Check(SetTempDirectory(temp.c_str()), "SetTempDirectory");
    for (Column& c : columns) {
        // Fills in c.id, which the definitions and each recorded point of this column need.
        Check(AddChannel(c.mnemo.c_str(), c.label.c_str(), c.numeric ? "Float" : "String", c.unit.c_str(), &c.id),
              "AddChannel");
        if (c.defs) AddDefinitions(c);
    }

    // Pass 2 (or the only pass, from standard input, which goes on after its header).
    CsvReader reread(in, name, settings.delimiter);
    reread.LimitCells(columns.size() + 1);
    if (!fromStdin) reread.Next(cells);  // the header again
    // The reader that took the header from standard input goes on with the rows behind it, while a
    // rewound file gets a new reader, which has just skipped the header.
    CsvReader& csv = fromStdin ? header : reread;
    // rows is 0 for standard input, where no first pass has counted them.
    Progress progress("recording", rows);
    std::uint64_t row = 0, points = 0;
    while (csv.Next(cells)) {
        int time = RowTime(csv, cells[0], settings);
        lastTime = time;
        for (std::size_t i = 1; i < cells.size(); ++i) RecordCell(csv, i, cells[i], time, columns[i - 1], settings);
        progress.Update(++row);
    }
    for (const Column& c : columns) points += c.points;
    // Only when neither --duration nor the definitions gave one. From standard input with a last
    // row at 5000, the provisional 1 becomes 5000.
    if (duration == 0) Check(UpdateDuration(std::max(lastTime, 1)), "UpdateDuration");
    const std::string extra = options.Get("--extra");
    // Chosen by the option's presence, not its content, so an empty --extra also takes the
    // FinalizeLogEx path.
    CheckWrite(options.Has("--extra") ? FinalizeLogEx(output.c_str(), extra.c_str()) : FinalizeLog(output.c_str()),
               "FinalizeLog", output);
    if (!quiet) {
        std::cout << "recorded " << Plural(points, "point", "points") << " in "
                  << Plural(columns.size(), "channel", "channels") << " to " << Printable(output) << "\n";
        PrintTable(columns);
    }
    return 0;
}

}  // namespace quorxmllog
