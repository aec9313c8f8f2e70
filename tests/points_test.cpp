// Point recording through the C interface: checks, records, and failed writes.
#include "test_support.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace testing_support;

namespace {

// Every test drives the C functions directly and then reads the point files as raw bytes, so both
// the result codes and the exact file content are pinned down.
class Points : public LogTest {};

TEST_F(Points, EachFailureGivesItsCodeAndWritesNothing) {
    StartMeasurement();
    int f = AddFloatChannel();
    int s = AddStringChannel();
    // The calls run while this array is filled, in the order listed, and the loop below only
    // compares the results. The first rows fix which check wins when several things are wrong:
    // AddFloat(-1, -1, ...) reports the id and not the time, and AddString(s, -1, "") reports the
    // time and not the empty value.
    struct Case {
        const char* what;
        int expected;
        int actual;
    } cases[] = {
        {"negative id before time", XL_ERR_CHANNEL_ID, AddFloat(-1, -1, 1.0f)},
        {"negative id, string", XL_ERR_CHANNEL_ID, AddString(-1, 0, "")},
        {"negative time", XL_ERR_TIME, AddFloat(f, -5, 1.0f)},
        {"negative time, text", XL_ERR_TIME, AddFloatStr(f, -1, "1")},
        {"time before value", XL_ERR_TIME, AddString(s, -1, "")},
        {"empty text value", XL_ERR_VALUE, AddString(s, 0, "")},
        {"unknown channel", XL_ERR_CHANNEL_ID, AddFloat(5, 0, 1.0f)},
        {"unknown channel, text", XL_ERR_CHANNEL_ID, AddString(5, 0, "x")},
        {"text on a numeric channel", XL_ERR_TYPE_FOR_CHANNEL, AddString(f, 0, "x")},
        {"number on a text channel", XL_ERR_TYPE_FOR_CHANNEL, AddFloat(s, 0, 1.0f)},
        {"numeric text on a text channel", XL_ERR_TYPE_FOR_CHANNEL, AddFloatStr(s, 0, "1")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.actual) << c.what;
    // Both channels exist but took no valid point, so a refused call must not even create an empty
    // file.
    EXPECT_FALSE(fs::exists(PointFile(f)));
    EXPECT_FALSE(fs::exists(PointFile(s)));

    ResetLog();
    EXPECT_EQ(XL_ERR_NO_INSTANCE, AddFloat(0, 0, 1.0f));
    // A failed InitializeLog still leaves something behind: the next call reports
    // XL_ERR_NOT_INITIALIZED, not the XL_ERR_NO_INSTANCE seen just after ResetLog.
    ASSERT_EQ(XL_ERR_LOG_TYPE, InitializeLog("Run", "Nope", 5));
    EXPECT_EQ(XL_ERR_NOT_INITIALIZED, AddFloat(0, 0, 1.0f));
}

TEST_F(Points, RecordsAreAppendedInCallOrder) {
    StartMeasurement();
    int f = AddFloatChannel();
    int s = AddStringChannel();
    int unused = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(f, 10, 2.5f));
    ASSERT_EQ(XL_OK, AddFloat(f, 5, -0.25f));  // times need not grow
    ASSERT_EQ(XL_OK, AddFloat(f, 5, 123456.0f));
    // The largest 32-bit signed time is accepted, and text for a numeric channel is stored as
    // given without being parsed, so "abc" passes.
    ASSERT_EQ(XL_OK, AddFloatStr(f, 2147483647, "abc"));
    // Empty text is allowed here, while AddString refuses it with XL_ERR_VALUE.
    ASSERT_EQ(XL_OK, AddFloatStr(f, 0, ""));
    ASSERT_EQ(XL_OK, AddString(s, 0, "N"));
    // Floats carry six decimals, and each record ends in CR LF. The comparison is on bytes, so a
    // changed line ending or reordered record fails.
    EXPECT_EQ("<Point Timestamp=\"10\" Value=\"2.500000\"/>\r\n"
              "<Point Timestamp=\"5\" Value=\"-0.250000\"/>\r\n"
              "<Point Timestamp=\"5\" Value=\"123456.000000\"/>\r\n"
              "<Point Timestamp=\"2147483647\" Value=\"abc\"/>\r\n"
              "<Point Timestamp=\"0\" Value=\"\"/>\r\n",
              ReadBytes(PointFile(f)));
    EXPECT_EQ("<Point Timestamp=\"0\" Value=\"N\"/>\r\n", ReadBytes(PointFile(s)));
    EXPECT_FALSE(fs::exists(PointFile(unused)));
}

TEST_F(Points, AnyTextValueIsOneLineThatReadsBack) {
    StartMeasurement();
    int s = AddStringChannel();
    // Holds quotes, markup, an already escaped &amp; that must not be unescaped twice, and a tab
    // and line breaks. An XML reader turns those last ones into spaces in an attribute unless they
    // are written as character references.
    const std::string value = "say \"hi\" <b>&amp;</b>\tnext\nline\r\xC3\xA9t\xC3\xA9";
    ASSERT_EQ(XL_OK, AddString(s, 1, HostText(value).c_str()));
    std::string file = ReadBytes(PointFile(s));
    EXPECT_EQ(1u, Lines(file).size());
    EXPECT_EQ(value, PointAttribute(file, 0, "Value"));
    // The value must survive a second time, on its way from the point file into the final log.
    std::string xml = Finalize("values");
    EXPECT_EQ(value, PointAttribute(xml, 0, "Value"));
}

TEST_F(Points, OddFloatsAreStored) {
    StartMeasurement();
    int f = AddFloatChannel();
    // The largest finite float needs 39 digits before the decimal point, which a short formatting
    // buffer would not hold. The tiny negative value below rounds to zero but keeps its sign.
    ASSERT_EQ(XL_OK, AddFloat(f, 0, 3.4028235e38f));
    ASSERT_EQ(XL_OK, AddFloat(f, 1, -1e-10f));
    std::string file = ReadBytes(PointFile(f));
    EXPECT_EQ("340282346638528859811704183484516925440.000000", PointAttribute(file, 0, "Value"));
    EXPECT_EQ("-0.000000", PointAttribute(file, 1, "Value"));
}

TEST_F(Points, AFileThatCannotBeOpenedGivesStorePointAndCreatesNothing) {
    ASSERT_EQ(XL_OK, InitializeLog("Run", "Measurement", 600));
    // Setting a directory that does not exist succeeds; the error appears only when a point has to
    // be stored.
    ASSERT_EQ(XL_OK, SetTempDirectory(temp.host("missing").c_str()));
    int f = AddFloatChannel();
    EXPECT_EQ(XL_ERR_STORE_POINT, AddFloat(f, 0, 1.0f));
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));

    ASSERT_EQ(XL_OK, SetTempDirectory(temp.host().c_str()));
    fs::create_directory(PointFile(f));  // the point file's name is taken by a directory
    EXPECT_EQ(XL_ERR_STORE_POINT, AddFloat(f, 0, 1.0f));
}

TEST_F(Points, PointsFollowTheCurrentTemporaryDirectory) {
    StartMeasurement();
    int f = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(f, 0, 1.0f));
    ScratchDirectory other("other");
    ASSERT_EQ(XL_OK, SetTempDirectory(other.host().c_str()));
    ASSERT_EQ(XL_OK, AddFloat(f, 1, 2.0f));
    // The first file stays behind with its one record, and the second point starts a new file of
    // the same name in the other directory.
    EXPECT_EQ(1u, Lines(ReadBytes(PointFile(f))).size());
    EXPECT_EQ(1u, Lines(ReadBytes(other.path() / "PointChannel_0.xml")).size());
    ASSERT_EQ(XL_OK, SetTempDirectory(temp.host("missing").c_str()));
    EXPECT_EQ(XL_ERR_STORE_POINT, AddFloat(f, 2, 3.0f));
}

TEST_F(Points, TemporaryDirectoryRemovedMidLog) {
    StartMeasurement();
    int f = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(f, 0, 1.0f));
    fs::remove_all(temp.path());
    // On POSIX a handle kept open from the first point would still accept this write, so the
    // failure depends on the directory being looked at again.
    EXPECT_EQ(XL_ERR_STORE_POINT, AddFloat(f, 1, 2.0f));
    EXPECT_FALSE(fs::exists(temp.path()));  // nothing recreated behind the host's back
    EXPECT_EQ(XL_ERR_WRITE, FinalizeLog(out.host("final.xml").c_str()));
    EXPECT_FALSE(fs::exists(out.path() / "final.xml"));
    fs::create_directories(temp.path());
}

#ifndef _WIN32
TEST_F(Points, ReadOnlyTemporaryDirectoryMidLog) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    StartMeasurement();
    int f = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(f, 0, 1.0f));
    // Without write permission no entry can be added to the directory, but a file already in it is
    // governed by its own permissions.
    fs::permissions(temp.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(XL_OK, AddFloat(f, 1, 2.0f));  // the existing file still takes points
    int g = AddFloatChannel();
    EXPECT_EQ(XL_ERR_STORE_POINT, AddFloat(g, 0, 1.0f));  // a new one cannot be made
    EXPECT_EQ(XL_ERR_WRITE, FinalizeLog(out.host("final.xml").c_str()));  // nor the temporary log
    // Entries cannot be deleted from a directory without write permission, so full access returns
    // before the test ends.
    fs::permissions(temp.path(), fs::perms::owner_all);
    EXPECT_EQ(2u, Lines(ReadBytes(PointFile(f))).size());
}

// A child process records under a file-size limit; the point that does not fit fails and
// leaves the file exactly as it was.
TEST_F(Points, APointPastTheFileSizeLimitFailsAndLeavesTheFileUnchanged) {
    StartMeasurement();
    int s = AddStringChannel();
    ASSERT_EQ(XL_OK, AddString(s, 0, "first"));
    const std::string before = ReadBytes(PointFile(s));
    // The limit is set in a child because it applies to the whole process, and a lowered hard
    // limit cannot be raised again without privilege.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // the host's choice: without it the kernel kills it
        struct rlimit limit;
        // The first record takes 38 bytes, so the limit is 58. The 20 bytes left can take the
        // start of a record but not a whole one, so a partly written record has to be taken back.
        limit.rlim_cur = limit.rlim_max = before.size() + 20;
        setrlimit(RLIMIT_FSIZE, &limit);
        int fits = AddString(s, 1, "x");             // 36 bytes: past the limit
        std::string big(100, 'v');
        int tooBig = AddString(s, 2, big.c_str());
        // _exit skips the destructors and exit handlers inherited through fork, which could
        // otherwise touch directories the parent still uses. The exit status carries the verdict,
        // since a test failure recorded in the child would not reach the parent.
        _exit(fits == XL_ERR_STORE_POINT && tooBig == XL_ERR_STORE_POINT ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(before, ReadBytes(PointFile(s)));
    // The parent has no limit. Exactly two lines afterwards show that no fragment was left between
    // the records.
    ASSERT_EQ(XL_OK, AddString(s, 3, "after"));
    EXPECT_EQ(2u, Lines(ReadBytes(PointFile(s))).size());
}
#endif

}  // namespace
