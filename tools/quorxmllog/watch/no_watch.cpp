// watch, in a build without cpp-httplib.
#include "commands/commands.h"
#include "options/failures.h"

namespace quorxmllog {

int RunWatch(int, char**) {
    throw Failure(kExitFailure, "this quorxmllog was built without cpp-httplib: no watch");
}

}  // namespace quorxmllog
