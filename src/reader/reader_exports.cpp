// The C interface of the reader library: every export catches at its boundary, so that no
// exception reaches the host.
#include "QuorXmlReader.h"

#include "reader/input_file.h"
#include "reader/log_reader.h"
#include "reader/point_batches.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

using namespace qxl::reader;

namespace {

// The host's read function as an input.
class CallbackInput : public InputFile {
public:
    CallbackInput(QxrReadFunction read, void* context, std::string name)
        : m_read(read), m_context(context), m_name(std::move(name)) {}
    std::size_t Read(char* buffer, std::size_t size) override {
        const std::int64_t n = m_read(m_context, buffer, static_cast<std::int64_t>(size));
        // A negative count is the host's failure, and one above size cannot be true of this
        // buffer; either ends the reading.
        if (n < 0 || static_cast<std::uint64_t>(n) > size) throw Failure(kExitFailure, Printable(m_name) + ": cannot be read");
        return static_cast<std::size_t>(n);
    }
    // The host gives only a forward read, so a second pass is refused rather than begun in the
    // middle.
    void Rewind() override { throw Failure(kExitFailure, Printable(m_name) + ": cannot be read twice"); }

private:
    QxrReadFunction m_read;
    void* m_context;
    std::string m_name;
};

// What a log and its stream share. Members are destroyed in reverse order, so the reader goes
// before the batches and the input it was built on; keep it declared after them.
struct Core {
    std::unique_ptr<InputFile> input;
    std::unique_ptr<PointBatches> batches;
    std::unique_ptr<LogReader> reader;
    std::string error;
    // Set by Guard on a failure and never put back to QXR_OK, so the first fault met by the stream
    // is final.
    int status = QXR_OK;
    bool doubles = false, streamed = false, ended = false;
    // Both stay null until the reader is made, which is why the accessors test them.
    const LogInfo* info = nullptr;
    const DocumentFacts* facts = nullptr;
};

// Runs body; a failure becomes the core's status and message, and the code returned.
template <class Body>
int Guard(Core& core, Body body) {
    // The order of the handlers matters: a FormatFailure is also a Failure, and bad_alloc also a
    // std::exception, so the narrower one comes first.
    try {
        body();
        return QXR_OK;
    } catch (const FormatFailure& e) {
        core.status = QXR_ERR_FORMAT;
        core.error = e.what();
    } catch (const Failure& e) {
        core.status = QXR_ERR_IO;
        core.error = e.what();
    } catch (const std::bad_alloc&) {
        core.status = QXR_ERR_MEMORY;
        core.error = "out of memory";
    } catch (const std::exception& e) {
        core.status = QXR_ERR_INTERNAL;
        core.error = std::string("internal error: ") + e.what();
    } catch (...) {
        core.status = QXR_ERR_INTERNAL;
        core.error = "internal error";
    }
    return core.status;
}

int Open(std::unique_ptr<InputFile> (*open)(const void*), const void* what, const std::string& name,
         std::int64_t batchRows, unsigned options, QxrLog** log);

}  // namespace

// The stream takes its own reference to the core, so closing the log does not cut off a stream
// still being read.
struct QxrLog {
    std::shared_ptr<Core> core;
};

namespace {

const LogInfo* InfoOf(const QxrLog* log) { return log && log->core && log->core->info ? log->core->info : nullptr; }

// Null when there is no reader yet or the channel is outside 0 to count - 1; the exports turn that
// into their own null, 0 or argument error.
const ChannelInfo* ChannelOf(const QxrLog* log, std::int64_t channel) {
    const LogInfo* info = InfoOf(log);
    if (!info || channel < 0 || static_cast<std::uint64_t>(channel) >= info->channels.size()) return nullptr;
    return &info->channels[static_cast<std::size_t>(channel)];
}

// field is the place within the entry, in the order ChannelInfo gives: 0 is a legend's label but a
// zone's id. A place or entry out of range gives null.
const char* Field(const std::vector<std::vector<std::string>>& entries, std::int64_t entry, int field) {
    if (entry < 0 || static_cast<std::uint64_t>(entry) >= entries.size()) return nullptr;
    const auto& fields = entries[static_cast<std::size_t>(entry)];
    if (field < 0 || static_cast<std::size_t>(field) >= fields.size()) return nullptr;
    return fields[static_cast<std::size_t>(field)].c_str();
}

// Makes the log, then opens the input and reads the header. The log is handed out even when this
// fails, so that the host can ask for the error, and must then still be closed. Only a null log
// pointer or a failed allocation of the log leaves none.
int Open(std::unique_ptr<InputFile> (*open)(const void*), const void* what, const std::string& name,
         std::int64_t batchRows, unsigned options, QxrLog** log) {
    if (!log) return QXR_ERR_ARGUMENT;
    *log = nullptr;
    QxrLog* made = nullptr;
    try {
        made = new QxrLog{std::make_shared<Core>()};
    } catch (...) {
        return QXR_ERR_MEMORY;
    }
    *log = made;
    Core& core = *made->core;
    // Also reached when qxr_open_reader is given no read function.
    if (!what) {
        core.status = QXR_ERR_ARGUMENT;
        core.error = "no path";
        return core.status;
    }
    return Guard(core, [&] {
        core.doubles = (options & QXR_DOUBLE_VALUES) != 0;
        // Input and batches come first because the reader is built on both.
        core.input = open(what);
        core.batches = std::make_unique<PointBatches>(batchRows, core.doubles);
        core.reader = std::make_unique<LogReader>(*core.input, name, core.batches.get(), true, nullptr,
                                                  (options & QXR_NO_DIGEST) == 0, true);
        // Set before the first step, so that a fault in the header still leaves the log's
        // accessors something to answer from.
        core.info = &core.reader->Info();
        core.facts = &core.reader->Facts();
        // Stops at the header's end: faults up to there are returned by the open call, later ones
        // by the stream.
        while (!core.info->headerRead)
            if (!core.reader->Step()) break;
    });
}

// The stream over a core; it holds the core alive.
struct Stream {
    std::shared_ptr<Core> core;
    std::string error;
};

// Only for a stream not yet released: ReleaseStream deletes what private_data points to.
Core& CoreOf(ArrowArrayStream* stream) { return *static_cast<Stream*>(stream->private_data)->core; }

// The Arrow stream interface reports errors as errno values. I/O, internal and other failures all
// become EIO; the text from LastError tells them apart.
int StreamCode(int status) {
    return status == QXR_ERR_FORMAT ? EINVAL : status == QXR_ERR_MEMORY ? ENOMEM : EIO;
}

// Needs only the choice of float or double made at opening, so it works before, during and after
// the reading, even a failed one.
int GetSchema(ArrowArrayStream* stream, ArrowSchema* out) {
    if (!stream || !stream->release || !out) return EINVAL;
    try {
        PointBatches::Schema(CoreOf(stream).doubles, out);
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

// Fills one batch by stepping the reader until the batch is full or the document ends, then
// exports it. Success with out left released means the end of the stream.
int GetNext(ArrowArrayStream* stream, ArrowArray* out) {
    if (!stream || !stream->release || !out) return EINVAL;
    Core& core = CoreOf(stream);
    // Cleared first, so that out reads as released whenever no batch is exported.
    std::memset(out, 0, sizeof *out);
    // A failure is repeated at each later call; the reader is not stepped again after it.
    if (core.status != QXR_OK) return StreamCode(core.status);
    if (core.ended && core.batches->Rows() == 0) return 0;  // released: the end
    // A fault skips the export, so the points gathered since the last batch are not delivered.
    // With batches of 100 rows and a fault after 250 points, two batches come out and the last 50
    // points do not.
    int rc = Guard(core, [&] {
        while (!core.ended && !core.batches->Full())
            if (!core.reader->Step()) core.ended = true;
        // The last batch may be short. With no rows left, out stays cleared and this same call
        // reports the end.
        if (core.batches->Rows() > 0) core.batches->Export(out);
    });
    return rc == QXR_OK ? 0 : StreamCode(rc);
}

// The text belongs to the core, so it must be copied before the stream is released if it is to be
// kept.
const char* LastError(ArrowArrayStream* stream) {
    if (!stream || !stream->release) return nullptr;
    Core& core = CoreOf(stream);
    return core.status == QXR_OK ? nullptr : core.error.c_str();
}

// Drops the stream's hold on the core, which frees it if the log was closed before. Batches
// already exported have their own storage and stay valid.
void ReleaseStream(ArrowArrayStream* stream) {
    if (!stream || !stream->release) return;
    delete static_cast<Stream*>(stream->private_data);
    stream->release = nullptr;
}

std::unique_ptr<InputFile> OpenUtf8(const void* path) { return OpenInputUtf8(static_cast<const char*>(path)); }

// The path must end with a zero unit, as no length is given.
std::unique_ptr<InputFile> OpenUtf16(const void* path) {
    const auto* p = static_cast<const std::uint16_t*>(path);
    std::u16string wide;
    while (*p) wide += static_cast<char16_t>(*p++);
    return OpenInputUtf16(wide);
}

// Packs the host's arguments behind the single pointer that Open passes on. It lives only for the
// opening call; OpenCallback copies its parts into the input.
struct Callback {
    QxrReadFunction read;
    void* context;
    std::string name;
};

std::unique_ptr<InputFile> OpenCallback(const void* what) {
    const auto* c = static_cast<const Callback*>(what);
    return std::make_unique<CallbackInput>(c->read, c->context, c->name);
}

}  // namespace

extern "C" {

// The outer catch covers the copy of the path into a string, made before Open's own guards are in
// place.
QXR_API int QXR_CALL qxr_open(const char* path, int64_t batch_rows, unsigned options, QxrLog** log) {
    try {
        return Open(OpenUtf8, path, path ? path : "", batch_rows, options, log);
    } catch (...) {
        return QXR_ERR_MEMORY;
    }
}

QXR_API int QXR_CALL qxr_open_utf16(const uint16_t* path, int64_t batch_rows, unsigned options, QxrLog** log) {
    try {
        std::string name;
        if (path) {
            // Converted only to name the file in messages; OpenUtf16 opens it from the path as
            // given.
            std::u16string wide;
            for (const uint16_t* p = path; *p; ++p) wide += static_cast<char16_t>(*p);
            name = Utf8(wide);
        }
        return Open(OpenUtf16, path, name, batch_rows, options, log);
    } catch (...) {
        return QXR_ERR_MEMORY;
    }
}

// The function and its context must stay usable after this returns, since the stream goes on
// reading through them.
QXR_API int QXR_CALL qxr_open_reader(QxrReadFunction read, void* context, const char* name, int64_t batch_rows,
                                     unsigned options, QxrLog** log) {
    try {
        Callback callback{read, context, name ? name : "<stream>"};
        // Without a read function a null goes in place of the callback, which Open answers with an
        // argument error.
        return Open(OpenCallback, read ? &callback : nullptr, callback.name, batch_rows, options, log);
    } catch (...) {
        return QXR_ERR_MEMORY;
    }
}

// A null log is allowed. Texts obtained from the log go with its core, unless a stream still holds
// that.
QXR_API void QXR_CALL qxr_close(QxrLog* log) { delete log; }

// Empty while nothing has failed. A fault met by the stream shows here too, as the core is shared.
QXR_API const char* QXR_CALL qxr_error(const QxrLog* log) {
    return log && log->core ? log->core->error.c_str() : "no log";
}

QXR_API int QXR_CALL qxr_status(const QxrLog* log) { return log && log->core ? log->core->status : QXR_ERR_ARGUMENT; }

QXR_API const char* QXR_CALL qxr_header(const QxrLog* log, int field) {
    const LogInfo* info = InfoOf(log);
    if (!info) return nullptr;
    return field == QXR_LOG_NAME ? info->name.c_str() : field == QXR_LOG_TYPE ? info->type.c_str()
                                                  : field == QXR_LOG_DURATION ? info->duration.c_str()
                                                                              : nullptr;
}

// 0 stands both for no channels and for a log that never got a reader; qxr_status tells which.
QXR_API int64_t QXR_CALL qxr_channel_count(const QxrLog* log) {
    const LogInfo* info = InfoOf(log);
    return info ? static_cast<int64_t>(info->channels.size()) : 0;
}

QXR_API const char* QXR_CALL qxr_channel_text(const QxrLog* log, int64_t channel, int field) {
    const ChannelInfo* c = ChannelOf(log, channel);
    if (!c) return nullptr;
    switch (field) {
        case QXR_CHANNEL_ID: return c->id.c_str();
        case QXR_CHANNEL_MNEMO: return c->mnemo.c_str();
        case QXR_CHANNEL_LABEL: return c->label.c_str();
        case QXR_CHANNEL_TYPE: return c->type.c_str();
        case QXR_CHANNEL_UNIT: return c->unit.c_str();
        default: return nullptr;
    }
}

QXR_API int64_t QXR_CALL qxr_legend_count(const QxrLog* log, int64_t channel) {
    const ChannelInfo* c = ChannelOf(log, channel);
    return c ? static_cast<int64_t>(c->legend.size()) : 0;
}

QXR_API const char* QXR_CALL qxr_legend_text(const QxrLog* log, int64_t channel, int64_t entry, int field) {
    const ChannelInfo* c = ChannelOf(log, channel);
    return c ? Field(c->legend, entry, field) : nullptr;
}

QXR_API int64_t QXR_CALL qxr_zone_count(const QxrLog* log, int64_t channel) {
    const ChannelInfo* c = ChannelOf(log, channel);
    return c ? static_cast<int64_t>(c->zones.size()) : 0;
}

QXR_API const char* QXR_CALL qxr_zone_text(const QxrLog* log, int64_t channel, int64_t zone, int field) {
    const ChannelInfo* c = ChannelOf(log, channel);
    return c ? Field(c->zones, zone, field) : nullptr;
}

// Copies the figures as they stand at the call, so they are final only once the stream has been
// read to its end. On an argument error stats is left untouched.
QXR_API int QXR_CALL qxr_channel_stats(const QxrLog* log, int64_t channel, QxrChannelStats* stats) {
    const ChannelInfo* c = ChannelOf(log, channel);
    if (!c || !stats) return QXR_ERR_ARGUMENT;
    stats->points = c->points;
    stats->first_time = c->firstTime;
    stats->last_time = c->lastTime;
    stats->min_time = c->minTime;
    stats->max_time = c->maxTime;
    // When this is false, the minimum and maximum are just their initial 0.
    stats->has_values = c->hasValue;
    stats->min_value = c->minValue;
    stats->max_value = c->maxValue;
    stats->not_numbers = c->notNumbers;
    stats->time_ordered = c->timeOrdered;
    return QXR_OK;
}

// Gives the log's only stream: the points are read once, going forward, so a second call is a
// state error, as is a log whose input could not be opened. After a fault in the header a stream
// is still given, and its first get_next returns the fault.
QXR_API int QXR_CALL qxr_points(QxrLog* log, struct ArrowArrayStream* stream) {
    if (!log || !log->core || !stream) return QXR_ERR_ARGUMENT;
    Core& core = *log->core;
    if (core.streamed || !core.reader) return QXR_ERR_STATE;
    try {
        // Allocated before streamed is set, so that a failure here leaves the call free to be
        // tried again.
        auto* s = new Stream{log->core, {}};
        core.streamed = true;
        stream->get_schema = GetSchema;
        stream->get_next = GetNext;
        stream->get_last_error = LastError;
        stream->release = ReleaseStream;
        stream->private_data = s;
        return QXR_OK;
    } catch (...) {
        return QXR_ERR_MEMORY;
    }
}

// size is what is kept, whole what the document had: of a 3 MiB prefix, size is 1048576 and whole
// 3145728. Either pointer may be null. The suffix is complete only after the stream's end.
QXR_API const char* QXR_CALL qxr_bytes(const QxrLog* log, int which, int64_t* size, int64_t* whole) {
    const DocumentFacts* f = log && log->core ? log->core->facts : nullptr;
    if (!f || (which != QXR_PREFIX && which != QXR_SUFFIX)) {
        if (size) *size = 0;
        if (whole) *whole = 0;
        return nullptr;
    }
    const std::string& bytes = which == QXR_PREFIX ? f->prefix : f->suffix;
    if (size) *size = static_cast<int64_t>(bytes.size());
    if (whole) *whole = static_cast<int64_t>(which == QXR_PREFIX ? f->prefixSize : f->suffixSize);
    return bytes.data();
}

QXR_API int QXR_CALL qxr_flag(const QxrLog* log, int which) {
    if (!log || !log->core || !log->core->facts) return 0;
    const Core& core = *log->core;
    // Both are needed: the document may have ended and the export of its last batch then run out
    // of memory.
    const bool complete = core.ended && core.status == QXR_OK;
    switch (which) {
        case QXR_COMPLETE: return complete;
        case QXR_COMPRESSED: return core.info->compressed;
        // The layout is settled only by the whole document, so before that the answer is 0.
        case QXR_LAYOUT_EXACT: return complete && core.facts->layoutExact;
        default: return 0;
    }
}

QXR_API int64_t QXR_CALL qxr_xml_size(const QxrLog* log) {
    return log && log->core && log->core->facts ? static_cast<int64_t>(log->core->facts->xmlSize) : 0;
}

// Ask after the stream has ended; the digest is not there before the whole document has been read.
QXR_API const char* QXR_CALL qxr_sha256(const QxrLog* log) {
    return log && log->core && log->core->facts ? log->core->facts->sha256.c_str() : "";
}

QXR_API const char* QXR_CALL qxr_version(void) { return QXR_VERSION; }

}  // extern "C"
