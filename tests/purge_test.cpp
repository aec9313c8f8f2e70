// Purging the temporary directory on real directories: only plain .xml files go.
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace testing_support;

namespace {

class Purge : public LogTest {
protected:
    void Make(const std::string& name) { WriteBytes(temp.path() / name, "<x/>"); }
    void MakeReadOnly(const std::string& name) {
        Make(name);
        fs::permissions(temp.path() / name, fs::perms::owner_write | fs::perms::group_write |
                                                fs::perms::others_write,
                        fs::perm_options::remove);
    }
    void MakeHidden(const std::string& name) {
#ifdef _WIN32
        Make(name);
        SetFileAttributesW((temp.path() / name).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
#else
        Make("." + name);
#endif
    }
    bool Has(const std::string& name) const { return fs::exists(temp.path() / name); }
};

TEST_F(Purge, DeletesOnlyPlainXmlFiles) {
    Make("a.xml");
    Make("b.XML");
    Make("c.txt");
    Make("a.xml.bak");
    MakeReadOnly("d.xml");
    fs::create_directory(temp.path() / "e.xml");
    MakeHidden("f.xml");
#ifndef _WIN32
    fs::create_symlink(temp.path() / "c.txt", temp.path() / "g.xml");
#endif
    ASSERT_EQ(XL_OK, InitializeLog("Run", "Measurement", 600));
    ASSERT_EQ(XL_OK, SetTempDirectory(temp.host().c_str()));
    EXPECT_FALSE(Has("a.xml"));
    EXPECT_FALSE(Has("b.XML"));
    EXPECT_TRUE(Has("c.txt"));
    EXPECT_TRUE(Has("a.xml.bak"));
    EXPECT_TRUE(Has("d.xml"));
    EXPECT_TRUE(fs::is_directory(temp.path() / "e.xml"));
#ifdef _WIN32
    EXPECT_TRUE(Has("f.xml"));
    SetFileAttributesW((temp.path() / "d.xml").c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW((temp.path() / "f.xml").c_str(), FILE_ATTRIBUTE_NORMAL);
#else
    EXPECT_TRUE(Has(".f.xml"));
    EXPECT_TRUE(fs::is_symlink(temp.path() / "g.xml"));
#endif
}

TEST_F(Purge, ResetAndANewLogPurgeTheCurrentDirectoryOnly) {
    ScratchDirectory other("other");
    StartMeasurement();
    ASSERT_EQ(XL_OK, SetTempDirectory(other.host().c_str()));
    Make("kept.xml");  // in the first directory, no longer the library's
    WriteBytes(other.path() / "gone.xml", "x");
    ResetLog();
    EXPECT_TRUE(Has("kept.xml"));
    EXPECT_FALSE(fs::exists(other.path() / "gone.xml"));
    EXPECT_TRUE(fs::exists(other.path()));

    StartMeasurement();
    Make("p.xml");
    ASSERT_EQ(XL_OK, InitializeLog("Next", "Measurement", 5));  // destroys the first log
    EXPECT_FALSE(Has("p.xml"));
}

TEST_F(Purge, EmptyOrMissingDirectoriesDeleteNothing) {
    ASSERT_EQ(XL_OK, InitializeLog("Run", "Measurement", 600));
    WorkingDirectory cwd(temp.path());
    Make("here.xml");
    EXPECT_EQ(XL_OK, SetTempDirectory(""));
    EXPECT_EQ(XL_OK, SetTempDirectory(temp.host("missing").c_str()));
    ResetLog();
    EXPECT_TRUE(Has("here.xml"));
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
    for (int i = 1; i <= 12; ++i) twelve = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(id, 0, 1.0f));
    ASSERT_EQ(XL_OK, AddFloat(twelve, 0, 1.0f));
    EXPECT_TRUE(fs::exists(PointFile(0)));
    EXPECT_TRUE(fs::exists(temp.path() / "PointChannel_12.xml"));
    std::string xml = Finalize("trailing");
    EXPECT_EQ(2u, CountOf(xml, "<Point "));
}

}  // namespace
