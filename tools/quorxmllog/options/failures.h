// How a command fails: a Failure with its exit code (the reader library's), a usage error,
// and the library's own message for a result code.
#pragma once

#include "QuorXmlLogger.h"
#include "reader/failure.h"

#include <string>

namespace quorxmllog {

// Failures, exit codes and Printable are the reader library's.
using namespace qxl::reader;

[[noreturn]] inline void UsageError(const std::string& message) { throw Failure(kExitUsage, message); }

// Throws with the library's own message unless rc is XL_OK.
void Check(ResultCode rc, const char* call);
// Check() for a call that writes path (FinalizeLog): a write error comes with the cause the
// system gives (WriteFailureCause).
void CheckWrite(ResultCode rc, const char* call, const std::string& path);

}  // namespace quorxmllog
