// Soak run: many channels, many points, one finalisation; reports the figures.
// Usage: soak OUT.xml TEMP_DIR [CHANNELS] [POINTS]
#include "QuorXmlLogger.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int channels = argc > 3 ? std::atoi(argv[3]) : 10000;
    const long points = argc > 4 ? std::atol(argv[4]) : 10000000;
    auto start = std::chrono::steady_clock::now();
    if (InitializeLog("Soak", "Measurement", 3600) != XL_OK || SetTempDirectory(argv[2]) != XL_OK) return 1;
    std::vector<int> ids(channels);
    // All channels share one mnemonic and label; only the id that AddChannel stores tells them
    // apart.
    for (int& id : ids)
        if (AddChannel("m", "soak channel", "Float", "u", &id) != XL_OK) return 1;
    // Points go round the channels in turn and time rises by 1 per round: with 10000 channels,
    // point 25003 goes to channel 5003 at time 2.
    for (long i = 0; i < points; ++i)
        if (AddFloat(ids[i % channels], static_cast<int>(i / channels), static_cast<float>(i % 1000)) != XL_OK) {
            std::fprintf(stderr, "soak: point %ld failed\n", i);
            return 1;
        }
    auto recorded = std::chrono::steady_clock::now();
    if (FinalizeLog(argv[1]) != XL_OK) return 1;
    auto finalised = std::chrono::steady_clock::now();
    ResetLog();

    // Count the points of the final file, streaming.
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) return 1;
    static char buffer[1 << 16];
    long found = 0;
    const char* needle = "<Point ";
    // Kept outside the read loop, so that a needle cut by the end of one buffer is still completed
    // in the next.
    std::size_t matched = 0;
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        for (std::size_t i = 0; i < n; ++i) {
            // After a mismatch the search restarts at 1 or 0 without going back, which is enough
            // because '<' occurs in the needle only at its start: in "<P<Point " the second '<'
            // takes matched from 2 to 1.
            matched = buffer[i] == needle[matched] ? matched + 1 : (buffer[i] == needle[0] ? 1 : 0);
            // 7 is the length of the needle, whose closing space keeps longer element names from
            // being counted.
            if (matched == 7) {
                ++found;
                matched = 0;
            }
        }
    std::fclose(f);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    std::printf("soak: %d channels, %ld points recorded in %.1f s, finalised in %.1f s, %ld points in the file,"
                " peak memory %ld KiB\n",
                channels, points, seconds(start, recorded), seconds(recorded, finalised), found,
                static_cast<long>(usage.ru_maxrss));
    return found == points ? 0 : 1;
}
