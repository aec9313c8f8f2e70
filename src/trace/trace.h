// Diagnostic trace: Begin/End lines of every export and traced operation, to the debugger
// sink and/or "QuorXmlLogger.log" in the working directory, as QuorXmlLogger.ini says.
// While the trace is off a trace call costs one integer test and formats nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace qxl::trace {

enum TraceModeValue : int {
    TRACE_OFF = 0,
    TRACE_DBWIN = 1,
    TRACE_FILE = 2,
    TRACE_DBWIN_FILE = 3,
};

// Atomic: on Windows a thread attach rereads the setting outside the export lock, while
// another thread may be tracing inside an export.
extern std::atomic<int> TraceMode;

inline bool IsOn() { return TraceMode.load(std::memory_order_relaxed) != TRACE_OFF; }

// Deletes a non-empty trace log, then takes the mode from the INI file when its value is
// one of the three known ones. Runs at process and thread attach.
void ReadTraceConfiguration() noexcept;

void WriteTraceMessage(const char* message) noexcept;

inline void Trace(const char* message) noexcept {
    if (IsOn()) WriteTraceMessage(message);
}

// format holds one "%s" / one "%f".
void TraceString(const char* format, const char* argument) noexcept;
void TraceFloat(const char* format, float value) noexcept;
// TraceString with a wide argument, narrowed only while the trace is on.
void TraceWide(const char* format, const std::u16string& argument) noexcept;

void DeleteFileIfSizeAtLeast(const char* path, std::uint64_t minimumSize) noexcept;

}  // namespace qxl::trace
