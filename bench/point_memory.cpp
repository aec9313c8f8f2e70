// Peak memory of a process that records N points: memory must not grow with N.
// Usage: point_memory N   (prints the peak resident size in KiB)
#include "QuorXmlLogger.h"
#include "bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

int main(int argc, char** argv) {
    long points = argc > 1 ? std::atol(argv[1]) : 100000;
    std::string dir = MakeBenchDirectory("memory-" + std::to_string(points));
    int ids[10];
    InitializeLog("memory", "Measurement", 600);
    SetTempDirectory(dir.c_str());
    for (int& id : ids) AddChannel("m", "l", "Float", "u", &id);
    for (long i = 0; i < points; ++i)
        if (AddFloat(ids[i % 10], static_cast<int>(i), 1.5f) != XL_OK) return 1;
    ResetLog();
    RemoveBenchDirectory(dir);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}
