// quorxmllog recover: the final file of a log whose host died before finalising, rebuilt
// from the journal and the point files left in its temporary directory. A host like any
// other: the declarations are replayed through the library's exports.
#include "commands/commands.h"
#include "files/files.h"
#include "files/scratch_directory.h"
#include "options/messages.h"
#include "options/options.h"
#include "reader/recovery_plan.h"
#include "system/system.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

namespace quorxmllog {

namespace {

namespace fs = std::filesystem;
using qxl::reader::InFolder;
using qxl::reader::JournalEntry;
using qxl::reader::NoJournalFailure;
using qxl::reader::PointFileCheck;
using qxl::reader::RecoveryChannel;
using qxl::reader::RecoveryPlan;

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

// A library call of the replay; a refusal names the journal's line that declared it.
void CheckAt(const RecoveryPlan& plan, const JournalEntry& entry, ResultCode rc, const char* call) {
    try {
        Check(rc, call);
    } catch (const Failure& f) {
        throw Failure(kExitFailure, Printable(plan.JournalName()) + ":" + std::to_string(entry.line) + ": " + f.what());
    }
}

struct LogSession {  // the library's log, reset on every path
    ~LogSession() { ResetLog(); }
};

// The plan replayed through the library's exports in a private temporary directory: the log,
// each channel with its legend and zones, the durations, then each point file's good points
// copied in (from the file that was checked, into a file of our own, never linked: the copy
// is this user's even when the dead host was another's), and FinalizeLog.
void Replay(const RecoveryPlan& plan, const std::string& output, const std::string& shownOutput) {
    ScratchDirectory scratch;
    LogSession session;
    const JournalEntry& log = plan.Log();
    CheckAt(plan, log, InitializeLog(HostText(log.values[0]).c_str(), HostText(log.values[1]).c_str(),
                                     std::stoi(log.values[2])),
            "InitializeLog");
    CheckAt(plan, log, SetTempDirectory(HostName(scratch.Path()).c_str()), "SetTempDirectory");
    for (const RecoveryChannel& channel : plan.Channels()) {
        const std::vector<std::string>& v = channel.declaration.values;
        int id = -1;
        CheckAt(plan, channel.declaration,
                AddChannel(HostText(v[1]).c_str(), HostText(v[2]).c_str(), HostText(v[3]).c_str(), HostText(v[4]).c_str(),
                           &id),
                "AddChannel");
        if (std::to_string(id) != v[0])
            throw Failure(kExitFailure, "the library gave channel " + v[0] + " the id " + std::to_string(id));
        for (const JournalEntry& e : channel.legend)
            CheckAt(plan, e,
                    AddAxisDiscreteIntervalStr(id, HostText(e.values[1]).c_str(), HostText(e.values[2]).c_str(),
                                               HostText(e.values[3]).c_str()),
                    "AddAxisDiscreteIntervalStr");
        for (const JournalEntry& e : channel.zones)
            CheckAt(plan, e,
                    AddSpecialZoneStr(id, HostText(e.values[1]).c_str(), HostText(e.values[2]).c_str(),
                                      HostText(e.values[3]).c_str(), HostText(e.values[4]).c_str()),
                    "AddSpecialZoneStr");
    }
    for (const JournalEntry& e : plan.Durations()) CheckAt(plan, e, UpdateDuration(std::stoi(e.values[0])), "UpdateDuration");
    for (std::size_t k = 0; k < plan.Channels().size(); ++k) {
        const PointFileCheck& points = plan.Channels()[k].points;
        if (!points.present) continue;
        NewFile copy(HostName(scratch.Path() / points.name));
        plan.CopyPoints(k, [&copy](const char* data, std::size_t size) { copy.Write(data, size); });
        copy.Close();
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

    auto dir = std::make_unique<SourceDirectory>(dirName);
    Destination out;
    if (!list) {
        out = ResolveDestination(output);  // links followed as the kernel would: OUT's real place
        if (PathInside(out.path, dir->RealPath()))
            UsageError("OUT must be outside DIR (" + Printable(output) + " is " + Printable(out.path) +
                       "): recover never changes DIR");
    }

    std::unique_ptr<RecoveryPlan> plan;
    try {
        plan = std::make_unique<RecoveryPlan>(std::move(dir), dirName);
    } catch (const NoJournalFailure& none) {
        if (!list || none.folders.empty()) throw Failure(kExitFailure, none.what());
        std::cout << Printable(dirName) << " holds no journal; " << Plural(none.folders.size(), "folder", "folders")
                  << " in it " << (none.folders.size() == 1 ? "does" : "do") << ":\n";
        for (const std::string& f : none.folders) std::cout << "  " << Printable(InFolder(dirName, f)) << "\n";
        return 0;
    }
    const std::vector<RecoveryChannel>& channels = plan->Channels();
    if (list) {
        const JournalEntry& log = plan->Log();
        std::cout << "log \"" << Printable(log.values[0]) << "\" (" << Printable(log.values[1]) << "), "
                  << Plural(channels.size(), "channel", "channels") << "\n";
        for (std::size_t k = 0; k < channels.size(); ++k) {
            const RecoveryChannel& c = channels[k];
            const std::vector<std::string>& v = c.declaration.values;
            std::cout << "  " << k << " " << Printable(v[1]) << " (" << Printable(v[3])
                      << (v[4].empty() ? "" : ", " + Printable(v[4])) << "): " << Plural(c.points.points, "point", "points");
            if (!c.legend.empty()) std::cout << ", " << Plural(c.legend.size(), "legend entry", "legend entries");
            if (!c.zones.empty()) std::cout << ", " << Plural(c.zones.size(), "zone", "zones");
            if (!c.points.fault.empty())
                std::cout << ", then " << c.points.fault << ": " << c.points.why << ": not a point line, where the points stop";
            std::cout << "\n";
        }
        if (!plan->Finals().empty())
            std::cout << "finalised by its host " << Plural(plan->Finals().size(), "time", "times") << ", last as "
                      << Printable(plan->Finals().back()) << "\n";
        std::cout << Plural(plan->Points(), "point", "points") << ", " << Plural(plan->Torn(), "torn record", "torn records")
                  << " left out\n";
        return 0;
    }

    Replay(*plan, out.path, output);
    std::cout << "recovered \"" << Printable(plan->Log().values[0]) << "\": " << Plural(channels.size(), "channel", "channels")
              << ", " << Plural(plan->Points(), "point", "points") << " to " << Printable(output) << " ("
              << Plural(plan->Torn(), "torn record", "torn records") << " left out)\n";
    // A line that the library cannot have written: its points up to it are in OUT, and the
    // exit status says that the rest is not.
    bool faults = false;
    for (const RecoveryChannel& c : channels) {
        if (c.points.fault.empty()) continue;
        faults = true;
        std::cerr << "quorxmllog: " << c.points.fault << ": " << c.points.why << ": not a point line as the library writes it; "
                  << "this channel's points from there on are left out of " << Printable(output) << "\n";
    }
    return faults ? kExitFailure : 0;
}

}  // namespace quorxmllog
