// Small pieces of the tool's messages.
#pragma once

#include <cstdint>
#include <string>

namespace quorxmllog {

// "1 point", "2 points".
std::string Plural(std::uint64_t n, const char* one, const char* many);

// The library's version, as the build gives it.
const char* Version();

}  // namespace quorxmllog
