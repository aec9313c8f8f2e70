// The library against the plain OS calls doing the same work, in interleaved rounds; every
// ratio is the median of the per-round ratios, with its quartiles as the noise.
//
//   compare_bench finalise [--points N,N,...] [--rounds R] [--copy KIB,KIB,...] [--sync]
//     FinalizeLog of N points over 50 channels against copies of the files it reads (the
//     temporary log and the point files) into one output, each through a page-aligned
//     buffer of its size (default 64 KiB, then 1 MiB); once into a fresh output and once
//     replacing the output of the round before. --sync adds a copy through the first
//     buffer that flushes its output (and on POSIX its directory) to stable storage, the
//     comparison for a finalisation that does the same.
//   compare_bench append [--calls K] [--rounds R]
//     K AddFloat calls against K raw open/append/close calls of the same bytes.
#include "QuorXmlLogger.h"
#include "bench_support.h"
#include "raw_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kChannels = 50;

double Median(const std::vector<double>& v) { return Quartiles(v).median; }

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size(); ++i) r.push_back(a[i] / b[i]);
    return r;
}

std::string Thousands(long long n) {
    std::string s = std::to_string(n);
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
    return s;
}

long long FileSize(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    std::fseek(f, 0, SEEK_END);
    long long n = std::ftell(f);
    std::fclose(f);
    return n;
}

void Fail(const char* what) {
    std::fprintf(stderr, "compare_bench: %s failed\n", what);
    std::exit(1);
}

// Runs every op once, starting with op r % size, and adds each time to its op's list.
void RunRotated(int r, const std::vector<std::function<double()>>& ops,
                std::vector<std::vector<double>>& times) {
    times.resize(ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
        std::size_t k = (i + static_cast<std::size_t>(r)) % ops.size();
        times[k].push_back(ops[k]());
    }
}

void PrintRatio(const char* what, const std::vector<double>& lib, const std::vector<double>& base) {
    Spread s = Quartiles(Ratios(lib, base));
    std::printf("    %-40s %.3f  (quartiles %.3f..%.3f)\n", what, s.median, s.q1, s.q3);
}

struct CopyKind {
    std::size_t buffer;
    bool sync;
    std::string Name() const {
        std::string size = buffer % (1 << 20) == 0 ? std::to_string(buffer >> 20) + " MiB"
                                                   : std::to_string(buffer >> 10) + " KiB";
        return "copy (" + size + (sync ? ", synced)" : ")");
    }
};

int Finalise(const std::vector<long>& sizes, int roundsWanted, const std::vector<CopyKind>& copies) {
    std::size_t largest = 0;
    for (const CopyKind& c : copies) largest = std::max(largest, c.buffer);
    void* buffer = raw::AllocatePages(largest);
    if (!buffer) Fail("allocation");
    for (long points : sizes) {
        const std::string name = "finalise-" + std::to_string(points);
        const std::string dir = MakeBenchDirectory(name);
        const std::string temp = MakeBenchDirectory(name + "/temp"), out = MakeBenchDirectory(name + "/out");

        double start = raw::Now();
        if (InitializeLog("bench", "Measurement", 600) != XL_OK) Fail("InitializeLog");
        if (SetTempDirectory(temp.c_str()) != XL_OK) Fail("SetTempDirectory");
        int ids[kChannels];
        for (int& id : ids)
            if (AddChannel("m", "l", "Float", "u", &id) != XL_OK) Fail("AddChannel");
        for (long i = 0; i < points; ++i)
            if (AddFloat(ids[i % kChannels], static_cast<int>(i), i * 0.5f) != XL_OK) Fail("AddFloat");
        double recorded = raw::Now() - start;

        const std::string final = out + "/final.xml";
        const raw::Path outPath = raw::ToPath(out);
        // The first finalisation (it writes the temporary log too) gives the peak memory.
        raw::ResetPeakMemory();
        long before = raw::PeakMemoryKiB();
        if (FinalizeLog(final.c_str()) != XL_OK) Fail("FinalizeLog");
        long peak = raw::PeakMemoryKiB();
        std::vector<std::string> inputNames{temp + "/TempXmlLogFile.xml"};
        for (int k = 0; k < kChannels; ++k) inputNames.push_back(temp + "/PointChannel_" + std::to_string(k) + ".xml");
        std::vector<raw::Path> inputs;
        long long inputBytes = 0;
        for (const std::string& input : inputNames) {
            inputs.push_back(raw::ToPath(input));
            inputBytes += FileSize(input);
        }

        // Each op writes an output of its own, so that each replaces its own earlier file.
        std::vector<raw::Path> outputs{raw::ToPath(final)};
        std::vector<std::function<double()>> ops{[&] {
            double t = raw::Now();
            if (FinalizeLog(final.c_str()) != XL_OK) Fail("FinalizeLog");
            return raw::Now() - t;
        }};
        for (std::size_t c = 0; c < copies.size(); ++c) {
            outputs.push_back(raw::ToPath(out + "/copy" + std::to_string(c) + ".out"));
            ops.push_back([&, c, target = outputs.back()] {
                double t = raw::Now();
                if (!raw::Copy(inputs, target, outPath, buffer, copies[c].buffer, copies[c].sync)) Fail("copy");
                return raw::Now() - t;
            });
        }

        int rounds = roundsWanted > 0 ? roundsWanted : points <= 100000 ? 41 : points <= 1000000 ? 15 : 7;
        // Fresh: no file of the output's name (removed, untimed, before the round).
        // Replacing: the output the fresh run just wrote is there.
        // Two rounds first that do not count: right after the recording, the disk is still
        // busy with it.
        std::vector<std::vector<double>> fresh, replacing, warming;
        for (int r = -2; r < rounds; ++r) {
            for (const raw::Path& output : outputs) raw::Remove(output);
            RunRotated(r + 2, ops, r < 0 ? warming : fresh);
            RunRotated(r + 2, ops, r < 0 ? warming : replacing);
        }

        long long finalBytes = FileSize(final);
        std::printf("finalise %s points over %d channels: %.1f MB read, %.1f MB final file, %d rounds"
                    " (recorded in %.1f s, %.0f ns a point)\n",
                    Thousands(points).c_str(), kChannels, inputBytes / 1e6, finalBytes / 1e6, rounds,
                    recorded, recorded / points * 1e9);
        for (int replace = 0; replace < 2; ++replace) {
            const auto& t = replace ? replacing : fresh;
            std::printf("  %s: FinalizeLog %.2f ms (%.1f ns a point)", replace ? "replacing" : "fresh",
                        Median(t[0]) * 1e3, Median(t[0]) / points * 1e9);
            for (std::size_t c = 0; c < copies.size(); ++c)
                std::printf(", %s %.2f ms", copies[c].Name().c_str(), Median(t[c + 1]) * 1e3);
            std::printf("\n");
            for (std::size_t c = 0; c < copies.size(); ++c)
                PrintRatio(("FinalizeLog / " + copies[c].Name()).c_str(), t[0], t[c + 1]);
        }
        if (peak >= 0)
            std::printf("  peak resident size during the first FinalizeLog: %ld KiB (%ld KiB above the size before it)\n",
                        peak, peak - before);
        ResetLog();
        RemoveBenchDirectory(dir);
    }
    raw::FreePages(buffer, largest);
    return 0;
}

int Append(int calls, int rounds) {
    const std::string dir = MakeBenchDirectory("append");
    const std::string temp = dir + "/temp", rawDir = dir + "/raw";
    MakeBenchDirectory("append/temp");
    MakeBenchDirectory("append/raw");
    if (InitializeLog("bench", "Measurement", 600) != XL_OK) Fail("InitializeLog");
    if (SetTempDirectory(temp.c_str()) != XL_OK) Fail("SetTempDirectory");
    int id = -1;
    if (AddChannel("m", "l", "Float", "u", &id) != XL_OK) Fail("AddChannel");
    const raw::Path rawFile = raw::ToPath(rawDir + "/PointChannel_0.xml");
    int t = 0;
    // Steady state: both files exist already.
    if (AddFloat(id, t++, 2.5f) != XL_OK || !raw::Append(rawFile, "\r\n", 2)) Fail("first append");
    auto library = [&] {
        double start = raw::Now();
        for (int i = 0; i < calls; ++i)
            if (AddFloat(id, t++, 2.5f) != XL_OK) Fail("AddFloat");
        return raw::Now() - start;
    };
    auto plain = [&] {
        char record[64];
        double start = raw::Now();
        for (int i = 0; i < calls; ++i) {
            int n = std::snprintf(record, sizeof record, "<Point Timestamp=\"%d\" Value=\"2.500000\"/>\r\n", t++);
            if (!raw::Append(rawFile, record, static_cast<std::size_t>(n))) Fail("raw append");
        }
        return raw::Now() - start;
    };
    library();
    plain();
    std::vector<std::vector<double>> times;
    for (int r = 0; r < rounds; ++r) RunRotated(r, {library, plain}, times);
    std::printf("append: %d rounds of %s calls, AddFloat %.0f ns, raw open/append/close %.0f ns a call\n",
                rounds, Thousands(calls).c_str(), Median(times[0]) / calls * 1e9,
                Median(times[1]) / calls * 1e9);
    PrintRatio("AddFloat / raw append", times[0], times[1]);
    ResetLog();
    RemoveBenchDirectory(dir);
    return 0;
}

std::vector<long> ParseList(const char* text) {
    std::vector<long> v;
    for (const char* p = text; *p;) {
        char* end;
        v.push_back(std::strtol(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p) break;
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    std::vector<long> sizes{100000, 1000000, 10000000};
    int rounds = 0, calls = 5000;
    bool sync = false;
    std::vector<long> copyKiB{64, 1024};
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--points" && i + 1 < argc) sizes = ParseList(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (a == "--calls" && i + 1 < argc) calls = std::atoi(argv[++i]);
        else if (a == "--copy" && i + 1 < argc) copyKiB = ParseList(argv[++i]);
        else if (a == "--sync") sync = true;
        else mode.clear();
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (mode == "finalise") {
        std::vector<CopyKind> copies;
        for (long k : copyKiB) copies.push_back({static_cast<std::size_t>(k) << 10, false});
        if (sync && !copies.empty()) copies.push_back({copies[0].buffer, true});
        return Finalise(sizes, rounds, copies);
    }
    if (mode == "append") return Append(calls, rounds > 0 ? rounds : 21);
    std::fprintf(stderr,
                 "usage: compare_bench finalise [--points N,N,...] [--rounds R] [--copy KIB,KIB,...] [--sync]\n"
                 "       compare_bench append [--calls K] [--rounds R]\n");
    return 2;
}
