// The reader's failures: a message for the user and the exit code a tool gives for it.
#pragma once

#include <stdexcept>
#include <string>

namespace qxl::reader {

constexpr int kExitFailure = 1;  // the input, the library or the disk refused
constexpr int kExitUsage = 2;    // the command line is wrong

struct Failure : std::runtime_error {
    Failure(int exitCode, const std::string& message) : std::runtime_error(message), exitCode(exitCode) {}
    int exitCode;
};

// The text as a terminal may show it: control characters (C0, DEL; on POSIX also C1 and
// bytes that are not UTF-8) become \xHH, so a file cannot drive the terminal.
std::string Printable(const std::string& text);

}  // namespace qxl::reader
