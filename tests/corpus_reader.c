/* What the reader library reads of each log, through its exports and the Arrow C stream, as
 * one JSON line a file: {"file": F, "log": SUMMARY} or {"file": F, "refused": MESSAGE}, the
 * summary in the shape of tests/corpus/logs/corpus.py. The corpus tests compare it.
 * Usage: corpus_reader LIBRARY LOG... */
#include "QuorXmlReader.h"

#include <inttypes.h>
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
/* RTLD_NOW binds the symbols at load, so an unresolved one fails here and not in the middle of a
   log. */
static Library OpenLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* Find(Library lib, const char* name) { return dlsym(lib, name); }
#endif

/* The lookup returns an untyped address, so the compiler cannot compare these signatures with the
   exports. A mismatch in arguments or calling convention would show only at run time. */
typedef int(QXR_CALL* OpenFn)(const char*, int64_t, unsigned, QxrLog**);
typedef void(QXR_CALL* CloseFn)(QxrLog*);
typedef const char*(QXR_CALL* ErrorFn)(const QxrLog*);
typedef const char*(QXR_CALL* HeaderFn)(const QxrLog*, int);
typedef int64_t(QXR_CALL* CountFn)(const QxrLog*);
typedef const char*(QXR_CALL* ChannelTextFn)(const QxrLog*, int64_t, int);
typedef int64_t(QXR_CALL* EntryCountFn)(const QxrLog*, int64_t);
typedef const char*(QXR_CALL* EntryTextFn)(const QxrLog*, int64_t, int64_t, int);
typedef int(QXR_CALL* StatsFn)(const QxrLog*, int64_t, QxrChannelStats*);
typedef int(QXR_CALL* PointsFn)(QxrLog*, struct ArrowArrayStream*);

/* Filled once by main, which checks them before the first Read; the functions below call them
   without a test. */
static OpenFn qopen;
static CloseFn qclose;
static ErrorFn qerror;
static HeaderFn qheader;
static CountFn qcount;
static ChannelTextFn qtext;
static EntryCountFn qlegends, qzones;
static EntryTextFn qlegend, qzone;
static StatsFn qstats;
static PointsFn qpoints;

/* A growing text: the JSON of one file, printed once it is whole. */
typedef struct {
    char* data;
    /* size leaves out the closing NUL, capacity counts it. */
    size_t size, capacity;
} Text;

/* Works from a zeroed Text, as realloc of NULL allocates. Adding 10 bytes to an empty one needs 11
   and reserves 22, so repeated small additions seldom reallocate. The NUL kept at the end lets
   data be printed as a C string. */
static void Add(Text* t, const char* bytes, size_t size) {
    if (t->size + size + 1 > t->capacity) {
        t->capacity = (t->size + size + 1) * 2;
        t->data = (char*)realloc(t->data, t->capacity);
        if (!t->data) exit(2);
    }
    memcpy(t->data + t->size, bytes, size);
    t->size += size;
    t->data[t->size] = '\0';
}

static void Put(Text* t, const char* s) { Add(t, s, strlen(s)); }

/* Takes a length because Arrow texts carry no NUL. Bytes from 0x20 up pass unchanged apart from
   the quote and backslash, so UTF-8 stays as the library gave it. */
static void String(Text* t, const char* s, size_t size) {
    size_t i;
    Put(t, "\"");
    for (i = 0; i < size; ++i) {
        unsigned char c = (unsigned char)s[i];
        char escape[8];
        if (c == '"' || c == '\\') {
            escape[0] = '\\', escape[1] = (char)c, escape[2] = '\0';
            Put(t, escape);
        } else if (c < 0x20) {
            sprintf(escape, "\\u%04x", c);
            Put(t, escape);
        } else {
            Add(t, (const char*)&c, 1);
        }
    }
    Put(t, "\"");
}

/* A NULL text is written as an empty string, so it cannot be told from an empty one in the output. */
static void Str(Text* t, const char* s) { String(t, s ? s : "", s ? strlen(s) : 0); }

/* 17 significant digits are enough to read the same double back, so comparing the output loses no
   precision. */
static void Number(Text* t, double d) {
    char n[40];
    sprintf(n, "%.17g", d);
    Put(t, n);
}

/* Writes a list of lists, one inner list of fields per entry; legends and zones share it and
   differ in the two functions and the field count. */
static void Entries(Text* t, QxrLog* log, int64_t channel, EntryCountFn count, EntryTextFn text, int fields) {
    int64_t i, n = count(log, channel);
    int f;
    Put(t, "[");
    for (i = 0; i < n; ++i) {
        Put(t, i ? ", [" : "[");
        for (f = 0; f < fields; ++f) {
            if (f) Put(t, ", ");
            Str(t, text(log, channel, i, f));
        }
        Put(t, "]");
    }
    Put(t, "]");
}

/* The points of every channel, as "values" (Float) and "texts" (String) lists. */
typedef struct {
    Text values, texts;
    /* Counts of the points added so far; zero means that no separator goes before the next one. */
    int valuesSeen, textsSeen;
} Points;

/* Sorts the rows of the stream into per, indexed by channel number. After an error the lists may
   be half filled, so the caller uses them only when QXR_OK is returned. */
static int Stream(QxrLog* log, Points* per, int64_t channels) {
    struct ArrowArrayStream stream;
    struct ArrowArray batch;
    int64_t i;
    int rc = qpoints(log, &stream);
    if (rc != QXR_OK) return rc;
    for (;;) {
        rc = stream.get_next(&stream, &batch);
        /* By the Arrow stream protocol, success with a NULL release marks the end. After an error
           there is no batch to release either. */
        if (rc != 0 || !batch.release) break;
        for (i = 0; i < batch.length; ++i) {
            /* The columns are channel, time, value and text, in that order. In a number column
               buffers[0] is the validity bitmap and buffers[1] the data; in the text column
               buffers[1] holds offsets and buffers[2] the bytes. */
            const int32_t channel = ((const int32_t*)batch.children[0]->buffers[1])[i];
            const int64_t time = ((const int64_t*)batch.children[1]->buffers[1])[i];
            const struct ArrowArray* value = batch.children[2];
            const struct ArrowArray* text = batch.children[3];
            const unsigned char* valid = (const unsigned char*)value->buffers[0];
            const unsigned char* textValid = (const unsigned char*)text->buffers[0];
            const int32_t* offsets = (const int32_t*)text->buffers[1];
            char head[40];
            Points* p;
            /* per has just channels elements, so the index is checked before it is used. */
            if (channel < 0 || channel >= channels) continue;
            p = &per[channel];
            sprintf(head, "[%" PRId64 ", ", time);
            /* A missing bitmap means that no row is null. Otherwise row 10 is bit 2 of byte 1, as
               bits count from the lowest. A row with neither value nor text adds nothing. */
            if (!valid || ((valid[i >> 3] >> (i & 7)) & 1)) {
                Put(&p->values, p->valuesSeen++ ? ", " : "");
                Put(&p->values, head);
                Number(&p->values, ((const double*)value->buffers[1])[i]);
                Put(&p->values, "]");
            } else if (!textValid || ((textValid[i >> 3] >> (i & 7)) & 1)) {
                Put(&p->texts, p->textsSeen++ ? ", " : "");
                Put(&p->texts, head);
                /* Neighbouring offsets bound a text: with offsets 0, 3, 5, row 1 is the two bytes
                   from 3. */
                String(&p->texts, (const char*)text->buffers[2] + offsets[i], (size_t)(offsets[i + 1] - offsets[i]));
                Put(&p->texts, "]");
            }
        }
        batch.release(&batch);
    }
    /* Reached at the normal end and after a failed get_next alike, so a stream that was opened is
       released once. */
    stream.release(&stream);
    return rc;
}

/* Call it after Stream has read the points, since the channels and the lists in per come from that
   pass. */
static void Summary(Text* t, QxrLog* log, Points* per) {
    int64_t k, n = qcount(log);
    Put(t, "{\"name\": ");
    Str(t, qheader(log, QXR_LOG_NAME));
    Put(t, ", \"type\": ");
    Str(t, qheader(log, QXR_LOG_TYPE));
    Put(t, ", \"duration\": ");
    /* Written without quotes so that it becomes a JSON number; the channel id below is treated
       likewise. */
    Put(t, qheader(log, QXR_LOG_DURATION));
    Put(t, ", \"channels\": [");
    for (k = 0; k < n; ++k) {
        QxrChannelStats s;
        char figures[200];
        int isString = strcmp(qtext(log, k, QXR_CHANNEL_TYPE), "String") == 0;
        qstats(log, k, &s);
        Put(t, k ? ", {\"id\": " : "{\"id\": ");
        Put(t, qtext(log, k, QXR_CHANNEL_ID));
        Put(t, ", \"mnemo\": ");
        Str(t, qtext(log, k, QXR_CHANNEL_MNEMO));
        Put(t, ", \"label\": ");
        Str(t, qtext(log, k, QXR_CHANNEL_LABEL));
        Put(t, ", \"type\": ");
        Str(t, qtext(log, k, QXR_CHANNEL_TYPE));
        Put(t, ", \"unit\": ");
        Str(t, qtext(log, k, QXR_CHANNEL_UNIT));
        Put(t, ", \"legend\": ");
        Entries(t, log, k, qlegends, qlegend, 3);
        Put(t, ", \"zones\": ");
        Entries(t, log, k, qzones, qzone, 4);
        /* A channel without points has no first or last time, so null is written instead of the
           figures in s. */
        if (s.points)
            sprintf(figures, ", \"points\": %" PRIu64 ", \"min_time\": %" PRIu64 ", \"max_time\": %" PRIu64, s.points,
                    s.min_time, s.max_time);
        else
            sprintf(figures, ", \"points\": 0, \"min_time\": null, \"max_time\": null");
        Put(t, figures);
        if (s.has_values) {
            Put(t, ", \"min\": ");
            Number(t, s.min_value);
            Put(t, ", \"max\": ");
            Number(t, s.max_value);
        } else {
            Put(t, ", \"min\": null, \"max\": null");
        }
        if (isString) {
            Put(t, ", \"texts\": [");
            /* data stays NULL when no point was added, and Put needs a string. */
            Put(t, per[k].texts.data ? per[k].texts.data : "");
        } else {
            sprintf(figures, ", \"not_numbers\": %" PRIu64 ", \"values\": [", s.not_numbers);
            Put(t, figures);
            Put(t, per[k].values.data ? per[k].values.data : "");
        }
        Put(t, "]}");
    }
    Put(t, "]}");
}

static void Read(const char* path) {
    QxrLog* log = NULL;
    Text out = {NULL, 0, 0};
    Points* per = NULL;
    int64_t k, channels = 0;
    int rc = qopen(path, 0, QXR_DOUBLE_VALUES | QXR_NO_DIGEST, &log);
    if (rc == QXR_OK) {
        /* Channels fill as the points are read: room for as many as the file may hold. */
        channels = 1 << 16;
        /* Zeroed memory is the valid empty state of Text and of the counters. */
        per = (Points*)calloc((size_t)channels, sizeof *per);
        if (!per) exit(2);
        rc = Stream(log, per, channels);
    }
    Put(&out, "{\"file\": ");
    Str(&out, path);
    if (rc == QXR_OK) {
        Put(&out, ", \"log\": ");
        Summary(&out, log, per);
    } else {
        /* Covers a failed open and a failure while streaming. The message belongs to the log, so
           it is copied before qclose. */
        Put(&out, ", \"refused\": ");
        Str(&out, log ? qerror(log) : "out of memory");
    }
    Put(&out, "}\n");
    fputs(out.data, stdout);
    /* channels is still 0 when the open failed, so the loop does not touch the NULL per. */
    for (k = 0; k < channels; ++k) {
        free(per[k].values.data);
        free(per[k].texts.data);
    }
    free(per);
    free(out.data);
    qclose(log);
}

/* Exit code 2 means that the library or its exports could not be used. A refused log is a normal
   result: it gets its JSON line and the exit code stays 0. */
int main(int argc, char** argv) {
    Library lib;
    int i;
    if (argc < 2) {
        fprintf(stderr, "usage: corpus_reader LIBRARY LOG...\n");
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
    qheader = (HeaderFn)Find(lib, "qxr_header");
    qcount = (CountFn)Find(lib, "qxr_channel_count");
    qtext = (ChannelTextFn)Find(lib, "qxr_channel_text");
    qlegends = (EntryCountFn)Find(lib, "qxr_legend_count");
    qlegend = (EntryTextFn)Find(lib, "qxr_legend_text");
    qzones = (EntryCountFn)Find(lib, "qxr_zone_count");
    qzone = (EntryTextFn)Find(lib, "qxr_zone_text");
    qstats = (StatsFn)Find(lib, "qxr_channel_stats");
    qpoints = (PointsFn)Find(lib, "qxr_points");
    /* Checked together before any log is read, as Read relies on all twelve. */
    if (!qopen || !qclose || !qerror || !qheader || !qcount || !qtext || !qlegends || !qlegend || !qzones || !qzone ||
        !qstats || !qpoints) {
        fprintf(stderr, "an export is missing\n");
        return 2;
    }
    for (i = 2; i < argc; ++i) Read(argv[i]);
    return 0;
}
