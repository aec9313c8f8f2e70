// Cost of a declaration: AddChannel with the journal (a temporary directory is set) and
// without one (no temporary directory, so no journal: the same work in memory).
#include "QuorXmlLogger.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kChannelsPerLog = 1000;

void StartLog(const std::string& dir) {
    InitializeLog("bench", "Measurement", 600);
    SetTempDirectory(dir.c_str());
}

void BM_AddChannel(benchmark::State& state) {
    const bool journal = state.range(0) != 0;
    const std::string dir = journal ? MakeBenchDirectory("channels") : std::string();
    StartLog(dir);
    int added = 0, id = -1;
    for (auto _ : state) {
        if (added == kChannelsPerLog) {  // small logs, as hosts declare them
            state.PauseTiming();
            ResetLog();
            StartLog(dir);
            added = 0;
            state.ResumeTiming();
        }
        if (AddChannel("EngineSpeed", "Engine speed", "Float", "rpm", &id) != XL_OK)
            state.SkipWithError("AddChannel failed");
        ++added;
    }
    ResetLog();
    if (journal) RemoveBenchDirectory(dir);
}
BENCHMARK(BM_AddChannel)->ArgName("journal")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
