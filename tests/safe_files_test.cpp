// Files in directories that others share: nothing planted under the library's names is
// followed, blocked on or overwritten, a final file is replaced whole, and a host that
// breaks the one-thread rule still gets correct results.
#include "test_support.h"

#include "rules/journal_names.h"
#include "platform/fault_injection.h"
#include "rules/shared_files.h"
#include "trace/trace.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace testing_support;
namespace fault = qxl::platform::fault;

namespace {

// Fixture for the tests that look at whole directories. It adds to LogTest a listing and a
// ready-made log, and uses the inherited out directory for destinations and temp for the library's
// working files.
class SafeFiles : public LogTest {
protected:
    // Gives bare names, without descending into subdirectories. Iteration order is unspecified, so
    // a set makes the result comparable, and comparing the whole set catches a leftover file as
    // well as a missing one.
    std::set<std::string> Entries(const fs::path& dir) const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }
    // A log of one point, finalised to name in the output directory.
    std::string OnePointLog(const std::string& name) {
        // Returns the bytes of the finished file. The log stays recorded after finalising, so
        // callers finalise it again to other destinations and expect these same bytes there.
        StartMeasurement();
        int c = AddFloatChannel();
        EXPECT_EQ(XL_OK, AddFloat(c, 0, 1.0f));
        return Finalize(name);
    }
};

TEST_F(SafeFiles, AHostFileBesideTheDestinationIsNeverTouched) {
    // The names a finalisation might once have used for its partial file are the host's.
    WriteBytes(out.path() / "final.xml.qxl-partial", "host data");
    OnePointLog("final");
    EXPECT_EQ("host data", ReadBytes(out.path() / "final.xml.qxl-partial"));
    // An exact listing also proves that the finalisation left no partial file of its own behind,
    // whatever name it used.
    EXPECT_EQ((std::set<std::string>{"final.xml", "final.xml.qxl-partial"}), Entries(out.path()));
}

TEST_F(SafeFiles, ADestinationNameOfTheLongestLengthIsWritten) {
    // Common Linux file systems allow 255 bytes in one name. A partial file named by adding a
    // suffix to the destination's name would go over that limit and could not be created.
    std::size_t length = 255;
#ifdef _WIN32
    // Plain Win32 paths end at 259 characters, the directory's included.
    std::size_t room = 259 - out.path().wstring().size() - 1;
    if (room < 20) GTEST_SKIP() << "the scratch directory's path is too long";
    length = std::min(length, room);
#endif
    StartMeasurement();
    AddFloatChannel();
    // Four places are kept for ".xml", so a length of 255 gives 251 letters and the extension.
    std::string name(length - 4, 'n');
    name += ".xml";
    EXPECT_EQ(XL_OK, FinalizeLog(out.host(name).c_str()));
    EXPECT_EQ((std::set<std::string>{name}), Entries(out.path()));
}

TEST_F(SafeFiles, APointWhoseCloseFailsLeavesItsFileAsItWas) {
    StartMeasurement();
    int c = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(c, 0, 1.0f));
    // The file already holds one point, so the check at the end would notice a rollback that
    // emptied or deleted it, as well as one that kept the second point.
    const std::string before = ReadBytes(PointFile(c));
    fault::FailNthCall(3);  // a point's file calls: open, write, close
    EXPECT_EQ(XL_ERR_STORE_POINT, AddFloat(c, 1, 2.0f));
    // Tells the injected failure from an error with another cause: the armed call was reached and
    // used up.
    EXPECT_FALSE(fault::Pending());
    fault::FailNthCall(0);
    EXPECT_EQ(before, ReadBytes(PointFile(c)));  // a retry cannot give a duplicate
}

TEST_F(SafeFiles, TheExtraTextIsConvertedLikeEveryOtherText) {
    StartMeasurement();
    AddFloatChannel();
    std::string xml = Finalize("extra", HostText("<!-- résumé -->").c_str());
    // The text has no line break of its own and none is added: the tab that indents Header follows
    // the comment directly.
    EXPECT_NE(std::string::npos, xml.find("\r\n<!-- résumé -->\t<Header>")) << xml.substr(0, 120);
#ifndef _WIN32
    // Bytes that are not UTF-8 cannot reach a UTF-8 file as they are.
    xml = Finalize("invalid", "<!-- r\xE9sum\xE9 -->\n");
    // Each E9 byte is not valid UTF-8 by itself and comes out as EF BF BD, the replacement
    // character U+FFFD. The lone \n at the end of the text becomes \r\n.
    EXPECT_NE(std::string::npos, xml.find("\r\n<!-- r\xEF\xBF\xBDsum\xEF\xBF\xBD -->\r\n\t<Header>"));
#endif
}

// One thread declares channels while three add points. Each writer notes the timestamps that were
// accepted, and the final file must hold exactly those: none lost, none twice and none torn.
TEST_F(SafeFiles, CallsFromManyThreadsAreSerialised) {
    StartMeasurement();
    constexpr int kChannels = 300;
    std::atomic<int> declared{0};
    std::atomic<int> nextTime{0};
    std::atomic<bool> done{false};
    std::thread declarer([&] {
        for (int i = 0; i < kChannels; ++i) {
            int id = -1;
            EXPECT_EQ(XL_OK, AddChannel("C", "label", "Float", "", &id));
            EXPECT_EQ(XL_OK, AddSpecialZone(id, "Z", "zone", 2.0f, 1.0f));
            // Published after both calls for the channel have returned. Ids count up from 0, so
            // with id 4 stored as 5 a writer picks t % 5, which is 0 to 4, and each of those is
            // declared.
            declared.store(id + 1);
        }
        done = true;
    });
    // Sized before the threads start and not resized later, since every writer holds a reference
    // to its own element. With one vector per thread, the lists need no lock.
    std::vector<std::vector<int>> acknowledged(3);
    std::vector<std::thread> writers;
    for (auto& times : acknowledged) {
        writers.emplace_back([&] {
            while (!done || times.size() < 200) {  // some points after the last channel too
                int n = declared.load();
                // No channel is declared yet, and t % n would divide by zero.
                if (n == 0) continue;
                // The atomic increment hands each timestamp out once across all the writers, so a
                // timestamp found twice in the file can only be a point stored twice.
                int t = nextTime++;
                int rc = AddFloat(t % n, t, 0.5f);
                EXPECT_EQ(XL_OK, rc);
                if (rc == XL_OK) times.push_back(t);
            }
        });
    }
    // All threads must be joined before the log is finalised and the lists are read; a writer
    // still running could add points that one side of the comparison lacks.
    declarer.join();
    for (auto& w : writers) w.join();

    std::string xml = Finalize("threads");
    EXPECT_EQ(static_cast<std::size_t>(kChannels), CountOf(xml, "<Channel>"));
    std::multiset<int> stored, expected;
    // The searched text is 11 characters long, so at + 11 is the first digit, and stoi stops at
    // the closing quote.
    for (std::size_t at = 0; (at = xml.find("Timestamp=\"", at)) != std::string::npos; ++at)
        stored.insert(std::stoi(xml.substr(at + 11)));
    for (const auto& times : acknowledged) expected.insert(times.begin(), times.end());
    EXPECT_GT(expected.size(), 0u);
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes instead of every element
    // of both sets.
    EXPECT_TRUE(stored == expected) << stored.size() << " stored, " << expected.size() << " acknowledged";
}

// A second name planted under a point file that has no points yet (or under the temporary
// log) would splice another file of ours into a final file that others may read.
TEST_F(SafeFiles, AFileWithASecondNameIsNeverSplicedIntoTheFinalFile) {
    // Shaped like a real point record, so it would blend into the log if it were spliced in; the
    // word secret in its value is what the test looks for.
    const std::string secret = "<Point Timestamp=\"0\" Value=\"secret\"/>\r\n";
    for (bool pointFile : {true, false}) {
        SCOPED_TRACE(pointFile ? "point file" : "temporary log");
        StartMeasurement();
        // One channel has a point and the other none. The planted name takes the place of the
        // empty channel's file, so no recorded point is lost by removing it.
        int full = AddFloatChannel(), empty = AddFloatChannel();
        ASSERT_EQ(XL_OK, AddFloat(full, 0, 1.0f));
        WriteBytes(out.path() / "secret", secret);
        const fs::path name = pointFile ? PointFile(empty) : temp.path() / "TempXmlLogFile.xml";
        // A hard link can be made only under a free name. Removing a name that does not exist is
        // not an error, so this suits both rounds.
        fs::remove(name);
        fs::create_hard_link(out.path() / "secret", name);
        EXPECT_EQ(XL_ERR_WRITE, FinalizeLog(out.host("final.xml").c_str()));
        EXPECT_FALSE(fs::exists(out.path() / "final.xml"));
        EXPECT_EQ(secret, ReadBytes(out.path() / "secret"));
        // Only the planted name goes; its content lives on as "secret". The refused attempt must
        // leave the log usable, and a missing file for a channel without points must not count as
        // an error.
        fs::remove(name);
        EXPECT_EQ(XL_OK, FinalizeLog(out.host("final.xml").c_str()));  // gone: the log is whole
        EXPECT_EQ(std::string::npos, ReadBytes(out.path() / "final.xml").find("secret"));
        // Without this the next round would find the old final file and its check that none exists
        // would fail.
        fs::remove(out.path() / "final.xml");
        ResetLog();
    }
}

#ifdef _WIN32

TEST_F(SafeFiles, ADeviceIsWrittenWhereItStands) {
    OnePointLog("regular");
    // A device name is not a file that a finished copy could be renamed over, so the log has to be
    // written straight into it.
    EXPECT_EQ(XL_OK, FinalizeLog("NUL"));
}

#else

// A file of another user needs root to make; the test is skipped without it.
bool GiveAway(const fs::path& file) { return ::chown(file.c_str(), 65534, 65534) == 0; }

TEST_F(SafeFiles, NothingPlantedUnderThePartialFileNameIsFollowedOrBlockedOn) {
    WriteBytes(out.path() / "victim", "victim");
    fs::create_symlink(out.path() / "victim", out.path() / "a.xml.qxl-partial");
    // Opening a FIFO for writing normally blocks until a reader comes, and this one has none.
    ASSERT_EQ(0, ::mkfifo((out.path() / "b.xml.qxl-partial").c_str(), 0600));
    StartMeasurement();
    AddFloatChannel();
    EXPECT_EQ(XL_OK, FinalizeLog(out.host("a.xml").c_str()));
    EXPECT_EQ(XL_OK, FinalizeLog(out.host("b.xml").c_str()));  // a FIFO there would hang
    EXPECT_EQ("victim", ReadBytes(out.path() / "victim"));
    // Both planted entries must still be what they were: the library may neither write through
    // them nor clear them away to make room.
    EXPECT_TRUE(fs::is_symlink(out.path() / "a.xml.qxl-partial"));
    EXPECT_TRUE(fs::is_fifo(out.path() / "b.xml.qxl-partial"));
}

TEST_F(SafeFiles, TwoProcessesFinalisingToOneNameNeverMixTheirLogs) {
    constexpr int kRounds = 40;
    const fs::path shared = out.path() / "shared.xml";
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    // Forked before anything is recorded, so each process builds its own log in its own copy of
    // the library's state. The scratch root already exists and is shared by both.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    const bool isChild = child == 0;
    // Each process records a log of its own, many points long, so that writes overlap.
    ScratchDirectory ownTemp(isChild ? "child-temp" : "parent-temp");
    // Test failures noted in the child would not reach the parent's report. Both processes count
    // theirs in a plain number, and the child hands its count back as the exit status.
    int failures = 0;
    auto check = [&](bool ok) { failures += ok ? 0 : 1; };
    check(InitializeLog(isChild ? "Child" : "Parent", "Measurement", 60) == XL_OK);
    check(SetTempDirectory(ownTemp.host().c_str()) == XL_OK);
    int c = -1;
    check(AddChannel("N", "speed", "Float", "rpm", &c) == XL_OK);
    for (int t = 0; t < 20000; ++t) check(AddFloat(c, t, isChild ? 1.0f : 2.0f) == XL_OK);
    const std::string own = out.host(isChild ? "child.xml" : "parent.xml");
    check(FinalizeLog(own.c_str()) == XL_OK);
    if (isChild) {
        char go = 0;
        // The byte is sent only after child.xml is complete; the parent's read blocks until then
        // and so cannot take half a file as its reference.
        ssize_t n = ::write(ready[1], &go, 1);  // the child's reference file exists
        (void)n;
        for (int i = 0; i < kRounds; ++i) check(FinalizeLog(HostPath(shared).c_str()) == XL_OK);
        ResetLog();
        // _Exit runs no destructors. A normal exit would remove the scratch root while the parent
        // still works in it. An exit status keeps 8 bits, so 256 failures would read as 0 without
        // the cap at 255.
        std::_Exit(failures > 255 ? 255 : failures);
    }
    char go;
    ASSERT_EQ(1, ::read(ready[0], &go, 1));
    const std::string mine = ReadBytes(out.path() / "parent.xml");
    const std::string theirs = ReadBytes(out.path() / "child.xml");
    // The two logs must differ, or a mixture of them could not be recognised.
    ASSERT_NE(mine, theirs);
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(XL_OK, FinalizeLog(HostPath(shared).c_str()));
        // Read while the child may be replacing the same file. Whoever was last, the content has
        // to be one complete log, byte for byte.
        std::string now = ReadBytes(shared);
        EXPECT_TRUE(now == mine || now == theirs) << "round " << i << ": a mixed file of " << now.size();
    }
    int status = 0;
    // Waiting first means that no one writes to the shared file any more, so the last read and the
    // listing see the final state.
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw failures";
    EXPECT_EQ(0, failures);
    std::string last = ReadBytes(shared);
    EXPECT_TRUE(last == mine || last == theirs);
    KeepForValidation(shared, "SafeFiles.TwoProcesses.shared");
    // After 80 finalisations to one name, neither process may have left a partial file.
    EXPECT_EQ((std::set<std::string>{"child.xml", "parent.xml", "shared.xml"}), Entries(out.path()));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(SafeFiles, AFifoOrADeviceIsWrittenWhereItStands) {
    const std::string expected = OnePointLog("regular");
    const fs::path fifo = out.path() / "pipe";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    EXPECT_EQ(XL_ERR_WRITE, FinalizeLog(HostPath(fifo).c_str()));  // no reader: no hang
    // A reader is there before the log is written; the log fits in the pipe's buffer.
    ASSERT_LT(expected.size(), 4096u);
    // A non-blocking open for reading succeeds at once, without a writer, and gives the FIFO the
    // reader that the next finalisation needs.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(XL_OK, FinalizeLog(HostPath(fifo).c_str()));
    // Larger than the 4096 bytes that bound the log, so one read can take all of it and would also
    // show extra bytes.
    std::string received(8192, '\0');
    ssize_t n = ::read(reader, &received[0], received.size());
    ::close(reader);
    // A failed read returns -1 and counts as nothing received, which the comparison then reports.
    received.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(expected, received);
    EXPECT_TRUE(fs::is_fifo(fifo));

    const fs::path device = out.path() / "null";
    // A device node made in the scratch directory: if the library replaced it by a file, the
    // system's own devices would be unaffected. A skip here comes after the FIFO checks have run.
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod needs root";
    EXPECT_EQ(XL_OK, FinalizeLog(HostPath(device).c_str()));
    EXPECT_TRUE(fs::is_character_file(device));
}

TEST_F(SafeFiles, ALinkedDestinationIsWrittenWhereTheLinkPoints) {
    fs::create_directory(out.path() / "sub");
    WriteBytes(out.path() / "sub" / "target.xml", "earlier");
    // A relative target is resolved from the directory that holds the link, not from the working
    // directory, so this means sub/target.xml under the output directory.
    fs::create_symlink("sub/target.xml", out.path() / "link.xml");
    // The target does not exist yet. Finalising through the link has to create it, not replace the
    // link by a file.
    fs::create_symlink("sub/new.xml", out.path() / "dangling.xml");
    const std::string expected = OnePointLog("regular");
    EXPECT_EQ(XL_OK, FinalizeLog(out.host("link.xml").c_str()));
    EXPECT_EQ(XL_OK, FinalizeLog(out.host("dangling.xml").c_str()));
    EXPECT_TRUE(fs::is_symlink(out.path() / "link.xml"));
    EXPECT_TRUE(fs::is_symlink(out.path() / "dangling.xml"));
    EXPECT_EQ(expected, ReadBytes(out.path() / "sub" / "target.xml"));
    EXPECT_EQ(expected, ReadBytes(out.path() / "sub" / "new.xml"));
    // The listing of the target's directory shows that no partial file is left there either.
    EXPECT_EQ((std::set<std::string>{"new.xml", "target.xml"}), Entries(out.path() / "sub"));
}

// A link or a FIFO at a destination is used only where the kernel would let it be used in a
// sticky directory: it is ours, or the directory's owner's, or no one else may write there.
TEST_F(SafeFiles, ALinkOrFifoPlantedAtADestinationByAnotherUserIsRefused) {
    Intruder who;
    // MakeIntruder gives an empty string on success and otherwise the reason, which becomes the
    // skip message.
    if (std::string why = MakeIntruder(who); !why.empty()) GTEST_SKIP() << why;
    const fs::path shared = out.path() / "shared", theirs = out.path() / "theirs",
                   group = out.path() / "group", closed = out.path() / "closed";
    // Modes are set by chmod afterwards because the mode given when a directory is made is reduced
    // by the umask, which would take away the write bits for others.
    for (const fs::path& dir : {shared, theirs, group, closed}) fs::create_directory(dir);
    ::chmod(shared.c_str(), 01777);  // like /tmp
    ::chmod(theirs.c_str(), 01777);
    ASSERT_TRUE(GiveTo(theirs, who));
    ::chmod(group.c_str(), 0775);
    ::chmod(closed.c_str(), 0755);
    const fs::path victim = out.path() / "victim.xml";
    const std::string expected = OnePointLog("regular");
    // The field intruders says who owns the link itself; the file it points to stays ours in every
    // case. The expected result follows from the link's owner together with the directory's owner
    // and mode.
    struct Case {
        const char* what;
        fs::path link;
        bool intruders;
        int result;
    } cases[] = {
        {"their link in a sticky directory", shared / "a.xml", true, XL_ERR_WRITE},
        {"their link in a group-writable directory", group / "a.xml", true, XL_ERR_WRITE},
        {"our link in a sticky directory", shared / "b.xml", false, XL_OK},
        {"their link in their own directory", theirs / "a.xml", true, XL_OK},
        {"their link where no one else may write", closed / "a.xml", true, XL_OK},
    };
    for (const Case& c : cases) {
        // Written afresh for each case, since an accepted link lets the log replace it. The links
        // are kept: shared/a.xml is used again by the chain below, and the last listing counts on
        // both.
        WriteBytes(victim, "victim");
        fs::create_symlink(victim, c.link);
        if (c.intruders) {
            ASSERT_TRUE(GiveTo(c.link, who));
        }
        EXPECT_EQ(c.result, FinalizeLog(HostPath(c.link).c_str())) << c.what;
        // The result code alone is not enough: a refusal must leave "victim" in place, and an
        // accepted link must bring the whole log to the file behind it.
        EXPECT_EQ(c.result == XL_OK ? expected : "victim", ReadBytes(victim)) << c.what;
        EXPECT_TRUE(fs::is_symlink(c.link)) << c.what;
    }
    // Every step of a chain: our link to their link in the sticky directory.
    WriteBytes(victim, "victim");
    // The first link is ours and would pass by itself, so a refusal proves that the second link,
    // shared/a.xml, is judged too.
    fs::create_symlink(shared / "a.xml", out.path() / "chain.xml");
    EXPECT_EQ(XL_ERR_WRITE, FinalizeLog(out.host("chain.xml").c_str()));
    EXPECT_EQ("victim", ReadBytes(victim));
    // Their FIFO with a reader at the other end would receive the log.
    for (bool intruders : {true, false}) {
        const fs::path fifo = shared / (intruders ? "their.pipe" : "our.pipe");
        ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0666));
        if (intruders) {
            ASSERT_TRUE(GiveTo(fifo, who));
        }
        // With a reader present, a refusal of their FIFO cannot be put down to the error that a
        // FIFO without a reader gives.
        int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        EXPECT_EQ(intruders ? XL_ERR_WRITE : XL_OK, FinalizeLog(HostPath(fifo).c_str()));
        std::string received(8192, '\0');
        ssize_t n = ::read(reader, &received[0], received.size());
        ::close(reader);
        // An end of file gives 0 and an error gives -1; both count as nothing received, which is
        // what the refused FIFO must show.
        EXPECT_EQ(intruders ? 0u : expected.size(), n > 0 ? static_cast<std::size_t>(n) : 0u) << fifo;
    }
    EXPECT_EQ((std::set<std::string>{"a.xml", "b.xml", "our.pipe", "their.pipe"}), Entries(shared));
}

TEST_F(SafeFiles, APlantedPointFileIsRefusedAndChangesNothing) {
    StartMeasurement();
    int link = AddFloatChannel();
    int fifo = AddFloatChannel();
    int foreign = AddFloatChannel();
    WriteBytes(out.path() / "victim", "victim");
    // A channel without points has no file yet, so its name is free for planting before the first
    // point arrives.
    fs::create_symlink(out.path() / "victim", PointFile(link));
    ASSERT_EQ(0, ::mkfifo(PointFile(fifo).c_str(), 0600));
    EXPECT_EQ(XL_ERR_STORE_POINT, AddFloat(link, 0, 1.0f));
    EXPECT_EQ(XL_ERR_STORE_POINT, AddFloat(fifo, 0, 1.0f));  // a FIFO there would hang
    EXPECT_EQ("victim", ReadBytes(out.path() / "victim"));
    EXPECT_EQ(XL_ERR_WRITE, FinalizeLog(out.host("refused.xml").c_str()));
    // One planted file is removed at a time, so the second refusal is due to the FIFO alone.
    fs::remove(PointFile(link));
    EXPECT_EQ(XL_ERR_WRITE, FinalizeLog(out.host("refused.xml").c_str()));
    fs::remove(PointFile(fifo));

    // A forged file of another user that the purge could not remove (not owner-writable).
    const std::string forged = "<Point Timestamp=\"9\" Value=\"forged\"/>\r\n";
    // The mode set next lets other users write, so once the file is given away a refusal has to
    // come from the check of its owner, not from its permissions.
    WriteBytes(PointFile(foreign), forged);
    ::chmod(PointFile(foreign).c_str(), 0446);
    if (!GiveAway(PointFile(foreign))) GTEST_SKIP() << "chown needs root";
    EXPECT_EQ(XL_ERR_STORE_POINT, AddFloat(foreign, 0, 1.0f));
    EXPECT_EQ(forged, ReadBytes(PointFile(foreign)));
    // Reading is checked as well as writing: the forged point must not get into a final file
    // through a channel that recorded none.
    EXPECT_EQ(XL_ERR_WRITE, FinalizeLog(out.host("refused.xml").c_str()));
    EXPECT_FALSE(fs::exists(out.path() / "refused.xml"));
}

TEST_F(SafeFiles, APointFileSwappedInASharedDirectoryIsRefused) {
    fs::permissions(temp.path(), fs::perms::all);  // anyone may plant and swap files here
    StartMeasurement();
    int c = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(c, 0, 1.0f));
    WriteBytes(out.path() / "victim", "victim");
    // The swap comes after a point was stored successfully, so a check made only when the file is
    // first created would miss it. Every append has to check again.
    fs::remove(PointFile(c));
    fs::create_symlink(out.path() / "victim", PointFile(c));
    EXPECT_EQ(XL_ERR_STORE_POINT, AddFloat(c, 1, 2.0f));
    EXPECT_EQ("victim", ReadBytes(out.path() / "victim"));
}

TEST_F(SafeFiles, APlantedTemporaryLogOrTraceLogIsNotWrittenThrough) {
    StartMeasurement();
    AddFloatChannel();
    WriteBytes(out.path() / "victim", "victim");
    fs::create_symlink(out.path() / "victim", temp.path() / "TempXmlLogFile.xml");
    EXPECT_EQ(XL_ERR_WRITE, FinalizeLog(out.host("refused.xml").c_str()));
    EXPECT_EQ("victim", ReadBytes(out.path() / "victim"));

    ScratchDirectory work("work");
    // Declared after work, so it is destroyed first and the process has left the directory before
    // that is removed.
    WorkingDirectory cwd(work.path());
    fs::create_symlink(out.path() / "victim", work.path() / "QuorXmlLogger.log");
    // The trace mode is global to the process; it is switched off again straight after the call so
    // that later tests do not write trace files.
    qxl::trace::TraceMode = qxl::trace::TRACE_FILE;
    StartLog();
    qxl::trace::TraceMode = qxl::trace::TRACE_OFF;
    EXPECT_EQ("victim", ReadBytes(out.path() / "victim"));
}

#endif  // _WIN32

// The one rule that the library and the tool both use for a file opened under a name in a
// shared directory, with its variations: who may own it, and whether one name is required.
TEST(SharedFileRule, OnlyAPlainFileOfTheRightOwnerWithTheNamesAskedForIsTaken) {
    namespace shared = qxl::platform::shared;
    using V = shared::Verdict;
    ScratchDirectory dir;
    WriteBytes(dir.path() / "plain", "data");
    fs::create_directory(dir.path() / "folder");
#ifdef _WIN32
    // Owners are not told apart on Windows: both numbers are 0 and the cases about another user
    // are left out.
    const std::uint32_t self = 0, other = 0;
    auto open = [&](const std::string& name, shared::FileRule rule) {
        return shared::OpenChecked((dir.path() / name).u16string(), shared::Access::Read, rule);
    };
#else
    // Files made here belong to the effective user. Asking for the next number makes them look
    // like someone else's, without a second account or root.
    const std::uint32_t self = ::geteuid(), other = self + 1;
    auto open = [&](const std::string& name, shared::FileRule rule) {
        return shared::OpenChecked(AT_FDCWD, (dir.path() / name).string(), shared::Access::Read, rule);
    };
#endif
    struct Case {
        const char* name;
        shared::FileRule rule;
        V verdict;
    };
    std::vector<Case> cases = {
        {"plain", {self, false, false}, V::Ok},        {"plain", {self, false, true}, V::Ok},
        {"missing", {self, false, false}, V::Missing},
#ifdef _WIN32
        {"folder", {self, false, false}, V::Failed},  // a directory opens only for backup semantics
#else
        {"folder", {self, false, false}, V::NotPlain},
#endif
    };
    // Not every file system can make hard links. The error code keeps that from throwing, and the
    // cases with two names are then left out.
    std::error_code linked;
    WriteBytes(dir.path() / "first", "data");
    fs::create_hard_link(dir.path() / "first", dir.path() / "second", linked);
    if (!linked) {
        cases.push_back({"second", {self, false, false}, V::Ok});
        // The file has two names, first and second, so it is refused only when the rule asks for
        // one name; the case before takes the same file.
        cases.push_back({"second", {self, false, true}, V::SecondName});
    }
#ifndef _WIN32
    ASSERT_EQ(0, ::symlink("plain", (dir.path() / "link").c_str()));
    ASSERT_EQ(0, ::mkfifo((dir.path() / "fifo").c_str(), 0600));
    // The link's target is the plain file that is accepted under its own name, so this verdict
    // shows that the link itself is judged and not followed.
    cases.push_back({"link", {self, false, false}, V::Link});
    cases.push_back({"fifo", {self, false, false}, V::NotPlain});  // and no hang
    cases.push_back({"plain", {other, false, false}, V::OtherUser});
    cases.push_back({"plain", {other, true, false}, V::OtherUser});  // only root reads anyone's
    // Root here is the owner named in the rule, not the user running the test. For user 1000 the
    // rule {0, true} takes the file and {0, false} refuses it. Run by root, the file would be
    // root's own and the second case would not hold, hence the condition.
    if (self != 0) cases.push_back({"plain", {0, true, false}, V::Ok});
    if (self != 0) cases.push_back({"plain", {0, false, false}, V::OtherUser});
#else
    (void)other;
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " owner " + std::to_string(c.rule.owner) +
                     (c.rule.anyOwnerForRoot ? " any for root" : "") + (c.rule.oneName ? " one name" : ""));
        shared::Opened opened = open(c.name, c.rule);
        EXPECT_EQ(c.verdict, opened.verdict);
        // Only the verdict Ok comes with a handle, which the caller must close; the others give -1
        // and leave nothing to release.
        EXPECT_EQ(c.verdict == V::Ok, opened.handle != -1);
        if (opened.verdict != V::Ok) continue;
#ifdef _WIN32
        ::CloseHandle(reinterpret_cast<HANDLE>(opened.handle));
#else
        ::close(static_cast<int>(opened.handle));
#endif
    }
}

TEST(SharedFileRule, AJournalNameSaysWhoseItIs) {
    namespace names = qxl::journal_names;
    // The accepted names carry a decimal user number, and may add a dash and sixteen lower-case
    // hex digits. 4294967296 is one more than 32 bits hold and would wrap to 0, another user's
    // number; 01000 would be a second spelling of 1000. Both must be rejected.
    const struct {
        const char16_t* name;
        bool named;
        std::uint32_t user;
    } cases[] = {
        {u"TempXmlLogJournal-0.xml", true, 0},
        {u"TempXmlLogJournal-1000.xml", true, 1000},
        {u"TempXmlLogJournal-4294967295-0123456789abcdef.xml", true, 4294967295u},
        {u"TempXmlLogJournal.xml", false, 0},
        {u"TempXmlLogJournal-4294967296.xml", false, 0},
        {u"TempXmlLogJournal-01000.xml", false, 0},
        {u"TempXmlLogJournal-1000-0123456789ABCDEF.xml", false, 0},
        {u"TempXmlLogJournal-1000-0123.xml", false, 0},
        {u"TempXmlLogJournal-.xml", false, 0},
        {u"TempXmlLogJournal-1000.xml.bak", false, 0},
        {u"tempxmllogjournal-1000.xml", false, 0},
    };
    for (const auto& c : cases) {
        // No case expects 7, so a name that is accepted without its number being stored is caught.
        std::uint32_t user = 7;
        EXPECT_EQ(c.named, names::NamedUser(c.name, user)) << fs::path(c.name).string();
        if (c.named) {
            EXPECT_EQ(c.user, user);
        }
    }
}

}  // namespace
