/* Records a simulated 10-minute engine test-bench run through the public interface:
 * numeric and text channels, a discrete legend, special zones, thousands of points.
 * Usage: sample_log OUTPUT.xml TEMP_DIRECTORY */
#include "QuorXmlLogger.h"

#include <math.h>
#include <stdio.h>

/* Returns 1 on success so that calls can be chained with || and !: the first failure prints its
   message and stops the rest of the chain. */
static int Check(ResultCode rc, const char* what) {
    char message[128];
    if (rc == XL_OK) return 1;
    GetErrorMessage(rc, message, sizeof message - 1);
    fprintf(stderr, "sample_log: %s failed: %s\n", what, message);
    return 0;
}

int main(int argc, char** argv) {
    const int seconds = 600, hz = 10;
    static const char* gears[] = {"N", "1", "2", "3", "4", "5"};
    int speed, coolant, throttle, gear, state, t, points = 0;
    if (argc < 3) {
        fprintf(stderr, "usage: sample_log OUTPUT.xml TEMP_DIRECTORY\n");
        return 2;
    }
    /* The order matters: the log comes first, then its temporary directory, then the channels,
       whose ids the intervals and zones below use. || runs them left to right, so no id is read
       before it is set. The degree sign is given as UTF-8 bytes in a literal of its own, because a
       C directly after \xB0 would be read as another hex digit. */
    if (!Check(InitializeLog("Bench run 42", "Measurement", seconds), "InitializeLog") ||
        !Check(SetTempDirectory(argv[2]), "SetTempDirectory") ||
        !Check(AddChannel("N", "Engine speed", "Float", "rpm", &speed), "AddChannel") ||
        !Check(AddChannel("T_cool", "Coolant temperature", "Float", "\xC2\xB0" "C", &coolant), "AddChannel") ||
        !Check(AddChannel("TPS", "Throttle position", "Float", "%", &throttle), "AddChannel") ||
        !Check(AddChannel("Gear", "Selected gear", "String", "", &gear), "AddChannel") ||
        !Check(AddChannel("ErrState", "Error state", "Float", "", &state), "AddChannel") ||
        !Check(AddAxisDiscreteInterval(state, "OK", 0.5f, -0.5f), "AddAxisDiscreteInterval") ||
        !Check(AddAxisDiscreteInterval(state, "Warning", 1.5f, 0.5f), "AddAxisDiscreteInterval") ||
        !Check(AddAxisDiscreteIntervalStr(state, "Fault", "2.5", "1.5"), "AddAxisDiscreteIntervalStr") ||
        !Check(AddSpecialZone(speed, "Z1", "Red zone", 8000.0f, 6500.0f), "AddSpecialZone") ||
        !Check(AddSpecialZoneStr(coolant, "Z2", "Overheat", "130", "110"), "AddSpecialZoneStr"))
        return 1;

    /* 6000 steps of 0.1 s; t * 100 is the time in milliseconds, from 0 to 599900. */
    for (t = 0; t < seconds * hz; ++t) {
        double s = t / (double)hz;
        /* Speed stays between 500 and 6900, so its peaks enter the red zone that starts at 6500. */
        float rpm = (float)(900.0 + 2800.0 * (1.0 + sin(s / 23.0)) + 400.0 * sin(s * 1.7));
        float temp = (float)(20.0 + 72.0 * (1.0 - exp(-s / 180.0)));
        float tps = (float)(50.0 + 45.0 * sin(s / 11.0));
        if (!Check(AddFloat(speed, t * 100, rpm), "AddFloat") ||
            !Check(AddFloat(throttle, t * 100, tps), "AddFloat"))
            return 1;
        points += 2;
        /* The slower channels get a point once a second. Gear moves on every 200 steps (20 s) and
           wraps after six: t = 1400 gives 7 % 6 = 1, gear "1". State values sit in the middle of
           their legend intervals: at 34 s the speed is above 6500, so 2 is stored, inside Fault's
           1.5 to 2.5. */
        if (t % hz == 0) {
            if (!Check(AddFloat(coolant, t * 100, temp), "AddFloat") ||
                !Check(AddString(gear, t * 100, gears[(t / (hz * 20)) % 6]), "AddString") ||
                !Check(AddFloat(state, t * 100, rpm > 6500.0f ? 2.0f : (temp > 90.0f ? 1.0f : 0.0f)), "AddFloat"))
                return 1;
            points += 3;
        }
    }
    /* By now points is 6000 * 2 + 600 * 3 = 13800. The output is written before ResetLog discards
       the log. */
    if (!Check(UpdateDuration(seconds), "UpdateDuration") ||
        !Check(FinalizeLogEx(argv[1], "<!-- recorded by sample_log -->\n"), "FinalizeLogEx"))
        return 1;
    ResetLog();
    printf("sample_log: 5 channels, %d points, 3 legend entries, 2 zones -> %s\n", points, argv[1]);
    return 0;
}
