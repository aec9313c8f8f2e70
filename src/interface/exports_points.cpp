// Point exports: the host's hot loop. Checks first, then one manager call.
#include "QuorXmlLogger.h"
#include "interface/export_guard.h"
#include "interface/instance.h"
#include "manager/XmlLoggerManager.h"

using qxl::CXmlLoggerManager;
using qxl::GuardExport;
using M = qxl::CXmlLoggerManager;
using qxl::binding::ChannelHeader_Type;

namespace {

// value is converted by the caller, before time and id (the conversions' trace order).
ResultCode StorePoint(CXmlLoggerManager* manager, ChannelHeader_Type expectedType,
                      int channelId, int time, std::u16string value) {
    std::u16string wTime = M::convertUIntToWideString(static_cast<std::uint32_t>(time));
    std::u16string wId = M::convertIntToWideString(channelId);
    return manager->addPoint(expectedType, std::move(wId), std::move(wTime), std::move(value));
}

}  // namespace

extern "C" {

ResultCode QXL_CALL AddFloatStr(int channelId, int time, const char* value) {
    return GuardExport("AddFloatStr ==> Begin\n", "AddFloatStr ==> End\n", XL_ERR_STORE_POINT,
                       [&]() -> ResultCode {
                           if (channelId < 0) return XL_ERR_CHANNEL_ID;
                           if (time < 0) return XL_ERR_TIME;
                           CXmlLoggerManager* manager = qxl::GetManager();
                           if (!manager) return XL_ERR_NO_INSTANCE;
                           return StorePoint(manager, qxl::binding::ChannelHeader_Type_Float,
                                             channelId, time, M::convertCharToWideString(value));
                       });
}

ResultCode QXL_CALL AddFloat(int channelId, int time, float value) {
    return GuardExport("AddFloat ==> Begin\n", "AddFloat ==> End\n", XL_ERR_STORE_POINT,
                       [&]() -> ResultCode {
                           if (channelId < 0) return XL_ERR_CHANNEL_ID;
                           if (time < 0) return XL_ERR_TIME;
                           CXmlLoggerManager* manager = qxl::GetManager();
                           if (!manager) return XL_ERR_NO_INSTANCE;
                           return StorePoint(manager, qxl::binding::ChannelHeader_Type_Float,
                                             channelId, time, M::convertFloatToWideString(value));
                       });
}

ResultCode QXL_CALL AddString(int channelId, int time, const char* value) {
    return GuardExport("AddString ==> Begin\n", "AddString ==> End\n", XL_ERR_STORE_POINT,
                       [&]() -> ResultCode {
                           if (channelId < 0) return XL_ERR_CHANNEL_ID;
                           if (time < 0) return XL_ERR_TIME;
                           if (value == nullptr || *value == '\0') return XL_ERR_VALUE;
                           CXmlLoggerManager* manager = qxl::GetManager();
                           if (!manager) return XL_ERR_NO_INSTANCE;
                           return StorePoint(manager, qxl::binding::ChannelHeader_Type_String,
                                             channelId, time, M::convertCharToWideString(value));
                       });
}

}  // extern "C"
