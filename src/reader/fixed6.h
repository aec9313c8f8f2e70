// Whether the library's "%f" of a number gives a text back: then the text need not be
// kept beside the number.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxl::reader {

// value: the float nearest to text.
bool FloatGivesText(float value, const char* text, std::size_t size);
// value: the double nearest to text; NaN is spelled "nan" whatever its sign (as Python's
// "%f" spells it).
bool DoubleGivesText(double value, const char* text, std::size_t size);

// A text in "%f"'s own shape with at most 15 digits ("-12.500000"): its nearest double into
// value, as from_chars reads it, and the digits without the point. False for any other text.
bool ReadFixed(const char* text, std::size_t size, double& value, std::uint64_t& digits);
// For a text ReadFixed read: whether "%f" of the float nearest to it gives it back.
bool FloatGivesFixed(float value, std::uint64_t digits);
// The same for the double: "%f" of it gives the text back below 2^33.
bool DoubleGivesFixed(double value, const char* text, std::size_t size);

}  // namespace qxl::reader
