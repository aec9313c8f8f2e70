// A child host runs a random script of declarations and points, reporting each call
// before and after it through a pipe, and is killed at a random moment. quorxmllog
// recover must then give exactly the final file of a fresh replay of the acknowledged
// calls, with or without the one call in flight: no acknowledged point or declaration
// lost, nothing else added. QXL_RECOVERY_KILLS sets the number of kills (the soak run
// sets a large one).
#include "recovery_support.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace testing_support;
using namespace recovery;

namespace {

constexpr std::size_t kScriptLength = 300;
constexpr std::int32_t kBegin = -1000;  // a report sent before a call; after it, its result

struct Report {
    std::int32_t call, result;
};

int KillCount(int fallback) {
    const char* env = std::getenv("QXL_RECOVERY_KILLS");
    return env && std::atoi(env) > 0 ? std::atoi(env) : fallback;
}

// The child's side: every call reported before and after; the end of the script is a
// "before" report of the call past the last, and then it waits for its kill.
template <class Send>
[[noreturn]] void Host(const std::vector<Call>& script, const Places& places, Send send) {
    for (std::size_t i = 0; i < script.size(); ++i) {
        send(Report{static_cast<std::int32_t>(i), kBegin});
        send(Report{static_cast<std::int32_t>(i), Perform(script[i], places)});
    }
    send(Report{static_cast<std::int32_t>(script.size()), kBegin});
    for (;;) {
#ifdef _WIN32
        Sleep(1000);
#else
        pause();
#endif
    }
}

struct Outcome {
    std::size_t acknowledged = 0;
    bool inFlight = false;
};

// The reports read back after the kill: calls 0 .. acknowledged-1 returned, and maybe
// one more began.
Outcome Tally(const std::vector<Report>& reports) {
    Outcome o;
    std::size_t begun = 0;
    for (const Report& r : reports) {
        if (r.result == kBegin) {
            EXPECT_EQ(begun, static_cast<std::size_t>(r.call));
            ++begun;
        } else {
            EXPECT_EQ(o.acknowledged, static_cast<std::size_t>(r.call));
            ++o.acknowledged;
        }
    }
    o.inFlight = begun > o.acknowledged && o.acknowledged < kScriptLength;
    return o;
}

#ifndef _WIN32

// Forks a host for script and kills it once it reports the beginning of call target.
std::vector<Report> RunAndKill(const std::vector<Call>& script, const Places& places, std::size_t target,
                               unsigned lingerMicroseconds) {
    std::vector<Report> reports;
    int fds[2];
    if (pipe(fds) != 0) return reports;
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        Host(script, places, [&](const Report& r) {
            if (write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(4);
        });
    }
    close(fds[1]);
    Report r;
    bool killed = false;
    while (read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
        reports.push_back(r);
        if (!killed && r.result == kBegin && static_cast<std::size_t>(r.call) >= target) {
            if (lingerMicroseconds) usleep(lingerMicroseconds);
            kill(child, SIGKILL);
            killed = true;
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the host ended before its kill";
    return reports;
}

#else

// The child is this program again, running only the Child test below.
std::vector<Report> RunAndKill(const std::vector<Call>&, const Places& places, std::size_t target,
                               unsigned lingerMicroseconds, std::uint32_t seed) {
    std::vector<Report> reports;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return reports;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" --gtest_filter=RecoveryCrash.Child";
    std::string childArgs = std::to_string(seed) + "|" + std::to_string(reinterpret_cast<std::uintptr_t>(writeEnd)) +
                       "|" + places.temp + "|" + places.out;
    SetEnvironmentVariableA("QXL_RECOVERY_CHILD", childArgs.c_str());
    HANDLE quiet = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // the child's test output would only be noise
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = startup.hStdError = quiet;
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                  nullptr, &startup, &process);
    SetEnvironmentVariableA("QXL_RECOVERY_CHILD", nullptr);
    CloseHandle(writeEnd);
    CloseHandle(quiet);
    EXPECT_TRUE(started);
    if (started) {
        Report r;
        DWORD got;
        bool killed = false;
        while (ReadFile(readEnd, &r, sizeof r, &got, nullptr) && got == sizeof r) {
            reports.push_back(r);
            if (!killed && r.result == kBegin && static_cast<std::size_t>(r.call) >= target) {
                if (lingerMicroseconds) Sleep(lingerMicroseconds / 1000);
                TerminateProcess(process.hProcess, 9);
                killed = true;
            }
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        EXPECT_EQ(9u, code) << "the host ended before its kill";
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(readEnd);
    return reports;
}

TEST(RecoveryCrash, Child) {
    const char* childArgs = std::getenv("QXL_RECOVERY_CHILD");
    if (!childArgs) GTEST_SKIP() << "the killed host of the test below";
    std::string s(childArgs);
    std::size_t a = s.find('|'), b = s.find('|', a + 1), c = s.find('|', b + 1);
    std::uint32_t seed = static_cast<std::uint32_t>(std::stoul(s.substr(0, a)));
    HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(s.substr(a + 1, b - a - 1))));
    Places places{s.substr(b + 1, c - b - 1), s.substr(c + 1)};
    Host(RandomScript(seed, kScriptLength), places, [&](const Report& r) {
        DWORD written;
        if (!WriteFile(pipe, &r, sizeof r, &written, nullptr)) ExitProcess(4);
    });
}

#endif

TEST(RecoveryCrash, AKilledHostsLogIsRecoveredExactly) {
#ifdef _WIN32
    const int kills = KillCount(50);  // each kill starts two processes: 0.3 s under Wine
#else
    const int kills = KillCount(250);
#endif
    std::mt19937 random(20261223);
    int withInFlightIn = 0, withInFlightOut = 0, refusedBeforeTheLog = 0, declarationsIn = 0, declarationsOut = 0;
    auto isDeclaration = [](const Call& c) {
        return c.kind != Call::Float && c.kind != Call::FloatStr && c.kind != Call::String && c.kind != Call::Finalize;
    };
    std::size_t calls = 0;
    for (int run = 0; run < kills; ++run) {
        const std::uint32_t seed = random();
        const std::vector<Call> script = RandomScript(seed, kScriptLength);
        ScratchDirectory temp("dead"), out("dead-out"), result("recovered");
        const Places places{temp.host(), out.host()};
        // Early calls are the declarations that matter most: kill there more often.
        const std::size_t target = random() % 4 == 0 ? random() % 12 : random() % (kScriptLength + 1);
        const unsigned linger = random() % 3 == 0 ? random() % 300 : 0;
#ifdef _WIN32
        const Outcome o = Tally(RunAndKill(script, places, target, linger, seed));
#else
        const Outcome o = Tally(RunAndKill(script, places, target, linger));
#endif
        calls += o.acknowledged;
        const fs::path recovered = result.path() / "recovered.xml";
        const ToolResult tool = RunTool({"recover", temp.host(), "-o", HostPath(recovered)});
        const std::string context = "run " + std::to_string(run) + " (seed " + std::to_string(seed) + "), " +
                                    std::to_string(o.acknowledged) + " calls acknowledged" +
                                    (o.inFlight ? ", one in flight" : "") + "\n" + tool.output;
        if (o.acknowledged < 2 && tool.exitCode == 1) {  // the host died before its log had a journal
            ++refusedBeforeTheLog;
            EXPECT_FALSE(fs::exists(recovered)) << context;
            continue;
        }
        ASSERT_EQ(0, tool.exitCode) << context;
        const std::string bytes = ReadBytes(recovered);
        const bool declaring = o.inFlight && isDeclaration(script[o.acknowledged]);
        if (bytes == Replay(script, o.acknowledged)) {
            withInFlightOut += o.inFlight;
            declarationsOut += declaring;
        } else {
            ASSERT_TRUE(o.inFlight) << context << "differs from the replay of the acknowledged calls";
            ASSERT_EQ(Replay(script, o.acknowledged + 1), bytes) << context;
            ++withInFlightIn;
            declarationsIn += declaring;
        }
        if (kills <= 300) KeepForValidation(recovered, "RecoveryCrash.run" + std::to_string(run));
    }
    std::printf("recovery crash test: %d kills, %zu acknowledged calls; the call in flight was in the "
                "recovered file %d times (%d of them declarations), out of it %d times (%d); %d hosts died "
                "before their log had a journal\n",
                kills, calls, withInFlightIn, declarationsIn, withInFlightOut, declarationsOut, refusedBeforeTheLog);
}

}  // namespace
