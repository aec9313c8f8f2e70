// What a restarted host keeps of a dead one, in directories that others share: only the
// dead run's files that are ours, only what its journal declares, without blocking, with
// bounded work, and nothing purged that was not safely kept.
#include "recovery_support.h"

#include "platform/fault_injection.h"
#include "trace/trace.h"

#include <algorithm>
#include <map>
#include <set>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace testing_support;
namespace fault = qxl::platform::fault;

namespace {

const char kJournal[] = "TempXmlLogJournal.xml";
// These texts are compared byte for byte with what is kept, so the CRLF ends matter: the "LF
// alone" case below expects a record ended by LF alone to count as a bad line.
const std::string kVersion = "<QuorXmlLogJournal Version=\"1\"/>\r\n";
const std::string kLog = "<Log Name=\"R\" Type=\"Measurement\" Duration=\"5\"/>\r\n";
const std::string kPoint = "<Point Timestamp=\"0\" Value=\"1.000000\"/>\r\n";

std::string ChannelRecord(int id) {
    return "<Channel Id=\"" + std::to_string(id) + "\" Mnemo=\"N\" Label=\"\" Type=\"Float\" Unit=\"\"/>\r\n";
}

std::string PointFileName(int k) { return "PointChannel_" + std::to_string(k) + ".xml"; }

// Every file under dir with its bytes, kept folders left out.
std::map<std::string, std::string> Snapshot(const fs::path& dir, bool folders = false) {
    // A map is sorted by name, so two snapshots compare equal whatever order the directory was
    // walked in. Names are relative to dir, which lets a snapshot of a kept folder equal one taken
    // of the directory the files came from.
    std::map<std::string, std::string> files;
    for (auto e = fs::recursive_directory_iterator(dir); e != fs::recursive_directory_iterator(); ++e) {
        std::string name = fs::relative(e->path(), dir).generic_string();
        if (!folders && name.rfind("unfinished-", 0) == 0) {
            // Skipping the entry alone is not enough: without this the iterator would still go
            // down into the kept folder and list its files.
            e.disable_recursion_pending();
            continue;
        }
        // What is not a regular file is noted without being opened, whether it is a directory or a
        // FIFO; reading a FIFO nobody writes to would block the test.
        files[name] = e->is_regular_file() ? ReadBytes(e->path()) : "<dir>";
    }
    return files;
}

std::vector<fs::path> Folders(const fs::path& dir) {
    std::vector<fs::path> folders;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_directory() && e.path().filename().string().rfind("unfinished-", 0) == 0) folders.push_back(e.path());
    return folders;
}

// Plays both sides of a restart. PlantRun leaves the files of a run that died in the directory
// dead, and Restart points a new log at that directory, which is the moment the old run is kept
// and then purged. The tests then compare the kept folder with what was planted.
class Keeping : public LogTest {
protected:
    // A dead host's journal of channels 0 .. channels-1 (and more lines), and its points.
    void PlantRun(int channels, const std::string& more = "") {
        // The order is that of a real journal here: version, log, then channels by rising id. The
        // extra lines are appended as they stand, so a caller can add good records or bad ones.
        std::string journal = kVersion + kLog;
        for (int k = 0; k < channels; ++k) journal += ChannelRecord(k);
        WriteBytes(dead.path() / kJournal, journal + more);
        for (int k = 0; k < channels; ++k) WriteBytes(dead.path() / PointFileName(k), kPoint);
    }
    int Restart() {
        // EXPECT and not ASSERT, because a fatal assertion returns void and cannot stand in a
        // function that returns a value. The result handed back is that of SetTempDirectory, which
        // the tests judge themselves.
        EXPECT_EQ(XL_OK, InitializeLog("Restarted", "Measurement", 60));
        return SetTempDirectory(dead.host().c_str());
    }
    // The one kept folder, or an empty path (and a failure) when there is not exactly one.
    fs::path TheKeptFolder() {
        std::vector<fs::path> folders = Folders(dead.path());
        EXPECT_EQ(1u, folders.size());
        return folders.size() == 1 ? folders[0] : fs::path();
    }

    ScratchDirectory dead{"dead"};
};

TEST_F(Keeping, TheJournalIsKeptUpToItsFirstBadLineAndThenMarkedUnusable) {
    const std::string header = kVersion + kLog + ChannelRecord(0);
    // A last record cut short without a line end is kept as it is. A bad line that is ended is
    // replaced by the Unusable mark and all after it is dropped, so in the third case the good
    // record of channel 1 does not come back. Without a log header nothing is kept.
    struct Case {
        const char* what;
        std::string journal;
        // When false no folder may appear at all, and keptJournal is not looked at.
        bool kept;
        std::string keptJournal;
    } cases[] = {
        {"whole", header + "<Duration Value=\"9\"/>\r\n", true, header + "<Duration Value=\"9\"/>\r\n"},
        {"torn last record", header + "<Zone Channel=\"0\" Id=\"Z", true, header + "<Zone Channel=\"0\" Id=\"Z"},
        {"a bad line", header + "<Zone Channel=\"7\"/>\r\n" + ChannelRecord(1), true, header + "<Unusable/>\r\n"},
        {"garbage", header + std::string(5000, '\x01') + "\r\n", true, header + "<Unusable/>\r\n"},
        {"LF alone", header + "<Duration Value=\"9\"/>\n", true, header + "<Unusable/>\r\n"},
        {"no log header", kVersion, false, ""},
        {"not a journal", "<?xml version=\"1.0\"?>\r\n<x/>\r\n", false, ""},
        {"empty", "", false, ""},
    };
    for (const Case& c : cases) {
        // The log of the case before still uses this directory, so it is reset first and the
        // directory emptied after.
        ResetLog();
        for (const auto& e : fs::directory_iterator(dead.path())) fs::remove_all(e.path());
        WriteBytes(dead.path() / kJournal, c.journal);
        WriteBytes(dead.path() / PointFileName(0), kPoint);
        ASSERT_EQ(XL_OK, Restart()) << c.what;
        std::vector<fs::path> folders = Folders(dead.path());
        // Fatal, because folders[0] is read below and would not exist if the count were 0.
        ASSERT_EQ(c.kept ? 1u : 0u, folders.size()) << c.what;
        if (c.kept) {
            EXPECT_EQ(c.keptJournal, ReadBytes(folders[0] / kJournal)) << c.what;
            EXPECT_EQ(kPoint, ReadBytes(folders[0] / PointFileName(0))) << c.what;
        }
        EXPECT_FALSE(fs::exists(dead.path() / PointFileName(0))) << c.what;  // purged either way
    }
}

TEST_F(Keeping, OnlyThePointFilesOfDeclaredChannelsAreKept) {
    PlantRun(2);
    // Files 2 to 499 have well-formed names but no channel record in the journal, so they must not
    // be kept. The file written after them holds a good point, but its padded number 01 is not the
    // name channel 1 is stored under.
    for (int k = 2; k < 500; ++k) WriteBytes(dead.path() / PointFileName(k), "");
    WriteBytes(dead.path() / "PointChannel_01.xml", kPoint);
    ASSERT_EQ(XL_OK, Restart());
    const fs::path folder = TheKeptFolder();
    EXPECT_EQ((std::map<std::string, std::string>{
                  {kJournal, kVersion + kLog + ChannelRecord(0) + ChannelRecord(1)},
                  {PointFileName(0), kPoint},
                  {PointFileName(1), kPoint}}),
              Snapshot(folder));
    // Snapshot leaves the kept folder out, so this also shows that the 498 undeclared files and
    // the padded one were purged.
    EXPECT_EQ(1u, Snapshot(dead.path()).size());  // the new log's own journal
}

TEST_F(Keeping, AFileWithASecondNameIsNeitherKeptNorWrittenTo) {
    PlantRun(2);
    WriteBytes(out.path() / "other", "another file of ours");
    // PlantRun has already made this file, and a hard link cannot be created over an existing
    // name.
    fs::remove(dead.path() / PointFileName(1));
    fs::create_hard_link(out.path() / "other", dead.path() / PointFileName(1));
    ASSERT_EQ(XL_OK, Restart());
    const fs::path folder = TheKeptFolder();
    EXPECT_TRUE(fs::exists(folder / PointFileName(0)));
    // Channel 1 is declared in the journal, yet its file stays out: its bytes are also reachable
    // under the name "other", outside the directory.
    EXPECT_FALSE(fs::exists(folder / PointFileName(1)));
    ResetLog();

    StartMeasurement();
    int c = AddFloatChannel();
#ifndef _WIN32
    // A hard link planted under a point file's name after the purge (Windows does not pay
    // for this check on every point: there only a user who may write the file can link it).
    fs::create_hard_link(out.path() / "other", PointFile(c));
    // The point must be refused and not appended, since an append through this name would land in
    // "other".
    EXPECT_EQ(XL_ERR_STORE_POINT, AddFloat(c, 0, 1.0f));
    EXPECT_EQ("another file of ours", ReadBytes(out.path() / "other"));
    fs::remove(PointFile(c));
    {  // and under the trace log's name
        // The trace log goes to the working directory, hence the move to a scratch one. The order
        // of the two declarations matters: cwd is destroyed before the directory it refers to.
        ScratchDirectory work("work");
        WorkingDirectory cwd(work.path());
        fs::create_hard_link(out.path() / "other", work.path() / "QuorXmlLogger.log");
        // TraceMode is global, so it is on only around StartLog; left on, it would make later
        // tests write trace files too.
        qxl::trace::TraceMode = qxl::trace::TRACE_FILE;
        StartLog();
        qxl::trace::TraceMode = qxl::trace::TRACE_OFF;
        EXPECT_EQ("another file of ours", ReadBytes(out.path() / "other"));
    }
#endif
    // The same channel and time that were refused above are accepted once the link is gone, so the
    // refusal leaves no lasting mark on the channel.
    ASSERT_EQ(XL_OK, AddFloat(c, 0, 1.0f));
    // And under the temporary log's name, which finalisation rewrites.
    fs::create_hard_link(out.path() / "other", temp.path() / "TempXmlLogFile.xml");
    EXPECT_EQ(XL_ERR_WRITE, FinalizeLog(out.host("final.xml").c_str()));
    EXPECT_EQ("another file of ours", ReadBytes(out.path() / "other"));
}

// A run that cannot be kept whole is left exactly where it was, and the new log writes
// nothing into it; once kept, it is kept whole.
TEST_F(Keeping, ARunIsPurgedOnlyOnceItIsKeptWhole) {
    int failed = 0, kept = 0;
    // Each round makes the n-th call fail, one further than the round before, until a round ends
    // with its fault still pending. By then every call that keeping makes has failed once. The
    // bound of 200 only stops a loop that would not end.
    for (long n = 1; n < 200; ++n) {
        ResetLog();
        for (const auto& e : fs::directory_iterator(dead.path())) fs::remove_all(e.path());
        PlantRun(2, "<Duration Value=\"9\"/>\r\n");
        WriteBytes(dead.path() / "TempXmlLogFile.xml", "<x/>\r\n");
        const auto before = Snapshot(dead.path());
        ASSERT_EQ(XL_OK, InitializeLog("Restarted", "Measurement", 60));
        // Armed after InitializeLog, so that the calls counted begin with those of
        // SetTempDirectory.
        fault::FailNthCall(n);
        int rc = SetTempDirectory(dead.host().c_str());
        // Must be asked before the next line, which disarms the fault and with it loses the
        // answer.
        const bool fired = !fault::Pending();
        fault::FailNthCall(0);
        std::vector<fs::path> folders = Folders(dead.path());
        // A fault may fire and the call still succeed. Then the run must be kept as whole as
        // without a fault, with its TempXmlLogFile.xml too.
        if (rc == XL_OK) {
            ASSERT_EQ(1u, folders.size()) << "N=" << n;
            EXPECT_EQ(before, Snapshot(folders[0])) << "N=" << n;
            // The old journal may be gone or replaced by the new log's own under the same name;
            // only its old bytes must not be there.
            EXPECT_NE(before.at(kJournal), fs::exists(dead.path() / kJournal) ? ReadBytes(dead.path() / kJournal) : "")
                << "N=" << n;
            ++kept;
        } else {
            ASSERT_EQ(XL_ERR_WRITE, rc) << "N=" << n;
            EXPECT_TRUE(folders.empty()) << "N=" << n;
            EXPECT_EQ(before, Snapshot(dead.path())) << "N=" << n;
            // The log still takes a channel after the failure, but storing a point and finalising
            // are refused, as either would write among the files of the dead run. The reset, which
            // otherwise purges, must leave them as well.
            int c = AddFloatChannel();
            EXPECT_EQ(XL_ERR_STORE_POINT, AddFloat(c, 0, 2.0f)) << "N=" << n;
            EXPECT_EQ(XL_ERR_WRITE, FinalizeLog(out.host("final.xml").c_str())) << "N=" << n;
            ResetLog();
            EXPECT_EQ(before, Snapshot(dead.path())) << "N=" << n;
            ++failed;
        }
        if (!fired) break;
    }
    // Guards against a loop that proves nothing: if no fault ever fired, the first round would
    // succeed and end it with failed still 0.
    EXPECT_GT(failed, 5);
    EXPECT_GT(kept, 0);
}

// A tool that uses the folder it writes to as its temporary directory keeps every XML file.
TEST(HostsOwnFiles, RecordWithTheTemporaryDirectoryHereKeepsEveryXmlFile) {
    ScratchDirectory work("work");
    WorkingDirectory cwd(work.path());
    WriteBytes(work.path() / "ok.csv", "time,N\n0,1\n1,2\n");
    WriteBytes(work.path() / "important_run.xml", "<important/>");
    // The output name is already taken, so this file is replaced by the new log, while
    // important_run.xml beside it must survive the purge of the same folder.
    WriteBytes(work.path() / "run.xml", "<earlier/>");
    recovery::ToolResult tool = recovery::RunTool({"record", "ok.csv", "-o", "run.xml", "--temp", "."});
    ASSERT_EQ(0, tool.exitCode) << tool.output;
    EXPECT_NE(std::string::npos, ReadBytes(work.path() / "run.xml").find("<Point Timestamp=\"1\" Value=\"2.000000\"/>"));
    EXPECT_EQ("<important/>", ReadBytes(work.path() / "important_run.xml"));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(work.path()))
        if (!IsEndedJournal(e.path().filename().string())) names.insert(e.path().filename().string());
    EXPECT_EQ((std::set<std::string>{"important_run.xml", "ok.csv", "run.xml"}), names);
}

#ifndef _WIN32

TEST_F(Keeping, AFifoUnderAKeptNameNeverBlocks) {
    PlantRun(2);
    // mkfifo fails on a name that exists, so the plain file goes first.
    fs::remove(dead.path() / PointFileName(1));
    ASSERT_EQ(0, ::mkfifo((dead.path() / PointFileName(1)).c_str(), 0600));
    ASSERT_EQ(0, ::mkfifo((dead.path() / "TempXmlLogFile.xml").c_str(), 0600));
    // Opening a FIFO for reading normally waits for a writer, and there is none here: a blocking
    // open would hang the test instead of failing it.
    ASSERT_EQ(XL_OK, Restart());
    const fs::path folder = TheKeptFolder();
    EXPECT_EQ((std::set<std::string>{kJournal, PointFileName(0)}),
              [&] {
                  std::set<std::string> names;
                  for (const auto& e : Snapshot(folder)) names.insert(e.first);
                  return names;
              }());
    ResetLog();
    // Second round, with the journal itself a FIFO. The folder of the first round is removed so
    // that the last check counts only new ones.
    fs::remove_all(folder);
    fs::remove(dead.path() / kJournal);
    ASSERT_EQ(0, ::mkfifo((dead.path() / kJournal).c_str(), 0600));
    EXPECT_EQ(XL_OK, Restart());
    EXPECT_TRUE(Folders(dead.path()).empty());
}

TEST_F(Keeping, AHugeSparseJournalIsReadOnlyToItsFirstBadLine) {
    PlantRun(1);
    const std::string header = ReadBytes(dead.path() / kJournal);
    // The bytes added read as zeros and hold no line end, so the first bad line begins right after
    // the header. Reading on to look for its end would mean going through the whole 2 GiB.
    fs::resize_file(dead.path() / kJournal, std::uintmax_t(2) << 30);  // 2 GiB, all holes
    ASSERT_EQ(XL_OK, Restart());
    const fs::path folder = TheKeptFolder();
    EXPECT_EQ(header + "<Unusable/>\r\n", ReadBytes(folder / kJournal));
    recovery::ToolResult tool = recovery::RunTool({"recover", HostPath(folder), "-o", out.host("r.xml")});
    EXPECT_EQ(1, tool.exitCode) << tool.output;
    EXPECT_NE(std::string::npos, tool.output.find("cannot be recovered")) << tool.output;
}

class SharedKeeping : public Keeping {
protected:
    // Another user can only be played where MakeIntruder succeeds; otherwise it returns the reason
    // and the test is skipped. The base SetUp comes first, as the fixture has to stand before it
    // is changed.
    void SetUp() override {
        Keeping::SetUp();
        if (std::string why = MakeIntruder(who); !why.empty()) GTEST_SKIP() << why;
        ::chmod(dead.path().c_str(), 01777);  // like /tmp
    }
    Intruder who;
};

TEST_F(SharedKeeping, AnotherUsersJournalAndPointFilesAreLeftAlone) {
    PlantRun(3);
    fs::resize_file(dead.path() / PointFileName(2), std::uintmax_t(2) << 30);
    for (int k = 3; k < 300; ++k) WriteBytes(dead.path() / PointFileName(k), "");
    for (const auto& e : fs::directory_iterator(dead.path())) ASSERT_TRUE(GiveTo(e.path(), who));
    // Their 2 GiB journal: nothing of it is read.
    fs::resize_file(dead.path() / kJournal, std::uintmax_t(2) << 30);
    auto listing = [&] {  // names, sizes and owners: the files are too big to compare
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(dead.path())) {
            if (IsEndedJournal(e.path().filename().string())) continue;  // root's own run's
            // Filled by lstat, which describes the name itself and does not follow a link.
            struct stat st;
            ::lstat(e.path().c_str(), &st);
            files[e.path().filename().string()] = std::to_string(st.st_size) + " " + std::to_string(st.st_uid);
        }
        return files;
    };
    const auto before = listing();
    ASSERT_EQ(XL_OK, Restart());
    // Reset before the second listing, so that the purge of a reset is covered as well as that of
    // SetTempDirectory.
    ResetLog();
    EXPECT_TRUE(Folders(dead.path()).empty());
    EXPECT_EQ(before, listing());
}

TEST_F(SharedKeeping, OurJournalKeepsOnlyOurPointFiles) {
    PlantRun(3);
    ASSERT_TRUE(GiveTo(dead.path() / PointFileName(1), who));
    ASSERT_EQ(XL_OK, Restart());
    const fs::path folder = TheKeptFolder();
    EXPECT_TRUE(fs::exists(folder / PointFileName(0)));
    EXPECT_FALSE(fs::exists(folder / PointFileName(1)));
    EXPECT_TRUE(fs::exists(folder / PointFileName(2)));
    EXPECT_EQ(kPoint, ReadBytes(dead.path() / PointFileName(1)));  // theirs stays, untouched
}

// Their file under a journal's name, the plain one or our own: a host of ours that records
// there and dies still has a journal (a spare name), never writes into their file, and its
// points are kept at restart and recovered byte-exact, from the folder and from where it died.
TEST_F(SharedKeeping, APlantedJournalNeverCostsUsTheRecovery) {
    for (const std::string& planted : {std::string(kJournal), JournalName()}) {
        SCOPED_TRACE(planted);
        for (const auto& e : fs::directory_iterator(dead.path())) fs::remove_all(e.path());
        WriteBytes(dead.path() / planted, kVersion + kLog + ChannelRecord(0));
        ASSERT_TRUE(GiveTo(dead.path() / planted, who));
        const std::string theirs = ReadBytes(dead.path() / planted);
        const fs::path died = out.path() / "died.xml";
        // The log belongs to the process, so the victim runs in a child that can die with it open
        // while the parent's own state stays untouched.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {  // records, finalises and dies without a reset
            int id = -1;
            bool ok = InitializeLog("Victim", "Measurement", 60) == XL_OK &&
                      SetTempDirectory(dead.host().c_str()) == XL_OK &&
                      AddChannel("Secret", "", "Float", "", &id) == XL_OK && AddFloat(id, 0, 42.0f) == XL_OK &&
                      AddFloat(id, 1, 43.0f) == XL_OK && FinalizeLog(HostPath(died).c_str()) == XL_OK;
            // _Exit runs no destructors and no exit handlers. The log is thus left as a crash
            // leaves it, and the child does not remove the scratch directories the parent still
            // needs. The exit status tells the parent whether every call succeeded.
            std::_Exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(theirs, ReadBytes(dead.path() / planted));
        // Recovery from the directory itself has to come before Restart, which moves the run into
        // a folder and purges it here. The log the victim finalised is the yardstick for both
        // recoveries.
        recovery::ToolResult tool =
            recovery::RunTool({"recover", dead.host(), "-o", out.host("from-temp.xml")});
        EXPECT_EQ(0, tool.exitCode) << tool.output;
        EXPECT_EQ(ReadBytes(died), ReadBytes(out.path() / "from-temp.xml"));

        ASSERT_EQ(XL_OK, Restart());
        const fs::path folder = TheKeptFolder();
        ASSERT_FALSE(folder.empty());
        // One line for each of the two points, 42 and 43.
        EXPECT_EQ(2u, Lines(ReadBytes(folder / PointFileName(0))).size());
        EXPECT_EQ(theirs, ReadBytes(dead.path() / planted));
        tool = recovery::RunTool({"recover", HostPath(folder), "-o", out.host("from-folder.xml")});
        EXPECT_EQ(0, tool.exitCode) << tool.output;
        EXPECT_EQ(ReadBytes(died), ReadBytes(out.path() / "from-folder.xml"));
        ResetLog();
    }
}

#endif  // _WIN32

}  // namespace
