/*
 * Turns the library's result codes into Failure exceptions. For a write error CheckWrite lets
 * Check build the message, catches it and throws it again with the cause in parentheses, if one
 * was found.
 */
#include "options/failures.h"

#include "files/files.h"

namespace quorxmllog {

void Check(ResultCode rc, const char* call) {
    if (rc == XL_OK) return;
    char message[256];
    GetErrorMessage(rc, message, sizeof message - 1);
    throw Failure(kExitFailure, std::string(call) + " failed: " + message);
}

void CheckWrite(ResultCode rc, const char* call, const std::string& path) {
    if (rc != XL_ERR_WRITE) return Check(rc, call);
    std::string cause = WriteFailureCause(path);
    try {
        Check(rc, call);
    } catch (const Failure& f) {
        throw Failure(kExitFailure, std::string(f.what()) + (cause.empty() ? "" : " (" + cause + ")"));
    }
}

}  // namespace quorxmllog
