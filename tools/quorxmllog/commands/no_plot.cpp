// plot, in a build without zlib.
#include "commands/commands.h"
#include "options/failures.h"

namespace quorxmllog {

int RunPlot(int, char**) { throw Failure(kExitFailure, "this quorxmllog was built without zlib: no plot"); }

}  // namespace quorxmllog
