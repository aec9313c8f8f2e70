// The INI rules both back ends read by: section and key names without regard to case,
// spaces around keys and values trimmed, a comment line begins with ';', one pair of
// matching quotes around a value goes, the first match wins. No OS header here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qxl::platform {

// An INI file is read only up to here: anything past it would cost memory, not settings.
constexpr std::size_t kIniReadLimit = 64 * 1024;

// The value of key in section of text (lines ended by LF, a CR before it dropped), or the
// empty text when either is missing.
std::u16string FindIniValue(std::u16string_view text, std::u16string_view section, std::u16string_view key);

}  // namespace qxl::platform
