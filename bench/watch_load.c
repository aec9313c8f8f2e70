/* The host side of the watch benchmarks (viewer/bench/watch.mjs).
 *   watch_load cost DIR CHANNELS POINTS      AddFloat as fast as it goes: prints ns a point
 *   watch_load rate DIR CHANNELS RATE SECONDS EPOCH_MS
 *     RATE points a second over the channels, each point's time the wall clock in ms since
 *     EPOCH_MS (so that a page can tell how long after AddFloat returned it drew it);
 *     prints "done POINTS SECONDS" */
#include "QuorXmlLogger.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double Now(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    int channels, *ids, i;
    long n;
    if (argc < 5) return 2;
    channels = atoi(argv[3]);
    ids = malloc(sizeof *ids * (size_t)channels);
    if (!ids || InitializeLog("Watch bench", "Measurement", 60) != XL_OK || SetTempDirectory(argv[2]) != XL_OK) return 1;
    for (i = 0; i < channels; i++) {
        char mnemo[16];
        sprintf(mnemo, "B%d", i);
        if (AddChannel(mnemo, "", "Float", "V", &ids[i]) != XL_OK) return 1;
    }
    if (argv[1][0] == 'c') {
        long points = atol(argv[4]);
        double start = Now(CLOCK_MONOTONIC);
        for (n = 0; n < points; n++)
            if (AddFloat(ids[n % channels], (int)n, (float)(n % 1000)) != XL_OK) return 1;
        printf("%.1f\n", (Now(CLOCK_MONOTONIC) - start) * 1e6 / (double)points);
    } else {
        double rate = atof(argv[4]), seconds = atof(argv[5]), epoch = atof(argv[6]);
        long total = (long)(rate * seconds);
        double start = Now(CLOCK_MONOTONIC);
        for (n = 0; n < total; n++) {
            /* Sleep only when ahead: a host that cannot keep the rate records as fast as it can. */
            double due = start + (double)n * 1000.0 / rate;
            while (Now(CLOCK_MONOTONIC) < due - 1.0) {
                struct timespec t = {0, 500000};
                nanosleep(&t, NULL);
            }
            if (AddFloat(ids[n % channels], (int)(Now(CLOCK_REALTIME) - epoch), (float)(n % 1000)) != XL_OK) return 1;
        }
        printf("done %ld %.3f\n", total, (Now(CLOCK_MONOTONIC) - start) / 1e3);
        fflush(stdout);
        /* The page reads the last points before the reset purges the files. */
        {
            struct timespec t = {3, 0};
            nanosleep(&t, NULL);
        }
    }
    fflush(stdout);
    ResetLog();
    return 0;
}
