// Whether the library's "%f" of a number gives a text back: then the text need not be
// kept beside the number.
#pragma once

#include <cstddef>

namespace qxl::reader {

// value: the float nearest to text.
bool FloatGivesText(float value, const char* text, std::size_t size);
// value: the double nearest to text; NaN is spelled "nan" whatever its sign (as Python's
// "%f" spells it).
bool DoubleGivesText(double value, const char* text, std::size_t size);

}  // namespace qxl::reader
