// Numbers as "%d", "%u" and "%f" print them in the C locale, whatever locale the host set.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace qxl::trace {

// Largest "%f" text of a double: 309 digits, sign, point and six decimals.
constexpr std::size_t kFixed6Capacity = 320;

// Writes value as "%f" would into buffer (at least kFixed6Capacity bytes); returns the end.
inline char* FormatFixed6(char* buffer, double value) {
    if (value != value) {  // NaN: printf's spelling, not to_chars'
        const char* text = std::signbit(value) ? "-nan" : "nan";
        std::size_t n = std::char_traits<char>::length(text);
        std::char_traits<char>::copy(buffer, text, n);
        return buffer + n;
    }
    return std::to_chars(buffer, buffer + kFixed6Capacity, value, std::chars_format::fixed, 6).ptr;
}

inline std::string FormatFixed6(double value) {
    char buffer[kFixed6Capacity];
    return std::string(buffer, FormatFixed6(buffer, value));
}

}  // namespace qxl::trace
