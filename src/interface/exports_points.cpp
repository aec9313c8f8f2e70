// Point exports: the host's hot loop. Checks first, then one manager call.
#include "QuorXmlLogger.h"
#include "interface/export_guard.h"
#include "interface/instance.h"
#include "manager/XmlLoggerManager.h"

using qxl::CXmlLoggerManager;
using M = qxl::CXmlLoggerManager;
using qxl::binding::ChannelHeader_Type;

namespace {

// The checks in their fixed order, then the conversions (value, time, id: the trace order
// of the conversions) and addPoint. emptyValue is only ever true for AddString.
template <class ConvertValue>
ResultCode RecordPoint(const char* beginLine, const char* endLine, ChannelHeader_Type type,
                       int channelId, int time, bool emptyValue, ConvertValue convertValue) {
    // The whole body runs under the export lock, checks included. An I/O failure raised while
    // storing is reported as XL_ERR_STORE_POINT.
    return qxl::GuardExport(beginLine, endLine, XL_ERR_STORE_POINT, [&]() -> ResultCode {
        // Zero is valid for both id and time. The first failure wins: id -1 with time -1 gives
        // XL_ERR_CHANNEL_ID, and these codes also take precedence over a missing instance.
        if (channelId < 0) return XL_ERR_CHANNEL_ID;
        if (time < 0) return XL_ERR_TIME;
        if (emptyValue) return XL_ERR_VALUE;
        CXmlLoggerManager* manager = qxl::GetManager();
        if (!manager) return XL_ERR_NO_INSTANCE;
        // The value comes in as a callable so that its conversion happens only here, after every
        // check has passed; a refused point costs no conversion.
        std::u16string wValue = convertValue();
        // The cast loses nothing, since negative times were turned away above.
        std::u16string wTime = M::convertUIntToWideString(static_cast<std::uint32_t>(time));
        std::u16string wId = M::convertIntToWideString(channelId);
        return manager->addPoint(type, std::move(wId), std::move(wTime), std::move(wValue));
    });
}

}  // namespace

extern "C" {

// An empty or null value is not refused here, as emptyValue is fixed to false; only AddString
// tests for it.
ResultCode QXL_CALL AddFloatStr(int channelId, int time, const char* value) {
    return RecordPoint("AddFloatStr ==> Begin\n", "AddFloatStr ==> End\n",
                       qxl::binding::ChannelHeader_Type_Float, channelId, time, false,
                       [&] { return M::convertCharToWideString(value); });
}

ResultCode QXL_CALL AddFloat(int channelId, int time, float value) {
    return RecordPoint("AddFloat ==> Begin\n", "AddFloat ==> End\n",
                       qxl::binding::ChannelHeader_Type_Float, channelId, time, false,
                       [&] { return M::convertFloatToWideString(value); });
}

// The empty test is evaluated before the guard is entered, with null checked first so that value
// is never dereferenced when null. Its result is used only after the id and time checks, so an
// empty value with time -1 gives XL_ERR_TIME.
ResultCode QXL_CALL AddString(int channelId, int time, const char* value) {
    return RecordPoint("AddString ==> Begin\n", "AddString ==> End\n",
                       qxl::binding::ChannelHeader_Type_String, channelId, time,
                       value == nullptr || *value == '\0',
                       [&] { return M::convertCharToWideString(value); });
}

}  // extern "C"
