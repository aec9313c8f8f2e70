/*
 * Defines the shared countdown behind ShouldFail, which starts switched off.
 */
#include "platform/fault_injection.h"

namespace qxl::platform::fault {
long g_callsUntilFailure = 0;
}
