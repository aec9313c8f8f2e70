// The cost of a point through QuorXmlLogger.hpp against the C call it wraps, in interleaved
// rounds: each ratio is the median of the per-round ratios, with its quartiles as the noise.
//
//   cpp_layer_bench [--calls K] [--rounds R]
//     K FloatChannel::add calls against K AddFloat calls, and K StringChannel::add calls
//     against K AddString calls, each pair on two channels of one log.
#include "QuorXmlLogger.hpp"
#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Fail(const char* what) {
    std::fprintf(stderr, "cpp_layer_bench: %s failed\n", what);
    std::exit(1);
}

// Rounds of the two ops, the one that goes first alternating; per-round times a call.
void Compare(const char* what, int calls, int rounds, const std::function<void(int)>& layer,
             const std::function<void(int)>& direct) {
    std::vector<double> ratios, layerTimes, directTimes;
    int time = 1;
    auto timed = [&](const std::function<void(int)>& op) {
        double start = Now();
        for (int i = 0; i < calls; ++i) op(time++);
        return (Now() - start) / calls;
    };
    for (int r = -2; r < rounds; ++r) {  // two rounds that do not count: the files settle
        double a, b;
        if (r % 2 == 0) {
            a = timed(layer);
            b = timed(direct);
        } else {
            b = timed(direct);
            a = timed(layer);
        }
        if (r < 0) continue;
        layerTimes.push_back(a);
        directTimes.push_back(b);
        ratios.push_back(a / b);
    }
    Spread s = Quartiles(ratios);
    std::printf("%s: %.0f ns vs %.0f ns a call (medians of %d rounds of %d calls)\n", what,
                Quartiles(layerTimes).median * 1e9, Quartiles(directTimes).median * 1e9, rounds, calls);
    std::printf("    ratio %.3f  (quartiles %.3f..%.3f)\n", s.median, s.q1, s.q3);
}

}  // namespace

int main(int argc, char** argv) {
    int calls = 2000, rounds = 21;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--calls")) calls = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
    }
    if (calls <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: cpp_layer_bench [--calls K] [--rounds R]\n");
        return 2;
    }
    const std::string dir = MakeBenchDirectory("cpp-layer");
    try {
        qxl::Log log("bench", "Measurement", 600, dir);
        qxl::FloatChannel speed = log.add_float_channel("N", "layer", "rpm");
        qxl::StringChannel gear = log.add_string_channel("Gear", "layer");
        int directFloat = -1, directString = -1;
        if (AddChannel("M", "direct", "Float", "rpm", &directFloat) != XL_OK ||
            AddChannel("G", "direct", "String", "", &directString) != XL_OK)
            Fail("AddChannel");
        // Steady state: every point file exists already.
        speed.add(0, 2.5f);
        gear.add(0, "3rd");
        if (AddFloat(directFloat, 0, 2.5f) != XL_OK || AddString(directString, 0, "3rd") != XL_OK) Fail("first point");

        Compare("FloatChannel::add / AddFloat", calls, rounds, [&](int t) { speed.add(t, 2.5f); },
                [&](int t) {
                    if (AddFloat(directFloat, t, 2.5f) != XL_OK) Fail("AddFloat");
                });
        Compare("StringChannel::add / AddString", calls, rounds, [&](int t) { gear.add(t, "3rd"); },
                [&](int t) {
                    if (AddString(directString, t, "3rd") != XL_OK) Fail("AddString");
                });
    } catch (const qxl::Error& e) {
        std::fprintf(stderr, "cpp_layer_bench: %s\n", e.what());
        return 1;
    }
    RemoveBenchDirectory(dir);
    return 0;
}
