/*
 * Makes random logging scripts from a seed, performs them on the logging library and runs the
 * quorxmllog tool, so that a recovered file can be compared with a replay. RandomScript builds the
 * list of calls, Perform turns one entry into one library call, and Replay performs the first
 * calls of a list and returns the bytes of the finished file. The library's log belongs to the
 * whole process: Replay resets it before and after, while Perform leaves that to its caller.
 * RunTool works apart from this, in a child process whose output it collects.
 */
#include "recovery_support.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <random>

using namespace testing_support;

namespace recovery {

// Returns the library's own result code, refusals included. Only the fields that the kind uses are
// read; the rest may hold anything.
int Perform(const Call& c, const Places& places) {
    switch (c.kind) {
        case Call::Initialize: return InitializeLog(c.a.c_str(), c.b.c_str(), c.number);
        case Call::SetTemp: return SetTempDirectory(places.temp.c_str());
        case Call::Channel: {
            // The id is dropped: RandomScript counts the channels itself and relies on ids running
            // from 0 in order.
            int id = -1;
            return AddChannel(c.a.c_str(), c.b.c_str(), c.c.c_str(), c.d.c_str(), &id);
        }
        case Call::Interval: return AddAxisDiscreteInterval(c.number, c.a.c_str(), c.x, c.y);
        case Call::IntervalStr:
            return AddAxisDiscreteIntervalStr(c.number, c.a.c_str(), c.b.c_str(), c.c.c_str());
        case Call::Zone: return AddSpecialZone(c.number, c.a.c_str(), c.b.c_str(), c.x, c.y);
        case Call::ZoneStr:
            return AddSpecialZoneStr(c.number, c.a.c_str(), c.b.c_str(), c.c.c_str(), c.d.c_str());
        case Call::Duration: return UpdateDuration(c.number);
        case Call::Float: return AddFloat(c.number, c.time, c.x);
        case Call::FloatStr: return AddFloatStr(c.number, c.time, c.a.c_str());
        case Call::String: return AddString(c.number, c.time, c.a.c_str());
        case Call::Finalize: {
            std::string file = HostPath(fs::path(places.out) / "final.xml");
            return FinalizeLog(file.c_str());
        }
    }
    return XL_ERR_INTERNAL;
}

namespace {

class Generator {
public:
    explicit Generator(std::uint32_t seed) : m_random(seed) {}
    // n must be above 0. Plain modulo on mt19937 gives the same values with every standard
    // library, which std::uniform_int_distribution does not promise.
    int Below(int n) { return static_cast<int>(m_random() % static_cast<std::uint32_t>(n)); }
    bool Chance(int percent) { return Below(100) < percent; }

    // Joins 0 to maxPieces pieces, among them markup characters, an entity already escaped, line
    // ends, multibyte characters and control bytes. The list is one longer outside Windows, so a
    // seed can give different scripts on the two.
    std::string Text(int maxPieces) {
        static const char* const pieces[] = {
            "a", "b", "Z", "0", "7", " ", "-", ".", "\"", "'", "<", ">", "&", "&amp;", "\t", "\n", "\r",
            "\r\n", "\xC3\xA9", "\xE2\x82\xAC", "\xE6\x97\xA5", "\xF0\x9F\x9A\x97", "\x01", "\x1F", "\x7F",
#ifndef _WIN32
            "\xFF",  // not UTF-8: a POSIX host may pass any bytes
#endif
        };
        std::string utf8;
        for (int n = Below(maxPieces + 1); n > 0; --n) utf8 += pieces[Below(sizeof pieces / sizeof *pieces)];
        return HostText(utf8);
    }
    std::string Number() {
        static const char* const numbers[] = {"1", "-2.5", "1e3", "0.000001", "abc", "", "3.402823e38"};
        return numbers[Below(sizeof numbers / sizeof *numbers)];
    }
    // About half the draws are listed values such as the largest float; the others are multiples
    // of 1/64 from -15625 to 15625, which a float holds exactly.
    float Float() {
        static const float floats[] = {0.0f, 1.5f, -2.25f, 1e-7f, 6500.0f, 3.4028235e38f, -1e20f};
        return Chance(50) ? floats[Below(sizeof floats / sizeof *floats)]
                          : static_cast<float>(Below(2000001) - 1000000) / 64.0f;
    }

private:
    std::mt19937 m_random;
};

}  // namespace

std::vector<Call> RandomScript(std::uint32_t seed, std::size_t length) {
    Generator g(seed);
    static const char* const logTypes[] = {"Measurement", "Calibration", "Diagnostic"};
    std::vector<Call> calls;
    Call init{Call::Initialize};
    init.a = "L" + g.Text(6);
    init.b = logTypes[g.Below(3)];
    init.number = 1 + g.Below(1000000);
    calls.push_back(init);
    calls.push_back(Call{Call::SetTemp});
    std::vector<bool> numeric;  // of the channels that the script's AddChannel calls create
    while (calls.size() < length) {
        int r = g.Below(100);
        // With 3 channels, the rare draws give 3 to 5 or, shifted down by 5, -2 to 0.
        auto channel = [&] {  // mostly one that exists
            int n = static_cast<int>(numeric.size());
            return g.Chance(4) || n == 0 ? n + g.Below(3) - (g.Chance(30) ? 5 : 0) : g.Below(n);
        };
        Call c{Call::Channel};
        // Until a channel exists, only channel calls are made. After that, 100 draws give about 8
        // channels, 10 intervals and zones, 2 durations, 1 finalize and 79 points.
        if (numeric.empty() || r < 8) {
            c.a = g.Text(4);
            c.b = g.Text(8);
            c.c = g.Chance(3) ? "float" : g.Chance(60) ? "Float" : "String";
            c.d = g.Text(3);
            // The type "float" is expected to be refused and take no id; entering it would shift
            // the ids of all later channels.
            if (c.c != "float") numeric.push_back(c.c == "Float");
        } else if (r < 18) {
            c.kind = r < 11 ? Call::Interval : r < 13 ? Call::IntervalStr : r < 16 ? Call::Zone : Call::ZoneStr;
            c.number = channel();
            c.a = g.Text(4);
            c.b = c.kind == Call::IntervalStr ? g.Number() : g.Text(6);
            c.c = g.Number();
            c.d = g.Number();
            c.x = g.Float();
            c.y = g.Float();
        } else if (r < 20) {
            c.kind = Call::Duration;
            c.number = g.Chance(10) ? -g.Below(2) : 1 + g.Below(1000000);
        } else if (r < 21) {
            c.kind = Call::Finalize;
        } else {
            c.number = channel();
            // The range is tested before numeric is indexed, since channel() may give an id below
            // 0 or past the end.
            bool onNumeric = c.number >= 0 && c.number < static_cast<int>(numeric.size()) && numeric[c.number];
            if (g.Chance(3)) onNumeric = !onNumeric;  // the wrong kind of value
            c.kind = !onNumeric ? Call::String : g.Chance(75) ? Call::Float : Call::FloatStr;
            c.time = g.Chance(2) ? -1 : g.Below(1000000);
            c.x = g.Float();
            c.a = c.kind == Call::FloatStr ? g.Number() : g.Chance(3) ? std::string() : g.Text(10);
        }
        calls.push_back(c);
    }
    return calls;
}

std::string Replay(const std::vector<Call>& calls, std::size_t count) {
    ResetLog();
    // Below two calls the script has not got past Initialize and SetTemp, so the result is empty.
    // count must not exceed calls.size().
    if (count < 2) return std::string();
    ScratchDirectory temp("replay"), out("replay-out");
    Places places{temp.host(), out.host()};
    for (std::size_t i = 0; i < count; ++i) Perform(calls[i], places);
    const fs::path file = out.path() / "replay.xml";
    std::string bytes = FinalizeLog(HostPath(file).c_str()) == XL_OK ? ReadBytes(file) : std::string();
    ResetLog();
    return bytes;
}

namespace {

fs::path ToolPath() {
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(std::wstring(self, n)).parent_path() / "quorxmllog.exe";
#else
    return fs::read_symlink("/proc/self/exe").parent_path() / "quorxmllog";
#endif
}

}  // namespace

// exitCode stays -1 if no process could be made; output holds stdout and stderr together.
ToolResult RunTool(const std::vector<std::string>& arguments) {
    ToolResult result{-1, std::string()};
#ifdef _WIN32
    std::string command = "\"" + HostPath(ToolPath()) + "\"";
    for (const std::string& a : arguments) command += " \"" + a + "\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    // Wine under load now and then refuses to start a program at all: tried again, since
    // nothing of the tool ran.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt) Sleep(200);
        started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                 &process);
    }
    // This process's own write end must go before the read loop, or ReadFile would never see the
    // end of the pipe.
    CloseHandle(writeEnd);
    if (started) {
        char buffer[4096];
        DWORD got;
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) result.output.append(buffer, got);
        // The wait comes after the pipe is drained: a tool blocked on a full pipe would never end.
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.exitCode = static_cast<int>(code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(readEnd);
#else
    const std::string tool = ToolPath().native();
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return result;
    pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        execv(tool.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and unflushed buffers copied
        // from the parent by fork; 127 is the shell's code for a command not found.
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // A death by signal gives 128 plus its number, so SIGKILL gives 137; a failed fork leaves -1.
    if (child > 0 && waitpid(child, &status, 0) == child)
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
    return result;
}

}  // namespace recovery
