// Test seam: makes the Nth file call of the platform layer fail. Off unless armed, and
// then it costs one integer test per call.
#pragma once

namespace qxl::platform::fault {

extern long g_callsUntilFailure;  // 0: off

inline bool ShouldFail() {
    return g_callsUntilFailure > 0 && --g_callsUntilFailure == 0;
}

// The nth file call from now fails (n >= 1); 0 disarms.
inline void FailNthCall(long n) { g_callsUntilFailure = n; }
// True while the armed failure has not yet been triggered.
inline bool Pending() { return g_callsUntilFailure > 0; }

}  // namespace qxl::platform::fault
