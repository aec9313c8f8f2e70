// A final data-log file read as a stream and checked against its format as it is read
// (schema/ECUDataLogFile.xsd: the elements, their order, the enumerations and numbers),
// gzip-compressed or not, summed up per channel. The first fault ends the reading with
// FILE:LINE:COLUMN and the reason.
#pragma once

#include "files.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorxmllog {

struct ChannelInfo {
    std::string id, mnemo, label, type, unit;
    std::vector<std::vector<std::string>> legend;  // label, min, max
    std::vector<std::vector<std::string>> zones;   // id, label, min, max
    std::uint64_t points = 0;
    std::uint32_t firstTime = 0, lastTime = 0, minTime = 0, maxTime = 0;
    bool hasValue = false;  // a Float point whose value is a number
    double minValue = 0, maxValue = 0;
};

struct LogInfo {
    std::string name, type, duration;
    std::vector<ChannelInfo> channels;
    bool compressed = false;
};

// Reads the log from input (name for the messages). onBytes, if given, receives the
// decompressed bytes as they are read. Throws Failure (exit 1) at the first fault.
LogInfo ReadLog(InputFile& input, const std::string& name,
                const std::function<void(const char*, std::size_t)>& onBytes = {});

}  // namespace quorxmllog
