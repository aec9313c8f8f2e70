// UTF-8 as every reader and writer of ours checks it.
#pragma once

#include <cstddef>

namespace qxl::utf8 {

// The length of the well-formed UTF-8 sequence at s[i] of s[0..n) (its shortest form, no
// surrogate, at most U+10FFFF): 1 to 4, or 0 when none begins there.
std::size_t SequenceLength(const unsigned char* s, std::size_t i, std::size_t n);

}  // namespace qxl::utf8
