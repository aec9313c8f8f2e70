/* The native reader's speed: a log read through QuorXmlReader's C interface into Arrow
 * batches, as a host of the library reads it (the digest, prefix, suffix and layout check
 * included). One thread. Prints MB of XML a second of wall and of CPU time.
 * Usage: reader_bench LOG [BATCH_ROWS [OPTIONS]]  (OPTIONS 2: without the digest) */
#include "QuorXmlReader.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#ifdef _WIN32
#include <windows.h>
static double Now(void) {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart / (double)f.QuadPart;
}
static double Cpu(void) {
    FILETIME a, b, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &a, &b, &kernel, &user);
    return ((double)user.dwLowDateTime + (double)user.dwHighDateTime * 4294967296.0 + (double)kernel.dwLowDateTime +
            (double)kernel.dwHighDateTime * 4294967296.0) / 1e7;
}
#else
static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}
static double Cpu(void) {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}
#endif

int main(int argc, char** argv) {
    QxrLog* log = NULL;
    struct ArrowArrayStream stream;
    struct ArrowArray batch;
    long long rows = 0, batches = 0;
    double wall, cpu, mb;
    int rc;
    if (argc < 2) {
        fprintf(stderr, "usage: reader_bench LOG [BATCH_ROWS]\n");
        return 2;
    }
    wall = Now();
    cpu = Cpu();
    rc = qxr_open(argv[1], argc > 2 ? atoll(argv[2]) : 0, argc > 3 ? (unsigned)atoi(argv[3]) : 0, &log);
    if (rc == QXR_OK) rc = qxr_points(log, &stream);
    if (rc != QXR_OK) {
        fprintf(stderr, "reader_bench: %s\n", qxr_error(log));
        return 1;
    }
    for (;;) {
        if (stream.get_next(&stream, &batch) != 0) {
            fprintf(stderr, "reader_bench: %s\n", stream.get_last_error(&stream));
            return 1;
        }
        if (!batch.release) break;
        rows += batch.length;
        ++batches;
        batch.release(&batch);
    }
    stream.release(&stream);
    wall = Now() - wall;
    cpu = Cpu() - cpu;
    mb = (double)qxr_xml_size(log) / 1e6;
    printf("%.1f MB of XML, %lld points in %lld batches, layout exact %d, sha256 %.12s...\n", mb, rows, batches,
           qxr_flag(log, QXR_LAYOUT_EXACT), qxr_sha256(log));
    printf("%.3f s wall, %.3f s CPU: %.0f MB/s of XML (wall), %.0f MB/s per CPU second, %.1f M points/s\n", wall, cpu,
           mb / wall, mb / cpu, (double)rows / wall / 1e6);
    qxr_close(log);
    return 0;
}
