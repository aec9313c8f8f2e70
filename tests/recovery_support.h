// Shared by the recovery tests: a script of calls that a host performs and a test replays
// in a fresh log, and the quorxmllog tool run as a process of its own.
#pragma once

#include "test_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace recovery {

struct Call {
    enum Kind {
        Initialize, SetTemp, Channel, Interval, IntervalStr, Zone, ZoneStr, Duration,
        Float, FloatStr, String, Finalize
    };
    explicit Call(Kind k) : kind(k) {}
    Kind kind;
    int number = 0;  // channel id; the duration of Initialize and Duration
    int time = 0;
    float x = 0, y = 0;
    std::string a, b, c, d;  // texts in host encoding
};

// Where a host's files go (host paths): its temporary directory and its final files.
struct Places {
    std::string temp, out;
};

int Perform(const Call& call, const Places& places);

// Initialize, SetTemp, then length - 2 random declarations and points of every kind, some
// of them failing, with texts that need escaping, line feeds and non-ASCII characters.
std::vector<Call> RandomScript(std::uint32_t seed, std::size_t length);

// The final file that the first count calls give in a fresh log (reset afterwards);
// empty when they do not reach SetTemp.
std::string Replay(const std::vector<Call>& calls, std::size_t count);

struct ToolResult {
    int exitCode;
    std::string output;  // standard output and error
};
// Runs quorxmllog (beside this test program) with arguments in host encoding.
ToolResult RunTool(const std::vector<std::string>& arguments);

}  // namespace recovery
