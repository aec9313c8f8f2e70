/*
 * QuorXmlLogger.hpp: the C interface of QuorXmlLogger.h for C++17 hosts, header-only.
 *
 *  - qxl::Log owns the process's one log: its constructor calls InitializeLog and
 *    SetTempDirectory, its destructor ResetLog. It is move-only. While a log is open (a
 *    Log, or one opened through the C calls), constructing another throws qxl::Error
 *    (XL_ERR_CREATE_INSTANCE) and leaves the open log as it is.
 *  - Every call that returns a code other than XL_OK throws qxl::Error: its code, the
 *    library's message for it (GetErrorMessage) and the C function that returned it.
 *  - FloatChannel and StringChannel are the channel's id, typed: a number given to a
 *    String channel, or a text given to add() of a Float channel, does not compile.
 *    Channel is the same id when the type is known only at run time (the library then
 *    refuses a wrong value with XL_ERR_TYPE_FOR_CHANNEL). A channel belongs to the log that
 *    made it: use it only while that log is open.
 *  - Nothing is held here that the library does not hold: a handle is an int, a Log one
 *    flag (whether it is the owner), and the texts are passed on as they are, without a copy.
 *  - StartLog and StopLog are not wrapped: they do nothing and return XL_NOK.
 *  - Threads: as the C interface (see QuorXmlLogger.h).
 */
#ifndef QUORXMLLOGGER_HPP
#define QUORXMLLOGGER_HPP

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#error "QuorXmlLogger.hpp needs C++17"
#endif

#include "QuorXmlLogger.h"

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#if defined(__GNUC__)
#define QXL_HPP_COLD __attribute__((noinline, cold))
#else
#define QXL_HPP_COLD
#endif

namespace qxl {

// A NUL-terminated text handed to the library as it is: a C string or a std::string.
class Text {
public:
    Text(const char* text) noexcept : text_(text) {}
    Text(const std::string& text) noexcept : text_(text.c_str()) {}
    const char* c_str() const noexcept { return text_; }

private:
    const char* text_;
};

// The library's message for any code, as GetErrorMessage writes it.
inline std::string error_message(ResultCode code) {
    char buffer[256] = {};
    GetErrorMessage(code, buffer, sizeof buffer - 1);
    return buffer;
}

// A failed call. what() is "Call: message"; message() the library's text alone.
class Error : public std::runtime_error {
public:
    Error(ResultCode code, const std::string& message, const char* call)
        : std::runtime_error(std::string(call) + ": " + message), code_(code), call_(call) {}
    ResultCode code() const noexcept { return code_; }
    const char* message() const noexcept { return what() + std::char_traits<char>::length(call_) + 2; }
    // The C function that returned the code, such as "AddFloat".
    const char* call() const noexcept { return call_; }

private:
    ResultCode code_;
    const char* call_;  // always a string literal
};

namespace detail {

[[noreturn]] QXL_HPP_COLD inline void Fail(ResultCode code, const char* call) {
    throw Error(code, error_message(code), call);
}

inline void Check(ResultCode code, const char* call) {
    if (code != XL_OK) Fail(code, call);
}

}  // namespace detail

// What every channel has: its id, its discrete legend and its special zones. Bounds come
// upper first, as in the C calls; a number is stored as "%f", a text as it is given.
class ChannelBase {
public:
    int id() const noexcept { return id_; }

    void add_interval(Text label, float upper, float lower) const {
        detail::Check(AddAxisDiscreteInterval(id_, label.c_str(), upper, lower), "AddAxisDiscreteInterval");
    }
    void add_interval(Text label, Text upper, Text lower) const {
        detail::Check(AddAxisDiscreteIntervalStr(id_, label.c_str(), upper.c_str(), lower.c_str()),
                      "AddAxisDiscreteIntervalStr");
    }
    void add_zone(Text zone_id, Text label, float upper, float lower) const {
        detail::Check(AddSpecialZone(id_, zone_id.c_str(), label.c_str(), upper, lower), "AddSpecialZone");
    }
    void add_zone(Text zone_id, Text label, Text upper, Text lower) const {
        detail::Check(AddSpecialZoneStr(id_, zone_id.c_str(), label.c_str(), upper.c_str(), lower.c_str()),
                      "AddSpecialZoneStr");
    }

protected:
    explicit ChannelBase(int id) noexcept : id_(id) {}
    int id_;
};

// A channel declared "Float".
class FloatChannel : public ChannelBase {
public:
    explicit FloatChannel(int id) noexcept : ChannelBase(id) {}
    void add(int time, float value) const { detail::Check(AddFloat(id_, time, value), "AddFloat"); }
    // The point's text kept as written ("1.5" stays "1.5"): AddFloatStr.
    void add_text(int time, Text value) const {
        detail::Check(AddFloatStr(id_, time, value.c_str()), "AddFloatStr");
    }
    // A text for a Float channel is said with add_text.
    void add(int time, Text value) const = delete;
};

// A channel declared "String".
class StringChannel : public ChannelBase {
public:
    explicit StringChannel(int id) noexcept : ChannelBase(id) {}
    void add(int time, Text value) const { detail::Check(AddString(id_, time, value.c_str()), "AddString"); }
    // A number is no value of a String channel; convert it to the text meant.
    template <class Number, std::enable_if_t<std::is_arithmetic_v<Number>, int> = 0>
    void add(int time, Number value) const = delete;
};

// A channel whose type is known only at run time; the library checks each value.
class Channel : public ChannelBase {
public:
    explicit Channel(int id) noexcept : ChannelBase(id) {}
    Channel(const FloatChannel& channel) noexcept : ChannelBase(channel.id()) {}
    Channel(const StringChannel& channel) noexcept : ChannelBase(channel.id()) {}
    void add(int time, float value) const { detail::Check(AddFloat(id_, time, value), "AddFloat"); }
    void add(int time, Text value) const { detail::Check(AddString(id_, time, value.c_str()), "AddString"); }
    void add_float_text(int time, Text value) const {
        detail::Check(AddFloatStr(id_, time, value.c_str()), "AddFloatStr");
    }
};

// The process's one log, from InitializeLog to ResetLog.
class Log {
public:
    // type: "Measurement", "Calibration" or "Diagnostic". temp_directory must exist and
    // becomes the library's own: its temporary files in it are deleted now and at reset
    // (TempXmlLogFile.xml, PointChannel_<n>.xml, the journal; nothing else).
    Log(Text name, Text type, int duration, Text temp_directory) {
        // InitializeLog would drop an open log's points unwritten; UpdateDuration(0)
        // changes nothing and answers XL_ERR_NO_INSTANCE only when there is none.
        if (UpdateDuration(0) != XL_ERR_NO_INSTANCE)
            throw Error(XL_ERR_CREATE_INSTANCE,
                        error_message(XL_ERR_CREATE_INSTANCE) +
                            ": a log is already open in this process, and the library holds one at a time",
                        "InitializeLog");
        // On failure the reset drops only what this constructor made: there was no log.
        ResultCode code = InitializeLog(name.c_str(), type.c_str(), duration);
        if (code != XL_OK) {
            ResetLog();
            detail::Fail(code, "InitializeLog");
        }
        code = SetTempDirectory(temp_directory.c_str());
        if (code != XL_OK) {
            ResetLog();
            detail::Fail(code, "SetTempDirectory");
        }
        owner_ = true;
    }
    ~Log() {
        if (owner_) ResetLog();
    }
    Log(Log&& other) noexcept : owner_(std::exchange(other.owner_, false)) {}
    Log& operator=(Log&& other) noexcept {
        if (this != &other) {
            if (owner_) ResetLog();
            owner_ = std::exchange(other.owner_, false);
        }
        return *this;
    }
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // False once moved from: the log is then another Log's, and every call here throws.
    bool is_open() const noexcept { return owner_; }

    void set_temp_directory(Text directory) {
        Live("SetTempDirectory");
        detail::Check(SetTempDirectory(directory.c_str()), "SetTempDirectory");
    }
    void update_duration(int duration) {
        Live("UpdateDuration");
        detail::Check(UpdateDuration(duration), "UpdateDuration");
    }

    [[nodiscard]] FloatChannel add_float_channel(Text mnemo, Text label = "", Text unit = "") {
        return FloatChannel(Declare(mnemo, label, "Float", unit));
    }
    [[nodiscard]] StringChannel add_string_channel(Text mnemo, Text label = "", Text unit = "") {
        return StringChannel(Declare(mnemo, label, "String", unit));
    }
    // type: "Float" or "String", as read from a configuration.
    [[nodiscard]] Channel add_channel(Text mnemo, Text label, Text type, Text unit = "") {
        return Channel(Declare(mnemo, label, type, unit));
    }

    // May be repeated; points may follow. extra_text goes right after the second line.
    void finalize(Text path) {
        Live("FinalizeLog");
        detail::Check(FinalizeLog(path.c_str()), "FinalizeLog");
    }
    void finalize(Text path, Text extra_text) {
        Live("FinalizeLogEx");
        detail::Check(FinalizeLogEx(path.c_str(), extra_text.c_str()), "FinalizeLogEx");
    }

private:
    void Live(const char* call) const {
        if (!owner_)
            throw Error(XL_ERR_NO_INSTANCE, error_message(XL_ERR_NO_INSTANCE) + ": this Log was moved from",
                        call);
    }
    int Declare(Text mnemo, Text label, Text type, Text unit) {
        Live("AddChannel");
        int id = -1;
        detail::Check(AddChannel(mnemo.c_str(), label.c_str(), type.c_str(), unit.c_str(), &id), "AddChannel");
        return id;
    }

    bool owner_ = false;
};

}  // namespace qxl

#undef QXL_HPP_COLD

#endif /* QUORXMLLOGGER_HPP */
