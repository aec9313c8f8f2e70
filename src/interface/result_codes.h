// The result codes' messages, in one table.
#pragma once

#include <string>

namespace qxl {

// The message of code with the code filled in; codes without a row of their own get
// "[%d] Unknown error code". Never fails.
std::string FormatResultMessage(int code);

}  // namespace qxl
