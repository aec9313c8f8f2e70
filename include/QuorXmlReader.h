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
#define QXR_ERR_NO_JOURNAL (-6) /* recovery: the folder holds no journal (qxr_recovery_folder names the folders in it that do) */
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

/* Recovery: what a host that died before finalising left, read for its replay, as
 * quorxmllog recover reads it. qxr_recovery_open reads an unfinished folder (a host's
 * temporary directory or a kept unfinished-... folder; dir in UTF-8): it chooses the journal
 * (this user's own first; each file taken only when it is a regular file of this user, or
 * of anyone for root, checked on the open descriptor), reads it, and checks every line of
 * every point file; the folder is never changed. A host replays the plan through the
 * recording library: InitializeLog with the header, SetTempDirectory to a new folder of its
 * own, each channel's AddChannel with its legend entries and zones, UpdateDuration with each
 * duration, each present point file's good bytes (qxr_recovery_copy_points) into a new
 * PointChannel_<index>.xml there, and FinalizeLog. Texts are UTF-8 as the journal holds
 * them (U+FFFD where the host passed a character that the document cannot carry). */
#define QXR_RECOVERY_FOLDERS 1u /* qxr_recovery_open only lists the kept folders in dir */

typedef struct QxrRecovery QxrRecovery;

/* *recovery is set whenever memory allows, also on failure: qxr_recovery_error says why, in
 * quorxmllog's words; close it with qxr_recovery_close. */
QXR_API int QXR_CALL qxr_recovery_open(const char* dir, unsigned options, QxrRecovery** recovery);
QXR_API void QXR_CALL qxr_recovery_close(QxrRecovery* recovery);
QXR_API const char* QXR_CALL qxr_recovery_error(const QxrRecovery* recovery);
QXR_API int QXR_CALL qxr_recovery_status(const QxrRecovery* recovery);
/* The failure's place: the file it is in ("" when none) and, when line and column are not
 * null, its 1-based line and column there (0 when the whole file or line is meant). */
QXR_API const char* QXR_CALL qxr_recovery_error_place(const QxrRecovery* recovery, int64_t* line, int64_t* column);

/* The sub-folders of dir (names) that hold a dead host's journal: with QXR_RECOVERY_FOLDERS,
 * or after QXR_ERR_NO_JOURNAL. */
QXR_API int64_t QXR_CALL qxr_recovery_folder_count(const QxrRecovery* recovery);
QXR_API const char* QXR_CALL qxr_recovery_folder(const QxrRecovery* recovery, int64_t index);

/* The journal read (its name in dir) and the log's header (QXR_LOG_NAME, _TYPE, _DURATION). */
QXR_API const char* QXR_CALL qxr_recovery_journal(const QxrRecovery* recovery);
QXR_API const char* QXR_CALL qxr_recovery_header(const QxrRecovery* recovery, int field);
/* The channels in the order of their ids, with their texts (QXR_CHANNEL_...), legend
 * entries (fields 0 label, 1 min, 2 max) and zones (0 id, 1 label, 2 min, 3 max). Null for an
 * index or field out of range. */
QXR_API int64_t QXR_CALL qxr_recovery_channel_count(const QxrRecovery* recovery);
QXR_API const char* QXR_CALL qxr_recovery_channel_text(const QxrRecovery* recovery, int64_t channel, int field);
QXR_API int64_t QXR_CALL qxr_recovery_legend_count(const QxrRecovery* recovery, int64_t channel);
QXR_API const char* QXR_CALL qxr_recovery_legend_text(const QxrRecovery* recovery, int64_t channel, int64_t entry,
                                                      int field);
QXR_API int64_t QXR_CALL qxr_recovery_zone_count(const QxrRecovery* recovery, int64_t channel);
QXR_API const char* QXR_CALL qxr_recovery_zone_text(const QxrRecovery* recovery, int64_t channel, int64_t zone,
                                                    int field);
/* The durations the host updated to, in order, and the files it finalised itself. */
QXR_API int64_t QXR_CALL qxr_recovery_duration_count(const QxrRecovery* recovery);
QXR_API const char* QXR_CALL qxr_recovery_duration(const QxrRecovery* recovery, int64_t index);
QXR_API int64_t QXR_CALL qxr_recovery_final_count(const QxrRecovery* recovery);
QXR_API const char* QXR_CALL qxr_recovery_final(const QxrRecovery* recovery, int64_t index);
/* The journal's line of a declaration, for a replay's messages; 0 when out of range. */
#define QXR_LINE_LOG 0      /* channel and entry unused */
#define QXR_LINE_CHANNEL 1  /* entry unused */
#define QXR_LINE_LEGEND 2
#define QXR_LINE_ZONE 3
#define QXR_LINE_DURATION 4 /* channel unused, entry: the duration's index */
QXR_API int64_t QXR_CALL qxr_recovery_line(const QxrRecovery* recovery, int what, int64_t channel, int64_t entry);

/* A channel's point file; every field 8 bytes. A line that the library cannot have written
 * (not a point, a time beyond 0..2147483647, a value that is not UTF-8 or holds a character
 * XML cannot carry) ends its good points: fault_line and fault_column give its place. */
typedef struct QxrPointFile {
    int64_t present;          /* 1: the channel has a point file */
    uint64_t good_bytes;      /* from its start to the end of its last good point */
    uint64_t points;          /* its good points */
    int64_t torn;             /* 1: its last record lacks its line end (a write cut by the crash), left out */
    uint64_t fault_line;      /* the first bad line, 1-based; 0 when none */
    uint64_t fault_column;
} QxrPointFile;
QXR_API int QXR_CALL qxr_recovery_point_file(const QxrRecovery* recovery, int64_t channel, QxrPointFile* file);
#define QXR_POINT_NAME 0  /* PointChannel_<index>.xml */
#define QXR_POINT_FAULT 1 /* "FILE:LINE:COLUMN" of the first bad line, as quorxmllog prints it; "" when none */
#define QXR_POINT_WHY 2   /* what is wrong there */
QXR_API const char* QXR_CALL qxr_recovery_point_text(const QxrRecovery* recovery, int64_t channel, int field);
/* Records torn by the crash and left out: the journal's last and the point files'. */
QXR_API int64_t QXR_CALL qxr_recovery_torn(const QxrRecovery* recovery);

/* Writes size bytes of data: size when done, or -1 when it cannot. */
typedef int64_t(QXR_CALL* QxrWriteFunction)(void* context, const char* data, int64_t size);
/* Hands a point file's good bytes to write, in blocks of whole points, read again from the
 * file that was checked and checked again line by line: QXR_ERR_IO when the file changed
 * since or write failed. */
QXR_API int QXR_CALL qxr_recovery_copy_points(QxrRecovery* recovery, int64_t channel, QxrWriteFunction write,
                                              void* context);

/* The library's version, "1.0.0". */
QXR_API const char* QXR_CALL qxr_version(void);

#ifdef __cplusplus
}
#endif

#endif /* QUOR_XML_READER_H */
