// The C++ header from a host that links the shared library: typed channels, errors at the
// call that made them, the one-log rule, RAII reset and moves.
#include "QuorXmlLogger.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace fs = std::filesystem;

// A copy would give the one open log two owners, both resetting it on destruction; moving keeps a
// single owner.
static_assert(!std::is_copy_constructible_v<qxl::Log> && !std::is_copy_assignable_v<qxl::Log>);
static_assert(std::is_nothrow_move_constructible_v<qxl::Log> && std::is_nothrow_move_assignable_v<qxl::Log>);
static_assert(std::is_base_of_v<std::runtime_error, qxl::Error>);
// A channel handle is no bigger than its id, so it holds no pointer to the Log that made it and
// stays usable when that Log is moved.
static_assert(sizeof(qxl::FloatChannel) == sizeof(int) && sizeof(qxl::StringChannel) == sizeof(int));

namespace {

// A fresh directory per test, relative so that the same paths work under Wine.
class CppHeader : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path("cpp-header-work") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Cleared before the test and not after it, so a failed test leaves its files for
        // inspection and a rerun still starts empty.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "temp");
    }
    // The library holds one log per process. Resetting it here keeps a test that opened one
    // through the C calls, or stopped early, from blocking the next.
    void TearDown() override { ResetLog(); }

    std::string Temp() const { return (dir_ / "temp").string(); }
    std::string Out(const char* name) const { return (dir_ / name).string(); }
    // Binary mode keeps CR LF as stored; the expected pieces below contain "\r\n".
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int XmlFilesInTemp() const {
        int n = 0;
        // The ended journal a reset leaves for a minute is not the log's.
        for (const auto& entry : fs::directory_iterator(dir_ / "temp"))
            n += entry.path().extension() == ".xml" && entry.path().filename().string().rfind("TempXmlLogEnded", 0) != 0;
        return n;
    }

    fs::path dir_;
};

// Runs call and checks the exception's parts: the code, the name of the C function, a message that
// starts with the general text for the code, and what() as "function: message". The message may go
// on after that text, so just its start is compared.
void ExpectError(const std::function<void()>& call, ResultCode code, const std::string& function) {
    try {
        call();
        ADD_FAILURE() << function << " did not throw";
    } catch (const qxl::Error& e) {
        EXPECT_EQ(e.code(), code) << function;
        EXPECT_STREQ(e.call(), function.c_str());
        EXPECT_EQ(std::string(e.message()).rfind(qxl::error_message(code), 0), 0u) << e.message();
        EXPECT_EQ(std::string(e.what()), function + ": " + e.message());
    }
}

TEST_F(CppHeader, TypedChannelsWriteTheirPoints) {
    qxl::Log log("Typed", "Calibration", 5, Temp());
    qxl::FloatChannel speed = log.add_float_channel("N", "Engine speed", "rpm");
    qxl::StringChannel gear = log.add_string_channel("Gear");
    qxl::Channel loose = log.add_channel("T", "Coolant", "Float", "degC");
    // Ids count up from 0 in the order of adding, whatever the channel type.
    EXPECT_EQ(speed.id(), 0);
    EXPECT_EQ(gear.id(), 1);
    EXPECT_EQ(loose.id(), 2);
    // A float is written with six decimals, so 2.5f becomes "2.500000", while add_text keeps its
    // text and "1.5" stays "1.5".
    speed.add(0, 2.5f);
    speed.add(1, 3);  // a number of any arithmetic type
    speed.add_text(2, "1.5");
    gear.add(0, "N");
    gear.add(1, std::string("1st & <2nd>"));
    loose.add(7, 90.25f);
    loose.add_float_text(8, "90.5");
    // A typed channel converts to the untyped one with the same id, so this point lands in Gear.
    qxl::Channel(gear).add(2, "R");
    // The upper bound comes first: 1000.0f, 0.0f must appear as MinVal 0.000000 and MaxVal
    // 1000.000000. Zones take the same order.
    speed.add_interval("low", 1000.0f, 0.0f);
    speed.add_interval("high", "8000", "1000");
    speed.add_zone("Z1", "Red zone", 8000.0f, 6500.0f);
    gear.add_zone("Z2", "Texts", "b", "a");
    log.update_duration(9);
    log.finalize(Out("typed.xml"));
    // The first finalize leaves the log open, so the same content can be written again, here with
    // an extra text.
    log.finalize(Out("extra.xml"), "<!-- bench 7 -->");

    std::string xml = Read(Out("typed.xml"));
    for (const char* piece : {
             "<Type>Calibration</Type>", "<Duration>9</Duration>", "<Unit>rpm</Unit>",
             "<Point Timestamp=\"0\" Value=\"2.500000\"/>", "<Point Timestamp=\"1\" Value=\"3.000000\"/>",
             "<Point Timestamp=\"2\" Value=\"1.5\"/>", "<Point Timestamp=\"0\" Value=\"N\"/>",
             "<Point Timestamp=\"1\" Value=\"1st &amp; &lt;2nd&gt;\"/>", "<Point Timestamp=\"2\" Value=\"R\"/>",
             "<Point Timestamp=\"7\" Value=\"90.250000\"/>", "<Point Timestamp=\"8\" Value=\"90.5\"/>",
             "<Label>low</Label>\r\n\t\t\t\t\t<MinVal>0.000000</MinVal>\r\n\t\t\t\t\t<MaxVal>1000.000000</MaxVal>",
             "<MinVal>1000</MinVal>\r\n\t\t\t\t\t<MaxVal>8000</MaxVal>",
             "<Id>Z1</Id>\r\n\t\t\t\t\t<Label>Red zone</Label>\r\n\t\t\t\t\t<MinVal>6500.000000</MinVal>",
             "<Id>Z2</Id>\r\n\t\t\t\t\t<Label>Texts</Label>\r\n\t\t\t\t\t<MinVal>a</MinVal>\r\n\t\t\t\t\t<MaxVal>b</MaxVal>"})
        EXPECT_NE(xml.find(piece), std::string::npos) << piece;
    std::string extra = Read(Out("extra.xml"));
    // Finds the second line feed, so the extra text must begin the third line of the file. The 16
    // compared characters are the length of the comment.
    std::size_t second = extra.find('\n', extra.find('\n') + 1);
    EXPECT_EQ(extra.compare(second + 1, 16, "<!-- bench 7 -->"), 0) << extra.substr(0, 200);
}

// Each failure throws at the call that made it, with the library's code and message.
TEST_F(CppHeader, FailuresThrowTheirCodeAndCall) {
    qxl::Log log("Errors", "Measurement", 1, Temp());
    qxl::FloatChannel speed = log.add_float_channel("N");
    qxl::StringChannel gear = log.add_string_channel("Gear");
    // Declared as String through the untyped call, so the compiler accepts a float on it and the
    // library has to refuse it at run time.
    qxl::Channel loose = log.add_channel("S", "", "String");
    struct Case {
        std::function<void()> call;
        ResultCode code;
        const char* function;
    };
    // Handles with id 99 are built directly, without a channel behind them, to reach the
    // unknown-id error in each adding call. The function column names the C export behind the
    // method, which tells the float and text overloads apart.
    const Case cases[] = {
        {[&] { speed.add(-1, 1.0f); }, XL_ERR_TIME, "AddFloat"},
        {[&] { speed.add_text(-5, "1.5"); }, XL_ERR_TIME, "AddFloatStr"},
        {[&] { gear.add(0, ""); }, XL_ERR_VALUE, "AddString"},
        {[&] { loose.add(0, 1.0f); }, XL_ERR_TYPE_FOR_CHANNEL, "AddFloat"},
        {[&] { loose.add_float_text(0, "1"); }, XL_ERR_TYPE_FOR_CHANNEL, "AddFloatStr"},
        {[&] { qxl::Channel(speed).add(0, "text"); }, XL_ERR_TYPE_FOR_CHANNEL, "AddString"},
        {[&] { qxl::FloatChannel(99).add(0, 1.0f); }, XL_ERR_CHANNEL_ID, "AddFloat"},
        {[&] { qxl::StringChannel(99).add_interval("x", 1.0f, 0.0f); }, XL_ERR_CHANNEL_ID, "AddAxisDiscreteInterval"},
        {[&] { qxl::StringChannel(99).add_interval("x", "1", "0"); }, XL_ERR_CHANNEL_ID, "AddAxisDiscreteIntervalStr"},
        {[&] { qxl::FloatChannel(99).add_zone("Z", "x", 1.0f, 0.0f); }, XL_ERR_CHANNEL_ID, "AddSpecialZone"},
        {[&] { qxl::FloatChannel(99).add_zone("Z", "x", "1", "0"); }, XL_ERR_CHANNEL_ID, "AddSpecialZoneStr"},
        {[&] { (void)log.add_channel("X", "", "Integer"); }, XL_ERR_CHANNEL_TYPE, "AddChannel"},
        {[&] { log.update_duration(0); }, XL_ERR_LOG_DURATION, "UpdateDuration"},
        {[&] { log.finalize(""); }, XL_ERR_FILE_NAME, "FinalizeLog"},
        {[&] { log.finalize("", "x"); }, XL_ERR_FILE_NAME, "FinalizeLogEx"},
        {[&] { log.finalize(Temp()); }, XL_ERR_WRITE, "FinalizeLog"},  // a directory
    };
    // The cases share one log and run in order, so an error that damaged it would also upset the
    // cases after it.
    for (const Case& c : cases) ExpectError(c.call, c.code, c.function);
    speed.add(0, 1.0f);  // the log goes on after every failure
}

TEST_F(CppHeader, FailedConstructionLeavesNoLog) {
    const std::string temp = Temp();
    ExpectError([&] { qxl::Log("", "Measurement", 1, temp); }, XL_ERR_LOG_NAME, "InitializeLog");
    // Types are case-sensitive: "measurement" is refused where "Measurement" is accepted.
    ExpectError([&] { qxl::Log("L", "measurement", 1, temp); }, XL_ERR_LOG_TYPE, "InitializeLog");
    EXPECT_EQ(UpdateDuration(1), XL_ERR_NO_INSTANCE);  // the rejected type's instance is gone
    ExpectError([&] { qxl::Log("L", "Measurement", 0, temp); }, XL_ERR_LOG_DURATION, "InitializeLog");
    EXPECT_EQ(UpdateDuration(1), XL_ERR_NO_INSTANCE);
    // After three failed attempts a valid one must succeed, which shows that none of them still
    // occupies the single log.
    qxl::Log log("L", "Diagnostic", 1, temp);
    EXPECT_TRUE(log.is_open());
}

// InitializeLog would drop the open log: a second Log refuses and the first keeps its points.
TEST_F(CppHeader, SecondLogThrowsAndLeavesTheFirst) {
    qxl::Log first("First", "Measurement", 1, Temp());
    qxl::FloatChannel speed = first.add_float_channel("N");
    speed.add(0, 850.0f);
    const std::string temp = Temp();
    // The refusal must come before the library is asked to initialize, or the point at time 0
    // would be lost. One point before and one after the attempt are both looked for in the file.
    ExpectError([&] { qxl::Log("Second", "Measurement", 1, temp); }, XL_ERR_CREATE_INSTANCE, "InitializeLog");
    speed.add(1, 900.0f);
    first.finalize(Out("first.xml"));
    std::string xml = Read(Out("first.xml"));
    EXPECT_NE(xml.find("<LogName>First</LogName>"), std::string::npos);
    EXPECT_NE(xml.find("<Point Timestamp=\"0\" Value=\"850.000000\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<Point Timestamp=\"1\" Value=\"900.000000\"/>"), std::string::npos);
}

TEST_F(CppHeader, LogOpenedThroughTheCCallsIsLeftAlone) {
    // Opened without a Log object, so the C++ side does not own it. The failed constructor must
    // neither replace nor reset it.
    ASSERT_EQ(InitializeLog("C host", "Measurement", 1), XL_OK);
    const std::string temp = Temp();
    ExpectError([&] { qxl::Log("Cpp", "Measurement", 1, temp); }, XL_ERR_CREATE_INSTANCE, "InitializeLog");
    // XL_OK shows that the C log is still open; a reset one would give XL_ERR_NO_INSTANCE.
    EXPECT_EQ(UpdateDuration(3), XL_OK);
}

TEST_F(CppHeader, DestructorResetsTheLog) {
    // Starts with an id of no channel, so that the handle can be declared outside the scope and
    // outlive the log.
    qxl::FloatChannel speed(-1);
    {
        qxl::Log log("Scoped", "Measurement", 1, Temp());
        speed = log.add_float_channel("N");
        speed.add(0, 1.0f);
        // Checks that the log has a file in the temporary directory; without this the count of 0
        // after the scope would prove nothing.
        EXPECT_GT(XmlFilesInTemp(), 0);
    }
    EXPECT_EQ(UpdateDuration(1), XL_ERR_NO_INSTANCE);
    EXPECT_EQ(XmlFilesInTemp(), 0);  // purged
    // The handle still holds id 0, but there is no log for it to write to, so the call throws.
    ExpectError([&] { speed.add(1, 1.0f); }, XL_ERR_NO_INSTANCE, "AddFloat");
    qxl::Log next("Next", "Measurement", 1, Temp());  // a new one may open
    // Ids start again at 0 with the new log and do not continue from the old one.
    EXPECT_EQ(next.add_float_channel("M").id(), 0);
}

TEST_F(CppHeader, MovesHandOverTheLog) {
    qxl::Log a("Moved", "Measurement", 1, Temp());
    qxl::FloatChannel speed = a.add_float_channel("N");
    qxl::Log b(std::move(a));
    EXPECT_FALSE(a.is_open());
    EXPECT_TRUE(b.is_open());
    // The library's log is still open under b, so this error has to come from the moved-from
    // object itself. Without that check a would act on a log it no longer owns.
    ExpectError([&] { a.finalize(Out("a.xml")); }, XL_ERR_NO_INSTANCE, "FinalizeLog");
    ExpectError([&] { (void)a.add_float_channel("X"); }, XL_ERR_NO_INSTANCE, "AddChannel");
    ExpectError([&] { a.update_duration(2); }, XL_ERR_NO_INSTANCE, "UpdateDuration");
    ExpectError([&] { a.set_temp_directory(Temp()); }, XL_ERR_NO_INSTANCE, "SetTempDirectory");
    { qxl::Log gone(std::move(a)); }  // an empty Log resets nothing
    // Uses the handle made before the move, and shows that destroying the empty Log above left the
    // real one open.
    speed.add(0, 1.0f);

    std::vector<qxl::Log> logs;
    logs.push_back(std::move(b));
    // A plain move assignment that resets its target first would lose the log here.
    logs[0] = std::move(logs[0]);  // self-move keeps it
    EXPECT_TRUE(logs[0].is_open());
    speed.add(1, 2.0f);
    logs[0].finalize(Out("moved.xml"));
    EXPECT_NE(Read(Out("moved.xml")).find("<Point Timestamp=\"1\" Value=\"2.000000\"/>"), std::string::npos);

    // Moves the log out of the vector element and back, so logs[0] is assigned to while it is
    // empty.
    qxl::Log empty(std::move(logs[0]));
    logs[0] = std::move(empty);  // assignment hands it back
    EXPECT_TRUE(logs[0].is_open());
    // empty gave its log away on the line before, so the temporary built from it holds none.
    logs[0] = qxl::Log(std::move(empty));  // assigning an empty Log resets the log it held
    EXPECT_FALSE(logs[0].is_open());
    // Asks the library directly, as is_open() alone would not show that the log was really reset.
    EXPECT_EQ(UpdateDuration(1), XL_ERR_NO_INSTANCE);
}

TEST(CppHeaderMessages, ErrorMessageIsTheLibrarysText) {
    // The general text has the form "[code] words"; an unknown code keeps its number, as 12345
    // does below.
    EXPECT_EQ(qxl::error_message(XL_ERR_TIME), "[-40] Invalid time");
    EXPECT_EQ(qxl::error_message(12345), "[12345] Unknown error code");
    qxl::Error e(XL_ERR_WRITE, qxl::error_message(XL_ERR_WRITE), "FinalizeLog");
    EXPECT_STREQ(e.what(), "FinalizeLog: [-21] Write error (failed to import temporary file)");
    // Read through the standard base class, as a host catching std::exception would, the text must
    // be the same.
    const std::exception& base = e;
    EXPECT_STREQ(base.what(), e.what());
}

}  // namespace
