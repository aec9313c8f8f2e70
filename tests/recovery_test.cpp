// The declaration journal, what a restarted host keeps of a dead one, and quorxmllog
// recover on the files a dead host leaves (a host's files copied before its reset are
// exactly those).
#include "recovery_support.h"

#include "trace/trace.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace testing_support;
using namespace recovery;

namespace {

#ifdef _WIN32
// Separator used to build the paths that the expected trace text contains; elsewhere the tests
// join paths through fs::path.
const std::string kSep = "\\";
#else
const std::string kSep = "/";
#endif

// Name the journal carries in a host's temporary directory. Inside an unfinished folder the same
// bytes are stored under kKeptJournal instead, so code that reads a kept folder must use that
// name.
const std::string kJournal = JournalName();

// Every file under dir with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    // Keys are paths relative to dir with forward slashes, so snapshots of two different
    // directories can be compared. A directory is entered as "<dir>", which makes even an added
    // empty folder show up as a difference.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        files[fs::relative(e.path(), dir).generic_string()] = e.is_regular_file() ? ReadBytes(e.path()) : "<dir>";
    return files;
}

// Picks the directories by name prefix: rfind with position 0 can match at the very start alone. A
// plain file with such a name is not counted.
std::vector<fs::path> UnfinishedFolders(const fs::path& dir) {
    std::vector<fs::path> folders;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_directory() && e.path().filename().string().rfind("unfinished-", 0) == 0) folders.push_back(e.path());
    // directory_iterator gives entries in no defined order, so sorting is what makes the result
    // repeatable.
    std::sort(folders.begin(), folders.end());
    return folders;
}

// Fixture for a host that dies: a log is recorded in temp, its files are copied to dead, and the
// log is then reset. Because the recorded log was also finalised, its own final file is the
// reference that a recovered file must match byte for byte.
class Recovery : public LogTest {
protected:
    // A small log with every kind of declaration; returns its final file.
    std::string RecordSample() {
        // The name holds each of the characters <, >, & and the double quote, so a journal that
        // failed to escape one of them would not match. The duration of 600 is replaced by 700
        // further down, and recovery has to use the later value.
        StartMeasurement("Sample <1> & \"2\"", 600);
        int f = -1, s = -1;
        // Tab, line feed and carriage return have to come back as &#9;, &#10; and &#13;. Written
        // raw, the last two would break the rule of one record per line.
        EXPECT_EQ(XL_OK, AddChannel("N", "Engine\tspeed\nrpm\r", "Float", "rpm", &f));
        EXPECT_EQ(XL_OK, AddChannel("G", HostText("Gang \xC3\xA9").c_str(), "String", "", &s));
        EXPECT_EQ(XL_OK, AddSpecialZone(f, "Z1", "Red", 8000.0f, 6500.0f));
        EXPECT_EQ(XL_OK, AddAxisDiscreteIntervalStr(s, "P", "x", "y"));
        EXPECT_EQ(XL_OK, AddAxisDiscreteInterval(s, "R", 1.5f, 0.5f));
        for (int t = 0; t < 5; ++t) {
            EXPECT_EQ(XL_OK, AddFloat(f, t, t * 1.25f));
            EXPECT_EQ(XL_OK, AddString(s, t, "g\"<&>\n"));
        }
        EXPECT_EQ(XL_OK, UpdateDuration(700));
        return Finalize("sample");
    }
    // The files a host that died now would leave, copied into a fresh directory.
    void CopyTemp(const fs::path& to) {
        // Call this before ResetLog, which ends the journal and leaves nothing else in temp. Names
        // are kept, and copy_file throws if the target already exists, so the destination must not
        // hold an earlier copy.
        for (const auto& e : fs::directory_iterator(temp.path())) fs::copy_file(e.path(), to / e.path().filename());
    }

    ToolResult Recover(const fs::path& dir, const fs::path& file) {
        // The exit codes the tests rely on are 0 for a complete recovery, 1 for a refusal or a
        // recovery cut short at a bad line, and 2 for arguments the tool does not accept.
        return RunTool({"recover", HostPath(dir), "-o", HostPath(file)});
    }

    // Belongs to the fixture, so each test starts with an empty one and can damage the files in it
    // without touching the live log in temp.
    ScratchDirectory dead{"dead"};
};

// The whole journal is compared, so a record written by one of the refused calls would show up as
// an extra line. Points are absent from it: they are in the channels' own files.
TEST_F(Recovery, TheJournalHoldsEachSuccessfulDeclarationOnALineOfItsOwn) {
    RecordSample();
    int unused;
    // The type is matched with its case: "float" is refused where "Float" is accepted.
    EXPECT_EQ(XL_ERR_CHANNEL_TYPE, AddChannel("X", "", "float", "", &unused));  // failures add nothing
    // RecordSample declares ids 0 and 1, so 9 names no channel.
    EXPECT_EQ(XL_ERR_CHANNEL_ID, AddSpecialZone(9, "Z", "", 1.0f, 0.0f));
    EXPECT_EQ(XL_ERR_LOG_DURATION, UpdateDuration(0));
    EXPECT_EQ(XL_ERR_FILE_NAME, FinalizeLog(""));
    const std::string final = HostPath(out.path() / "sample.xml");
    // Records stand in the order of the calls, here the zone before the legends. Numbers appear
    // with six decimals, as 1.5 becomes 1.500000, and the duration is a new record at the end
    // while the header keeps 600.
    EXPECT_EQ(std::vector<std::string>({
                  "<QuorXmlLogJournal Version=\"1\"/>",
                  "<Log Name=\"Sample &lt;1&gt; &amp; &quot;2&quot;\" Type=\"Measurement\" Duration=\"600\"/>",
                  HostRecord(),
                  "<Channel Id=\"0\" Mnemo=\"N\" Label=\"Engine&#9;speed&#10;rpm&#13;\" Type=\"Float\" Unit=\"rpm\"/>",
                  "<Channel Id=\"1\" Mnemo=\"G\" Label=\"Gang \xC3\xA9\" Type=\"String\" Unit=\"\"/>",
                  "<Zone Channel=\"0\" Id=\"Z1\" Label=\"Red\" Max=\"8000.000000\" Min=\"6500.000000\"/>",
                  "<Legend Channel=\"1\" Label=\"P\" Max=\"x\" Min=\"y\"/>",
                  "<Legend Channel=\"1\" Label=\"R\" Max=\"1.500000\" Min=\"0.500000\"/>",
                  "<Duration Value=\"700\"/>",
                  "<Final File=\"" + final + "\"/>",
              }),
              Lines(ReadBytes(temp.path() / kJournal)));
    // The lines compared above carry no line ends, so the closing CR LF is checked on the raw
    // bytes. It matters because a last record without it counts as torn.
    EXPECT_EQ("\r\n", ReadBytes(temp.path() / kJournal).substr(ReadBytes(temp.path() / kJournal).size() - 2));
}

// Changing the directory in the middle of a log must carry the declarations along, or a crash
// after the change would lose them.
TEST_F(Recovery, EachNewTemporaryDirectoryStartsTheJournalWithEverythingDeclared) {
    StartMeasurement();
    int f = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddSpecialZone(f, "Z", "z", 2.0f, 1.0f));
    ASSERT_EQ(XL_OK, AddAxisDiscreteInterval(f, "L", 1.0f, 0.0f));
    ASSERT_EQ(XL_OK, AddFloat(f, 0, 1.0f));
    // The zone was declared before the legend, yet the rewritten journal lists the legend first:
    // it is built from the current state and not replayed in call order. The point that was added
    // leaves no trace in it.
    const std::vector<std::string> declared = {
        "<QuorXmlLogJournal Version=\"1\"/>",
        "<Log Name=\"Run\" Type=\"Measurement\" Duration=\"600\"/>",
        HostRecord(),
        "<Channel Id=\"0\" Mnemo=\"N\" Label=\"label\" Type=\"Float\" Unit=\"rpm\"/>",
        "<Legend Channel=\"0\" Label=\"L\" Max=\"1.000000\" Min=\"0.000000\"/>",
        "<Zone Channel=\"0\" Id=\"Z\" Label=\"z\" Max=\"2.000000\" Min=\"1.000000\"/>",
    };
    std::vector<std::string> elsewhere = declared;  // the channel's placeholder names temp
    elsewhere.push_back("<Unfinalisable/>");
    struct Step {
        const fs::path& dir;
        const std::vector<std::string>& journal;
        int finalize;
    } steps[] = {
        {dead.path(), elsewhere, XL_ERR_WRITE},  // the host cannot finalise there, nor may recover
        {dead.path(), elsewhere, XL_ERR_WRITE},  // the same directory again
        {temp.path(), declared, XL_OK},          // back where the placeholder points
    };
    // The order of the steps matters. The channel was declared while temp was current, so
    // finalising fails from dead, fails again when dead is set a second time, and works once temp
    // is back.
    for (const Step& step : steps) {
        ASSERT_EQ(XL_OK, SetTempDirectory(HostPath(step.dir).c_str()));
        // Compared before FinalizeLog runs, since a successful one would add a Final record to the
        // journal.
        EXPECT_EQ(step.journal, Lines(ReadBytes(step.dir / kJournal)));
        for (const fs::path& other : {temp.path(), dead.path()}) {
            EXPECT_TRUE(UnfinishedFolders(other).empty());  // a live host's own journal is no dead host's
            // Changing directory must take the journal out of the old one; a leftover could be
            // mistaken for that of a dead host.
            if (other != step.dir) {
                EXPECT_FALSE(fs::exists(other / kJournal));
            }
        }
        const fs::path final = out.path() / "final.xml", recovered = out.path() / "recovered.xml";
        EXPECT_EQ(step.finalize, FinalizeLog(HostPath(final).c_str()));
        // The tool reads the directory while this process still has its log open, so recovery has
        // to work, or refuse, without waiting for a reset.
        ToolResult tool = Recover(step.dir, recovered);
        if (step.finalize == XL_OK) {
            ASSERT_EQ(0, tool.exitCode) << tool.output;
            EXPECT_EQ(ReadBytes(final), ReadBytes(recovered));
        } else {
            EXPECT_EQ(1, tool.exitCode) << tool.output;
            // The <Unfinalisable/> mark makes the tool refuse with a reason of its own, in place
            // of building a file that the host itself could not have produced.
            EXPECT_NE(std::string::npos, tool.output.find("changed its temporary directory")) << tool.output;
        }
    }
}

// Only its journal, ended, for a live view to read how the run ended; a purge removes it
// once it is a minute old.
TEST_F(Recovery, AHostThatEndsCleanlyLeavesOnlyItsEndedJournalForAMinute) {
    // Lists the directory afresh at each call, since the purges below change what is in it.
    auto left = [&] { return std::vector<fs::path>(fs::directory_iterator(temp.path()), {}); };
    const std::string final = RecordSample();
    // Read before the reset, because the reset adds the <Ended/> record and leaves the journal
    // under another name.
    const std::string journal = ReadBytes(temp.path() / kJournal);
    ResetLog();
    std::vector<fs::path> ended = left();
    ASSERT_EQ(1u, ended.size());
    EXPECT_TRUE(IsEndedJournal(ended[0].filename().string())) << ended[0];
    EXPECT_EQ(journal + "<Ended/>\r\n", ReadBytes(ended[0]));  // its Final record among them
    // The two ages lie on either side of the one-minute limit: 30 seconds is kept, 120 seconds is
    // purged.
    struct Case {
        int secondsAgo;
        bool purged;
    } cases[] = {{30, false}, {120, true}};
    for (const Case& c : cases) {
        // Backdating the file replaces a real wait. The time comes from the clock of
        // file_time_type, as last_write_time requires.
        fs::last_write_time(ended[0], fs::file_time_type::clock::now() - std::chrono::seconds(c.secondsAgo));
        StartMeasurement();  // purges the directory
        EXPECT_EQ(!c.purged, fs::exists(ended[0])) << c.secondsAgo;
        ASSERT_EQ(XL_OK, InitializeLog("Next", "Measurement", 5));  // ends the log before: dropped
        std::vector<fs::path> now = left();
        // Sets the first ended journal aside, whether or not the purge has removed it, so that the
        // count below covers what this round's log left.
        now.erase(std::remove(now.begin(), now.end(), ended[0]), now.end());
        ASSERT_EQ(1u, now.size());
        // This round's log was replaced without being finalised, so its journal must not claim a
        // final file.
        EXPECT_EQ(std::string::npos, ReadBytes(now[0]).find("<Final ")) << now[0];
        // Clears the round's leftover; otherwise the next round would count two files.
        fs::remove(now[0]);
    }
}

TEST_F(Recovery, TheToolRebuildsTheFileOfAHostThatDiedWithoutChangingItsDirectory) {
    const std::string final = RecordSample();
    CopyTemp(dead.path());
    ResetLog();
    // Taken after the copy and before the first run of the tool, then compared at the end, which
    // covers both the listing and the recovery.
    const auto before = Snapshot(dead.path());
    const fs::path file = out.path() / "recovered.xml";
    ToolResult listed = RunTool({"recover", dead.host(), "--list"});
    EXPECT_EQ(0, listed.exitCode) << listed.output;
    EXPECT_NE(std::string::npos, listed.output.find("10 points, 0 torn records left out")) << listed.output;
    // With --list the tool reports and writes no output file.
    EXPECT_FALSE(fs::exists(file));
    ToolResult tool = Recover(dead.path(), file);
    ASSERT_EQ(0, tool.exitCode) << tool.output;
    EXPECT_NE(std::string::npos, tool.output.find("2 channels, 10 points")) << tool.output;
    EXPECT_EQ(final, ReadBytes(file));
    EXPECT_EQ(before, Snapshot(dead.path()));
    KeepForValidation(file, "Recovery.recovered");
}

// A record that stops short at the end of its file is the normal mark of a crash, so it is dropped
// and the tool still exits 0. A complete line with bad content is treated more strictly, with exit
// 1.
TEST_F(Recovery, RecordsTornByTheCrashAreLeftOut) {
    const std::string final = RecordSample();
    CopyTemp(dead.path());
    ResetLog();
    // One cut point and one cut journal record make up the two torn records the tool must count.
    // The cut channel must not appear either, or the file would differ from the final one.
    WriteBytes(dead.path() / "PointChannel_0.xml",
               ReadBytes(dead.path() / "PointChannel_0.xml") + "<Point Timestamp=\"9\" Val");
    WriteBytes(dead.path() / kJournal, ReadBytes(dead.path() / kJournal) + "<Channel Id=\"2\" Mnemo=\"Q");
    const fs::path file = out.path() / "recovered.xml";
    ToolResult tool = Recover(dead.path(), file);
    ASSERT_EQ(0, tool.exitCode) << tool.output;
    EXPECT_NE(std::string::npos, tool.output.find("2 torn records left out")) << tool.output;
    EXPECT_EQ(final, ReadBytes(file));
}

// Each line checked as watch checks it: a line the library cannot have written ends its
// channel's points there, those before it recovered, the line named, exit 1.
TEST_F(Recovery, APointLineTheLibraryCannotHaveWrittenEndsItsChannelThere) {
    const std::string final = RecordSample();
    CopyTemp(dead.path());
    ResetLog();
    const std::string points = ReadBytes(dead.path() / "PointChannel_0.xml");  // five lines
    // A well-formed point placed after the bad line. It must not be recovered: the channel ends at
    // the bad line even though reading could go on.
    const std::string later = "<Point Timestamp=\"9\" Value=\"1.000000\"/>\r\n";
    // The expected text starts with line and column, both counted from 1. The time begins at
    // column 19, after the 18 characters of <Point Timestamp=", so the tenth digit of 2147483648,
    // where it passes the int range, is at column 28. With a one-digit time the value begins at
    // column 29.
    struct Case {
        const char* what;
        std::string line;
        const char* said;
    } cases[] = {
        {"markup", "</Points></Channel><Bogus/>\r\n", ":6:2: not <Point Timestamp="},
        {"a negative time", "<Point Timestamp=\"-5\" Value=\"1\"/>\r\n", ":6:19: a time from 0 to 2147483647"},
        {"a time beyond an int", "<Point Timestamp=\"2147483648\" Value=\"1\"/>\r\n", ":6:28: a time from 0"},
        {"a leading zero", "<Point Timestamp=\"01\" Value=\"1\"/>\r\n", ":6:20: a time from 0"},
        {"a reference to NUL", "<Point Timestamp=\"1\" Value=\"&#0;\"/>\r\n", ":6:29: a reference to no character"},
        {"a byte that is not UTF-8", "<Point Timestamp=\"1\" Value=\"\xff\"/>\r\n", ":6:29: a byte sequence that is not"},
        {"a surrogate", "<Point Timestamp=\"1\" Value=\"\xed\xa0\x80\"/>\r\n", ":6:29: a byte sequence"},
        {"a '<' in the value", "<Point Timestamp=\"1\" Value=\"a<b\"/>\r\n", ":6:30: a '<' in the value"},
        {"a raw tab", "<Point Timestamp=\"1\" Value=\"a\tb\"/>\r\n", ":6:30: a control character"},
        {"a bare '&'", "<Point Timestamp=\"1\" Value=\"a & b\"/>\r\n", ":6:31: a '&' that begins no reference"},
        {"text after the point", "<Point Timestamp=\"1\" Value=\"a\"/><x/>\r\n", ":6:33: text after the point"},
        {"LF without CR", "<Point Timestamp=\"1\" Value=\"a\"/>\n", ":6:33: a line feed without its carriage"},
        {"an empty line", "\r\n", ":6:1: not <Point"},
    };
    const fs::path file = out.path() / "recovered.xml";
    bool kept = false;
    for (const Case& c : cases) {
        WriteBytes(dead.path() / "PointChannel_0.xml", points + c.line + later);
        // Removes the output of the previous case, so that a stale file cannot satisfy the
        // comparison below.
        fs::remove(file);
        ToolResult tool = Recover(dead.path(), file);
        // Exit 1 goes together with a written file here: the points before the bad line are
        // recovered, and the code tells the caller that something was cut.
        EXPECT_EQ(1, tool.exitCode) << c.what << "\n" << tool.output;
        EXPECT_NE(std::string::npos, tool.output.find("PointChannel_0.xml" + std::string(c.said))) << c.what << "\n"
                                                                                                  << tool.output;
        // Five points of channel 0 before the bad line and all five of channel 1; the damage to
        // one channel does not shorten the other.
        EXPECT_NE(std::string::npos, tool.output.find("2 channels, 10 points")) << c.what << "\n" << tool.output;
        EXPECT_EQ(final, ReadBytes(file)) << c.what;  // the points up to the bad line, as the host had them
        if (!kept) KeepForValidation(file, "Recovery.cut_at_a_bad_point_line"), kept = true;
        ToolResult listed = RunTool({"recover", dead.host(), "--list"});
        // Listing succeeds even though recovering the same directory exits 1; the bad line is
        // reported as part of the channel's description.
        EXPECT_EQ(0, listed.exitCode) << c.what << "\n" << listed.output;
        EXPECT_NE(std::string::npos, listed.output.find("5 points, 1 zone, then ")) << c.what << "\n" << listed.output;
        EXPECT_NE(std::string::npos, listed.output.find("PointChannel_0.xml" + std::string(c.said)))
            << c.what << "\n" << listed.output;
    }
    // Lines longer than a block of reading: a whole one kept, a bad one cut where it fails.
    const std::string longValue(200000, 'x');
    WriteBytes(dead.path() / "PointChannel_0.xml", points + "<Point Timestamp=\"7\" Value=\"" + longValue + "\"/>\r\n" +
                                                       "<Point Timestamp=\"8\" Value=\"" + longValue + "\x01\"/>\r\n" + later);
    fs::remove(file);
    ToolResult cut = Recover(dead.path(), file);
    EXPECT_EQ(1, cut.exitCode) << cut.output;
    EXPECT_NE(std::string::npos, cut.output.find("PointChannel_0.xml:7:200029: a control character")) << cut.output;
    EXPECT_NE(std::string::npos, cut.output.find("2 channels, 11 points")) << cut.output;
    EXPECT_NE(std::string::npos, ReadBytes(file).find("<Point Timestamp=\"7\" Value=\"" + longValue + "\"/>\r\n"));
    // A good file is still copied whole: the references and characters the library writes.
    WriteBytes(dead.path() / "PointChannel_0.xml",
               points + "<Point Timestamp=\"2147483647\" Value=\"&lt;&amp;&gt;&quot;&#9;&#10;&#13;\xc3\xa9\xf0\x9f\x98\x80\"/>\r\n");
    fs::remove(file);
    // Exit 0 shows that 2147483647, the largest time allowed, is accepted along with the escapes
    // and multi-byte characters. The one added point makes the total 11.
    ToolResult tool = Recover(dead.path(), file);
    EXPECT_EQ(0, tool.exitCode) << tool.output;
    EXPECT_NE(std::string::npos, tool.output.find("2 channels, 11 points")) << tool.output;
}

TEST_F(Recovery, ARestartedHostKeepsTheDeadHostsFilesInAnUnfinishedFolder) {
    const std::string final = RecordSample();
    CopyTemp(dead.path());
    ResetLog();
    const auto deadFiles = Snapshot(dead.path());

    ScratchDirectory work("work");
    // The trace file is read back from this directory below, so the working directory has to
    // change before tracing is turned on.
    WorkingDirectory cwd(work.path());
    // Tracing covers just the next two calls, which keeps the line positions checked below fixed.
    qxl::trace::TraceMode = qxl::trace::TRACE_FILE;
    ASSERT_EQ(XL_OK, InitializeLog("Restarted", "Measurement", 60));
    ASSERT_EQ(XL_OK, SetTempDirectory(dead.host().c_str()));
    qxl::trace::TraceMode = qxl::trace::TRACE_OFF;
    const std::vector<fs::path> folders = UnfinishedFolders(dead.path());
    ASSERT_EQ(1u, folders.size());
    auto keptFiles = deadFiles;  // the folder is the host's alone: its journal has the plain name
    // The expected folder content is the dead host's files with one key renamed; the journal's
    // bytes must stay the same.
    keptFiles.erase(kJournal);
    keptFiles[kKeptJournal] = deadFiles.at(kJournal);
    EXPECT_EQ(keptFiles, Snapshot(folders[0]));
    // Version line, log header and host record: the new log has declared nothing yet, and nothing
    // of the dead host's may leak into it.
    EXPECT_EQ(3u, Lines(ReadBytes(dead.path() / kJournal)).size());  // the new host's own
    const std::vector<std::string> trace = Lines(ReadBytes(work.path() / "QuorXmlLogger.log"));
    ASSERT_GE(trace.size(), 6u);
    EXPECT_EQ("TempDirectory = " + dead.host(), trace[4]);
    // The move must come before the purge begins, since the purge deletes *.xml files and would
    // take the dead host's points with it.
    EXPECT_EQ("Unfinished log moved to : " + HostPath(folders[0]), trace[5]);
    EXPECT_EQ("CXmlLoggerManager::PurgeDirectory ==> Begin", trace[6]);

    int id = AddFloatChannel();  // the new log goes on as usual, in the same directory
    ASSERT_EQ(XL_OK, AddFloat(id, 0, 1.0f));
    const fs::path file = out.path() / "recovered.xml";
    // The new log is still open and writing in the parent directory, and the kept folder must
    // recover all the same.
    ToolResult tool = Recover(folders[0], file);
    ASSERT_EQ(0, tool.exitCode) << tool.output;
    EXPECT_EQ(final, ReadBytes(file));
    ResetLog();
    std::vector<fs::path> left;
    // Ended journals are passed over because the reset leaves one. What remains must be the kept
    // folder, untouched by the new host's clean-up.
    for (const auto& e : fs::directory_iterator(dead.path()))
        if (!IsEndedJournal(e.path().filename().string())) left.push_back(e.path());
    EXPECT_EQ(std::vector<fs::path>({folders[0]}), left);
}

// No one can take a kept folder's name in advance: it carries a random part.
TEST_F(Recovery, FolderNamesTakenInAdvanceCannotStopTheKeeping) {
    RecordSample();
    CopyTemp(dead.path());
    ResetLog();
    // Whatever second the keeping falls in, the names of that second are taken already.
    for (std::time_t t = std::time(nullptr), end = t + 3; t < end; ++t) {
        // The stamp is in UTC and the name is 27 characters long, well within the buffer.
        char name[64];
        std::strftime(name, sizeof name, "unfinished-%Y%m%dT%H%M%SZ", std::gmtime(&t));
        fs::create_directory(dead.path() / name);
        // With the bare name this occupies 100 names for each second, covering the present second
        // and the two after it.
        for (int n = 2; n <= 100; ++n) fs::create_directory(dead.path() / (name + ("-" + std::to_string(n))));
    }
    ASSERT_EQ(XL_OK, InitializeLog("Restarted", "Measurement", 60));
    ASSERT_EQ(XL_OK, SetTempDirectory(dead.host().c_str()));
    std::vector<fs::path> kept;
    // The decoy folders match the prefix too but are empty, so the kept journal is what tells the
    // real one apart.
    for (const fs::path& folder : UnfinishedFolders(dead.path()))
        if (fs::exists(folder / kKeptJournal)) kept.push_back(folder);
    ASSERT_EQ(1u, kept.size());
    const std::string name = kept[0].filename().string();
    // 27 characters of prefix and time, a dash at index 27, then 16 lowercase hexadecimal digits
    // from index 28 make 44.
    ASSERT_EQ(44u, name.size()) << name;
    EXPECT_EQ('-', name[27]) << name;
    EXPECT_EQ(std::string::npos, name.find_first_not_of("0123456789abcdef", 28)) << name;
    ToolResult tool = Recover(kept[0], out.path() / "recovered.xml");
    EXPECT_EQ(0, tool.exitCode) << tool.output;
}

TEST_F(Recovery, TheToolRefusesPlainlyWhatItCannotRebuild) {
    const std::string v = "<QuorXmlLogJournal Version=\"1\"/>\r\n";
    const std::string log = "<Log Name=\"R\" Type=\"Measurement\" Duration=\"5\"/>\r\n";
    const std::string channel = "<Channel Id=\"0\" Mnemo=\"N\" Label=\"\" Type=\"Float\" Unit=\"\"/>\r\n";
    // Messages give line and, for a malformed record, the column where reading failed. In <Channel
    // Id="0"/> the slash at column 16 stands where the next attribute should begin, and in the bad
    // entity column 20 is the semicolon that completes the unknown name.
    struct Case {
        const char* what;
        bool hasJournal;
        std::string journal;
        const char* message;
    } cases[] = {
        {"no journal", false, "", "holds no journal"},
        {"empty journal", true, "", "no complete log header"},
        {"version line only", true, v, "no complete log header"},
        {"header torn", true, v + "<Log Name=\"R\" Ty", "no complete log header"},
        {"unknown version", true, "<QuorXmlLogJournal Version=\"2\"/>\r\n" + log, "format version 2"},
        {"not a journal", true, "<?xml version=\"1.0\"?>\r\n<x/>\r\n", "not a journal"},
        {"marked unusable", true, v + log + channel + "<Unusable/>\r\n", "cannot be recovered"},
        {"malformed record", true, v + log + "<Channel Id=\"0\"/>\r\n" + channel, ":3:16: malformed record"},
        {"unknown record", true, v + log + "<Frobnicate/>\r\n", ":3:12: malformed record"},
        {"bad entity", true, v + log + "<Final File=\"&bogus;\"/>\r\n", ":3:20: malformed record"},
        {"LF line end", true, v + log + channel.substr(0, channel.size() - 2) + "\n" + channel, "malformed record"},
        {"header missing", true, v + channel, ":2: the log header is missing"},
        {"second header", true, v + log + log, ":3: a second log header"},
        {"second journal", true, v + log + v + log, ":3: a second journal"},
        {"channel out of sequence", true, v + log + channel + channel, ":4: channel id out of sequence"},
        {"legend of no channel", true, v + log + "<Legend Channel=\"0\" Label=\"\" Max=\"\" Min=\"\"/>\r\n",
         ":3: no such channel"},
        {"bad duration", true, v + log + "<Duration Value=\"0\"/>\r\n", ":3: bad duration"},
    };
    const fs::path file = out.path() / "recovered.xml";
    for (const Case& c : cases) {
        ScratchDirectory dir("refused");
        if (c.hasJournal) WriteBytes(dir.path() / kJournal, c.journal);
        // Listing and recovering must refuse alike, with the same message and exit code, and
        // neither may leave an output file behind.
        for (bool list : {false, true}) {
            ToolResult tool = list ? RunTool({"recover", dir.host(), "--list"}) : Recover(dir.path(), file);
            EXPECT_EQ(1, tool.exitCode) << c.what << "\n" << tool.output;
            EXPECT_NE(std::string::npos, tool.output.find(c.message)) << c.what << "\n" << tool.output;
            EXPECT_FALSE(fs::exists(file)) << c.what;
        }
    }
    EXPECT_EQ(2, RunTool({"recover", temp.host()}).exitCode);  // no -o
    // An output path inside the directory being recovered is rejected as a usage error, in keeping
    // with the rule that recovery leaves that directory unchanged.
    EXPECT_EQ(2, RunTool({"recover", temp.host(), "-o", temp.host("inside.xml")}).exitCode);
    EXPECT_EQ(2, RunTool({"recover"}).exitCode);
}

TEST_F(Recovery, AJournalThatCannotBeStartedIsTracedOnceAndChangesNoResult) {
    ScratchDirectory work("work");
    WorkingDirectory cwd(work.path());
    ASSERT_EQ(XL_OK, InitializeLog("Run", "Measurement", 600));
    qxl::trace::TraceMode = qxl::trace::TRACE_FILE;
    const std::string missing = temp.host("missing");
    // The directory does not exist, yet the call succeeds: losing the journal costs the chance of
    // recovery, not the recording.
    ASSERT_EQ(XL_OK, SetTempDirectory(missing.c_str()));
    qxl::trace::TraceMode = qxl::trace::TRACE_OFF;
    int id = -1;
    // These run without a journal and must return what they would with one.
    EXPECT_EQ(XL_OK, AddChannel("N", "", "Float", "", &id));
    EXPECT_EQ(XL_OK, UpdateDuration(5));
    EXPECT_EQ(XL_OK, AddSpecialZone(id, "Z", "", 1.0f, 0.0f));
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));
    // The trace is compared whole, so a second "Journal unusable" line from this call would fail.
    // Tracing is off again for the declarations that follow.
    EXPECT_EQ("SetTempDirectory ==> Begin\r\n"
              "CXmlLoggerManager::setTempDirectory ==> Begin\r\n"
              "TempDirectory = " + missing + "\r\n"
              "CXmlLoggerManager::PurgeDirectory ==> Begin\r\n"
              "Delete directory : " + missing + "\r\n"
              "Delete file : " + missing + kSep + "*.xml\r\n"
              "CXmlLoggerManager::PurgeDirectory ==> End\r\n"
              "Journal unusable : " + missing + kSep + kJournal + "\r\n"
              "CXmlLoggerManager::setTempDirectory ==> End\r\n"
              "SetTempDirectory ==> End\r\n",
              ReadBytes(work.path() / "QuorXmlLogger.log"));
}

#ifndef _WIN32
// A child host records under a file-size limit that its journal reaches; it dies without
// a reset. Its declarations and its finalisation return what they return without a
// journal, and recover either rebuilds its log exactly or refuses.
TEST_F(Recovery, AFullDiskChangesNoResultAndRecoverNeverGuesses) {
    // The mark <Unusable/> with its line end takes 13 bytes, so it fits in 20 but not in 5. In the
    // last case the tool finds no journal at all, which also leads to a refusal instead of an
    // outdated log.
    struct Case {
        const char* what;
        std::uint64_t room;  // bytes the journal may still grow by
        int recoverExit;
        const char* refusal;
    } cases[] = {
        {"room for everything", 1 << 20, 0, ""},
        {"room for the unusable mark", 20, 1, "cannot be recovered"},
        {"no room at all", 5, 1, "holds no journal"},
    };
    const std::string label(200, 'L');
    // Run by the child under the limit and by the parent without one, so the return codes can be
    // compared one by one. The first record alone carries a 200-character label and cannot fit in
    // the two small rooms.
    auto declarations = [&](int f) {  // what the child does under the limit
        int g = -1, rc[5];
        rc[0] = AddChannel("M", label.c_str(), "String", "", &g);
        rc[1] = AddSpecialZone(f, "Z", label.c_str(), 2.0f, 1.0f);
        rc[2] = UpdateDuration(900);
        rc[3] = AddFloat(f, 1, 2.0f);
        rc[4] = AddString(g, 1, "s");
        return std::vector<int>(rc, rc + 5);
    };
    for (const Case& c : cases) {
        ScratchDirectory dir("full"), finals("finals");
        const fs::path final = finals.path() / "final.xml";
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // By default this signal kills a process that writes past its size limit. Ignored, the
            // write fails with an error instead, much as on a full disk.
            std::signal(SIGXFSZ, SIG_IGN);
            int f = -1;
            if (InitializeLog("Full", "Measurement", 60) != XL_OK || SetTempDirectory(dir.host().c_str()) != XL_OK ||
                AddChannel("N", "", "Float", "", &f) != XL_OK || AddFloat(f, 0, 1.0f) != XL_OK)
                _exit(2);
            struct rlimit limit;
            // Measured after the set-up calls, so the room counts from the first limited
            // declaration. The limit applies to each file separately, not to their total.
            limit.rlim_cur = limit.rlim_max = fs::file_size(dir.path() / kJournal) + c.room;
            setrlimit(RLIMIT_FSIZE, &limit);
            std::vector<int> rc = declarations(f);
            rc.push_back(FinalizeLog(HostPath(final).c_str()));
            if (write(fds[1], rc.data(), rc.size() * sizeof(int)) != static_cast<ssize_t>(rc.size() * sizeof(int)))
                _exit(3);
            _exit(0);  // dies without a reset
        }
        // With its own write end closed, the parent's read returns at once if the child exits
        // without reporting, and the size check fails rather than the test hanging.
        close(fds[1]);
        std::vector<int> rc(6, 0);
        ASSERT_EQ(static_cast<ssize_t>(rc.size() * sizeof(int)), read(fds[0], rc.data(), rc.size() * sizeof(int)))
            << c.what;
        close(fds[0]);
        int status;
        waitpid(child, &status, 0);

        // The same calls without a limit: what they return, and the file they give.
        ScratchDirectory replayTemp("full-replay"), replayOut("full-replay-out");
        int f = -1;
        ASSERT_EQ(XL_OK, InitializeLog("Full", "Measurement", 60));
        ASSERT_EQ(XL_OK, SetTempDirectory(replayTemp.host().c_str()));
        ASSERT_EQ(XL_OK, AddChannel("N", "", "Float", "", &f));
        ASSERT_EQ(XL_OK, AddFloat(f, 0, 1.0f));
        const std::uint64_t limit = fs::file_size(replayTemp.path() / kJournal) + c.room;
        const std::vector<int> expected = declarations(f);
        const fs::path replayed = replayOut.path() / "final.xml";
        ASSERT_EQ(XL_OK, FinalizeLog(HostPath(replayed).c_str()));
        const std::string bytes = ReadBytes(replayed);
        // Finalising can succeed only if both the final file and TempXmlLogFile.xml stay within
        // the per-file limit, so the expected result is worked out from the sizes of the replay.
        const bool fits = bytes.size() <= limit && fs::file_size(replayTemp.path() / "TempXmlLogFile.xml") <= limit;
        ResetLog();

        EXPECT_EQ(expected, std::vector<int>(rc.begin(), rc.begin() + 5)) << c.what;
        EXPECT_EQ(fits ? XL_OK : XL_ERR_WRITE, rc[5]) << c.what;
        if (fits) {
            EXPECT_EQ(bytes, ReadBytes(final)) << c.what;
        } else {
            // A finalisation that fails must not leave a partial file under the final name.
            EXPECT_FALSE(fs::exists(final)) << c.what;
        }
        const fs::path file = out.path() / "recovered.xml";
        fs::remove(file);
        ToolResult tool = Recover(dir.path(), file);
        EXPECT_EQ(c.recoverExit, tool.exitCode) << c.what << "\n" << tool.output;
        if (c.recoverExit == 0) {
            // Compared with the replay's file rather than the child's, which may not exist when
            // the limit stopped the finalisation.
            EXPECT_EQ(bytes, ReadBytes(file)) << c.what;
        } else {
            EXPECT_NE(std::string::npos, tool.output.find(c.refusal)) << c.what << "\n" << tool.output;
        }
    }
}
#endif

}  // namespace
