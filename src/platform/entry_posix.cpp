// Load-time entry: read the trace configuration before the host can call an export.
// POSIX has no thread-attach notification, so a new thread rereads nothing.
#include "trace/trace.h"

namespace {
__attribute__((constructor)) void OnLibraryLoad() { qxl::trace::ReadTraceConfiguration(); }
}  // namespace
