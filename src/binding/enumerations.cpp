/*
 * Translates the enumerated values to and from their texts through two tables, in which a text's
 * index is its enumerator's number. Keep the entries in enumerator order, and change the literal
 * bounds 3 and 2 along with the tables.
 */
#include "binding/enumerations.h"

namespace qxl::binding {

namespace {
constexpr std::u16string_view kHeaderTypes[] = {u"Measurement", u"Calibration", u"Diagnostic"};
constexpr std::u16string_view kChannelTypes[] = {u"Float", u"String"};
}  // namespace

Header_Type CEnumerations::Header_TypeFromString(std::u16string_view text) {
    for (int i = 0; i < 3; ++i)
        if (text == kHeaderTypes[i]) return static_cast<Header_Type>(i);
    return Header_Type_Invalid;
}

ChannelHeader_Type CEnumerations::ChannelHeader_TypeFromString(std::u16string_view text) {
    for (int i = 0; i < 2; ++i)
        if (text == kChannelTypes[i]) return static_cast<ChannelHeader_Type>(i);
    return ChannelHeader_Type_Invalid;
}

std::u16string_view CEnumerations::ToString(Header_Type value) {
    // The lower test keeps Header_Type_Invalid, -1, from indexing the table; it gives an empty
    // text.
    return value >= 0 && value < 3 ? kHeaderTypes[value] : std::u16string_view();
}

std::u16string_view CEnumerations::ToString(ChannelHeader_Type value) {
    return value >= 0 && value < 2 ? kChannelTypes[value] : std::u16string_view();
}

}  // namespace qxl::binding
