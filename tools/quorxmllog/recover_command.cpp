// quorxmllog recover: the final file of a log whose host died before finalising, rebuilt
// from the journal and the point files left in its temporary directory. A host like any
// other: the declarations are replayed through the library's exports.
#include "cli_support.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace quorxmllog {

namespace {

namespace fs = std::filesystem;

const char kHelp[] =
    "usage: quorxmllog recover DIR -o OUT.xml [--list]\n"
    "\n"
    "Rebuilds the final file of a log whose host died before it finalised. DIR is that\n"
    "host's temporary directory, or one of the unfinished-... folders in which a restarted\n"
    "host keeps a dead host's files. The journal's declarations are replayed through the\n"
    "library in a private temporary directory, the point files are linked (or copied) in,\n"
    "and FinalizeLog writes OUT: the file the host would have written when it died. A record\n"
    "torn by the crash is left out. DIR is never changed.\n"
    "\n"
    "options:\n"
    "  -o OUT.xml   the recovered final file (outside DIR)\n"
    "  --list       only report what DIR holds\n"
    "\n"
    "exit status: 0 success; 1 no journal, an unreadable journal, a journal its host marked\n"
    "unusable, or a failure of the library or the disk; 2 usage\n";

// Looked for directly inside DIR; CheckAt puts the same file name in front of its messages.
constexpr char kJournalName[] = "TempXmlLogJournal.xml";
// The first journal line has to equal this byte for byte. Any other spelling only gets parsed to
// choose the error message.
constexpr char kVersionLine[] = "<QuorXmlLogJournal Version=\"1\"/>";

// Each record kind with its attributes, in the order the library writes them.
struct Kind {
    // Compared with the letters that follow the opening bracket, so a name may hold letters only.
    const char* name;
    // A position here is the index of the value in Record::values.
    std::vector<const char*> attributes;
};
// ParseRecord accepts these kinds and no others. ReadJournal and Replay pick values by number,
// such as values[4] for a channel's Unit, so reordering a row's attributes means changing both. A
// kind with an empty list matches only its bare form, as in <Unusable/>.
const Kind kKinds[] = {
    {"QuorXmlLogJournal", {"Version"}},
    {"Log", {"Name", "Type", "Duration"}},
    {"Channel", {"Id", "Mnemo", "Label", "Type", "Unit"}},
    {"Legend", {"Channel", "Label", "Max", "Min"}},
    {"Zone", {"Channel", "Id", "Label", "Max", "Min"}},
    {"Duration", {"Value"}},
    {"Final", {"File"}},
    {"Unusable", {}},
    {"Unfinalisable", {}},
};

struct Record {
    // Counted from 1 over the complete journal lines, and kept so that a failed library call in
    // Replay can name its line.
    std::size_t line = 0;
    std::string kind;
    std::vector<std::string> values;  // UTF-8, unescaped, in the kind's attribute order
};

struct ChannelSummary {
    // UTF-8 as the journal holds it, for the --list output; Replay takes its texts from the
    // declarations instead. ReadJournal fills these three by position, so they have to stay first
    // and in this order.
    std::string mnemo, type, unit;
    int legend = 0, zones = 0;
    // Filled by the --list branch of RunRecover alone; a recovery keeps one total for the whole
    // log and leaves this at 0.
    std::uint64_t points = 0;
};

struct Journal {
    fs::path path;
    Record log;
    std::vector<Record> declarations;  // Channel, Legend, Zone and Duration, in order
    // The index is the channel id, which ReadJournal enforces, and it also selects the point file.
    std::vector<ChannelSummary> channels;
    // The file of each Final record, in journal order. They are reported by --list and never
    // replayed.
    std::vector<std::string> finals;
    // Counts as one torn record in the report, beside those of the point files.
    bool tornTail = false;
};

// Expects a code point up to 0x10FFFF that is no surrogate; Unescape checks this before the call.
// Example for two bytes: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Example for three bytes: 0x20AC gives E2, 82, AC, that is the top 4 bits, the middle 6
        // and the low 6.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// An attribute value as written (entities for & < > " and for tab, LF and CR) back to its
// text; false for anything the library does not write.
bool Unescape(const std::string& raw, std::string& text) {
    text.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // Inside a value these can only stand as entities, so a raw one means a damaged record.
        if (c == '<' || c == '"' || c == '\r' || c == '\n') return false;
        if (c != '&') {
            text += c;
            continue;
        }
        // The entity is everything up to the next semicolon. A stray ampersand therefore swallows
        // the text after it, matches no known name and fails the record.
        std::size_t end = raw.find(';', i);
        if (end == std::string::npos) return false;
        std::string entity = raw.substr(i + 1, end - i - 1);
        if (entity == "amp") text += '&';
        else if (entity == "lt") text += '<';
        else if (entity == "gt") text += '>';
        else if (entity == "quot") text += '"';
        else if (entity == "apos") text += '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            bool hex = entity[1] == 'x';
            std::size_t digits = hex ? 2 : 1;
            // At least one digit and at most six. Six hex digits reach 0xFFFFFF at the most, so
            // the sum below cannot overflow before the range check sees it.
            if (digits >= entity.size() || entity.size() - digits > 6) return false;
            unsigned long code = 0;
            for (std::size_t k = digits; k < entity.size(); ++k) {
                char d = entity[k];
                int v = d >= '0' && d <= '9' ? d - '0'
                        : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                        : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                      : -1;
                if (v < 0) return false;
                // Example: for #x41 the code goes 0, 4, then 4 * 16 + 1 = 65, the letter A.
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(v);
            }
            // NUL, surrogates and values beyond Unicode have no place in the UTF-8 text built
            // here.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
            AppendUtf8(text, code);
        } else {
            return false;
        }
        // The loop's own increment then steps past the semicolon.
        i = end;
    }
    return true;
}

// <Kind A="..." B="..."/> with exactly the kind's attributes, in order.
bool ParseRecord(const std::string& line, Record& record) {
    // The minimum of three characters keeps the subtraction from wrapping and the opening bracket
    // apart from the closing pair.
    if (line.size() < 3 || line[0] != '<' || line.compare(line.size() - 2, 2, "/>") != 0) return false;
    std::size_t at = 1;
    while (at < line.size() && std::isalpha(static_cast<unsigned char>(line[at]))) ++at;
    record.kind = line.substr(1, at - 1);
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (record.kind == k.name) kind = &k;
    if (!kind) return false;
    record.values.clear();
    for (const char* name : kind->attributes) {
        // The leading space, the name, the equals sign and the opening quote are compared as one
        // piece, so a missing, renamed or reordered attribute, or a second space, fails right
        // here.
        std::string head = std::string(" ") + name + "=\"";
        if (line.compare(at, head.size(), head) != 0) return false;
        at += head.size();
        // A quote within a value is written as an entity, so the next raw quote is the end of the
        // value.
        std::size_t close = line.find('"', at);
        if (close == std::string::npos) return false;
        std::string text;
        if (!Unescape(line.substr(at, close - at), text)) return false;
        record.values.push_back(std::move(text));
        at = close + 1;
    }
    // Nothing may stand between the last attribute and the closing pair. Example: <Unusable/> has
    // 11 characters, and the scan stops at 9 = 11 - 2.
    return at == line.size() - 2;
}

// A decimal number without a sign, at most limit; even "+5" and "-0" are refused. The callers pass
// the largest 32-bit int, which is what lets Replay use std::stoi on the same texts without a
// range error. The output value has meaning only when the result is true.
bool ParseCount(const std::string& text, long long limit, long long& value) {
    return ParseInt(text, value) && text[0] != '+' && text[0] != '-' && value <= limit;
}

// Command line arguments arrive in the ANSI code page on Windows and are widened to UTF-16 for the
// path; elsewhere the bytes are the path. The first API call only measures, the second one fills
// the buffer.
fs::path HostPath(const std::string& host) {
#ifdef _WIN32
    int n = MultiByteToWideChar(CP_ACP, 0, host.data(), static_cast<int>(host.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, host.data(), static_cast<int>(host.size()), &wide[0], n);
    return fs::path(wide);
#else
    return fs::path(host);
#endif
}

// A journal text as the host passes it to the library. U+FFFD stands in the journal for
// every character the document cannot carry, and the document writes U+FFFD for any of
// them: a control character gives the same document in every narrow encoding.
std::string HostText(const std::string& utf8) {
    std::string text;
    // Copies the stretches between the marks and puts one byte 0x01 for each three-byte mark.
    // Example: a, EF BF BD, b (5 bytes) becomes a, 01, b (3 bytes).
    for (std::size_t at = 0;;) {
        std::size_t found = utf8.find("\xEF\xBF\xBD", at);
        text.append(utf8, at, found == std::string::npos ? std::string::npos : found - at);
        if (found == std::string::npos) break;
        text += '\x01';
        at = found + 3;
    }
#ifdef _WIN32
    // The conversion call reports failure for a length of zero, and the n == 0 test below would
    // then reject an empty label as one the code page cannot carry.
    if (text.empty()) return text;
    // With this flag invalid UTF-8 makes the call return 0 instead of putting in replacement
    // characters; the check at the end turns that into a Failure.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    BOOL lossy = FALSE;
    // Without the no-best-fit flag Windows may swap a character for a similar one and not report
    // it through lossy. The recovered log would then differ from the host's without a word.
    int m = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, nullptr, 0, nullptr, &lossy);
    std::string narrow(static_cast<std::size_t>(m), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, &narrow[0], m, nullptr, &lossy);
    if (n == 0 || lossy)
        throw Failure(kExitFailure, "the journal holds a text that this system's code page cannot carry: "
                                    "recover it on a system whose code page can");
    return narrow;
#else
    return text;
#endif
}

// The counterpart of HostPath, used for the scratch directory handed to the library and for file
// names in messages. Lengths are passed explicitly, so no terminator is counted into the result.
std::string HostName(const fs::path& path) {
#ifdef _WIN32
    const std::wstring& wide = path.native();
    int m = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(m), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &narrow[0], m, nullptr, nullptr);
    return narrow;
#else
    return path.native();
#endif
}

Journal ReadJournal(const fs::path& dir, const std::string& dirName) {
    Journal journal;
    journal.path = dir / kJournalName;
    // For messages only: DIR as the user typed it, without doubling a slash at its end.
    const std::string name = dirName + (dirName.empty() || dirName.back() == '/' ? "" : "/") + kJournalName;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw Failure(kExitFailure, dirName + ": not a directory");
    if (!fs::exists(journal.path, ec))
        throw Failure(kExitFailure, dirName + " holds no journal (" + kJournalName +
                                        "): there is no log to recover here");
    std::ifstream in(journal.path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // A file that could not be opened ends here too, since its stream is neither good nor at its
    // end.
    if (!in.good() && !in.eof()) throw Failure(kExitFailure, name + ": the journal cannot be read");
    const std::string content = bytes.str();

    // Does not return. The code after each call relies on that, for instance when it uses a
    // channel number it has just checked.
    auto fail = [&](std::size_t line, const std::string& what) {
        throw Failure(kExitFailure, name + ":" + std::to_string(line) + ": " + what +
                                        ": the journal is unreadable, nothing was recovered");
    };
    std::size_t start = 0, line = 0;
    // Only CR LF ends a record, hence the binary read above; a lone LF stays inside its line and
    // makes the record malformed. When the loop ends, start is just past the last complete record,
    // which the torn tail check needs.
    for (std::size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
        ++line;
        const std::string text = content.substr(start, end - start);
        if (line == 1) {
            if (text == kVersionLine) continue;
            Record version;
            if (ParseRecord(text, version) && version.kind == "QuorXmlLogJournal")
                throw Failure(kExitFailure, name + ": journal format version " + version.values[0] +
                                                " is not one this quorxmllog reads (1)");
            fail(line, "not a journal of this library");
        }
        Record record;
        record.line = line;
        if (!ParseRecord(text, record)) fail(line, "malformed record");
        // Found at any line, this ends the command. Some declarations may be absent from the
        // journal, and a replay would give a log that looks complete but is not.
        if (record.kind == "Unusable")
            throw Failure(kExitFailure, name + ": its host could not write every declaration into the journal "
                                            "(a full or failing disk), so this log cannot be recovered");
        if (record.kind == "Unfinalisable")
            throw Failure(kExitFailure, name + ": its host changed its temporary directory after declaring "
                                            "channels, so its own FinalizeLog could not have written this log "
                                            "and recover cannot either");
        if (record.kind == "QuorXmlLogJournal") fail(line, "a second journal begins here");
        if ((record.kind == "Log") != (line == 2)) fail(line, line == 2 ? "the log header is missing" : "a second log header");
        long long number = 0;
        if (record.kind == "Log") {
            // The number is only checked here; the record keeps its text, which Replay converts.
            if (!ParseCount(record.values[2], 2147483647LL, number) || number == 0) fail(line, "bad duration");
            journal.log = record;
            continue;
        }
        // Kept out of the declarations, because an earlier finalisation by the host is no step to
        // replay.
        if (record.kind == "Final") {
            journal.finals.push_back(record.values[0]);
            continue;
        }
        if (record.kind == "Duration" && (!ParseCount(record.values[0], 2147483647LL, number) || number == 0))
            fail(line, "bad duration");
        if (record.kind == "Channel") {
            // Ids must run 0, 1, 2 and so on without a gap, so the third Channel record has to
            // carry 2. Both the index into channels and the point file names rest on this.
            if (!ParseCount(record.values[0], 2147483647LL, number) ||
                number != static_cast<long long>(journal.channels.size()))
                fail(line, "channel id out of sequence");
            // Mnemo, Type and Unit; the label at index 2 is not part of the summary but stays in
            // the declaration.
            journal.channels.push_back({record.values[1], record.values[3], record.values[4]});
        }
        if (record.kind == "Legend" || record.kind == "Zone") {
            // The channel must have been declared on an earlier line, so the index below is in
            // range and the replay never names a channel before adding it.
            if (!ParseCount(record.values[0], 2147483647LL, number) ||
                number >= static_cast<long long>(journal.channels.size()))
                fail(line, "no such channel");
            ChannelSummary& channel = journal.channels[static_cast<std::size_t>(number)];
            // The conditional yields the counter itself, not a copy, so the increment lands in the
            // summary.
            ++(record.kind == "Legend" ? channel.legend : channel.zones);
        }
        // The record is moved away, so all checks and counts have to come before this line.
        journal.declarations.push_back(std::move(record));
    }
    // What follows the last line end is a record torn by the crash, never acknowledged.
    journal.tornTail = start < content.size();
    // Only complete lines are counted, so an empty file, or one whose header was cut short, ends
    // here.
    if (line < 2) throw Failure(kExitFailure, name + ": the journal holds no complete log header: "
                                                   "its host died while setting the temporary directory, "
                                                   "there is no log to recover");
    return journal;
}

// Channel 3 gives PointChannel_3.xml. Replay uses the same name in DIR and in the scratch
// directory.
fs::path PointFile(const fs::path& dir, std::size_t channel) {
    return dir / ("PointChannel_" + std::to_string(channel) + ".xml");
}

// The records of a point file as the merge takes them: every non-empty line that ends
// with a line feed; a last line without one is torn.
void CountPoints(const fs::path& file, std::uint64_t& points, std::uint64_t& torn) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    char buffer[64 * 1024];
    // This and lastCr live outside the read loop, so a line, or a CR LF pair, split between two
    // buffers is still counted correctly.
    std::uint64_t length = 0;  // bytes of the current line so far
    bool lastCr = false;
    // The last block is usually short: the read then fails but gcount is above zero, and those
    // bytes still have to be scanned.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            if (buffer[i] == '\n') {
                // Examples: a line of only CR LF has length 1 with lastCr set, and 1 > 1 is false;
                // "ab" with CR LF has length 3 and counts.
                if (length > (lastCr ? 1u : 0u)) ++points;  // a CR before the LF is no content
                length = 0;
            } else {
                ++length;
            }
            lastCr = buffer[i] == '\r';
        }
    }
    // A file adds at most one torn record, since only its last line can lack the line feed.
    if (length > 0) ++torn;
}

std::string Plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Runs Check and, when it throws, puts the journal's file name and the record's line in front of
// the message, so a refused call can be traced to its declaration.
void CheckAt(const Journal& journal, const Record& record, ResultCode rc, const char* call) {
    try {
        Check(rc, call);
    } catch (const Failure& f) {
        throw Failure(kExitFailure, journal.path.filename().string() + ":" + std::to_string(record.line) + ": " +
                                        f.what());
    }
}

struct LogSession {  // the library's log, reset on every path
    ~LogSession() { ResetLog(); }
};

// Repeats the host's calls in their order: header, temporary directory, declarations, point files,
// FinalizeLog. It adds the points and torn records it meets to the caller's counters. Any failure
// leaves by exception, and the two objects below then clean up.
void Replay(const Journal& journal, const fs::path& dir, const std::string& output, std::uint64_t& points,
            std::uint64_t& torn) {
    // Declared before the session and therefore destroyed after it: the library lets go of its log
    // while the directory still exists.
    ScratchDirectory scratch;
    LogSession session;
    const Record& log = journal.log;
    // The converted texts are temporaries that live until the whole statement ends, so the
    // pointers hold for the length of the call but no longer.
    CheckAt(journal, log, InitializeLog(HostText(log.values[0]).c_str(), HostText(log.values[1]).c_str(),
                                        std::stoi(log.values[2])),
            "InitializeLog");
    // Has to precede the first channel: a directory changed after channels are declared is the
    // very case the journal marks as Unfinalisable.
    CheckAt(journal, log, SetTempDirectory(HostName(scratch.Path()).c_str()), "SetTempDirectory");
    for (const Record& r : journal.declarations) {
        const std::vector<std::string>& v = r.values;
        if (r.kind == "Channel") {
            int id = -1;
            CheckAt(journal, r,
                    AddChannel(HostText(v[1]).c_str(), HostText(v[2]).c_str(), HostText(v[3]).c_str(),
                               HostText(v[4]).c_str(), &id),
                    "AddChannel");
            // The point files are found by the journal's id. If the library numbered a channel
            // differently, its points would end up under another channel.
            if (std::to_string(id) != v[0])
                throw Failure(kExitFailure, "the library gave channel " + v[0] + " the id " + std::to_string(id));
        } else if (r.kind == "Legend") {
            CheckAt(journal, r,
                    AddAxisDiscreteIntervalStr(std::stoi(v[0]), HostText(v[1]).c_str(), HostText(v[2]).c_str(),
                                               HostText(v[3]).c_str()),
                    "AddAxisDiscreteIntervalStr");
        } else if (r.kind == "Zone") {
            CheckAt(journal, r,
                    AddSpecialZoneStr(std::stoi(v[0]), HostText(v[1]).c_str(), HostText(v[2]).c_str(),
                                      HostText(v[3]).c_str(), HostText(v[4]).c_str()),
                    "AddSpecialZoneStr");
        } else if (r.kind == "Duration") {
            CheckAt(journal, r, UpdateDuration(std::stoi(v[0])), "UpdateDuration");
        }
    }
    // The files go in after the last declaration and before FinalizeLog, which merges them.
    for (std::size_t k = 0; k < journal.channels.size(); ++k) {
        const fs::path from = PointFile(dir, k), to = PointFile(scratch.Path(), k);
        std::error_code ec;
        if (!fs::is_regular_file(from, ec)) continue;  // a channel without points
        CountPoints(from, points, torn);
        // A link avoids copying large files but shares its content with the file in DIR, so
        // nothing may write to it through the scratch directory.
        fs::create_hard_link(from, to, ec);
        if (ec) {
            ec.clear();
            fs::copy_file(from, to, ec);  // another file system, or one without links
        }
        // Reached with an error only when the copy failed as well as the link. Leaving the file
        // out would silently lose a channel's points.
        if (ec) throw Failure(kExitFailure, HostName(from) + ": " + ec.message());
    }
    Check(FinalizeLog(output.c_str()), "FinalizeLog");
}

}  // namespace

// Settles all usage errors before it reads the journal, then either lists or replays. Failures
// travel as exceptions to the caller; a return from here means success.
int RunRecover(int argc, char** argv) {
    Options options(argc, argv, {"-o"}, {"--list", "--help", "-h"});
    if (options.Has("--help") || options.Has("-h")) {
        std::cout << kHelp;
        return 0;
    }
    if (options.Positional().size() != 1) UsageError("recover needs exactly one DIR (see --help)");
    const bool list = options.Has("--list");
    if (!list && !options.Has("-o")) UsageError("recover needs -o OUT.xml (or --list)");
    const std::string dirName = options.Positional()[0];
    const fs::path dir = HostPath(dirName);
    const std::string output = options.Get("-o");

    const fs::path out = HostPath(output);
    std::error_code ec;
    // Made absolute first, because a bare name such as out.xml has an empty parent, while its
    // absolute form has the current directory.
    const fs::path outDir = fs::absolute(out, ec).parent_path();
    // Compares the directories themselves and not their spelling, so a relative path or a link to
    // DIR is recognised too. A directory that does not exist compares as different and is reported
    // further down.
    if (!list && fs::equivalent(outDir, dir, ec)) UsageError("OUT must be outside DIR: recover never changes DIR");

    Journal journal = ReadJournal(dir, dirName);
    // Starts at one when the journal's own tail is torn; the point files add theirs.
    std::uint64_t points = 0, torn = journal.tornTail ? 1 : 0;
    if (list) {
        const Record& log = journal.log;
        std::cout << "log \"" << log.values[0] << "\" (" << log.values[1] << "), "
                  << Plural(journal.channels.size(), "channel", "channels") << "\n";
        for (std::size_t k = 0; k < journal.channels.size(); ++k) {
            // A reference, so the count is stored in the summary it is printed from.
            ChannelSummary& c = journal.channels[k];
            CountPoints(PointFile(dir, k), c.points, torn);
            points += c.points;
            std::cout << "  " << k << " " << c.mnemo << " (" << c.type << (c.unit.empty() ? "" : ", " + c.unit)
                      << "): " << Plural(c.points, "point", "points");
            if (c.legend) std::cout << ", " << Plural(c.legend, "legend entry", "legend entries");
            if (c.zones) std::cout << ", " << Plural(c.zones, "zone", "zones");
            std::cout << "\n";
        }
        if (!journal.finals.empty())
            std::cout << "finalised by its host " << Plural(journal.finals.size(), "time", "times")
                      << ", last as " << journal.finals.back() << "\n";
        std::cout << Plural(points, "point", "points") << ", " << Plural(torn, "torn record", "torn records")
                  << " left out\n";
        return 0;
    }

    // Checked before the replay, so a mistyped path is reported before any point file is linked or
    // copied. The listing has returned by now and needs no output.
    if (!fs::is_directory(outDir, ec)) throw Failure(kExitFailure, output + ": the directory does not exist");

    Replay(journal, dir, output, points, torn);
    std::cout << "recovered \"" << journal.log.values[0] << "\": "
              << Plural(journal.channels.size(), "channel", "channels") << ", "
              << Plural(points, "point", "points") << " to " << output << " ("
              << Plural(torn, "torn record", "torn records") << " left out)\n";
    return 0;
}

}  // namespace quorxmllog
