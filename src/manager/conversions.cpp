/*
 * Converts between narrow and wide text and turns numbers into wide text for the manager and the
 * exports. Numbers are formatted into a stack buffer and then widened, while host text goes
 * through the platform's conversions.
 */
#include "manager/XmlLoggerManager.h"

#include "platform/platform.h"
#include "trace/number_format.h"
#include "trace/trace.h"

#include <charconv>

namespace qxl {

namespace {

// Takes an explicit end because to_chars writes no terminating null. Other bytes than ASCII must
// not come here, since a negative char would be sign-extended.
std::u16string Widen(const char* begin, const char* end) {
    return std::u16string(begin, end);  // ASCII digits: one character per byte
}

}  // namespace

std::u16string CXmlLoggerManager::convertCharToWideString(const char* text) {
    return platform::WidenNarrow(text ? text : "");
}

std::string CXmlLoggerManager::convertWideToCharString(const std::u16string& text) {
    return platform::NarrowWide(text);
}

std::u16string CXmlLoggerManager::convertIntToWideString(std::int32_t value) {
    trace::Trace("CXmlLoggerManager::convertIntToWideString ==> Begin\n");
    char buffer[16];
    // Sixteen characters always suffice, so the error code is not examined: the longest value,
    // -2147483648, takes 11.
    std::u16string result = Widen(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    trace::Trace("CXmlLoggerManager::convertIntToWideString ==> End\n");
    return result;
}

std::u16string CXmlLoggerManager::convertUIntToWideString(std::uint32_t value) {
    char buffer[16];
    return Widen(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::u16string CXmlLoggerManager::convertDoubleToWideString(double value) {
    trace::Trace("CXmlLoggerManager::convertDoubleToWideString ==> Begin\n");
    char buffer[trace::kFixed6Capacity];
    std::u16string result = Widen(buffer, trace::FormatFixed6(buffer, value));
    trace::Trace("CXmlLoggerManager::convertDoubleToWideString ==> End\n");
    return result;
}

std::u16string CXmlLoggerManager::convertFloatToWideString(float value) {
    trace::Trace("CXmlLoggerManager::convertFloatToWideString ==> Begin\n");
    trace::TraceFloat("p_lValue = %f\n", value);
    // Widening to double is exact, so the digits show the float's own value: 0.1f is formatted
    // from 0.10000000149.
    return convertDoubleToWideString(static_cast<double>(value));
}

}  // namespace qxl
