#include "trace/trace.h"

#include "platform/platform.h"
#include "trace/number_format.h"

#include <cstring>
#include <string_view>

namespace qxl::trace {

std::atomic<int> TraceMode{TRACE_OFF};

namespace {

constexpr char16_t kLogFileName[] = u"QuorXmlLogger.log";
constexpr std::size_t kIniValueLimit = 4095;  // the INI value buffer holds 4096 with its NUL

// The message with one conversion replaced by its argument.
std::string Substitute(const char* format, const char* conversion, std::string_view argument) {
    std::string_view f(format);
    std::size_t at = f.find(conversion);
    if (at == std::string_view::npos) return std::string(f);
    std::string message;
    message.reserve(f.size() + argument.size());
    message.append(f.substr(0, at)).append(argument).append(f.substr(at + 2));
    return message;
}

}  // namespace

void WriteTraceMessage(const char* message) noexcept {
    try {
        int mode = TraceMode;
        if (mode == TRACE_OFF || message == nullptr) return;
        std::string_view text(message);
        if (mode == TRACE_DBWIN || mode == TRACE_DBWIN_FILE) platform::WriteDebuggerOutput(text);
        mode = TraceMode;
        if (mode == TRACE_FILE || mode == TRACE_DBWIN_FILE) {
            // A text file: every line feed is stored as CR LF.
            std::string bytes;
            bytes.reserve(text.size() + 8);
            for (char c : text) {
                if (c == '\n') bytes.push_back('\r');
                bytes.push_back(c);
            }
            static const platform::NativePath logFile = platform::ToNativePath(kLogFileName);
            platform::AppendToFile(logFile, bytes.data(), bytes.size());
        }
    } catch (...) {
        // The trace never fails its caller.
    }
}

void TraceString(const char* format, const char* argument) noexcept {
    if (!IsOn() || format == nullptr) return;
    try {
        WriteTraceMessage(Substitute(format, "%s", argument ? argument : "").c_str());
    } catch (...) {
    }
}

void TraceWide(const char* format, const std::u16string& argument) noexcept {
    if (!IsOn()) return;
    try {
        TraceString(format, platform::NarrowWide(argument).c_str());
    } catch (...) {
    }
}

void TraceFloat(const char* format, float value) noexcept {
    if (!IsOn() || format == nullptr) return;
    try {
        // Sized to the formatted text, however long the number prints.
        WriteTraceMessage(Substitute(format, "%f", FormatFixed6(value)).c_str());
    } catch (...) {
    }
}

void DeleteFileIfSizeAtLeast(const char* path, std::uint64_t minimumSize) noexcept {
    if (path == nullptr || *path == '\0') return;
    try {
        std::u16string widePath = platform::WidenNarrow(path);
        std::uint64_t size;
        // A file whose size cannot be read counts as large enough: deletion is attempted,
        // of a file of ours only (a working directory may be shared).
        if (!platform::QueryFileSize(widePath, size)) size = ~std::uint64_t(0);
        if (size >= minimumSize) platform::RemoveOwnFile(widePath);
    } catch (...) {
    }
}

void ReadTraceConfiguration() noexcept {
    try {
        DeleteFileIfSizeAtLeast("QuorXmlLogger.log", 1);
        std::u16string iniPath = u".";
        iniPath += platform::kPathSeparator;
        iniPath += u"QuorXmlLogger.ini";
        std::u16string value = platform::ReadIniValue(iniPath, u"Debug", u"DEBUG_MODE");
        if (value.size() > kIniValueLimit) value.resize(kIniValueLimit);
        std::string narrow = platform::NarrowWide(value);
        if (narrow == "DBWIN")
            TraceMode = TRACE_DBWIN;
        else if (narrow == "FILE")
            TraceMode = TRACE_FILE;
        else if (narrow == "DBWIN_FILE")
            TraceMode = TRACE_DBWIN_FILE;
    } catch (...) {
    }
}

}  // namespace qxl::trace
