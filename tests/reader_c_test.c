/* A plain C host of the reader library: compiles its header as C, loads it at run time and
 * reads logs through the exports and the Arrow C stream, as a C, C# or LabVIEW host would.
 * Usage: reader_c_test LIBRARY DIR (DIR: a scratch folder it writes its logs into). */
#include "QuorXmlReader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
typedef HMODULE Library;
static Library OpenLibrary(const char* path) { return LoadLibraryA(path); }
static void* Find(Library lib, const char* name) { return (void*)GetProcAddress(lib, name); }
#else
#include <dlfcn.h>
typedef void* Library;
/* RTLD_NOW resolves all symbols at load, so a library with an unresolved one fails here and not in
   the middle of a check. RTLD_LOCAL keeps its names out of the host's. */
static Library OpenLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* Find(Library lib, const char* name) { return dlsym(lib, name); }
#endif

#include "c_check.h"

/* These types repeat the prototypes of the header by hand. The functions are looked up by name, so
   the compiler cannot notice a difference: a change to an export, its calling convention included,
   must be made here too. */
typedef int(QXR_CALL* OpenFn)(const char*, int64_t, unsigned, QxrLog**);
typedef void(QXR_CALL* CloseFn)(QxrLog*);
typedef const char*(QXR_CALL* ErrorFn)(const QxrLog*);
typedef int(QXR_CALL* StatusFn)(const QxrLog*);
typedef const char*(QXR_CALL* HeaderFn)(const QxrLog*, int);
typedef int64_t(QXR_CALL* CountFn)(const QxrLog*);
typedef const char*(QXR_CALL* ChannelTextFn)(const QxrLog*, int64_t, int);
typedef int(QXR_CALL* StatsFn)(const QxrLog*, int64_t, QxrChannelStats*);
typedef int(QXR_CALL* PointsFn)(QxrLog*, struct ArrowArrayStream*);
typedef int(QXR_CALL* FlagFn)(const QxrLog*, int);
typedef const char*(QXR_CALL* Sha256Fn)(const QxrLog*);
typedef const char*(QXR_CALL* BytesFn)(const QxrLog*, int, int64_t*, int64_t*);

/* Filled by main before anything else runs; ReadPoints relies on them being set. */
static OpenFn qopen;
static CloseFn qclose;
static ErrorFn qerror;
static StatusFn qstatus;
static HeaderFn qheader;
static CountFn qcount;
static ChannelTextFn qtext;
static StatsFn qstats;
static PointsFn qpoints;
static FlagFn qflag;
static Sha256Fn qsha;
static BytesFn qbytes;

/* Two channels: a Float one with a plain number, a short one and a text that is no number, and a
   String one with escaped characters. The digest and the byte counts checked in main depend on
   each byte, so a change here means changing them as well. */
static const char kLog[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ECUDataLogFile>\r\n\t<Header>\r\n\t\t<LogName>Bench &amp; co</LogName>\r\n"
    "\t\t<Type>Measurement</Type>\r\n\t\t<Duration>60</Duration>\r\n\t</Header>\r\n\t<Channel>\r\n\t\t<ChannelHeader>\r\n"
    "\t\t\t<Id>0</Id>\r\n\t\t\t<Mnemo>N</Mnemo>\r\n\t\t\t<Label>Speed</Label>\r\n\t\t\t<Type>Float</Type>\r\n"
    "\t\t\t<Unit>rpm</Unit>\r\n\t\t</ChannelHeader>\r\n\t\t<Points>\r\n"
    "\t\t\t<Point Timestamp=\"0\" Value=\"850.000000\"/>\r\n\t\t\t<Point Timestamp=\"10\" Value=\"1.5\"/>\r\n"
    "\t\t\t<Point Timestamp=\"20\" Value=\"n/a\"/>\r\n\t\t</Points>\r\n\t</Channel>\r\n\t<Channel>\r\n"
    "\t\t<ChannelHeader>\r\n\t\t\t<Id>1</Id>\r\n\t\t\t<Mnemo>Gear</Mnemo>\r\n\t\t\t<Label/>\r\n\t\t\t<Type>String</Type>\r\n"
    "\t\t\t<Unit/>\r\n\t\t</ChannelHeader>\r\n\t\t<Points>\r\n\t\t\t<Point Timestamp=\"5\" Value=\"N &lt;1&gt;\"/>\r\n"
    "\t\t</Points>\r\n\t</Channel>\r\n</ECUDataLogFile>\r\n\r\n";
/* The SHA-256 of kLog, as sha256sum gives it. */
static const char kLogDigest[] = "e5992309594bcda470cc708a2278e05f0163e5ac40b5e8bb5bf2a7f253938416";

static void Write(const char* path, const char* bytes, size_t size) {
    /* Binary mode, since text mode on Windows would turn each \n into \r\n and change the bytes. */
    FILE* f = fopen(path, "wb");
    if (!f) {
        fprintf(stderr, "cannot write %s\n", path);
        exit(2);
    }
    fwrite(bytes, 1, size, f);
    fclose(f);
}

/* Every point of the log at path, batches of two rows: "channel time value|null text|null;". */
static int ReadPoints(const char* path, char* out, size_t capacity, QxrLog** kept) {
    QxrLog* log = NULL;
    struct ArrowArrayStream stream;
    struct ArrowSchema schema;
    struct ArrowArray batch;
    int rc = qopen(path, 2, 0, &log), i;
    out[0] = '\0';
    *kept = log;
    /* The log is handed out even when opening failed, because the caller reads the error from it
       and has to close it. */
    if (rc != QXR_OK) return rc;
    CHECK(qpoints(log, &stream) == QXR_OK);
    CHECK(qpoints(log, &stream) == QXR_ERR_STATE || stream.release != NULL);
    CHECK(stream.get_schema(&stream, &schema) == 0);
    CHECK(strcmp(schema.format, "+s") == 0 && schema.n_children == 4);
    CHECK(strcmp(schema.children[2]->name, "value") == 0 && strcmp(schema.children[2]->format, "f") == 0);
    CHECK(strcmp(schema.children[3]->format, "u") == 0);
    /* The schema is owned apart from the stream and the batches, and has its own release. */
    schema.release(&schema);
    for (;;) {
        rc = stream.get_next(&stream, &batch);
        if (rc != 0) {
            /* The message belongs to the stream, so it is asked for before the stream is released. */
            const char* why = stream.get_last_error(&stream);
            CHECK(why != NULL);
            break;
        }
        /* Success with a batch that has no release function is how an Arrow stream says it has
           ended. */
        if (!batch.release) break;
        CHECK(batch.length <= 2 && batch.n_children == 4);
        for (i = 0; i < batch.length; ++i) {
            const struct ArrowArray* value = batch.children[2];
            const struct ArrowArray* text = batch.children[3];
            /* In the Arrow layout a number column has a validity bitmap and then its values; a
               text column has a bitmap, offsets, and then the bytes of all rows together. */
            const unsigned char* valid = (const unsigned char*)value->buffers[0];
            const unsigned char* textValid = (const unsigned char*)text->buffers[0];
            const int32_t* offsets = (const int32_t*)text->buffers[1];
            const char* data = (const char*)text->buffers[2];
            char piece[128];
            /* One bit for each row, lowest bit first: row 1 is bit 1 of byte 0. A bitmap that is
               NULL means the column has no nulls. */
            int hasValue = !valid || ((valid[i >> 3] >> (i & 7)) & 1);
            int hasText = !textValid || ((textValid[i >> 3] >> (i & 7)) & 1);
            char value_text[32] = "null", text_text[64] = "null";
            if (hasValue) sprintf(value_text, "%g", ((const float*)value->buffers[1])[i]);
            /* Row i runs from offsets[i] to offsets[i + 1] and has no terminating zero, hence the
               explicit length. */
            if (hasText) sprintf(text_text, "%.*s", (int)(offsets[i + 1] - offsets[i]), data + offsets[i]);
            sprintf(piece, "%d %d %s %s;", (int)((const int32_t*)batch.children[0]->buffers[1])[i],
                    (int)((const int64_t*)batch.children[1]->buffers[1])[i], value_text, text_text);
            /* A piece that does not fit is dropped, which the comparison in main then shows; the
               strict comparison leaves room for the terminating zero. */
            if (strlen(out) + strlen(piece) < capacity) strcat(out, piece);
        }
        /* The consumer releases each batch, and a release must clear its own pointer, which marks
           the batch as given back. */
        batch.release(&batch);
        CHECK(batch.release == NULL);
    }
    stream.release(&stream);
    return rc;
}

/* Returns 0 when all checks pass, 1 when some failed, and 2 when the test could not run, as with a
   library that does not load. */
int main(int argc, char** argv) {
    Library lib;
    char path[1024], points[1024];
    QxrLog* log = NULL;
    QxrChannelStats stats;
    int64_t size = 0, whole = 0;
    const char* bytes;
    if (argc < 3) {
        fprintf(stderr, "usage: reader_c_test LIBRARY DIR\n");
        return 2;
    }
    lib = OpenLibrary(argv[1]);
    if (!lib) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 2;
    }
    qopen = (OpenFn)Find(lib, "qxr_open");
    qclose = (CloseFn)Find(lib, "qxr_close");
    qerror = (ErrorFn)Find(lib, "qxr_error");
    qstatus = (StatusFn)Find(lib, "qxr_status");
    qheader = (HeaderFn)Find(lib, "qxr_header");
    qcount = (CountFn)Find(lib, "qxr_channel_count");
    qtext = (ChannelTextFn)Find(lib, "qxr_channel_text");
    qstats = (StatsFn)Find(lib, "qxr_channel_stats");
    qpoints = (PointsFn)Find(lib, "qxr_points");
    qflag = (FlagFn)Find(lib, "qxr_flag");
    qsha = (Sha256Fn)Find(lib, "qxr_sha256");
    qbytes = (BytesFn)Find(lib, "qxr_bytes");
    if (!qopen || !qclose || !qerror || !qstatus || !qheader || !qcount || !qtext || !qstats || !qpoints || !qflag ||
        !qsha || !qbytes) {
        fprintf(stderr, "an export is missing\n");
        return 2;
    }

    /* A log as the library writes it. */
    sprintf(path, "%s/good.xml", argv[2]);
    /* One less than the array, so the string's terminating zero does not go into the file. */
    Write(path, kLog, sizeof kLog - 1);
    CHECK(ReadPoints(path, points, sizeof points, &log) == 0);
    /* 850.000000 comes back as a number alone. 1.5 is a number too, but not written with six
       decimals, and its text is given beside it. n/a and the String value have text only. */
    CHECK(strcmp(points, "0 0 850 null;0 10 1.5 1.5;0 20 null n/a;1 5 null N <1>;") == 0);
    if (strcmp(points, "0 0 850 null;0 10 1.5 1.5;0 20 null n/a;1 5 null N <1>;") != 0) fprintf(stderr, "%s\n", points);
    CHECK(strcmp(qheader(log, QXR_LOG_NAME), "Bench & co") == 0 && strcmp(qheader(log, QXR_LOG_DURATION), "60") == 0);
    /* There are two channels, so index 2 is just past the end and gives NULL. */
    CHECK(qcount(log) == 2 && strcmp(qtext(log, 1, QXR_CHANNEL_MNEMO), "Gear") == 0 && qtext(log, 2, 0) == NULL);
    /* The n/a point counts among the 3 points and sets the last time of 20, but stays out of the
       minimum and maximum. */
    CHECK(qstats(log, 0, &stats) == QXR_OK && stats.points == 3 && stats.not_numbers == 1 && stats.has_values == 1 &&
          stats.min_value == 1.5 && stats.max_value == 850 && stats.last_time == 20 && stats.time_ordered == 1);
    CHECK(qflag(log, QXR_COMPLETE) == 1 && qflag(log, QXR_COMPRESSED) == 0 && qflag(log, QXR_LAYOUT_EXACT) == 1);
    CHECK(strcmp(qsha(log), kLogDigest) == 0);
    bytes = qbytes(log, QXR_SUFFIX, &size, &whole);
    CHECK(size == 4 && whole == 4 && memcmp(bytes, "\r\n\r\n", 4) == 0);
    /* The prefix is all that stands before the Header element: 38 bytes of declaration, 2 of line
       end, 16 of root tag, then a line end and a tab, 59 in all. */
    bytes = qbytes(log, QXR_PREFIX, &size, &whole);
    CHECK(size == 59 && memcmp(bytes + size - 4, ">\r\n\t", 4) == 0);
    qclose(log);

    /* The same bytes in another layout read the same points, but not as the library's. */
    {
        char other[sizeof kLog];
        memcpy(other, kLog, sizeof kLog);
        /* Both spellings are 14 bytes long, so the text is replaced in place and nothing after it
           moves. */
        memcpy(strstr(other, "Timestamp=\"10\""), "Timestamp='10'", 14);
        sprintf(path, "%s/other.xml", argv[2]);
        Write(path, other, sizeof other - 1);
        CHECK(ReadPoints(path, points, sizeof points, &log) == 0);
        CHECK(strcmp(points, "0 0 850 null;0 10 1.5 1.5;0 20 null n/a;1 5 null N <1>;") == 0);
        CHECK(qflag(log, QXR_COMPLETE) == 1 && qflag(log, QXR_LAYOUT_EXACT) == 0);
        qclose(log);
    }

    /* Refusals of files outside the format are cases of tests/corpus/logs; here what is not a file. */
    sprintf(path, "%s/missing.xml", argv[2]);
    CHECK(ReadPoints(path, points, sizeof points, &log) == QXR_ERR_IO && strstr(qerror(log), "missing.xml") != NULL);
    qclose(log);
    /* The variable still holds the log closed just above, so a refused open must overwrite it for
       the close that follows to be valid. */
    CHECK(qopen(NULL, 0, 0, &log) == QXR_ERR_ARGUMENT);
    qclose(log);
    CHECK(qopen(path, 0, 0, NULL) == QXR_ERR_ARGUMENT);
    /* Without a log the calls must answer with zero, NULL or an argument error, and closing NULL
       must be accepted. */
    CHECK(qcount(NULL) == 0 && qtext(NULL, 0, 0) == NULL && qstats(NULL, 0, &stats) == QXR_ERR_ARGUMENT);
    qclose(NULL);

    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    else printf("reader C host: all checks passed\n");
    return failures ? 1 : 0;
}
