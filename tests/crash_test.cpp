// A child records points and reports each acknowledged one through a pipe; it is killed
// with SIGKILL at a random moment. Every acknowledged point must be in its file, whole;
// at most the last, unacknowledged record of a file may be cut short.
#include "test_support.h"

#ifndef _WIN32
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace testing_support;

namespace {

#ifndef _WIN32

// Tests durability by forking a child that stores points and sends an Ack for each stored one,
// while the parent kills it after a short random wait. The parent then drains the pipe, reaps the
// child and compares the acks with the point files, channel by channel and in order. The child
// writes an Ack only after the library call has returned XL_OK, and the whole check rests on that
// order. An Ack is small enough for a pipe write to be atomic, so the parent reads whole ones.
struct Ack {
    std::int32_t channel, time;
};

// Leaves only through _exit, so the child never returns into its copy of the test program. Codes
// 2, 3 and 4 mean a failed start, a refused point and a failed report.
[[noreturn]] void RecordUntilKilled(const std::string& temp, int reportFd) {
    if (InitializeLog("Crash", "Measurement", 60) != XL_OK || SetTempDirectory(temp.c_str()) != XL_OK)
        _exit(2);
    int ids[3];
    AddChannel("N", "", "Float", "", &ids[0]);
    AddChannel("G", "", "String", "", &ids[1]);
    AddChannel("T", "", "Float", "", &ids[2]);
    std::string text;
    for (std::int32_t t = 0; t < 10000000; ++t) {
        int channel = t % 3;
        int rc;
        if (channel == 1) {
            // Lengths run from 1 to 3000 so that kills hit short and long records; t = 1 gives 38
            // times 'b'.
            text.assign(static_cast<std::size_t>(1 + (t * 37) % 3000), static_cast<char>('a' + t % 26));
            rc = AddString(ids[1], t, text.c_str());
        } else {
            rc = AddFloat(ids[channel], t, t * 0.5f);
        }
        if (rc != XL_OK) _exit(3);
        Ack ack{channel, t};
        if (write(reportFd, &ack, sizeof ack) != sizeof ack) _exit(4);
    }
    _exit(0);
}

// The timestamps of a point file's records; the last line may be a torn record.
std::vector<std::int32_t> Records(const std::string& bytes, bool& tornTail, bool& tornInside) {
    std::vector<std::int32_t> times;
    std::size_t start = 0;
    tornTail = tornInside = false;
    while (start < bytes.size()) {
        std::size_t end = bytes.find("\r\n", start);
        // Without a closing line break the record was cut off, so its timestamp is not counted as
        // stored.
        if (end == std::string::npos) {
            tornTail = true;
            break;
        }
        std::string line = bytes.substr(start, end - start);
        const std::string head = "<Point Timestamp=\"";
        if (line.rfind(head, 0) != 0 || line.size() < 4 || line.substr(line.size() - 3) != "\"/>")
            tornInside = true;
        else
            times.push_back(std::stoi(line.substr(head.size())));
        start = end + 2;
    }
    return times;
}

TEST(Crash, AcknowledgedPointsSurviveSigkill) {
    std::mt19937 random(20261222);
    std::size_t checked = 0;
    const int runs = 40;
    for (int run = 0; run < runs; ++run) {
        ScratchDirectory temp("crash");
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            RecordUntilKilled(temp.host(), fds[1]);
        }
        // The parent must drop its own write end, or the read loop below would never see the end
        // of the pipe and would hang.
        close(fds[1]);
        // Waits between 2 and just under 42 milliseconds.
        usleep(2000 + random() % 40000);
        kill(child, SIGKILL);
        std::vector<Ack> acks;
        Ack ack;
        while (read(fds[0], &ack, sizeof ack) == static_cast<ssize_t>(sizeof ack)) acks.push_back(ack);
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        // A child that left through one of its _exit codes was not signalled and fails here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";

        std::vector<std::int32_t> stored[3];
        for (int c = 0; c < 3; ++c) {
            bool tornTail, tornInside;
            stored[c] = Records(ReadBytes(temp.path() / ("PointChannel_" + std::to_string(c) + ".xml")),
                                tornTail, tornInside);
            EXPECT_FALSE(tornInside) << "run " << run << ", channel " << c;
        }
        std::size_t next[3] = {0, 0, 0};
        for (const Ack& a : acks) {
            // next holds, per channel, how many acknowledged points have been matched, so each
            // file must repeat the acks in order and without gaps.
            std::size_t& i = next[a.channel];
            ASSERT_LT(i, stored[a.channel].size()) << "run " << run << ": acknowledged point " << a.time << " missing";
            EXPECT_EQ(a.time, stored[a.channel][i]) << "run " << run;
            ++i;
        }
        for (int c = 0; c < 3; ++c)  // at most the point whose acknowledgement died with the child
            EXPECT_LE(stored[c].size(), next[c] + 1) << "run " << run;
        checked += acks.size();

    }
    std::printf("crash test: %d runs, %zu acknowledged points checked\n", runs, checked);
    EXPECT_GT(checked, 0u);
}

#else
TEST(Crash, AcknowledgedPointsSurviveSigkill) { GTEST_SKIP() << "SIGKILL is POSIX"; }
#endif

}  // namespace
