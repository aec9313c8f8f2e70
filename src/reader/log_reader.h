// A final data-log file read as a stream and checked against its format as it is read
// (schema/ECUDataLogFile.xsd: the elements, their order, the enumerations and numbers),
// gzip-compressed or not, summed up per channel. The first fault ends the reading with
// FILE:LINE:COLUMN and the reason.
#pragma once

#include "reader/failure.h"
#include "reader/input_file.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <deque>
#include <vector>

namespace qxl::reader {

// A file outside the format (or a gzip stream that is not one, or cut short), as opposed
// to a file that cannot be read.
struct FormatFailure : Failure {
    explicit FormatFailure(const std::string& message) : Failure(kExitFailure, message) {}
};

struct ChannelInfo {
    std::string id, mnemo, label, type, unit;
    std::vector<std::vector<std::string>> legend;  // label, min, max
    std::vector<std::vector<std::string>> zones;   // id, label, min, max
    std::uint64_t points = 0;
    std::uint32_t firstTime = 0, lastTime = 0, minTime = 0, maxTime = 0;
    bool hasValue = false;  // a Float point whose value is a number
    double minValue = 0, maxValue = 0;
    std::uint64_t notNumbers = 0;  // Float points whose text is not a number
    bool timeOrdered = true;       // no point's time before the one before it
    bool isFloat = false;
};

struct LogInfo {
    std::string name, type, duration;
    std::deque<ChannelInfo> channels;  // a deque: what a channel holds stays where it is
    bool compressed = false;
    bool headerRead = false;  // the whole <Header> has been read
};

// What the document's bytes were, beside its content.
struct DocumentFacts {
    static constexpr std::size_t kKept = 1 << 20;  // of the prefix and of the suffix
    std::string prefix, suffix;                    // their first kKept bytes
    std::uint64_t prefixSize = 0, suffixSize = 0, xmlSize = 0;
    bool layoutExact = false;
    std::string sha256;  // hex, once the document has been read
};

// Receives each point as it is read: its channel's place, its time, the text of its value
// (references replaced) and, for a Float channel, whether that text is a number and which.
// Beyond a float's range, a text is the float's infinity or zero.
class PointSink {
public:
    virtual ~PointSink() = default;
    // Whether number is the nearest double to the text; else the nearest float.
    virtual bool Doubles() const { return true; }
    // Whether it takes no more points for now (the reader's step then ends).
    virtual bool Full() const { return false; }
    // givesText: the library's "%f" of number (as a float, unless Doubles) gives text back.
    virtual void Point(std::uint32_t channel, std::uint32_t time, const char* text, std::size_t size, bool isFloat,
                       bool isNumber, double number, bool givesText) = 0;
};

class LogReader {
public:
    // facts: also the prefix, suffix and layout of the bytes, and their digest unless told not.
    // extra: well-formed markup before <Header> is taken, as part of the prefix: FinalizeLogEx
    // writes a host's there (the schema, which quorxmllog info holds to, has no room for it).
    LogReader(InputFile& input, const std::string& name, PointSink* sink, bool facts,
              std::function<void(const char*, std::size_t)> onBytes = {}, bool digest = true, bool extra = false);
    ~LogReader();
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;
    // Reads one tag or text; false once the document has ended and been checked. Throws
    // FormatFailure at the first fault, Failure when the input cannot be read.
    bool Step();
    const LogInfo& Info() const;
    const DocumentFacts& Facts() const;  // whole once Step returned false

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Reads the log from input (name for the messages). onBytes, if given, receives the
// decompressed bytes as they are read. Throws Failure (exit 1) at the first fault.
LogInfo ReadLog(InputFile& input, const std::string& name,
                const std::function<void(const char*, std::size_t)>& onBytes = {});

}  // namespace qxl::reader
