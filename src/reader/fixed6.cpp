#include "reader/fixed6.h"

#include "trace/number_format.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qxl::reader {

namespace {

// "%f"'s own shape: an optional '-', digits without a leading zero (but "0"), '.', six
// digits. digits: the number without its point, when it fits.
bool FixedShape(const char* text, std::size_t size, bool& negative, std::uint64_t& digits, bool& fits) {
    if (size < 8) return false;
    const char* p = text;
    const char* end = text + size;
    negative = *p == '-';
    if (negative) ++p;
    const char* point = end - 7;
    if (*point != '.' || point - p < 1 || (p[0] == '0' && point - p > 1)) return false;
    fits = end - p - 1 <= 19;
    digits = 0;
    for (const char* q = p; q < end; ++q) {
        if (q == point) continue;
        if (*q < '0' || *q > '9') return false;
        digits = digits * 10 + static_cast<unsigned>(*q - '0');
    }
    return true;
}

bool Formatted(double value, const char* text, std::size_t size) {
    char buffer[qxl::trace::kFixed6Capacity];
    const char* end = qxl::trace::FormatFixed6(buffer, value);
    return static_cast<std::size_t>(end - buffer) == size && std::memcmp(buffer, text, size) == 0;
}


// Whether "%f" of a finite float of the text's sign gives back the text whose digits these are.
bool FloatGivesDigits(float value, std::uint64_t digits) {
    const float magnitude = std::fabs(value);
    // Below 16 a float is closer than half a millionth to the text it was read from.
    if (magnitude < 16.0f) return true;
    // magnitude * 10^6 rounded half to even, in integers: magnitude = m * 2^e (a normal
    // float, being at least 16).
    std::uint32_t bits = 0;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const std::uint64_t m = (bits & 0x7FFFFFu) | 0x800000u;
    const int e = static_cast<int>(bits >> 23) - 150;
    const std::uint64_t scaled = m * 1000000u;  // below 2^44
    if (e >= 0) return e <= 19 && (scaled << e) == digits;
    const int k = -e;  // at most 19, the float being at least 16
    std::uint64_t q = scaled >> k;
    const std::uint64_t rest = scaled & ((std::uint64_t(1) << k) - 1), half = std::uint64_t(1) << (k - 1);
    if (rest > half || (rest == half && (q & 1))) ++q;
    return q == digits;
}

}  // namespace

bool FloatGivesText(float value, const char* text, std::size_t size) {
    bool negative = false, fits = false;
    std::uint64_t digits = 0;
    if (!FixedShape(text, size, negative, digits, fits)) return Formatted(value, text, size);
    if (std::signbit(value) != negative || !std::isfinite(value)) return false;
    if (!fits) return std::fabs(value) < 16.0f || Formatted(value, text, size);
    return FloatGivesDigits(value, digits);
}

bool ReadFixed(const char* text, std::size_t size, double& value, std::uint64_t& digits) {
    bool negative = false, fits = false;
    if (size > 17 || !FixedShape(text, size, negative, digits, fits)) return false;
    // Both exact in a double, so the quotient is the nearest double to the text.
    value = static_cast<double>(digits) / 1e6;
    if (negative) value = -value;
    return true;
}

bool FloatGivesFixed(float value, std::uint64_t digits) { return std::isfinite(value) && FloatGivesDigits(value, digits); }

bool DoubleGivesFixed(double value, const char* text, std::size_t size) {
    return std::fabs(value) < 8589934592.0 || Formatted(value, text, size);
}

bool DoubleGivesText(double value, const char* text, std::size_t size) {
    if (std::isnan(value)) return size == 3 && std::memcmp(text, "nan", 3) == 0;
    bool negative = false, fits = false;
    std::uint64_t digits = 0;
    if (!FixedShape(text, size, negative, digits, fits)) return Formatted(value, text, size);
    if (std::signbit(value) != negative || !std::isfinite(value)) return false;
    // Below 2^33 a double is closer than half a millionth to the text it was read from.
    if (std::fabs(value) < 8589934592.0) return true;
    return Formatted(value, text, size);
}

}  // namespace qxl::reader
