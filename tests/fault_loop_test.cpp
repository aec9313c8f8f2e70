// Makes the Nth file call of the platform layer fail, for N = 1, 2, 3 ... until a whole log
// runs without triggering a failure, and checks each time that every call returned 1 or
// its documented code, that the final file holds exactly the acknowledged points, and
// that no torn point file or partial final file is left. The journal's writes fail too:
// the final file is still the one of the acknowledged calls, and quorxmllog recover on
// the temporary directory gives exactly that file or refuses.
#include "recovery_support.h"

#include "platform/fault_injection.h"

#include <cstdio>

using namespace testing_support;
namespace fault = qxl::platform::fault;

namespace {

struct LogRun {
    std::vector<std::string> acknowledged;  // values of the points that returned 1
    std::vector<bool> stored;               // for each point call, whether it returned 1
    std::vector<std::string> calls;         // what went wrong, if anything
    int finalize = 0;
};

void Expect(LogRun& run, const char* call, int rc, std::initializer_list<int> allowed) {
    for (int a : allowed)
        if (rc == a) return;
    run.calls.push_back(std::string(call) + " returned " + std::to_string(rc));
}

// With only, makes just the point calls that it marks (a run without failures).
LogRun RecordLog(const ScratchDirectory& temp, const fs::path& final, const std::vector<bool>* only = nullptr) {
    LogRun run;
    Expect(run, "InitializeLog", InitializeLog("Faults", "Measurement", 60), {XL_OK});
    // A journal that cannot be opened may be a dead host's: the directory is then left alone.
    Expect(run, "SetTempDirectory", SetTempDirectory(temp.host().c_str()), {XL_OK, XL_ERR_WRITE});
    int f = -1, s = -1;
    Expect(run, "AddChannel", AddChannel("N", "speed", "Float", "rpm", &f), {XL_OK});
    Expect(run, "AddChannel", AddChannel("G", "gear", "String", "", &s), {XL_OK});
    Expect(run, "AddSpecialZone", AddSpecialZone(f, "Z", "red", 2.0f, 1.0f), {XL_OK});
    Expect(run, "AddAxisDiscreteIntervalStr", AddAxisDiscreteIntervalStr(s, "first", "1", "0"), {XL_OK});
    Expect(run, "UpdateDuration", UpdateDuration(90), {XL_OK});
    for (int t = 0; t < 6; ++t) {
        run.stored.push_back(false);
        if (only && !(*only)[t]) continue;
        std::string text = "g" + std::to_string(t);
        int rc = t % 2 ? AddString(s, t, text.c_str()) : AddFloat(f, t, t + 0.5f);
        Expect(run, "point", rc, {XL_OK, XL_ERR_STORE_POINT});
        if (rc == XL_OK) run.acknowledged.push_back(t % 2 ? text : std::to_string(t) + ".500000");
        run.stored.back() = rc == XL_OK;
    }
    run.finalize = FinalizeLog(HostPath(final).c_str());
    Expect(run, "FinalizeLog", run.finalize, {XL_OK, XL_ERR_WRITE});
    return run;
}

bool WholeRecords(const std::string& file) {
    for (const std::string& line : Lines(file))
        if (line.rfind("<Point Timestamp=\"", 0) != 0 || line.substr(line.size() - 2) != "/>") return false;
    return file.empty() || file.substr(file.size() - 2) == "\r\n";
}

TEST(FaultLoop, EveryFailingFileCallIsReportedAndLosesNoAcknowledgedPoint) {
    int triggered = 0, recovered = 0, refused = 0;
    for (long n = 1; n < 1000; ++n) {
        ScratchDirectory temp("temp"), out("out"), clean("clean"), rebuilt("rebuilt");  // rebuilt: the clean final file too
        const fs::path final = out.path() / "final.xml";
        ResetLog();
        fault::FailNthCall(n);
        LogRun run = RecordLog(temp, final);
        bool fired = !fault::Pending();
        fault::FailNthCall(0);

        // What recover makes of the directory this host would leave if it died now.
        const fs::path recoveredFile = rebuilt.path() / "recovered.xml";
        recovery::ToolResult tool = recovery::RunTool({"recover", temp.host(), "-o", HostPath(recoveredFile)});

        for (const std::string& problem : run.calls) ADD_FAILURE() << "N=" << n << ": " << problem;
        for (const auto& entry : fs::directory_iterator(temp.path())) {
            std::string name = entry.path().filename().string();
            if (name.rfind("PointChannel_", 0) == 0) {
                EXPECT_TRUE(WholeRecords(ReadBytes(entry.path()))) << "N=" << n << ": torn " << name;
            }
        }
        for (const auto& entry : fs::directory_iterator(out.path()))
            EXPECT_EQ(final, entry.path()) << "N=" << n << ": left behind";

        // The acknowledged calls in a run without failures give the file to expect.
        ResetLog();
        const fs::path cleanFile = rebuilt.path() / "clean.xml";
        RecordLog(clean, cleanFile, &run.stored);
        ResetLog();
        const std::string cleanBytes = ReadBytes(cleanFile);
        if (tool.exitCode == 0) {
            EXPECT_EQ(cleanBytes, ReadBytes(recoveredFile)) << "N=" << n;
            ++recovered;
        } else {
            EXPECT_EQ(1, tool.exitCode) << "N=" << n << ": " << tool.output;
            EXPECT_FALSE(fs::exists(recoveredFile)) << "N=" << n;
            ++refused;
        }
        if (run.finalize == XL_OK) {
            std::string xml = ReadBytes(final);
            EXPECT_EQ(cleanBytes, xml) << "N=" << n;
            std::vector<std::string> stored;
            for (std::size_t i = 0; i < CountOf(xml, "<Point "); ++i) stored.push_back(PointAttribute(xml, i, "Value"));
            // Points interleave two channels; compare as the final file orders them.
            std::vector<std::string> expected;
            for (const std::string& v : run.acknowledged) if (v[0] != 'g') expected.push_back(v);
            for (const std::string& v : run.acknowledged) if (v[0] == 'g') expected.push_back(v);
            EXPECT_EQ(expected, stored) << "N=" << n;
            EXPECT_EQ("</ECUDataLogFile>\r\n\r\n", xml.substr(xml.size() - 21)) << "N=" << n;
        } else {
            EXPECT_FALSE(fs::exists(final)) << "N=" << n;
        }
        ResetLog();
        if (!fired) {
            EXPECT_GT(n, 20);  // the loop really went through the log's file calls
            EXPECT_EQ(XL_OK, run.finalize);
            break;
        }
        ++triggered;
    }
    EXPECT_GT(triggered, 20);
    EXPECT_GT(recovered, refused);  // most failures do not touch the journal
    std::printf("fault loop: %d runs with a failed file call, then one clean run; recover rebuilt the log "
                "exactly %d times and refused %d times\n", triggered, recovered, refused);
}

}  // namespace
