// The names the library gives its own files in the temporary directory: the only files
// that purging it may delete.
#pragma once

#include <string_view>

namespace qxl {

constexpr std::u16string_view kTemporaryLogName = u"TempXmlLogFile.xml";
constexpr std::u16string_view kPointFilePrefix = u"PointChannel_";
constexpr std::u16string_view kPointFileSuffix = u".xml";

// Whether two names name one file: where the platform's names ignore case, in any case.
bool SameFileName(std::u16string_view a, std::u16string_view b);

// TempXmlLogFile.xml, PointChannel_<digits>.xml or one of this user's journal names; where the platform's names
// ignore case, in any case, since any of them opens the same file.
bool IsLibraryTemporaryFile(std::u16string_view name);

}  // namespace qxl
