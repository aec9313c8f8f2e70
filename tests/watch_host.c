/* A host that records at a known rate, for the tests of quorxmllog watch on the Windows builds:
 * prints "ready", then "p CHANNEL TIME VALUE" for each point the library acknowledged, and
 * "done N" once it finalised to OUT (when given) and reset the log, which purges its files.
 * Usage: watch_host DIR RATE SECONDS [OUT.xml]   (times in ms since the start) */
#include "QuorXmlLogger.h"

#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
static double Milliseconds(void) { return (double)GetTickCount64(); }
static void Pause(int ms) { Sleep((DWORD)ms); }
#else
#include <time.h>
static double Milliseconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
static void Pause(int ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}
#endif

int main(int argc, char** argv) {
    int ids[4], i, n = 0, acked = 0;
    double start, rate;
    long total;
    if (argc < 4) {
        fprintf(stderr, "usage: watch_host DIR RATE SECONDS [OUT.xml]\n");
        return 2;
    }
    rate = atof(argv[2]);
    total = (long)(rate * atof(argv[3]));
    if (InitializeLog("Windows host", "Measurement", 60) != XL_OK || SetTempDirectory(argv[1]) != XL_OK) return 1;
    for (i = 0; i < 4; i++) {
        char mnemo[8];
        sprintf(mnemo, "W%d", i);
        if (AddChannel(mnemo, "Windows channel", "Float", "V", &ids[i]) != XL_OK) return 1;
    }
    printf("ready\n");
    fflush(stdout);
    start = Milliseconds();
    while (n < total) {
        double now = Milliseconds();
        if (now < start + n * 1000.0 / rate) {
            Pause(1);
            continue;
        }
        {
            int c = ids[n % 4], t = (int)(now - start);
            float v = (float)(n % 997) / 8;
            if (AddFloat(c, t, v) == XL_OK) {
                printf("p %d %d %f\n", c, t, v);
                acked++;
            }
        }
        n++;
        if (n % 50 == 0) fflush(stdout);
    }
    fflush(stdout);
    Pause(1500); /* a watcher sees the last points before the files go */
    /* At once: the watcher must still tell a finalised run from a dropped one. */
    if (argc > 4 && FinalizeLog(argv[4]) != XL_OK) return 1;
    ResetLog();
    printf("done %d\n", acked);
    fflush(stdout);
    return 0;
}
