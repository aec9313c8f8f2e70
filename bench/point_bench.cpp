// Per-point cost: AddFloat against the raw open/append/close it stands on, and against
// the number of channels.
#include "QuorXmlLogger.h"
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The same bytes AddFloat appends, through the same calls, with no library around them,
// spread over as many files as channels.
void BM_RawOpenAppendClose(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    std::string dir = MakeBenchDirectory("raw");
    std::vector<std::string> paths;
    for (int k = 0; k < files; ++k) paths.push_back(dir + "/PointChannel_" + std::to_string(k) + ".xml");
    int t = 0;
    std::size_t next = 0;
    char record[64];
    for (const std::string& path : paths) {  // steady state: every file exists already
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (::write(fd, "\r\n", 2) != 2) state.SkipWithError("write failed");
        ::close(fd);
    }
    for (auto _ : state) {
        int n = std::snprintf(record, sizeof record, "<Point Timestamp=\"%d\" Value=\"2.500000\"/>\r\n", t++);
        int fd = ::open(paths[next].c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (::write(fd, record, n) != n) state.SkipWithError("write failed");
        ::close(fd);
        if (++next == paths.size()) next = 0;
    }
    RemoveBenchDirectory(dir);
}
BENCHMARK(BM_RawOpenAppendClose)->Arg(1)->Arg(100)->Arg(10000);

void BM_AddFloat(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    std::string dir = MakeBenchDirectory("points");
    InitializeLog("bench", "Measurement", 600);
    SetTempDirectory(dir.c_str());
    std::vector<int> ids(channels);
    for (int& id : ids) AddChannel("m", "l", "Float", "u", &id);
    for (int id : ids) AddFloat(id, 0, 2.5f);  // steady state: every point file exists already
    int t = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        if (AddFloat(ids[next], t++, 2.5f) != XL_OK) state.SkipWithError("AddFloat failed");
        if (++next == ids.size()) next = 0;
    }
    ResetLog();
    RemoveBenchDirectory(dir);
}
BENCHMARK(BM_AddFloat)->Arg(1)->Arg(100)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
