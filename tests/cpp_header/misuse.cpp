// Compiled once per QXL_MISUSE case by compile_check.cmake: case 0 must compile, every
// other case must be refused by the compiler at its line.
#include "QuorXmlLogger.hpp"

#include <string>

void Host(qxl::Log& log) {
    qxl::FloatChannel speed = log.add_float_channel("N", "Engine speed", "rpm");
    qxl::StringChannel gear = log.add_string_channel("Gear");
    speed.add(0, 2.5f);
    speed.add_text(0, "2.5");
    gear.add(0, "N");
    gear.add(0, std::string("N"));
#if QXL_MISUSE == 1
    gear.add(1, 2.5f);  // a float on a String channel
#elif QXL_MISUSE == 2
    gear.add(1, 0);  // an int on a String channel (0 would otherwise pass as a null text)
#elif QXL_MISUSE == 3
    gear.add(1, 2.5);  // a double on a String channel
#elif QXL_MISUSE == 4
    speed.add(1, "850");  // a text on a Float channel (add_text says so)
#elif QXL_MISUSE == 5
    qxl::Log copy = log;  // one owner of the log
    (void)copy;
#elif QXL_MISUSE == 6
    log = log;  // one owner of the log
#endif
}
