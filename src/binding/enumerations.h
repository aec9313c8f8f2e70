// The log document's enumerated values and their texts.
#pragma once

#include <string>
#include <string_view>

namespace qxl::binding {

enum Header_Type : int {
    Header_Type_Invalid = -1,
    Header_Type_Measurement = 0,
    Header_Type_Calibration = 1,
    Header_Type_Diagnostic = 2,
};

enum ChannelHeader_Type : int {
    ChannelHeader_Type_Invalid = -1,
    ChannelHeader_Type_Float = 0,   // numeric points
    ChannelHeader_Type_String = 1,  // text points
};

class CEnumerations {
public:
    // Exact, case-sensitive; -1 for a text that names no value.
    static Header_Type Header_TypeFromString(std::u16string_view text);
    static ChannelHeader_Type ChannelHeader_TypeFromString(std::u16string_view text);
    static std::u16string_view ToString(Header_Type value);
    static std::u16string_view ToString(ChannelHeader_Type value);
};

// Kept for callers of the runtime that announce each new root; this runtime prints no banner.
inline void NoBanner() {}

}  // namespace qxl::binding
