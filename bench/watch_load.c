/* The host side of the watch benchmarks (viewer/bench/watch.mjs).
 *   watch_load cost DIR CHANNELS POINTS      AddFloat as fast as it goes: prints ns a point
 *   watch_load for DIR CHANNELS SECONDS      AddFloat as fast as it goes for SECONDS;
 *                                            prints "done POINTS SECONDS"
 *   watch_load rate DIR CHANNELS RATE SECONDS EPOCH_MS [smooth]
 *     RATE points a second over the channels, each point's time the wall clock in ms since
 *     EPOCH_MS (so that a page can tell how long after AddFloat returned it drew it);
 *     prints "done POINTS SECONDS". The values jump over the whole range from point to
 *     point (each pixel column of the plot a full-height zigzag, the hardest to draw), or
 *     with smooth, a triangle wave of 10 s a period, as a measured signal is. */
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
    } else if (argv[1][0] == 'f') {
        double start = Now(CLOCK_MONOTONIC), end = start + atof(argv[4]) * 1e3;
        for (n = 0; n % 1000 || Now(CLOCK_MONOTONIC) < end; n++)
            if (AddFloat(ids[n % channels], (int)(n / channels), (float)(n % 1000)) != XL_OK) return 1;
        printf("done %ld %.3f\n", n, (Now(CLOCK_MONOTONIC) - start) / 1e3);
    } else {
        double rate = atof(argv[4]), seconds = atof(argv[5]), epoch = atof(argv[6]);
        int smooth = argc > 7 && argv[7][0] == 's';
        long total = (long)(rate * seconds);
        double start = Now(CLOCK_MONOTONIC);
        for (n = 0; n < total; n++) {
            /* Sleep only when ahead: a host that cannot keep the rate records as fast as it can. */
            double due = start + (double)n * 1000.0 / rate;
            while (Now(CLOCK_MONOTONIC) < due - 1.0) {
                struct timespec t = {0, 500000};
                nanosleep(&t, NULL);
            }
            int t = (int)(Now(CLOCK_REALTIME) - epoch), phase = (t / 5 + 37 * (int)(n % channels)) % 2000;
            float value = smooth ? (float)(phase < 1000 ? phase : 2000 - phase) : (float)(n % 1000);
            if (AddFloat(ids[n % channels], t, value) != XL_OK) return 1;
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
