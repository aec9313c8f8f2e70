// quorxmllog demo: a simulated engine run, recorded through the library.
#include "commands/commands.h"
#include "files/scratch_directory.h"
#include "options/messages.h"
#include "options/options.h"
#include "options/progress.h"

#include <cmath>
#include <iostream>
#include <memory>

namespace quorxmllog {

namespace {

// Builds a synthetic run from sine and exponential curves and feeds it point by point to the
// logging library. RunDemo settles the options, sets up the log with its channels, legend and
// zone, adds the samples in time order and finalizes the file last. Library results go through
// Check or CheckWrite, which throw, so a failure leaves by unwinding and LogSession resets the
// library's log on the way out.
const char kHelp[] =
    "usage: quorxmllog demo -o OUT.xml [--seconds N] [--temp DIR]\n"
    "\n"
    "Records a simulated engine run (10 samples a second): engine speed with a red zone,\n"
    "coolant temperature in \xC2\xB0" "C, throttle, the gear as text and an error state with a\n"
    "discrete legend. Default: 600 seconds.\n"
    "\n"
    "exit status: 0 success, 1 a failure of the library or the disk, 2 usage\n";

struct LogSession {
    ~LogSession() { ResetLog(); }
};

}  // namespace

int RunDemo(int argc, char** argv) {
    Options options(argc, argv, {"-o", "--seconds", "--temp"}, {"--help", "-h"});
    if (options.Has("--help") || options.Has("-h")) {
        std::cout << kHelp;
        return 0;
    }
    if (!options.Has("-o") || !options.Positional().empty()) UsageError("demo needs -o OUT.xml (see --help)");
    long long seconds = 600;
    if (options.Has("--seconds") && (!ParseInt(options.Get("--seconds"), seconds) || seconds <= 0 || seconds > 86400))
        UsageError("--seconds must be an integer from 1 to 86400");
    const std::string output = options.Get("-o");

    std::unique_ptr<ScratchDirectory> scratch;
    const std::string temp = TempDirectory(options.Get("--temp"), scratch);
    // Declared after scratch, so it is destroyed first: the library's log is reset while its
    // temporary directory still exists.
    LogSession session;
    int speed, coolant, throttle, gear, state;
    Check(InitializeLog("Engine demo", "Measurement", static_cast<int>(seconds)), "InitializeLog");
    Check(SetTempDirectory(temp.c_str()), "SetTempDirectory");
    Check(AddChannel("N", "Engine speed", "Float", "rpm", &speed), "AddChannel");
    // The literal is split because a hex escape takes in every hex digit that follows it, and C is
    // one.
    Check(AddChannel("T_cool", "Coolant temperature", "Float", "\xC2\xB0" "C", &coolant), "AddChannel");
    Check(AddChannel("TPS", "Throttle position", "Float", "%", &throttle), "AddChannel");
    Check(AddChannel("Gear", "Selected gear", "String", "", &gear), "AddChannel");
    Check(AddChannel("ErrState", "Error state", "Float", "", &state), "AddChannel");
    // The upper bound comes before the lower one. The bounds lie halfway between the codes 0, 1
    // and 2 recorded below, so each code falls inside its own interval.
    Check(AddAxisDiscreteInterval(state, "OK", 0.5f, -0.5f), "AddAxisDiscreteInterval");
    Check(AddAxisDiscreteInterval(state, "Warning", 1.5f, 0.5f), "AddAxisDiscreteInterval");
    Check(AddAxisDiscreteInterval(state, "Fault", 2.5f, 1.5f), "AddAxisDiscreteInterval");
    Check(AddSpecialZone(speed, "Z1", "Red zone", 8000.0f, 6500.0f), "AddSpecialZone");

    static const char* kGears[] = {"N", "1", "2", "3", "4", "5"};
    const long long samples = seconds * 10;
    Progress progress("demo", static_cast<std::uint64_t>(samples));
    long long points = 0;
    const char* lastGear = "";
    for (long long t = 0; t < samples; ++t) {
        double s = t / 10.0;
        int ms = static_cast<int>(t * 100);
        float rpm = static_cast<float>(900 + 2800 * (1 + std::sin(s / 23)) + 400 * std::sin(s * 1.7));
        float temperature = static_cast<float>(20 + 72 * (1 - std::exp(-s / 180)));
        Check(AddFloat(speed, ms, rpm), "AddFloat");
        Check(AddFloat(throttle, ms, static_cast<float>(50 + 45 * std::sin(s / 11))), "AddFloat");
        points += 2;
        if (t % 10 == 0) {
            Check(AddFloat(coolant, ms, temperature), "AddFloat");
            // Fault wins over warning. The temperature tends to 92 and passes 90 only after about
            // 645 seconds, so the default run has no warning.
            Check(AddFloat(state, ms, rpm > 6500 ? 2.0f : temperature > 90 ? 1.0f : 0.0f), "AddFloat");
            points += 2;
        }
        const char* g = kGears[(t / 200) % 6];
        // Comparing pointers is enough, since g points into kGears and so does lastGear after the
        // first sample, which records a gear because "" is none of them. With a gear change every
        // 20 seconds, 600 seconds give 12000 + 1200 + 30 = 13230 points.
        if (g != lastGear) {
            Check(AddString(gear, ms, g), "AddString");
            lastGear = g;
            ++points;
        }
        progress.Update(static_cast<std::uint64_t>(t + 1));
    }
    CheckWrite(FinalizeLog(output.c_str()), "FinalizeLog", output);
    std::cout << "demo: 5 channels, " << points << " points, " << seconds << " s -> " << output << "\n";
    return 0;
}

}  // namespace quorxmllog
