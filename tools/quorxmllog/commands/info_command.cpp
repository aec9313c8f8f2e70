// quorxmllog info: what a final data-log file holds, read as a stream and checked against
// the format as it is read.
#include "commands/commands.h"
#include "files/files.h"
#include "options/messages.h"
#include "options/options.h"
#include "reader/log_reader.h"
#include "rules/json_string.h"
#include "system/system.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace quorxmllog {

namespace {

// Summarises a data-log file as a text table or as one JSON object. RunInfo opens the input and
// lets ReadLog read and check all of it into a LogInfo before either printer runs, so a file that
// fails the check puts nothing on standard output. Both printers walk the channels in LogInfo's
// order and test points and hasValue separately, since a channel can have points and yet no
// numeric range.
const char kHelp[] =
    "usage: quorxmllog info LOG.xml [--json]\n"
    "\n"
    "Prints the log's header, then one line per channel: its id, mnemonic, type, unit,\n"
    "number of points, time range (lowest and highest timestamp), and the lowest and highest\n"
    "value of a Float channel (of the points whose value is a finite number); then each\n"
    "channel's legend and zones. The file is checked against the data-log format as it is\n"
    "read: a file that breaks off or is not a data-log file stops info with\n"
    "FILE:LINE:COLUMN and the reason. A gzip-compressed log (LOG.xml.gz) is read as well.\n"
    "LOG may be - for standard input.\n"
    "\n"
    "options:\n"
    "  --json   the same as one JSON object\n"
    "\n"
    "exit status: 0 success, 1 the file cannot be read or is not a whole data-log file, 2 usage\n";

std::string Number(double v) {
    // Nine significant digits are enough to tell any two 32-bit floats apart. The longest results,
    // such as -1.23456789e-308, fit the buffer easily.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

std::string Json(const std::string& text) { return qxl::json::String(text); }

void PrintJson(const LogInfo& log, const std::string& file) {
    // The duration and the channel ids are held as text. Passing them through an integer drops
    // leading zeros, which a JSON number may not have: 007 is printed as 7.
    std::cout << "{\"file\": " << Json(NarrowToUtf8(file)) << ", \"name\": " << Json(log.name) << ", \"type\": " << Json(log.type)
              << ", \"duration\": " << std::stoull(log.duration) << ", \"compressed\": " << (log.compressed ? "true" : "false")
              << ",\n \"channels\": [";
    // The separator goes before each channel but the first, so no comma trails; without channels
    // the list closes at once as [].
    for (std::size_t k = 0; k < log.channels.size(); ++k) {
        const ChannelInfo& c = log.channels[k];
        std::cout << (k ? ",\n  " : "\n  ") << "{\"id\": " << std::stoll(c.id) << ", \"mnemo\": " << Json(c.mnemo)
                  << ", \"label\": " << Json(c.label) << ", \"type\": " << Json(c.type) << ", \"unit\": " << Json(c.unit)
                  << ", \"points\": " << c.points;
        // Without points the four time keys are still written, as null, so that each channel
        // object has the same keys.
        if (c.points)
            std::cout << ", \"min_time\": " << c.minTime << ", \"max_time\": " << c.maxTime << ", \"first_time\": "
                      << c.firstTime << ", \"last_time\": " << c.lastTime;
        else
            std::cout << ", \"min_time\": null, \"max_time\": null, \"first_time\": null, \"last_time\": null";
        if (c.hasValue) std::cout << ", \"min\": " << Number(c.minValue) << ", \"max\": " << Number(c.maxValue);
        else std::cout << ", \"min\": null, \"max\": null";
        std::cout << ", \"legend\": [";
        // An entry is label, min, max here, and id, label, min, max for the zones below. The
        // bounds are written as JSON strings, so their text is not reformatted as a number.
        for (std::size_t i = 0; i < c.legend.size(); ++i)
            std::cout << (i ? ", " : "") << "{\"label\": " << Json(c.legend[i][0]) << ", \"min\": " << Json(c.legend[i][1])
                      << ", \"max\": " << Json(c.legend[i][2]) << "}";
        std::cout << "], \"zones\": [";
        for (std::size_t i = 0; i < c.zones.size(); ++i)
            std::cout << (i ? ", " : "") << "{\"id\": " << Json(c.zones[i][0]) << ", \"label\": " << Json(c.zones[i][1])
                      << ", \"min\": " << Json(c.zones[i][2]) << ", \"max\": " << Json(c.zones[i][3]) << "}";
        std::cout << "]}";
    }
    std::cout << (log.channels.empty() ? "]}\n" : "\n ]}\n");
}

void PrintText(const LogInfo& log) {
    std::uint64_t points = 0;
    for (const ChannelInfo& c : log.channels) points += c.points;
    std::cout << "log \"" << Printable(log.name) << "\" (" << log.type << "), duration " << log.duration << ", "
              << Plural(log.channels.size(), "channel", "channels") << ", " << Plural(points, "point", "points")
              << "\n";
    // Without channels the summary line is the whole output; no titles are printed.
    if (log.channels.empty()) return;
    // Row 0 holds the titles, so row r belongs to channel r - 1. The printing loop relies on this
    // when it looks up the legend and zones.
    std::vector<std::vector<std::string>> rows = {{"id", "mnemonic", "type", "unit", "points", "time", "min", "max"}};
    for (const ChannelInfo& c : log.channels)
        rows.push_back({c.id, Printable(c.mnemo), c.type, Printable(c.unit), std::to_string(c.points),
                        c.points ? std::to_string(c.minTime) + ".." + std::to_string(c.maxTime) : "-",
                        c.hasValue ? Number(c.minValue) : "-", c.hasValue ? Number(c.maxValue) : "-"});
    std::vector<std::size_t> width(rows[0].size(), 0);
    // Each UTF-8 character has exactly one byte that is not of the form 10xxxxxx, and those are
    // counted: °C is three bytes but two characters.
    auto shown = [](const std::string& s) {  // characters, not bytes, for the columns
        return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
    };
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], shown(row[i]));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::string line = " ";
        for (std::size_t i = 0; i < rows[r].size(); ++i) {
            // The id and the number of points are aligned right, the other columns left; the last
            // column gets no padding, which would only trail the line.
            const bool right = i == 0 || i == 4;
            std::string pad(width[i] - shown(rows[r][i]), ' ');
            line += " " + (right ? pad + rows[r][i] : rows[r][i] + (i + 1 < rows[r].size() ? pad : ""));
        }
        std::cout << line << "\n";
        if (r == 0) continue;
        const ChannelInfo& c = log.channels[r - 1];
        for (const auto& e : c.legend)
            std::cout << "      legend \"" << Printable(e[0]) << "\": " << Printable(e[1]) << " .. " << Printable(e[2]) << "\n";
        for (const auto& z : c.zones)
            std::cout << "      zone " << Printable(z[0]) << " \"" << Printable(z[1]) << "\": " << Printable(z[2]) << " .. "
                      << Printable(z[3]) << "\n";
    }
}

}  // namespace

int RunInfo(int argc, char** argv) {
    Options options(argc, argv, {}, {"--json", "--help", "-h"});
    if (options.Has("--help") || options.Has("-h")) {
        std::cout << kHelp;
        return 0;
    }
    if (options.Positional().size() != 1) UsageError("info needs exactly one LOG.xml (see --help)");
    const std::string file = options.Positional()[0];
    std::unique_ptr<InputFile> input = OpenInput(file);
    // Messages call standard input stdin, while PrintJson gets the name as typed, so "file" is "-"
    // there.
    LogInfo log = ReadLog(*input, file == "-" ? "stdin" : file);
    if (options.Has("--json")) PrintJson(log, file);
    else PrintText(log);
    return 0;
}

}  // namespace quorxmllog
