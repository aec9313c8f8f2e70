// Result codes, messages, the instance's life and the exports' own checks.
#include "test_support.h"

#include <cstring>

using namespace testing_support;

namespace {

struct MessageCase {
    int code;
    const char* message;
};

// The row order matters: WritesSizeCharactersAndTheTerminatorOnly takes row 7, counted from 0, as
// the text of -12. The last four rows are codes without a text of their own, which still print
// their number. The lowest int is written as a subtraction because 2147483648 does not fit in an
// int.
const MessageCase kMessages[] = {
    {1, "[1] OK"},
    {0, "[0] NOK"},
    {-1, "[-1] Failed to obtain instance (NULL pointer)"},
    {-2, "[-2] Failed to create instance (NULL pointer)"},
    {-3, "[-3] Instance created but not initialized"},
    {-10, "[-10] Invalid log name (cannot be empty)"},
    {-11, "[-11] Invalid log type (unknown or invalid type)"},
    {-12, "[-12] Incorrect log duration (must be creater than 0)"},
    {-20, "[-20] Invalid XML file name (cannot be empty)"},
    {-21, "[-21] Write error (failed to import temporary file)"},
    {-30, "[-30] Invalid channel type (unknown or invalid type)"},
    {-40, "[-40] Invalid time"},
    {-41, "[-41] Invalid value"},
    {-42, "[-42] Invalid type for this channel"},
    {-43, "[-43] Failed to store point"},
    {-50, "[-50] Invalid channel ID"},
    {-90, "[-90] Internal error (unexpected failure)"},
    {-4, "[-4] Unknown error code"},
    {2, "[2] Unknown error code"},
    {-51, "[-51] Unknown error code"},
    {-2147483647 - 1, "[-2147483648] Unknown error code"},
};

TEST(GetErrorMessage, GivesEveryMessageOfTheTable) {
    for (const MessageCase& c : kMessages) EXPECT_EQ(c.message, ErrorMessage(c.code, 100)) << c.code;
    EXPECT_EQ(53u, ErrorMessage(-12, 100).size());
}

// The size counts characters without the terminator, so a caller's buffer needs size + 1 bytes.
// With 10, "[-12] Inco" fills bytes 0 to 9 and the terminator byte 10, so byte 11 must still hold
// the 'x' it was filled with.
TEST(GetErrorMessage, WritesSizeCharactersAndTheTerminatorOnly) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    GetErrorMessage(-12, buffer, 10);
    EXPECT_EQ(std::string("[-12] Inco"), std::string(buffer));
    EXPECT_EQ('x', buffer[11]);  // 11 bytes written, no more

    std::memset(buffer, 'x', sizeof buffer);
    // Even size 0 writes the terminator, so the buffer must have room for at least one byte.
    GetErrorMessage(1, buffer, 0);
    EXPECT_EQ('\0', buffer[0]);
    EXPECT_EQ('x', buffer[1]);

    // -1 through a signed integer is a huge size: the whole message.
    char whole[64];
    GetErrorMessage(-12, whole, static_cast<unsigned>(-1));
    EXPECT_STREQ(kMessages[7].message, whole);
    GetErrorMessage(1, nullptr, 100);  // a null buffer is not written
}

class Instance : public LogTest {};

// Which check comes first differs by export: AddFloat tests the channel id, then the time, then
// the instance, and FinalizeLog tests the file name before the instance.
TEST_F(Instance, ExportsBeforeInitializeLog) {
    EXPECT_EQ(XL_ERR_NO_INSTANCE, UpdateDuration(10));
    EXPECT_EQ(XL_ERR_NO_INSTANCE, SetTempDirectory("anything"));
    EXPECT_EQ(XL_ERR_CHANNEL_ID, AddFloat(-1, 0, 1.0f));  // checked before the instance
    EXPECT_EQ(XL_ERR_TIME, AddFloat(0, -1, 1.0f));
    EXPECT_EQ(XL_ERR_NO_INSTANCE, AddFloat(0, 0, 1.0f));
    EXPECT_EQ(XL_ERR_FILE_NAME, FinalizeLog(""));
    EXPECT_EQ(XL_ERR_NO_INSTANCE, FinalizeLog("x.xml"));
    // An arbitrary value that no call here should produce: it shows that a refused AddChannel
    // leaves the caller's id as it was.
    int id = 7;
    EXPECT_EQ(XL_ERR_NO_INSTANCE, AddChannel("m", "l", "Float", "u", &id));
    EXPECT_EQ(7, id);
    EXPECT_EQ(XL_NOK, StartLog());
    EXPECT_EQ(XL_NOK, StopLog());
    ResetLog();
}

// The first call is wrong in all three arguments and reports the name. Each of the next three has
// one wrong argument, so its code names that check.
TEST_F(Instance, InitializeLogChecksItsArgumentsInOrder) {
    EXPECT_EQ(XL_ERR_LOG_NAME, InitializeLog("", "", 0));
    EXPECT_EQ(XL_ERR_LOG_TYPE, InitializeLog("n", "", 5));
    EXPECT_EQ(XL_ERR_LOG_DURATION, InitializeLog("n", "Measurement", 0));
    EXPECT_EQ(XL_ERR_LOG_DURATION, InitializeLog("n", "Measurement", -5));
    EXPECT_EQ(XL_ERR_NO_INSTANCE, UpdateDuration(10));  // failed checks created nothing

    StartMeasurement();
    int id = -1;
    ASSERT_EQ(XL_OK, AddChannel("m", "l", "Float", "u", &id));
    // A failed check leaves the existing log untouched.
    EXPECT_EQ(XL_ERR_LOG_TYPE, InitializeLog("n", "", 5));
    EXPECT_EQ(XL_OK, AddFloat(id, 0, 1.0f));
}

// Unlike an empty type, which is refused before anything is created, an unknown one such as the
// lower-case "measurement" is found out after the instance exists. Later calls then answer "not
// initialized" instead of "no instance".
TEST_F(Instance, RejectedTypeLeavesAnInstanceWithoutDocument) {
    EXPECT_EQ(XL_ERR_LOG_TYPE, InitializeLog("n", "measurement", 5));
    EXPECT_EQ(XL_ERR_NOT_INITIALIZED, UpdateDuration(10));
    EXPECT_EQ(XL_ERR_NOT_INITIALIZED, AddFloat(0, 0, 1.0f));
    EXPECT_EQ(XL_ERR_NOT_INITIALIZED, FinalizeLog("x.xml"));
    EXPECT_EQ(XL_OK, SetTempDirectory(temp.host().c_str()));
    int id = -1;
    // The channel type is checked before the document: a bad type is reported as such, and only a
    // valid one gets as far as the missing document.
    EXPECT_EQ(XL_ERR_CHANNEL_TYPE, AddChannel("m", "l", "Bogus", "u", &id));
    EXPECT_EQ(XL_ERR_NOT_INITIALIZED, AddChannel("m", "l", "Float", "u", &id));
}

// The reverse of AddFloat's order: a duration of 0 is reported as wrong only once there is an
// instance.
TEST_F(Instance, UpdateDurationTestsTheInstanceFirst) {
    EXPECT_EQ(XL_ERR_NO_INSTANCE, UpdateDuration(0));
    StartMeasurement();
    EXPECT_EQ(XL_ERR_LOG_DURATION, UpdateDuration(0));
    EXPECT_EQ(XL_OK, UpdateDuration(900));
    EXPECT_EQ("900", ElementText(Finalize("duration"), "Duration"));
}

TEST_F(Instance, ResetLogDropsTheLogAndPurges) {
    StartMeasurement();
    int id = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(id, 0, 1.0f));
    // Without this check the test would also pass if the point had never reached the disk.
    ASSERT_TRUE(fs::exists(PointFile(id)));
    ResetLog();
    EXPECT_FALSE(fs::exists(PointFile(id)));
    EXPECT_TRUE(fs::exists(temp.path()));
    EXPECT_EQ(XL_ERR_NO_INSTANCE, UpdateDuration(10));
}

TEST_F(Instance, SecondInitializeLogStartsAFreshLog) {
    StartMeasurement();
    AddFloatChannel();
    AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(1, 0, 1.0f));
    ASSERT_EQ(XL_OK, InitializeLog("Second", "Diagnostic", 5));
    EXPECT_FALSE(fs::exists(PointFile(1)));  // the first log's directory was purged
    ASSERT_EQ(XL_OK, SetTempDirectory(temp.host().c_str()));
    // Ids start again at 0, so id 1 of the first log is out of range in the second until another
    // channel is added.
    EXPECT_EQ(0, AddFloatChannel());
    EXPECT_EQ(XL_ERR_CHANNEL_ID, AddFloat(1, 0, 1.0f));
    std::string xml = Finalize("second");
    EXPECT_EQ("Second", ElementText(xml, "LogName"));
    EXPECT_EQ("Diagnostic", ElementText(xml, "Type"));
}

TEST_F(Instance, NullPointersNeverCrash) {
    EXPECT_EQ(XL_ERR_LOG_NAME, InitializeLog(nullptr, "Measurement", 5));
    EXPECT_EQ(XL_ERR_LOG_TYPE, InitializeLog("n", nullptr, 5));
    StartMeasurement();
    EXPECT_EQ(XL_ERR_CHANNEL_ID, AddChannel("m", "l", "Float", "u", nullptr));
    // The type is tested before the id pointer, so with everything null the type error is the one
    // returned.
    EXPECT_EQ(XL_ERR_CHANNEL_TYPE, AddChannel(nullptr, nullptr, nullptr, nullptr, nullptr));
    int id = -1;
    ASSERT_EQ(XL_OK, AddChannel(nullptr, nullptr, "Float", nullptr, &id));
    EXPECT_EQ(0, id);  // the refused channel took no id
    EXPECT_EQ(XL_OK, AddAxisDiscreteIntervalStr(id, nullptr, nullptr, nullptr));
    EXPECT_EQ(XL_OK, AddSpecialZoneStr(id, nullptr, nullptr, nullptr, nullptr));
    // A null text is a valid, empty value for AddFloatStr, while AddString refuses it. The
    // finalised file therefore has an empty Value in its first point.
    EXPECT_EQ(XL_OK, AddFloatStr(id, 0, nullptr));
    EXPECT_EQ(XL_ERR_VALUE, AddString(id, 0, nullptr));
    EXPECT_EQ(XL_ERR_FILE_NAME, FinalizeLog(nullptr));
    EXPECT_EQ(XL_ERR_FILE_NAME, FinalizeLogEx(nullptr, nullptr));
    std::string xml = Finalize("nulls", nullptr);
    EXPECT_EQ("", PointAttribute(xml, 0, "Value"));
    EXPECT_EQ(XL_OK, SetTempDirectory(nullptr));
}

}  // namespace
