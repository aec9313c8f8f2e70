// UTF-8 <-> UTF-16 where bytes that are not valid UTF-8 travel as U+DC80..U+DCFF and come
// back as the same bytes, so any POSIX file name survives the round trip.
#pragma once

#include <string>
#include <string_view>

namespace qxl::platform {

std::u16string DecodeEscapedUtf8(std::string_view bytes);
std::string EncodeEscapedUtf8(std::u16string_view text);

}  // namespace qxl::platform
