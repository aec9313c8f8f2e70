/* A plain C host of the reader library's recovery: compiles its header as C, loads the
 * library at run time, reads dead hosts' folders through the exports and copies their good
 * points, as a C, C# or LabVIEW host replaying a log would.
 * Usage: recovery_c_test LIBRARY DIR (DIR: a scratch folder it makes its folders in). */
#include "QuorXmlReader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
typedef HMODULE Library;
static Library OpenLibrary(const char* path) { return LoadLibraryA(path); }
static void* Find(Library lib, const char* name) { return (void*)GetProcAddress(lib, name); }
static void MakeFolder(const char* path) { _mkdir(path); }
#else
#include <dlfcn.h>
#include <sys/stat.h>
typedef void* Library;
/* RTLD_NOW resolves every symbol at load, so an unmet dependency fails here and not in the middle
   of a check. */
static Library OpenLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* Find(Library lib, const char* name) { return dlsym(lib, name); }
static void MakeFolder(const char* path) { mkdir(path, 0700); }
#endif

#include "c_check.h"

/* Each pointer type must repeat its export's exact signature, QXR_CALL included: the casts in main
   hide a mismatch from the compiler, and a wrong calling convention could corrupt the stack on
   32-bit Windows. */
typedef int(QXR_CALL* OpenFn)(const char*, unsigned, QxrRecovery**);
typedef void(QXR_CALL* CloseFn)(QxrRecovery*);
typedef const char*(QXR_CALL* TextFn)(const QxrRecovery*);
typedef int(QXR_CALL* StatusFn)(const QxrRecovery*);
typedef const char*(QXR_CALL* PlaceFn)(const QxrRecovery*, int64_t*, int64_t*);
typedef int64_t(QXR_CALL* CountFn)(const QxrRecovery*);
typedef const char*(QXR_CALL* IndexedFn)(const QxrRecovery*, int64_t);
typedef const char*(QXR_CALL* FieldFn)(const QxrRecovery*, int);
typedef const char*(QXR_CALL* ChannelTextFn)(const QxrRecovery*, int64_t, int);
typedef int64_t(QXR_CALL* ChannelCountFn)(const QxrRecovery*, int64_t);
typedef const char*(QXR_CALL* EntryTextFn)(const QxrRecovery*, int64_t, int64_t, int);
typedef int64_t(QXR_CALL* LineFn)(const QxrRecovery*, int, int64_t, int64_t);
typedef int(QXR_CALL* PointFileFn)(const QxrRecovery*, int64_t, QxrPointFile*);
typedef int(QXR_CALL* CopyFn)(QxrRecovery*, int64_t, QxrWriteFunction, void*);

/* Filled once by main, which stops if one stays null, so the checks below call through them
   without testing. */
static OpenFn ropen;
static CloseFn rclose;
static TextFn rerror, rjournal;
static StatusFn rstatus;
static PlaceFn rplace;
static CountFn rfolders, rchannels, rdurations, rfinals, rtorn;
static IndexedFn rfolder, rduration, rfinal;
static FieldFn rheader;
static ChannelTextFn rchannel, rpointtext;
static ChannelCountFn rlegends, rzones;
static EntryTextFn rlegend, rzone;
static LineFn rline;
static PointFileFn rpointfile;
static CopyFn rcopy;

static const char kJournal[] =
    "<QuorXmlLogJournal Version=\"1\"/>\r\n"
    "<Log Name=\"Bench &amp; run\" Type=\"Measurement\" Duration=\"10\"/>\r\n"
    "<Channel Id=\"0\" Mnemo=\"N\" Label=\"Engine speed\" Type=\"Float\" Unit=\"rpm\"/>\r\n"
    "<Zone Channel=\"0\" Id=\"Z1\" Label=\"Red zone\" Max=\"8000.000000\" Min=\"6500.000000\"/>\r\n"
    "<Channel Id=\"1\" Mnemo=\"Gear\" Label=\"Gear\" Type=\"String\" Unit=\"\"/>\r\n"
    "<Legend Channel=\"1\" Label=\"P\" Max=\"park\" Min=\"0\"/>\r\n"
    "<Duration Value=\"20\"/>\r\n"
    "<Final File=\"half.xml\"/>\r\n"
    "<Channel Id=\"2\" Mnemo=\"T\" Label=\"\" Type=\"Float\" Unit=\"\"/>\r\n"
    "<Duration Value=\"30";  /* torn by the crash */
/* Each full line is 43 bytes with its CRLF, so the good part is 2 x 43 = 86 bytes; the third line
   has no end and counts as torn. */
static const char kSpeed[] = "<Point Timestamp=\"0\" Value=\"850.000000\"/>\r\n<Point Timestamp=\"5\" Value=\"900.000000\"/>\r\n"
                             "<Point Timestamp=\"9\" Val";
/* The first line is 34 bytes. The second is complete but holds the control byte 0x01, which XML
   1.0 forbids, at column 30: 28 characters come before the value, then the a. The third line is
   well formed but follows the bad one, so it is not counted. */
static const char kGear[] = "<Point Timestamp=\"0\" Value=\"N\"/>\r\n<Point Timestamp=\"1\" Value=\"a\x01\"/>\r\n"
                            "<Point Timestamp=\"2\" Value=\"R\"/>\r\n";

static char g_path[1024];

/* Returns the one shared buffer, so a result holds only until the next call, and g_path itself
   must not be passed in as dir. A longer path is cut at 1023 characters. */
static const char* Join(const char* dir, const char* name) {
    snprintf(g_path, sizeof g_path, "%s/%s", dir, name);
    return g_path;
}

/* Binary mode keeps the CRLF pairs as given on Windows too, which the byte counts checked later
   rely on. The length comes from strlen, so bytes cannot hold a NUL. An existing file is replaced. */
static void Write(const char* dir, const char* name, const char* bytes) {
    FILE* f = fopen(Join(dir, name), "wb");
    CHECK(f != NULL);
    if (!f) return;
    fwrite(bytes, 1, strlen(bytes), f);
    fclose(f);
}

/* Gathers one copy and counts the calls; a nonzero refuse makes Collect turn down every block. It
   must be zeroed before use. */
struct Sink {
    char bytes[4096];
    int64_t size, calls, refuse;
};

/* The write callback handed to rcopy: returning size accepts the block, -1 refuses it. The call is
   counted before the refusal test, so calls == 0 proves that the library never called. A block
   that would take the total past 4096 bytes is refused whole, before memcpy. */
static int64_t QXR_CALL Collect(void* context, const char* data, int64_t size) {
    struct Sink* sink = (struct Sink*)context;
    ++sink->calls;
    if (sink->refuse || sink->size + size > (int64_t)sizeof sink->bytes) return -1;
    memcpy(sink->bytes + sink->size, data, (size_t)size);
    sink->size += size;
    return size;
}

/* A null on either side counts as different, so an export that returns NULL fails its check
   instead of crashing strcmp. */
static int Same(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

static int Has(const char* text, const char* piece) { return text && strstr(text, piece) != NULL; }

/* A dead host's folder: its header, channels, declarations with their lines, the good
 * bytes of each point file (a bad line ends them, with its place), and the copies. */
static void ReadsAPlan(const char* dir) {
    QxrRecovery* r = NULL;
    QxrPointFile file;
    struct Sink sink;
    /* Start at -1 so that the zeros checked below can only come from rplace writing them. */
    int64_t line = -1, column = -1;
    MakeFolder(dir);
    Write(dir, "TempXmlLogJournal.xml", kJournal);
    Write(dir, "PointChannel_0.xml", kSpeed);
    Write(dir, "PointChannel_1.xml", kGear);
    CHECK(ropen(dir, 0, &r) == QXR_OK);
    CHECK(r != NULL);
    if (!r) return;
    CHECK(rstatus(r) == QXR_OK && Same(rerror(r), ""));
    CHECK(Same(rplace(r, &line, &column), "") && line == 0 && column == 0);
    CHECK(Same(rjournal(r), "TempXmlLogJournal.xml"));
    CHECK(Same(rheader(r, QXR_LOG_NAME), "Bench & run") && Same(rheader(r, QXR_LOG_TYPE), "Measurement") &&
          Same(rheader(r, QXR_LOG_DURATION), "10") && rheader(r, 3) == NULL);
    CHECK(rchannels(r) == 3);
    CHECK(Same(rchannel(r, 0, QXR_CHANNEL_ID), "0") && Same(rchannel(r, 0, QXR_CHANNEL_LABEL), "Engine speed") &&
          Same(rchannel(r, 1, QXR_CHANNEL_TYPE), "String") && Same(rchannel(r, 0, QXR_CHANNEL_UNIT), "rpm"));
    /* Channel 3 is one past the last, field 5 is no field and -1 is below the range: each gives
       NULL. */
    CHECK(rchannel(r, 3, QXR_CHANNEL_ID) == NULL && rchannel(r, 0, 5) == NULL && rchannel(r, -1, 0) == NULL);
    CHECK(rzones(r, 0) == 1 && rlegends(r, 0) == 0 && rzones(r, 1) == 0 && rlegends(r, 1) == 1);
    /* Fields come as id, label, min, max, although the record writes Max before Min: field 2 is
       6500 and field 3 is 8000. */
    CHECK(Same(rzone(r, 0, 0, 0), "Z1") && Same(rzone(r, 0, 0, 1), "Red zone") && Same(rzone(r, 0, 0, 2), "6500.000000") &&
          Same(rzone(r, 0, 0, 3), "8000.000000") && rzone(r, 0, 1, 0) == NULL);
    CHECK(Same(rlegend(r, 1, 0, 0), "P") && Same(rlegend(r, 1, 0, 1), "0") && Same(rlegend(r, 1, 0, 2), "park"));
    CHECK(rdurations(r) == 1 && Same(rduration(r, 0), "20") && rduration(r, 1) == NULL);
    CHECK(rfinals(r) == 1 && Same(rfinal(r, 0), "half.xml"));
    CHECK(rline(r, QXR_LINE_LOG, 0, 0) == 2 && rline(r, QXR_LINE_CHANNEL, 1, 0) == 5 &&
          rline(r, QXR_LINE_ZONE, 0, 0) == 4 && rline(r, QXR_LINE_LEGEND, 1, 0) == 6 &&
          rline(r, QXR_LINE_DURATION, 0, 0) == 7 && rline(r, QXR_LINE_LEGEND, 0, 0) == 0);

    CHECK(rpointfile(r, 0, &file) == QXR_OK);
    /* A torn end is no fault: torn is set and fault_line stays 0. */
    CHECK(file.present == 1 && file.points == 2 && file.good_bytes == 86 && file.torn == 1 && file.fault_line == 0);
    CHECK(Same(rpointtext(r, 0, QXR_POINT_NAME), "PointChannel_0.xml") && Same(rpointtext(r, 0, QXR_POINT_FAULT), ""));
    CHECK(rpointfile(r, 1, &file) == QXR_OK);
    CHECK(file.present == 1 && file.points == 1 && file.good_bytes == 34 && file.torn == 0 && file.fault_line == 2 &&
          file.fault_column == 30);
    CHECK(Has(rpointtext(r, 1, QXR_POINT_FAULT), "PointChannel_1.xml:2:30"));
    CHECK(strlen(rpointtext(r, 1, QXR_POINT_WHY)) > 0);
    CHECK(rpointfile(r, 2, &file) == QXR_OK && file.present == 0 && file.points == 0);
    CHECK(rpointfile(r, 3, &file) == QXR_ERR_ARGUMENT && rpointfile(r, 0, NULL) == QXR_ERR_ARGUMENT);
    CHECK(rtorn(r) == 2);  /* the journal's last record and channel 0's */

    memset(&sink, 0, sizeof sink);
    CHECK(rcopy(r, 0, Collect, &sink) == QXR_OK);
    CHECK(sink.size == 86 && memcmp(sink.bytes, kSpeed, 86) == 0);
    memset(&sink, 0, sizeof sink);
    CHECK(rcopy(r, 1, Collect, &sink) == QXR_OK);
    CHECK(sink.size == 34 && memcmp(sink.bytes, kGear, 34) == 0);
    /* Without a point file the copy succeeds and the callback is not called at all. */
    memset(&sink, 0, sizeof sink);
    CHECK(rcopy(r, 2, Collect, &sink) == QXR_OK && sink.calls == 0);
    sink.refuse = 1;
    /* The callback's -1 ends the copy with an I/O error that names the point file. */
    CHECK(rcopy(r, 0, Collect, &sink) == QXR_ERR_IO && Has(rerror(r), "PointChannel_0.xml"));
    CHECK(rcopy(r, 0, NULL, &sink) == QXR_ERR_ARGUMENT && rcopy(r, 5, Collect, &sink) == QXR_ERR_ARGUMENT);
    /* A point file changed since it was checked is not copied. */
    Write(dir, "PointChannel_1.xml", "<Point Timestamp=\"0\" Value=\"\"/>\r\n");
    /* The refusal set above must go, or the error would come from Collect and not from the changed
       file, now 33 bytes where 34 were checked. */
    sink.refuse = 0;
    sink.size = 0;
    CHECK(rcopy(r, 1, Collect, &sink) == QXR_ERR_IO && Has(rerror(r), "changed since it was checked"));
    rclose(r);
}

/* A folder of kept folders holds no journal: they are named. A bad journal line is refused
 * with its place; a missing folder and null arguments are refused without a crash. */
static void RefusesWithPlaces(const char* work) {
    QxrRecovery* r = NULL;
    int64_t line = 0, column = 0;
    char dir[1024], kept[2048];
    snprintf(dir, sizeof dir, "%s/temp", work);
    MakeFolder(dir);
    snprintf(kept, sizeof kept, "%s/unfinished-20261224T101500Z-3f2a", dir);
    MakeFolder(kept);
    Write(kept, "TempXmlLogJournal.xml", kJournal);
    CHECK(ropen(dir, 0, &r) == QXR_ERR_NO_JOURNAL);
    /* A failed open still gives a handle here; it carries the status and message and has to be
       closed. */
    CHECK(r && rstatus(r) == QXR_ERR_NO_JOURNAL && Has(rerror(r), "holds no journal"));
    CHECK(rfolders(r) == 1 && Same(rfolder(r, 0), "unfinished-20261224T101500Z-3f2a") && rfolder(r, 1) == NULL);
    CHECK(rchannels(r) == 0 && rheader(r, QXR_LOG_NAME) == NULL);
    rclose(r);
    /* With this flag the same folder opens without error although it has no journal, and the kept
       folder is still listed. */
    CHECK(ropen(dir, QXR_RECOVERY_FOLDERS, &r) == QXR_OK && rfolders(r) == 1);
    rclose(r);
    CHECK(ropen(kept, QXR_RECOVERY_FOLDERS, &r) == QXR_OK && rfolders(r) == 0);
    rclose(r);

    Write(kept, "TempXmlLogJournal.xml", "<QuorXmlLogJournal Version=\"1\"/>\r\n<Log Name=\"x\" Type=\"Measurement\" Duration=\"1\"/>\r\n"
                                         "<Channel Id=\"0\" Mnemo\"N\"/>\r\n");
    CHECK(ropen(kept, 0, &r) == QXR_ERR_FORMAT);
    /* Column 22 is where the equals sign is missing: the tag name and Id fill columns 1 to 16 with
       their spaces, Mnemo 17 to 21, and a quote follows. */
    CHECK(Has(rerror(r), "TempXmlLogJournal.xml:3:22: malformed record"));
    CHECK(Has(rplace(r, &line, &column), "TempXmlLogJournal.xml") && line == 3 && column == 22);
    rclose(r);

    CHECK(ropen(Join(work, "no-such-folder"), 0, &r) == QXR_ERR_IO && Has(rerror(r), "no-such-folder"));
    rclose(r);
    CHECK(ropen(NULL, 0, &r) == QXR_ERR_ARGUMENT);
    rclose(r);
    /* No handle can come back here, and r was closed just above, so no rclose follows. */
    CHECK(ropen(dir, 0, NULL) == QXR_ERR_ARGUMENT);
    /* On a null handle the counts give 0, the text NULL and the status an argument error. */
    CHECK(rstatus(NULL) == QXR_ERR_ARGUMENT && rchannels(NULL) == 0 && rjournal(NULL) == NULL && rtorn(NULL) == 0);
    rclose(NULL);
}

int main(int argc, char** argv) {
    Library lib;
    if (argc != 3) {
        fprintf(stderr, "usage: recovery_c_test LIBRARY DIR\n");
        return 2;
    }
    lib = OpenLibrary(argv[1]);
    if (!lib) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    /* The names are strings, so a renamed export shows only at run time, as a null pointer. A new
       pointer needs its line here and its term in the test below. */
    ropen = (OpenFn)Find(lib, "qxr_recovery_open");
    rclose = (CloseFn)Find(lib, "qxr_recovery_close");
    rerror = (TextFn)Find(lib, "qxr_recovery_error");
    rstatus = (StatusFn)Find(lib, "qxr_recovery_status");
    rplace = (PlaceFn)Find(lib, "qxr_recovery_error_place");
    rfolders = (CountFn)Find(lib, "qxr_recovery_folder_count");
    rfolder = (IndexedFn)Find(lib, "qxr_recovery_folder");
    rjournal = (TextFn)Find(lib, "qxr_recovery_journal");
    rheader = (FieldFn)Find(lib, "qxr_recovery_header");
    rchannels = (CountFn)Find(lib, "qxr_recovery_channel_count");
    rchannel = (ChannelTextFn)Find(lib, "qxr_recovery_channel_text");
    rlegends = (ChannelCountFn)Find(lib, "qxr_recovery_legend_count");
    rlegend = (EntryTextFn)Find(lib, "qxr_recovery_legend_text");
    rzones = (ChannelCountFn)Find(lib, "qxr_recovery_zone_count");
    rzone = (EntryTextFn)Find(lib, "qxr_recovery_zone_text");
    rdurations = (CountFn)Find(lib, "qxr_recovery_duration_count");
    rduration = (IndexedFn)Find(lib, "qxr_recovery_duration");
    rfinals = (CountFn)Find(lib, "qxr_recovery_final_count");
    rfinal = (IndexedFn)Find(lib, "qxr_recovery_final");
    rline = (LineFn)Find(lib, "qxr_recovery_line");
    rpointfile = (PointFileFn)Find(lib, "qxr_recovery_point_file");
    rpointtext = (ChannelTextFn)Find(lib, "qxr_recovery_point_text");
    rtorn = (CountFn)Find(lib, "qxr_recovery_torn");
    rcopy = (CopyFn)Find(lib, "qxr_recovery_copy_points");
    if (!ropen || !rclose || !rerror || !rstatus || !rplace || !rfolders || !rfolder || !rjournal || !rheader ||
        !rchannels || !rchannel || !rlegends || !rlegend || !rzones || !rzone || !rdurations || !rduration ||
        !rfinals || !rfinal || !rline || !rpointfile || !rpointtext || !rtorn || !rcopy) {
        fprintf(stderr, "an export is missing\n");
        return 1;
    }
    {
        char host[1024];
        snprintf(host, sizeof host, "%s/host", argv[2]);
        ReadsAPlan(host);
    }
    RefusesWithPlaces(argv[2]);
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
