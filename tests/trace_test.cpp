// The diagnostic trace through real INI files in a scratch working directory.
#include "test_support.h"

#include "trace/trace.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace testing_support;
namespace trace = qxl::trace;

namespace {

#ifdef _WIN32
const std::string kSep = "\\";
#else
const std::string kSep = "/";
#endif

class Trace : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        trace::TraceMode = trace::TRACE_OFF;
    }
    void TearDown() override {
        // Off before the base class calls ResetLog, which would otherwise write trace lines of its
        // own.
        trace::TraceMode = trace::TRACE_OFF;
        LogTest::TearDown();
    }
    void WriteIni(const std::string& content) { WriteBytes(work.path() / "QuorXmlLogger.ini", content); }
    fs::path LogFile() const { return work.path() / "QuorXmlLogger.log"; }
    std::string Log() const { return ReadBytes(LogFile()); }

    // Must be declared before cwd, which takes its path. Destruction runs the other way, so the
    // process leaves the directory before it is removed.
    ScratchDirectory work{"work"};
    WorkingDirectory cwd{work.path()};
};

TEST_F(Trace, WithoutIniNothingIsTracedAndANonEmptyLogIsDeleted) {
    // Left over from an earlier run, as it were: reading the configuration deletes it even though
    // there is no INI, and StartLog then makes no new one.
    WriteBytes(LogFile(), "old");
    trace::ReadTraceConfiguration();
    EXPECT_EQ(trace::TRACE_OFF, trace::TraceMode.load());
    EXPECT_FALSE(fs::exists(LogFile()));
    StartLog();
    EXPECT_FALSE(fs::exists(LogFile()));

    WriteBytes(LogFile(), "");
    trace::ReadTraceConfiguration();
    EXPECT_TRUE(fs::exists(LogFile()));  // an empty log is left in place
}

TEST_F(Trace, IniValuesSelectTheMode) {
    // Each text is a whole INI file with the mode it must give. Where [Debug] holds the key twice,
    // the first value counts, and a key in another section does not.
    struct Case {
        const char* ini;
        int mode;
    } cases[] = {
        {"[Debug]\nDEBUG_MODE=DBWIN\n", trace::TRACE_DBWIN},
        {"[Debug]\nDEBUG_MODE=FILE\n", trace::TRACE_FILE},
        {"[Debug]\r\nDEBUG_MODE=DBWIN_FILE\r\n", trace::TRACE_DBWIN_FILE},
        {"[debug]\ndebug_mode = FILE \n", trace::TRACE_FILE},  // names without regard to case
        {"[Other]\nDEBUG_MODE=FILE\n[Debug]\nDEBUG_MODE=DBWIN\nDEBUG_MODE=FILE\n", trace::TRACE_DBWIN},
        {"[Debug]\nDEBUG_MODE=dbwin\n", trace::TRACE_OFF},  // values with regard to case
        {"[Debug]\nDEBUG_MODE=File\n", trace::TRACE_OFF},
        {"[Debug]\nDEBUG_MODE=FILES\n", trace::TRACE_OFF},
        {"[Debug]\nDEBUG_MODE=\n", trace::TRACE_OFF},
        {"[Debug]\nDEBUG_MODE=\"FILE\"\n", trace::TRACE_FILE},  // one pair of quotes goes
        {"[Debug]\nDEBUG_MODE = 'DBWIN' \n", trace::TRACE_DBWIN},
        {"[Debug]\nDEBUG_MODE=\"FILE'\n", trace::TRACE_OFF},
        {"[Debug]\nDEBUG_MODE=\"\"FILE\"\"\n", trace::TRACE_OFF},
        {"[Other]\nDEBUG_MODE=FILE\n", trace::TRACE_OFF},
        {"", trace::TRACE_OFF},
    };
    for (const Case& c : cases) {
        // Without this reset a case that expects TRACE_OFF would still see the mode of the case
        // before it.
        trace::TraceMode = trace::TRACE_OFF;
        WriteIni(c.ini);
        trace::ReadTraceConfiguration();
        EXPECT_EQ(c.mode, trace::TraceMode.load()) << c.ini;
    }
}

TEST_F(Trace, OnlyTheFirst64KiBOfTheIniAreRead) {
    // One comment line is 1002 bytes, so within grows to 64137 bytes, which leaves room for the
    // key below 65536, and beyond to 66141, which puts the whole key past the limit.
    const std::string comment = ";" + std::string(1000, 'c') + "\n";
    std::string within = "[Debug]\n";
    while (within.size() + comment.size() < 63 * 1024) within += comment;
    std::string beyond = within;
    while (beyond.size() < 64 * 1024) beyond += comment;
    WriteIni(within + "DEBUG_MODE=FILE\n");
    trace::ReadTraceConfiguration();
    EXPECT_EQ(trace::TRACE_FILE, trace::TraceMode.load());
    // A reread cannot switch the trace off, so the second half has to start from off to prove that
    // the key was not seen.
    trace::TraceMode = trace::TRACE_OFF;
    WriteIni(beyond + "DEBUG_MODE=FILE\n");
    trace::ReadTraceConfiguration();
    EXPECT_EQ(trace::TRACE_OFF, trace::TraceMode.load());
}

#ifdef _WIN32
TEST_F(Trace, AnIniBehindAReparsePointIsNotRead) {
    // The target holds a valid FILE setting, so TRACE_OFF can only mean that the link was refused.
    WriteBytes(work.path() / "real.ini", "[Debug]\nDEBUG_MODE=FILE\n");
    std::error_code ec;
    fs::create_symlink(work.path() / "real.ini", work.path() / "QuorXmlLogger.ini", ec);
    // Windows may refuse to create links for an ordinary user, which says nothing about the trace,
    // so the test is skipped.
    if (ec) GTEST_SKIP() << "this system makes no symbolic links: " << ec.message();
    trace::ReadTraceConfiguration();
    EXPECT_EQ(trace::TRACE_OFF, trace::TraceMode.load());
}
#else
// In a working directory that others share, the INI must be the user's own plain file.
TEST_F(Trace, AnIniThatIsNotTheUsersOwnPlainFileIsNotRead) {
    const fs::path ini = work.path() / "QuorXmlLogger.ini";
    // Stands in for the INI under its exact name; the test would hang, not fail, if the trace
    // opened it like a plain file and waited for a writer.
    ASSERT_EQ(0, ::mkfifo(ini.c_str(), 0666));
    trace::ReadTraceConfiguration();  // a FIFO would block here
    EXPECT_EQ(trace::TRACE_OFF, trace::TraceMode.load());
    fs::remove(ini);
    WriteBytes(work.path() / "real.ini", "[Debug]\nDEBUG_MODE=FILE\n");
    // The link leads to a file with a valid setting, so only the link itself can be the reason for
    // TRACE_OFF.
    fs::create_symlink(work.path() / "real.ini", ini);
    trace::ReadTraceConfiguration();
    EXPECT_EQ(trace::TRACE_OFF, trace::TraceMode.load());
    fs::remove(ini);
    WriteIni("[Debug]\nDEBUG_MODE=FILE\n");
    // Growing the file keeps its text at the start, so the mode must still be found: size alone
    // does not rule an INI out.
    fs::resize_file(ini, std::uintmax_t(1) << 30);  // 1 GiB of holes: read no further than 64 KiB
    trace::ReadTraceConfiguration();
    EXPECT_EQ(trace::TRACE_FILE, trace::TraceMode.load());
    // Back to off, so that the result below comes from the owner check and not from the mode just
    // set.
    trace::TraceMode = trace::TRACE_OFF;

    Intruder who;
    // The checks above run for every user; those below change a file's owner and are skipped
    // without root.
    if (std::string why = MakeIntruder(who); !why.empty()) GTEST_SKIP() << why;
    // Truncates the 1 GiB file to a short, valid INI, so that its owner is the only thing left to
    // object to.
    WriteIni("[Debug]\nDEBUG_MODE=FILE\n");
    ASSERT_TRUE(GiveTo(ini, who));
    trace::ReadTraceConfiguration();
    EXPECT_EQ(trace::TRACE_OFF, trace::TraceMode.load());
    // Nor is their non-empty trace log deleted: it is not ours.
    WriteBytes(LogFile(), "theirs");
    // The test runs as root here, so file permissions would not prevent the deletion; only a check
    // of the owner keeps the file.
    ASSERT_TRUE(GiveTo(LogFile(), who));
    trace::ReadTraceConfiguration();
    EXPECT_EQ("theirs", ReadBytes(LogFile()));
}
#endif

TEST_F(Trace, FileModeWritesTheLinesInOrderWithCrLf) {
    // Named like a point file of the library, so the purge in SetTempDirectory deletes it and
    // traces a line with its path. ResetLog purges again but finds none left, so only the line
    // with the *.xml pattern appears there.
    WriteBytes(temp.path() / "PointChannel_0.xml", "x");
    WriteBytes(temp.path() / "a.xml", "x");  // a host's: no line, it stays
    WriteIni("[Debug]\nDEBUG_MODE=FILE\n");
    trace::ReadTraceConfiguration();
    std::string dir = temp.host();
    ASSERT_EQ(XL_OK, InitializeLog("Run", "Measurement", 600));
    ASSERT_EQ(XL_OK, SetTempDirectory(dir.c_str()));
    ResetLog();
    // Compared as one string, so a missing, extra or moved line fails the test. The inner Begin
    // and End pairs show which call runs inside which.
    const std::string expected =
        "InitializeLog ==> Begin\r\n"
        "InitializeLog ==> End\r\n"
        "SetTempDirectory ==> Begin\r\n"
        "CXmlLoggerManager::setTempDirectory ==> Begin\r\n"
        "TempDirectory = " + dir + "\r\n"
        "CXmlLoggerManager::PurgeDirectory ==> Begin\r\n"
        "Delete directory : " + dir + "\r\n"
        "Delete file : " + dir + kSep + "*.xml\r\n"
        "Delete file : " + dir + kSep + "PointChannel_0.xml\r\n"
        "CXmlLoggerManager::PurgeDirectory ==> End\r\n"
        "CXmlLoggerManager::setTempDirectory ==> End\r\n"
        "SetTempDirectory ==> End\r\n"
        "ResetLog ==> Begin\r\n"
        "CXmlLoggerManager::PurgeDirectory ==> Begin\r\n"
        "Delete directory : " + dir + "\r\n"
        "Delete file : " + dir + kSep + "*.xml\r\n"
        "CXmlLoggerManager::PurgeDirectory ==> End\r\n"
        "ResetLog ==> End\r\n";
    EXPECT_EQ(expected, Log());
}

TEST_F(Trace, ConversionsAreTracedLastArgumentFirst) {
    StartMeasurement();
    int id = AddFloatChannel();
    // The trace starts only after the channel exists, so the log holds nothing but the two calls
    // under test.
    WriteIni("[Debug]\nDEBUG_MODE=FILE\n");
    trace::ReadTraceConfiguration();
    ASSERT_EQ(XL_OK, AddSpecialZone(id, "Z", "zone", 10.0f, 5.0f));
    ASSERT_EQ(XL_OK, AddFloat(id, 3, 2.5f));
    std::string pointFile = HostPath(PointFile(id));
    // The arguments were 10.0 and then 5.0, yet 5.000000 is traced first and the integer last.
    // Every float conversion passes through the double conversion, hence the nested pair. A change
    // in the order of evaluation would show up here.
    const std::string expected =
        "AddSpecialZone ==> Begin\r\n"
        "CXmlLoggerManager::convertFloatToWideString ==> Begin\r\n"
        "p_lValue = 5.000000\r\n"
        "CXmlLoggerManager::convertDoubleToWideString ==> Begin\r\n"
        "CXmlLoggerManager::convertDoubleToWideString ==> End\r\n"
        "CXmlLoggerManager::convertFloatToWideString ==> Begin\r\n"
        "p_lValue = 10.000000\r\n"
        "CXmlLoggerManager::convertDoubleToWideString ==> Begin\r\n"
        "CXmlLoggerManager::convertDoubleToWideString ==> End\r\n"
        "CXmlLoggerManager::convertIntToWideString ==> Begin\r\n"
        "CXmlLoggerManager::convertIntToWideString ==> End\r\n"
        "AddSpecialZone ==> End\r\n"
        "AddFloat ==> Begin\r\n"
        "CXmlLoggerManager::convertFloatToWideString ==> Begin\r\n"
        "p_lValue = 2.500000\r\n"
        "CXmlLoggerManager::convertDoubleToWideString ==> Begin\r\n"
        "CXmlLoggerManager::convertDoubleToWideString ==> End\r\n"
        "CXmlLoggerManager::convertIntToWideString ==> Begin\r\n"
        "CXmlLoggerManager::convertIntToWideString ==> End\r\n"
        "CXmlLoggerManager::BuildTemporaryPointFileName ==> Begin\r\n"
        "ChannelId : 0\r\n"
        "FileName : " + pointFile + "\r\n"
        "CXmlLoggerManager::BuildTemporaryPointFileName ==> End\r\n"
        "AddFloat ==> End\r\n";
    EXPECT_EQ(expected, Log());
}

TEST_F(Trace, FinalisationLinesInOrder) {
    StartMeasurement();
    int id = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(id, 0, 1.0f));
    // Switched on after the setup and the one point, so only the lines of FinalizeLog are
    // recorded.
    WriteIni("[Debug]\nDEBUG_MODE=FILE\n");
    trace::ReadTraceConfiguration();
    ASSERT_EQ(XL_OK, FinalizeLog(out.host("final.xml").c_str()));
    const std::string dir = temp.host();
    const std::string logFileLines =
        "CXmlLoggerManager::BuildTemporaryLogFileName ==> Begin\r\n"
        "LogFileName : " + dir + kSep + "TempXmlLogFile.xml\r\n"
        "CXmlLoggerManager::BuildTemporaryLogFileName ==> End\r\n";
    auto pointFileLines = [&](const std::string& k) {
        return "CXmlLoggerManager::convertIntToWideString ==> Begin\r\n"
               "CXmlLoggerManager::convertIntToWideString ==> End\r\n"
               "CXmlLoggerManager::BuildTemporaryPointFileName ==> Begin\r\n"
               "ChannelId : " + k + "\r\n"
               "FileName : " + dir + kSep + "PointChannel_" + k + ".xml\r\n"
               "CXmlLoggerManager::BuildTemporaryPointFileName ==> End\r\n";
    };
    // The temporary log file's name is built twice, and point file names are built for 0 and 1
    // although channel 0 is the only one. The test fixes the number of these lookups as well as
    // their order.
    EXPECT_EQ("FinalizeLog ==> Begin\r\n" + logFileLines + logFileLines + pointFileLines("0") +
                  pointFileLines("1") + "FinalizeLog ==> End\r\n",
              Log());
}

TEST_F(Trace, ExportLinesAndValueLines) {
    WriteIni("[Debug]\nDEBUG_MODE=FILE\n");
    trace::ReadTraceConfiguration();
    char buffer[32];
    // Offers 31 of the 32 bytes, one fewer than the buffer has, as ErrorMessage also does.
    GetErrorMessage(1, buffer, 31);
    StopLog();
    // The largest finite float: %f prints 39 digits, a point and 6 decimals, 46 characters in all.
    trace::TraceFloat("p_lValue = %f\n", 3.4028235e38f);  // far longer than 12 characters
    // Long enough to show that a value line is not cut at some fixed buffer size.
    std::string longText(10000, 'd');
    trace::TraceString("TempDirectory = %s\n", longText.c_str());
    // The match is exact, down to the text SopLog.
    EXPECT_EQ("GetErrorMessage ==> Begin\r\nError Message : [1] OK\r\nGetErrorMessage ==> End\r\n"
              "StopLog ==> Begin\r\nSopLog ==> End\r\n"
              "p_lValue = 340282346638528859811704183484516925440.000000\r\n"
              "TempDirectory = " + longText + "\r\n",
              Log());
}

TEST_F(Trace, ARereadNeverSwitchesTheTraceOffButEmptiesTheLog) {
    WriteIni("[Debug]\nDEBUG_MODE=FILE\n");
    trace::ReadTraceConfiguration();
    StartLog();
    // A value that names no mode leaves FILE in force, but the reread still deletes the lines
    // written so far, so the next StartLog begins a new file.
    WriteIni("[Debug]\nDEBUG_MODE=unknown\n");
    trace::ReadTraceConfiguration();  // what a thread start does
    EXPECT_EQ(trace::TRACE_FILE, trace::TraceMode.load());
    EXPECT_FALSE(fs::exists(LogFile()));
    StartLog();
    EXPECT_EQ("StartLog ==> Begin\r\nStartLog ==> End\r\n", Log());

    // A valid value does replace the old mode. The log is deleted here too, and DBWIN alone does
    // not create it again.
    WriteIni("[Debug]\nDEBUG_MODE=DBWIN\n");
    trace::ReadTraceConfiguration();
    EXPECT_EQ(trace::TRACE_DBWIN, trace::TraceMode.load());
    EXPECT_FALSE(fs::exists(LogFile()));
    StartLog();
    EXPECT_FALSE(fs::exists(LogFile()));  // debugger only now
}

TEST_F(Trace, AnUnwritableLogFileChangesNoResult) {
    fs::create_directory(LogFile());  // the log's name is taken by a directory
    // Set directly, without ReadTraceConfiguration, so nothing deals with the directory before the
    // calls try to write their lines.
    trace::TraceMode = trace::TRACE_FILE;
    EXPECT_EQ(XL_OK, InitializeLog("Run", "Measurement", 600));
    EXPECT_EQ(XL_NOK, StartLog());
    fs::remove(LogFile());
}

#ifndef _WIN32
TEST_F(Trace, DebuggerCopyGoesToStandardErrorBeforeTheFile) {
    WriteIni("[Debug]\nDEBUG_MODE=DBWIN_FILE\n");
    trace::ReadTraceConfiguration();
    ::testing::internal::CaptureStderr();
    // Each line goes to both places, ending in "\n" on standard error and in "\r\n" in the file.
    StartLog();
    std::string debugger = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ("StartLog ==> Begin\nStartLog ==> End\n", debugger);
    EXPECT_EQ("StartLog ==> Begin\r\nStartLog ==> End\r\n", Log());

    // The counter-check: with FILE alone the same call must leave standard error empty.
    WriteIni("[Debug]\nDEBUG_MODE=FILE\n");
    trace::ReadTraceConfiguration();
    ::testing::internal::CaptureStderr();
    StartLog();
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
}
#endif

}  // namespace
