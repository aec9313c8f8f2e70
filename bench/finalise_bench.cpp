// Finalising 1,000,000 points over 50 channels against copying the same bytes (temporary
// log and point files) through buffered streams.
#include "QuorXmlLogger.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kChannels = 50;
constexpr int kPoints = 1000000;

// One recording serves both benchmarks: the constructor leaves the log open with its files on
// disk, and the destructor resets the log before deleting the directory under it.
struct RecordedLog {
    std::string dir;
    RecordedLog() : dir(MakeBenchDirectory("finalise")) {
        InitializeLog("bench", "Measurement", 600);
        SetTempDirectory(dir.c_str());
        int ids[kChannels];
        for (int& id : ids) AddChannel("m", "l", "Float", "u", &id);
        // Points go round the channels in turn, so points 0 and 50 share a channel and each
        // channel gets 20,000.
        for (int i = 0; i < kPoints; ++i) AddFloat(ids[i % kChannels], i, i * 0.5f);
        FinalizeLog((dir + "/warmup.out").c_str());  // writes TempXmlLogFile.xml too
    }
    ~RecordedLog() {
        ResetLog();
        RemoveBenchDirectory(dir);
    }
};

// Built on the first call and kept until exit. Both benchmarks call it before their timed loop,
// which keeps the recording out of the figures.
RecordedLog& Log() {
    static RecordedLog log;
    return log;
}

void BM_FinalizeLog(benchmark::State& state) {
    std::string out = Log().dir + "/final.out";
    for (auto _ : state)
        if (FinalizeLog(out.c_str()) != XL_OK) state.SkipWithError("FinalizeLog failed");
}
BENCHMARK(BM_FinalizeLog)->Unit(benchmark::kMillisecond);

void Copy(std::FILE* in, std::FILE* out, std::vector<char>& buffer) {
    // The last block is usually short, so n bytes are written rather than the whole buffer.
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;)
        std::fwrite(buffer.data(), 1, n, out);
}

void BM_CopySameBytes(benchmark::State& state) {
    const std::string& dir = Log().dir;
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        std::FILE* out = std::fopen((dir + "/copy.out").c_str(), "wb");
        std::FILE* in = std::fopen((dir + "/TempXmlLogFile.xml").c_str(), "rb");
        Copy(in, out, buffer);
        std::fclose(in);
        // Opening and closing each input is timed too. The names count from 0 to 49, matching the
        // point files of the 50 channels.
        for (int k = 0; k < kChannels; ++k) {
            in = std::fopen((dir + "/PointChannel_" + std::to_string(k) + ".xml").c_str(), "rb");
            Copy(in, out, buffer);
            std::fclose(in);
        }
        std::fclose(out);
    }
}
BENCHMARK(BM_CopySameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
