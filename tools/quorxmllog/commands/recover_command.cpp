// quorxmllog recover: the final file of a log whose host died before finalising, rebuilt
// from the journal and the point files left in its temporary directory. A host like any
// other: the declarations are replayed through the library's exports.
#include "commands/commands.h"
#include "files/files.h"
#include "files/scratch_directory.h"
#include "options/messages.h"
#include "options/options.h"
#include "reader/xml_check.h"
#include "rules/journal_reader.h"
#include "system/system.h"
#include "watch/watch_points.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

namespace quorxmllog {

namespace {

namespace fs = std::filesystem;

const char kHelp[] =
    "usage: quorxmllog recover DIR -o OUT.xml\n"
    "       quorxmllog recover DIR --list\n"
    "\n"
    "Rebuilds the final file of a log whose host died before it finalised. DIR is that\n"
    "host's temporary directory, or one of the unfinished-... folders in which a restarted\n"
    "host keeps a dead host's files; given the folder that holds such folders, recover lists\n"
    "them. The journal's declarations are replayed through the library in a private\n"
    "temporary directory, the point files are copied in, and FinalizeLog writes OUT: the file\n"
    "the host would have written when it died. A record torn by the crash is left out.\n"
    "DIR is never changed. Each file is read from DIR only when it is a regular file of this\n"
    "user (root: of any user); a symbolic link, a FIFO, a device or another user's file\n"
    "stops recover with its name.\n"
    "\n"
    "options:\n"
    "  -o, --output OUT.xml   the recovered final file; outside DIR once links are followed\n"
    "  --list                 only report what DIR holds\n"
    "\n"
    "Every line of a point file is checked as watch checks it: a line that the library cannot\n"
    "have written (not a point, a time beyond 0..2147483647, a value that is not UTF-8 or\n"
    "holds a character XML cannot carry) ends that channel's points there: those before it\n"
    "are recovered into OUT, recover names the line, and exits with 1.\n"
    "\n"
    "exit status: 0 success; 1 no journal, an unreadable journal, a journal its host marked\n"
    "unusable, a refused file, a point file's line that the library cannot have written (OUT\n"
    "holds the points before it), or a failure of the library or the disk; 2 usage\n";

struct Record {
    std::size_t line = 0;
    std::string kind;
    std::vector<std::string> values;  // UTF-8, unescaped, in the kind's attribute order
};

struct ChannelSummary {
    std::string mnemo, type, unit;
    int legend = 0, zones = 0;
    std::uint64_t points = 0;
};

struct Journal {
    fs::path path;
    Record log;
    std::vector<Record> declarations;  // Channel, Legend, Zone and Duration, in order
    std::vector<ChannelSummary> channels;
    std::vector<std::string> finals;
    bool tornTail = false;
};

// A journal text as the host passes it to the library. U+FFFD stands in the journal for
// every character the document cannot carry, and the document writes U+FFFD for any of
// them: a control character gives the same document in every narrow encoding.
std::string HostText(const std::string& utf8) {
    std::string text;
    for (std::size_t at = 0;;) {
        std::size_t found = utf8.find("\xEF\xBF\xBD", at);
        text.append(utf8, at, found == std::string::npos ? std::string::npos : found - at);
        if (found == std::string::npos) break;
        text += '\x01';
        at = found + 3;
    }
    std::string narrow;
    if (!Utf8ToNarrow(text, narrow))
        throw Failure(kExitFailure, "the journal holds a text that this system's code page cannot carry: "
                                    "recover it on a system whose code page can");
    return narrow;
}

std::string HostName(const fs::path& path) { return NarrowPath(path); }

std::string InDir(const std::string& dirName, const std::string& file) {
    return dirName + (dirName.empty() || dirName.back() == '/' ? "" : "/") + file;
}

// Raised when DIR holds no journal; lists the folders in it that do.
[[noreturn]] void NoJournal(const SourceDirectory& dir, const std::string& dirName) {
    std::string message = Printable(dirName) + " holds no journal (" + kPlainJournal + ")";
    std::vector<std::string> folders = dir.FoldersHolding(kPlainJournal);
    if (folders.empty()) throw Failure(kExitFailure, message + ": there is no log to recover here");
    message += ", but " + Plural(folders.size(), "folder", "folders") + " in it " + (folders.size() == 1 ? "does" : "do") +
               "; recover " + (folders.size() == 1 ? "it" : "one of them") + ":";
    for (const std::string& f : folders) message += "\n  " + Printable(InDir(dirName, f));
    throw Failure(kExitFailure, message);
}

Journal ReadJournal(const SourceDirectory& dir, const std::string& dirName) {
    Journal journal;
    const std::string journalName = dir.JournalName();
    const std::string name = InDir(dirName, journalName);
    journal.path = name;
    std::string refusal;
    std::unique_ptr<InputFile> in = dir.Open(journalName, refusal);
    if (!in && refusal.empty()) NoJournal(dir, dirName);
    if (!in)
        throw Failure(kExitFailure, Printable(name) + ": " + refusal +
                                        ", not a journal of this user: nothing was recovered");

    auto fail = [&](std::uint64_t line, std::uint64_t at, const std::string& what) {
        throw Failure(kExitFailure, Printable(name) + ":" + std::to_string(line) +
                                        (at ? ":" + std::to_string(at) : std::string()) + ": " + what +
                                        ": the journal is unreadable, nothing was recovered");
    };
    qxl::JournalReader reader;
    reader.OnRecord([&](const qxl::JournalRecord& r) {
        using qxl::JournalKind;
        if (r.kind == JournalKind::Unusable)
            throw Failure(kExitFailure, Printable(name) + ": its host could not write every declaration into the journal "
                                                         "(a full or failing disk), so this log cannot be recovered");
        if (r.kind == JournalKind::Unfinalisable)
            throw Failure(kExitFailure, Printable(name) + ": its host changed its temporary directory after declaring "
                                                         "channels, so its own FinalizeLog could not have written this log "
                                                         "and recover cannot either");
        Record record{static_cast<std::size_t>(r.line), std::string(qxl::JournalKindName(r.kind)), r.values};
        switch (r.kind) {
        case JournalKind::Version:
        case JournalKind::Host:  // who wrote it: nothing to replay
        case JournalKind::Ended: return;
        case JournalKind::Log: journal.log = std::move(record); return;
        case JournalKind::Final: journal.finals.push_back(record.values[0]); return;
        case JournalKind::Channel: journal.channels.push_back({record.values[1], record.values[3], record.values[4]}); break;
        case JournalKind::Legend:
        case JournalKind::Zone: {
            ChannelSummary& channel = journal.channels[std::stoul(record.values[0])];  // checked by the reader
            ++(r.kind == JournalKind::Legend ? channel.legend : channel.zones);
            break;
        }
        default: break;
        }
        journal.declarations.push_back(std::move(record));
    });

    std::vector<char> buffer(1 << 16);
    while (std::size_t n = in->Read(buffer.data(), buffer.size())) {
        if (reader.Feed(std::string_view(buffer.data(), n))) continue;
        const qxl::JournalReader::Fault fault = reader.GetFault();
        if (fault == qxl::JournalReader::Fault::Version)
            throw Failure(kExitFailure, Printable(name) + ": journal format version " + Printable(reader.Why()) +
                                            " is not one this quorxmllog reads (1)");
        fail(reader.FaultLine(), reader.FaultColumn(),
             fault == qxl::JournalReader::Fault::NotAJournal ? "not a journal of this library"
             : fault == qxl::JournalReader::Fault::Malformed ? "malformed record: " + reader.Why()
                                                             : reader.Why());
    }
    // What follows the last line end is a record torn by the crash, never acknowledged.
    journal.tornTail = reader.Pending();
    if (!reader.HasHeader()) throw Failure(kExitFailure, Printable(name) + ": the journal holds no complete log header: "
                                                                         "its host died while setting the temporary directory, "
                                                                         "there is no log to recover");
    return journal;
}

std::string PointFile(std::size_t channel) { return "PointChannel_" + std::to_string(channel) + ".xml"; }

// Where a point file stopped being one: its first line that the library cannot have
// written. The points before it are kept.
struct PointFault {
    std::string where;  // FILE:LINE:COLUMN
    std::string why;
};

// What a point file gave: its points (whole lines, each as the library writes one), a
// torn last record, and the fault that ended it, if any.
struct PointFileReport {
    std::uint64_t points = 0;
    bool torn = false;
    std::optional<PointFault> fault;
};

// Reads a point file of DIR from its one open descriptor, checking every line with the
// point-line rule watch uses, and when copyTo is given copies the points before the first
// fault into that new file. A last line without its LF is a record torn by the crash.
// False when the channel has no point file.
bool ReadPointFile(const SourceDirectory& dir, const std::string& dirName, std::size_t channel,
                   const std::string& copyTo, PointFileReport& report) {
    const std::string name = InDir(dirName, PointFile(channel));
    std::string refusal;
    std::unique_ptr<InputFile> in = dir.Open(PointFile(channel), refusal);
    if (!in && refusal.empty()) return false;
    if (!in)
        throw Failure(kExitFailure, Printable(name) + ": " + refusal + ", not a point file of this user: nothing was recovered");
    std::unique_ptr<NewFile> copy;
    if (!copyTo.empty()) copy = std::make_unique<NewFile>(copyTo);
    PointLineRule rule;
    std::string pending;  // the start of a line that began in an earlier block
    std::uint64_t line = 1;
    std::vector<char> buffer(1 << 16);
    while (!report.fault) {
        const std::size_t n = in->Read(buffer.data(), buffer.size());
        if (n == 0) break;
        const char* data = buffer.data();
        std::size_t whole = 0;  // this block's bytes up to the end of its last whole point
        for (std::size_t at = 0; at < n;) {
            const char* lf = static_cast<const char*>(std::memchr(data + at, '\n', n - at));
            const std::size_t end = lf ? static_cast<std::size_t>(lf - data) : n;
            if (!rule.Take(std::string_view(data + at, end - at)) || (lf && !rule.End())) {
                report.fault = PointFault{Printable(name) + ":" + std::to_string(line) + ":" + std::to_string(rule.Column()),
                                          rule.Why()};
                break;
            }
            if (!lf) break;
            // A whole point: the part of it that came in earlier blocks goes first.
            if (copy && !pending.empty()) copy->Write(pending.data(), pending.size());
            pending.clear();
            at = whole = end + 1;
            ++line;
            ++report.points;
            rule.Reset();
        }
        if (copy && whole) copy->Write(data, whole);
        if (!report.fault) pending.append(data + whole, n - whole);
    }
    if (copy) copy->Close();
    report.torn = !report.fault && !pending.empty();
    return true;
}

void CheckAt(const Journal& journal, const Record& record, ResultCode rc, const char* call) {
    try {
        Check(rc, call);
    } catch (const Failure& f) {
        throw Failure(kExitFailure, Printable(journal.path.filename().string()) + ":" + std::to_string(record.line) +
                                        ": " + f.what());
    }
}

struct LogSession {  // the library's log, reset on every path
    ~LogSession() { ResetLog(); }
};

void Replay(const Journal& journal, const SourceDirectory& dir, const std::string& dirName, const std::string& output,
            const std::string& shownOutput, std::uint64_t& points, std::uint64_t& torn,
            std::vector<PointFault>& faults) {
    ScratchDirectory scratch;
    LogSession session;
    const Record& log = journal.log;
    CheckAt(journal, log, InitializeLog(HostText(log.values[0]).c_str(), HostText(log.values[1]).c_str(),
                                        std::stoi(log.values[2])),
            "InitializeLog");
    CheckAt(journal, log, SetTempDirectory(HostName(scratch.Path()).c_str()), "SetTempDirectory");
    for (const Record& r : journal.declarations) {
        const std::vector<std::string>& v = r.values;
        if (r.kind == "Channel") {
            int id = -1;
            CheckAt(journal, r,
                    AddChannel(HostText(v[1]).c_str(), HostText(v[2]).c_str(), HostText(v[3]).c_str(),
                               HostText(v[4]).c_str(), &id),
                    "AddChannel");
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
    // Each point file is copied from the descriptor it was checked on into a file of our
    // own, never linked: the copy is this user's even when the dead host was another's.
    for (std::size_t k = 0; k < journal.channels.size(); ++k) {
        PointFileReport report;
        ReadPointFile(dir, dirName, k, HostName(scratch.Path() / PointFile(k)), report);
        points += report.points;
        torn += report.torn ? 1 : 0;
        if (report.fault) faults.push_back(*report.fault);
    }
    CheckWrite(FinalizeLog(output.c_str()), "FinalizeLog", shownOutput);
}

}  // namespace

int RunRecover(int argc, char** argv) {
    Options options(argc, argv, {"-o"}, {"--list", "--help", "-h"});
    if (options.Has("--help") || options.Has("-h")) {
        std::cout << kHelp;
        return 0;
    }
    if (options.Positional().size() != 1) UsageError("recover needs exactly one DIR (see --help)");
    const bool list = options.Has("--list");
    if (!list && !options.Has("-o")) UsageError("recover needs -o OUT.xml (or --list)");
    if (list && options.Has("-o")) UsageError("recover takes -o OUT.xml or --list, not both");
    const std::string dirName = options.Positional()[0];
    const std::string output = options.Get("-o");
    if (!list && output.empty()) UsageError("recover needs -o OUT.xml");

    SourceDirectory dir(dirName);
    Destination out;
    if (!list) {
        out = ResolveDestination(output);  // links followed as the kernel would: OUT's real place
        if (PathInside(out.path, dir.RealPath()))
            UsageError("OUT must be outside DIR (" + Printable(output) + " is " + Printable(out.path) +
                       "): recover never changes DIR");
    }

    if (list) {
        std::string refusal;
        if (!dir.Open(dir.JournalName(), refusal) && refusal.empty()) {
            std::vector<std::string> folders = dir.FoldersHolding(kPlainJournal);
            if (folders.empty()) NoJournal(dir, dirName);
            std::cout << Printable(dirName) << " holds no journal; "
                      << Plural(folders.size(), "folder", "folders") << " in it " << (folders.size() == 1 ? "does" : "do")
                      << ":\n";
            for (const std::string& f : folders) std::cout << "  " << Printable(InDir(dirName, f)) << "\n";
            return 0;
        }
    }
    Journal journal = ReadJournal(dir, dirName);
    std::uint64_t points = 0, torn = journal.tornTail ? 1 : 0;
    if (list) {
        const Record& log = journal.log;
        std::cout << "log \"" << Printable(log.values[0]) << "\" (" << Printable(log.values[1]) << "), "
                  << Plural(journal.channels.size(), "channel", "channels") << "\n";
        for (std::size_t k = 0; k < journal.channels.size(); ++k) {
            ChannelSummary& c = journal.channels[k];
            PointFileReport report;
            ReadPointFile(dir, dirName, k, "", report);
            c.points = report.points;
            points += c.points;
            torn += report.torn ? 1 : 0;
            std::cout << "  " << k << " " << Printable(c.mnemo) << " (" << Printable(c.type)
                      << (c.unit.empty() ? "" : ", " + Printable(c.unit)) << "): " << Plural(c.points, "point", "points");
            if (c.legend) std::cout << ", " << Plural(c.legend, "legend entry", "legend entries");
            if (c.zones) std::cout << ", " << Plural(c.zones, "zone", "zones");
            if (report.fault)
                std::cout << ", then " << report.fault->where << ": " << report.fault->why
                          << ": not a point line, where the points stop";
            std::cout << "\n";
        }
        if (!journal.finals.empty())
            std::cout << "finalised by its host " << Plural(journal.finals.size(), "time", "times")
                      << ", last as " << Printable(journal.finals.back()) << "\n";
        std::cout << Plural(points, "point", "points") << ", " << Plural(torn, "torn record", "torn records")
                  << " left out\n";
        return 0;
    }

    std::vector<PointFault> faults;
    Replay(journal, dir, dirName, out.path, output, points, torn, faults);
    std::cout << "recovered \"" << Printable(journal.log.values[0]) << "\": "
              << Plural(journal.channels.size(), "channel", "channels") << ", "
              << Plural(points, "point", "points") << " to " << Printable(output) << " ("
              << Plural(torn, "torn record", "torn records") << " left out)\n";
    // A line that the library cannot have written: its points up to it are in OUT, and the
    // exit status says that the rest is not.
    for (const PointFault& f : faults)
        std::cerr << "quorxmllog: " << f.where << ": " << f.why << ": not a point line as the library writes it; "
                  << "this channel's points from there on are left out of " << Printable(output) << "\n";
    return faults.empty() ? 0 : kExitFailure;
}

}  // namespace quorxmllog
