/* One fixed sequence of calls with ASCII texts and exact arithmetic: every build must
 * give the same final file, byte for byte. Usage: scripted_sequence OUT.xml TEMP_DIR */
#include "QuorXmlLogger.h"

#include <stdio.h>

/* Each checked call adds 1 to failures when it does not return XL_OK, so one error does not end
   the run and the count is printed last. The exit code is 2 when arguments are missing and 1 after
   any failure. */
int main(int argc, char** argv) {
    int speed, gear, state, t, failures = 0;
    char value[32];
    if (argc < 3) return 2;
    failures += InitializeLog("Cross platform", "Diagnostic", 120) != XL_OK;
    failures += SetTempDirectory(argv[2]) != XL_OK;
    failures += AddChannel("N", "Speed & <load>", "Float", "rpm", &speed) != XL_OK;
    failures += AddChannel("G", "Gear \"sel\"", "String", "", &gear) != XL_OK;
    failures += AddChannel("E", "Errors", "Float", "", &state) != XL_OK;
    failures += AddAxisDiscreteInterval(state, "OK", 0.5f, -0.5f) != XL_OK;
    failures += AddAxisDiscreteIntervalStr(state, "Fault", "1.5", "0.5") != XL_OK;
    failures += AddSpecialZone(speed, "Z1", "Red", 7000.0f, 6000.0f) != XL_OK;
    for (t = 0; t < 2000; ++t) {
        /* The values step by 3.25 from -1000 to 5496.75, all multiples of 0.25 that a float holds
           exactly, so no rounding can differ. */
        failures += AddFloat(speed, t * 10, (float)(t * 3.25 - 1000.0)) != XL_OK;
        if (t % 100 == 0) {
            /* The tab and the angle brackets bring XML escaping into the compared bytes. */
            sprintf(value, "G%d\t<%d>", t / 100, t);
            failures += AddString(gear, t * 10, value) != XL_OK;
            failures += AddFloatStr(state, t * 10, t % 200 ? "1" : "0") != XL_OK;
        }
    }
    failures += UpdateDuration(200) != XL_OK;
    failures += FinalizeLogEx(argv[1], "<!-- cross -->\n") != XL_OK;
    ResetLog();
    printf("scripted_sequence: %d failed\n", failures);
    return failures ? 1 : 0;
}
