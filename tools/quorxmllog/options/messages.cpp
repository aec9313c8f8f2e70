/*
 * Wording helpers; only a count of 1 takes the singular, so 0 gets the plural.
 */
#include "options/messages.h"

namespace quorxmllog {

std::string Plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* Version() { return QXL_VERSION; }

}  // namespace quorxmllog
