// Purging the temporary directory on real directories: only the library's own plain files go.
#include "test_support.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace testing_support;

namespace {

// Plants files by name in the log's temporary directory, lets the library purge it, and asks which
// names are left. Make gives each file the same short content, so a survivor can also be checked
// for its bytes.
class Purge : public LogTest {
protected:
    void Make(const std::string& name) { WriteBytes(temp.path() / name, "<x/>"); }
    void MakeReadOnly(const std::string& name) {
        Make(name);
        fs::permissions(temp.path() / name, fs::perms::owner_write | fs::perms::group_write |
                                                fs::perms::others_write,
                        fs::perm_options::remove);
    }
    // Hidden is an attribute on Windows but a leading dot elsewhere, which makes it a different
    // name. The checks therefore ask for PointChannel_4.xml there and .PointChannel_4.xml here.
    void MakeHidden(const std::string& name) {
#ifdef _WIN32
        Make(name);
        SetFileAttributesW((temp.path() / name).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
#else
        Make("." + name);
#endif
    }
    // fs::exists follows links and so answers for the target; the test of a symlink asks
    // fs::is_symlink instead.
    bool Has(const std::string& name) const { return fs::exists(temp.path() / name); }
};

TEST_F(Purge, DeletesOnlyTheLibrarysOwnPlainFiles) {
    // Any run of digits makes a point file's name, leading zeros included. The last one has 24
    // digits, more than a 64-bit integer can hold, so overflow must not change the verdict.
    const std::vector<std::string> ours = {"TempXmlLogFile.xml", "TempXmlLogJournal.xml", "PointChannel_0.xml",
                                           "PointChannel_007.xml", "PointChannel_123456789012345678901234.xml"};
    // Near misses, each off by one thing: no digits, a letter after them, a sign, a space, a
    // longer ending, or something before the name.
    const std::vector<std::string> hosts = {
        "a.xml", "b.XML", "run.xml", "important_run.xml", "c.txt", "PointChannel_.xml", "PointChannel_1a.xml",
        "PointChannel_-1.xml", "PointChannel_1.xml.bak", "PointChannel_1.xmlx", "xPointChannel_1.xml",
        "TempXmlLogFile.xml.bak", "PointChannel_ 1.xml"};
    for (const std::string& name : ours) Make(name);
    for (const std::string& name : hosts) Make(name);
    MakeReadOnly("PointChannel_2.xml");
    // The name is right but it is a directory, and only plain files may go.
    fs::create_directory(temp.path() / "PointChannel_3.xml");
    MakeHidden("PointChannel_4.xml");
#ifdef _WIN32
    Make("pointchannel_5.XML");  // the same file as PointChannel_5.xml there
#else
    Make("pointchannel_5.XML");  // another name here
    fs::create_symlink(temp.path() / "c.txt", temp.path() / "PointChannel_6.xml");
#endif
    // A log without a document starts no journal of its own under the journal's name.
    ASSERT_EQ(XL_ERR_LOG_TYPE, InitializeLog("Run", "Unknown", 600));
    ASSERT_EQ(XL_OK, SetTempDirectory(temp.host().c_str()));
    for (const std::string& name : ours) EXPECT_FALSE(Has(name)) << name;
    for (const std::string& name : hosts) EXPECT_TRUE(Has(name)) << name;
    EXPECT_TRUE(Has("PointChannel_2.xml"));
    EXPECT_TRUE(fs::is_directory(temp.path() / "PointChannel_3.xml"));
#ifdef _WIN32
    EXPECT_TRUE(Has("PointChannel_4.xml"));
    EXPECT_FALSE(Has("pointchannel_5.XML"));
    // Back to normal attributes, because Windows refuses to delete a read-only file and the
    // directory has to be removed after the test.
    SetFileAttributesW((temp.path() / "PointChannel_2.xml").c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW((temp.path() / "PointChannel_4.xml").c_str(), FILE_ATTRIBUTE_NORMAL);
#else
    EXPECT_TRUE(Has(".PointChannel_4.xml"));
    EXPECT_TRUE(Has("pointchannel_5.XML"));
    EXPECT_TRUE(fs::is_symlink(temp.path() / "PointChannel_6.xml"));
#endif
}

// A host that finalises into its temporary directory, or keeps other XML files there, loses
// none of them: only the library's own names are purged.
TEST_F(Purge, AHostsXmlFilesInTheTemporaryDirectorySurviveEveryPurge) {
    Make("important_run.xml");
    StartMeasurement();
    int c = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(c, 0, 1.0f));
    ASSERT_EQ(XL_OK, FinalizeLog(temp.host("run.xml").c_str()));
    // Read before the purges that follow, so that the comparison at the end covers all of them:
    // setting the directory again, the next log, and the reset.
    const std::string final = ReadBytes(temp.path() / "run.xml");
    ASSERT_EQ(XL_OK, SetTempDirectory(temp.host().c_str()));   // set again: purged again
    // The point file goes although its log is still the current one; by now its point is in
    // run.xml.
    EXPECT_FALSE(Has("PointChannel_0.xml"));
    ASSERT_EQ(XL_OK, InitializeLog("Next", "Measurement", 5));  // destroys the first log
    ASSERT_EQ(XL_OK, SetTempDirectory(temp.host().c_str()));
    c = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(c, 0, 2.0f));
    ASSERT_EQ(XL_OK, FinalizeLog(temp.host("next.xml").c_str()));
    const std::string next = ReadBytes(temp.path() / "next.xml");
    ResetLog();
    EXPECT_EQ(final, ReadBytes(temp.path() / "run.xml"));
    EXPECT_EQ(next, ReadBytes(temp.path() / "next.xml"));
    EXPECT_EQ("<x/>", ReadBytes(temp.path() / "important_run.xml"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(temp.path()))
        if (!IsEndedJournal(e.path().filename().string())) left.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"important_run.xml", "next.xml", "run.xml"}), left);
}

#ifndef _WIN32
TEST_F(Purge, AnotherUsersFileUnderALibraryNameStays) {
    Intruder who;
    if (std::string why = MakeIntruder(who); !why.empty()) GTEST_SKIP() << why;
    // Name and kind are those of a library file; only the owner differs. The content must survive
    // the purge of SetTempDirectory and that of ResetLog.
    Make("PointChannel_0.xml");
    ASSERT_TRUE(GiveTo(temp.path() / "PointChannel_0.xml", who));
    ASSERT_EQ(XL_OK, InitializeLog("Run", "Measurement", 600));
    ASSERT_EQ(XL_OK, SetTempDirectory(temp.host().c_str()));
    ResetLog();
    EXPECT_EQ("<x/>", ReadBytes(temp.path() / "PointChannel_0.xml"));
}
#endif

TEST_F(Purge, ResetAndANewLogPurgeTheCurrentDirectoryOnly) {
    ScratchDirectory other("other");
    StartMeasurement();
    // From here the log belongs to the directory other, and the reset below must purge there and
    // nowhere else.
    ASSERT_EQ(XL_OK, SetTempDirectory(other.host().c_str()));
    Make("PointChannel_0.xml");  // in the first directory, no longer the library's
    WriteBytes(other.path() / "PointChannel_0.xml", "x");
    ResetLog();
    EXPECT_TRUE(Has("PointChannel_0.xml"));
    EXPECT_FALSE(fs::exists(other.path() / "PointChannel_0.xml"));
    EXPECT_TRUE(fs::exists(other.path()));

    StartMeasurement();
    Make("PointChannel_1.xml");
    // Initialising alone purges the directory of the log it destroys, without a call of
    // SetTempDirectory.
    ASSERT_EQ(XL_OK, InitializeLog("Next", "Measurement", 5));  // destroys the first log
    EXPECT_FALSE(Has("PointChannel_1.xml"));
}

TEST_F(Purge, EmptyOrMissingDirectoriesDeleteNothing) {
    ASSERT_EQ(XL_OK, InitializeLog("Run", "Measurement", 600));
    // The working directory holds a file with a library name, so an empty path taken to mean the
    // current directory would show as a lost file.
    WorkingDirectory cwd(temp.path());
    Make("PointChannel_0.xml");
    EXPECT_EQ(XL_OK, SetTempDirectory(""));
    EXPECT_EQ(XL_OK, SetTempDirectory(temp.host("missing").c_str()));
    ResetLog();
    EXPECT_TRUE(Has("PointChannel_0.xml"));
}

// A directory that cannot be opened is not tested: SetTempDirectory still succeeds, and
// the points then fail.
TEST_F(Purge, ADirectoryThatCannotBeOpenedIsTakenAndItsPointsFail) {
#ifdef _WIN32
    const std::string sep = "\\";
#else
    const std::string sep = "/";
#endif
    WriteBytes(temp.path() / "file", "not a directory");
    // Each pass adds a separator and up to 200 bytes. The separator is not counted in the min, so
    // the last pass may end one byte too long, which substr cuts. From a host path of 100 bytes to
    // a size of 350: 301, then 49 more and a separator make 351, cut to 350.
    auto longPath = [&](std::size_t size) {  // components of 200 bytes, size bytes in all
        std::string path = temp.host();
        while (path.size() < size) path += sep + std::string(std::min<std::size_t>(200, size - path.size()), 'd');
        return path.substr(0, size);
    };
    const struct {
        const char* what;
        std::string directory;
    } cases[] = {
        {"a path of 4,085 characters", longPath(4085)},
        {"a path of 100,000 characters", longPath(100000)},
        {"a component of 256 bytes", temp.host() + sep + std::string(256, 'c')},
        {"a file", temp.host("file")},
        {"a directory below a file", temp.host("file") + sep + "below"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(XL_OK, InitializeLog("Run", "Measurement", 600)) << c.what;
        EXPECT_EQ(XL_OK, SetTempDirectory(c.directory.c_str())) << c.what;
        int id = -1;
        // Adding a channel succeeds even here; the first point is what reports the directory.
        EXPECT_EQ(XL_OK, AddChannel("N", "", "Float", "", &id)) << c.what;
        EXPECT_EQ(XL_ERR_STORE_POINT, AddFloat(id, 0, 1.0f)) << c.what;
        ResetLog();
    }
    // Two of the cases use this file as if it were a directory, and neither may change it.
    EXPECT_EQ("not a directory", ReadBytes(temp.path() / "file"));
}

TEST_F(Purge, ATrailingSeparatorStillFindsThePointFiles) {
    ASSERT_EQ(XL_OK, InitializeLog("Run", "Measurement", 600));
#ifdef _WIN32
    std::string dir = temp.host() + "\\";
#else
    std::string dir = temp.host() + "/";
#endif
    ASSERT_EQ(XL_OK, SetTempDirectory(dir.c_str()));
    int id = AddFloatChannel();
    int twelve = -1;
    // Twelve channels after channel 0, so the last has id 12 and a point file with a two-digit
    // number.
    for (int i = 1; i <= 12; ++i) twelve = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(id, 0, 1.0f));
    ASSERT_EQ(XL_OK, AddFloat(twelve, 0, 1.0f));
    EXPECT_TRUE(fs::exists(PointFile(0)));
    EXPECT_TRUE(fs::exists(temp.path() / "PointChannel_12.xml"));
    std::string xml = Finalize("trailing");
    // One point from each channel, so finalising finds the files by the same path that stored
    // them.
    EXPECT_EQ(2u, CountOf(xml, "<Point "));
}

}  // namespace
