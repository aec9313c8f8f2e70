/* QuorXmlReader: the data-log files of QuorXmlLogger read back, for C and for any language
 * that calls C. A small shared library beside the recording one (libQuorXmlReader.so,
 * QuorXmlReader.dll), with the same strict reader as the quorxmllog tool.
 *
 * Rules of the interface:
 * - Every function returns a code (QXR_OK or a negative QXR_ERR_...) or a value; none
 *   throws, none aborts the host. Texts are UTF-8 and end with a NUL (a log's texts hold
 *   no NUL); they stay valid until the log is closed.
 * - A log is read once, as a stream: qxr_open reads it up to the end of its <Header>;
 *   qxr_points streams its points as Arrow record batches through the Arrow C stream
 *   interface; the channels fill as they are read, and the statistics, digest, prefix,
 *   suffix and layout are whole once the stream has ended.
 * - Point batch schema (a struct array per batch, at most batch_rows rows):
 *     channel int32 not null  the channel's place in the file, from 0
 *     time    int64 not null  the Timestamp attribute
 *     value   float32 (float64 with QXR_DOUBLE_VALUES), nullable: a Float point's number,
 *             the nearest to its text; null for a String point and for a text that is
 *             not a number
 *     text    utf8 nullable   null exactly where the library's "%f" of value gives the
 *             file's text back (with QXR_DOUBLE_VALUES: where "%f" of the double does,
 *             NaN spelled "nan"); else the file's text
 * - Refusals name the place: "FILE:LINE:COLUMN: reason", as quorxmllog prints them. One
 *   difference: well-formed markup before <Header>, which FinalizeLogEx writes for a host,
 *   is read here as part of the prefix (quorxmllog info holds to the schema, which has no
 *   room for an element there).
 * - A handle is used by one thread at a time. The stream keeps the log alive: the log may
 *   be closed before the stream is released. */
#ifndef QUOR_XML_READER_H
#define QUOR_XML_READER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define QXR_CALL __cdecl
#ifdef QXR_BUILDING
#define QXR_API __declspec(dllexport)
#else
#define QXR_API __declspec(dllimport)
#endif
#else
#define QXR_CALL
#define QXR_API __attribute__((visibility("default")))
#endif

/* The Arrow C data and stream interfaces, as Arrow defines them. */
#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
    const char* format;
    const char* name;
    const char* metadata;
    int64_t flags;
    int64_t n_children;
    struct ArrowSchema** children;
    struct ArrowSchema* dictionary;
    void (*release)(struct ArrowSchema*);
    void* private_data;
};

struct ArrowArray {
    int64_t length;
    int64_t null_count;
    int64_t offset;
    int64_t n_buffers;
    int64_t n_children;
    const void** buffers;
    struct ArrowArray** children;
    struct ArrowArray* dictionary;
    void (*release)(struct ArrowArray*);
    void* private_data;
};

#endif /* ARROW_C_DATA_INTERFACE */

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

struct ArrowArrayStream {
    int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
    int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
    const char* (*get_last_error)(struct ArrowArrayStream*);
    void (*release)(struct ArrowArrayStream*);
    void* private_data;
};

#endif /* ARROW_C_STREAM_INTERFACE */

/* Result codes. */
#define QXR_OK 0
#define QXR_ERR_FORMAT (-1)   /* not a log, or cut short: FILE:LINE:COLUMN and why */
#define QXR_ERR_IO (-2)       /* the file cannot be opened or read */
#define QXR_ERR_ARGUMENT (-3) /* a null handle or pointer, an index out of range */
#define QXR_ERR_STATE (-4)    /* the points were already asked for, or a read failed before */
#define QXR_ERR_MEMORY (-5)   /* out of memory */
#define QXR_ERR_INTERNAL (-9) /* anything else */

/* Options of qxr_open. */
#define QXR_DOUBLE_VALUES 1u /* value as float64, the nearest double to the text */
#define QXR_NO_DIGEST 2u     /* no SHA-256 of the bytes (qxr_sha256 stays "") */

typedef struct QxrLog QxrLog;

/* Reads size bytes at most into buffer: how many, 0 at the end, or -1 on a read error. */
typedef int64_t(QXR_CALL* QxrReadFunction)(void* context, char* buffer, int64_t size);

/* Opens a log (.xml or .xml.gz, by its content) and reads its header. batch_rows: the most
 * rows a batch holds (0: 65536). *log is set whenever memory allows, also on failure:
 * qxr_error says why; close it with qxr_close. path is UTF-8; qxr_open_utf16 takes UTF-16
 * (Windows' wide paths). */
QXR_API int QXR_CALL qxr_open(const char* path, int64_t batch_rows, unsigned options, QxrLog** log);
QXR_API int QXR_CALL qxr_open_utf16(const uint16_t* path, int64_t batch_rows, unsigned options, QxrLog** log);
/* The same on bytes that read gives; name is for the messages. */
QXR_API int QXR_CALL qxr_open_reader(QxrReadFunction read, void* context, const char* name, int64_t batch_rows,
                                     unsigned options, QxrLog** log);
QXR_API void QXR_CALL qxr_close(QxrLog* log);

/* The last failure of the log ("" when none), and its code (QXR_OK when none). */
QXR_API const char* QXR_CALL qxr_error(const QxrLog* log);
QXR_API int QXR_CALL qxr_status(const QxrLog* log);

/* The header: texts as the file holds them. */
#define QXR_LOG_NAME 0
#define QXR_LOG_TYPE 1
#define QXR_LOG_DURATION 2
QXR_API const char* QXR_CALL qxr_header(const QxrLog* log, int field);

/* The channels read so far, in file order. */
QXR_API int64_t QXR_CALL qxr_channel_count(const QxrLog* log);
#define QXR_CHANNEL_ID 0
#define QXR_CHANNEL_MNEMO 1
#define QXR_CHANNEL_LABEL 2
#define QXR_CHANNEL_TYPE 3
#define QXR_CHANNEL_UNIT 4
/* Null for an index or field out of range. */
QXR_API const char* QXR_CALL qxr_channel_text(const QxrLog* log, int64_t channel, int field);
/* Legend entries (fields 0 label, 1 min, 2 max) and special zones (0 id, 1 label, 2 min, 3 max). */
QXR_API int64_t QXR_CALL qxr_legend_count(const QxrLog* log, int64_t channel);
QXR_API const char* QXR_CALL qxr_legend_text(const QxrLog* log, int64_t channel, int64_t entry, int field);
QXR_API int64_t QXR_CALL qxr_zone_count(const QxrLog* log, int64_t channel);
QXR_API const char* QXR_CALL qxr_zone_text(const QxrLog* log, int64_t channel, int64_t zone, int field);

/* A channel's points so far; every field 8 bytes, so the layout is the same everywhere. */
typedef struct QxrChannelStats {
    uint64_t points;
    uint64_t first_time, last_time, min_time, max_time; /* 0 without points */
    int64_t has_values;                                 /* 1: min_value and max_value hold */
    double min_value, max_value;                        /* of the finite numbers of a Float channel */
    uint64_t not_numbers;                               /* Float points whose text is not a number */
    int64_t time_ordered;                               /* 1: no time before the one before it */
} QxrChannelStats;
QXR_API int QXR_CALL qxr_channel_stats(const QxrLog* log, int64_t channel, QxrChannelStats* stats);

/* The points: fills *stream (once per log). */
QXR_API int QXR_CALL qxr_points(QxrLog* log, struct ArrowArrayStream* stream);

/* The document's bytes, whole once the points have all been read (qxr_complete is 1). */
#define QXR_PREFIX 0 /* the bytes before <Header> (the declaration, the root's start tag...) */
#define QXR_SUFFIX 1 /* the bytes after </ECUDataLogFile> */
/* The first 1 MiB at most of the prefix or suffix; *size (if not null) the bytes given,
 * *whole (if not null) their whole size. */
QXR_API const char* QXR_CALL qxr_bytes(const QxrLog* log, int which, int64_t* size, int64_t* whole);
#define QXR_COMPLETE 0      /* the document has been read to its end */
#define QXR_COMPRESSED 1    /* it was gzip */
#define QXR_LAYOUT_EXACT 2  /* <Header> to </ECUDataLogFile> is what the library writes for the content */
QXR_API int QXR_CALL qxr_flag(const QxrLog* log, int which);
QXR_API int64_t QXR_CALL qxr_xml_size(const QxrLog* log); /* bytes of XML read (after gunzip) */
QXR_API const char* QXR_CALL qxr_sha256(const QxrLog* log); /* hex SHA-256 of the XML bytes; "" until complete */

/* The library's version, "1.0.0". */
QXR_API const char* QXR_CALL qxr_version(void);

#ifdef __cplusplus
}
#endif

#endif /* QUOR_XML_READER_H */
