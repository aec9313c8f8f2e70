/*
 * Turns a result code into the English message given to the host, by looking the code up in a
 * constant table and putting its decimal digits in place of the "%d". A code without a row gets
 * the kUnknown text, so a new code needs a row here to be named.
 */
#include "interface/result_codes.h"

#include "QuorXmlLogger.h"

#include <charconv>
#include <string_view>

namespace qxl {

namespace {

// The "%d" is required, because FormatResultMessage splits the text around it without testing that
// it was found.
struct ResultRow {
    int code;
    std::string_view format;  // holds one "%d"
};

constexpr ResultRow kRows[] = {
    {XL_OK, "[%d] OK"},
    {XL_NOK, "[%d] NOK"},
    {XL_ERR_NO_INSTANCE, "[%d] Failed to obtain instance (NULL pointer)"},
    {XL_ERR_CREATE_INSTANCE, "[%d] Failed to create instance (NULL pointer)"},
    {XL_ERR_NOT_INITIALIZED, "[%d] Instance created but not initialized"},
    {XL_ERR_LOG_NAME, "[%d] Invalid log name (cannot be empty)"},
    {XL_ERR_LOG_TYPE, "[%d] Invalid log type (unknown or invalid type)"},
    {XL_ERR_LOG_DURATION, "[%d] Incorrect log duration (must be creater than 0)"},
    {XL_ERR_FILE_NAME, "[%d] Invalid XML file name (cannot be empty)"},
    {XL_ERR_WRITE, "[%d] Write error (failed to import temporary file)"},
    {XL_ERR_CHANNEL_TYPE, "[%d] Invalid channel type (unknown or invalid type)"},
    {XL_ERR_TIME, "[%d] Invalid time"},
    {XL_ERR_VALUE, "[%d] Invalid value"},
    {XL_ERR_TYPE_FOR_CHANNEL, "[%d] Invalid type for this channel"},
    {XL_ERR_STORE_POINT, "[%d] Failed to store point"},
    {XL_ERR_CHANNEL_ID, "[%d] Invalid channel ID"},
    {XL_ERR_INTERNAL, "[%d] Internal error (unexpected failure)"},
};

constexpr std::string_view kUnknown = "[%d] Unknown error code";

}  // namespace

std::string FormatResultMessage(int code) {
    std::string_view format = kUnknown;
    for (const ResultRow& row : kRows)
        if (row.code == code) format = row.format;
    // Ample for a 32-bit int, whose longest form, -2147483648, takes 11 characters, so to_chars
    // cannot run out of room. digits only points into this array.
    char number[16];
    std::string_view digits(number, std::to_chars(number, number + sizeof number, code).ptr - number);
    std::size_t at = format.find("%d");
    std::string message;
    // For "[%d] OK" the marker is at 1, so the pieces are "[", the digits and the rest from 3, "]
    // OK".
    message.append(format.substr(0, at)).append(digits).append(format.substr(at + 2));
    return message;
}

}  // namespace qxl
