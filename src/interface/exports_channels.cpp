// Exports that declare channels and decorate them. Arguments are converted last first.
#include "QuorXmlLogger.h"
#include "interface/export_guard.h"
#include "interface/instance.h"
#include "manager/XmlLoggerManager.h"

using qxl::CXmlLoggerManager;
using qxl::GuardExport;
using M = qxl::CXmlLoggerManager;

extern "C" {

// The guard holds the export lock for the whole body, so the manager cannot be replaced by another
// export halfway through. The channelId pointer goes to addChannel untouched, and that method's
// result is what the host receives.
ResultCode QXL_CALL AddChannel(const char* mnemo, const char* label, const char* type,
                               const char* unit, int* channelId) {
    return GuardExport("AddChannel ==> Begin\n", "AddChannel ==> End\n", XL_ERR_INTERNAL,
                       [&]() -> ResultCode {
                           CXmlLoggerManager* manager = qxl::GetManager();
                           // Tested before the conversions, so a call made without a log costs no
                           // string work.
                           if (!manager) return XL_ERR_NO_INSTANCE;
                           // Each conversion is its own statement because C++ leaves the
                           // evaluation order of function arguments open; nesting them in the
                           // addChannel call would lose the fixed order unit, type, label, mnemo.
                           std::u16string wUnit = M::convertCharToWideString(unit);
                           std::u16string wType = M::convertCharToWideString(type);
                           std::u16string wLabel = M::convertCharToWideString(label);
                           std::u16string wMnemo = M::convertCharToWideString(mnemo);
                           // The strings are locals with no further use, so they are moved into
                           // the call instead of being named as copies.
                           return manager->addChannel(std::move(wMnemo), std::move(wLabel),
                                                      std::move(wType), std::move(wUnit),
                                                      channelId);
                       });
}

namespace {

// Shared tail of both interval exports, which differ only in how they turn the limits into text.
// Callers have already converted minimum and maximum, so label and then id complete the last-first
// order. It runs inside the caller's guard and must not open one itself: the export lock is not
// recursive.
ResultCode AddInterval(CXmlLoggerManager* manager, int channelId, const char* label,
                       std::u16string maxValue, std::u16string minValue) {
    std::u16string wLabel = M::convertCharToWideString(label);
    std::u16string wId = M::convertIntToWideString(channelId);
    return manager->addAxisDiscreteInterval(std::move(wId), std::move(wLabel),
                                            std::move(maxValue), std::move(minValue));
}

// Counterpart of AddInterval for zones, with the zone id converted between label and channel id.
// The manager must be non-null, which both callers check first, and an exception from a conversion
// passes through to the caller's guard.
ResultCode AddZone(CXmlLoggerManager* manager, int channelId, const char* zoneId,
                   const char* label, std::u16string maxValue, std::u16string minValue) {
    std::u16string wLabel = M::convertCharToWideString(label);
    std::u16string wZone = M::convertCharToWideString(zoneId);
    std::u16string wId = M::convertIntToWideString(channelId);
    return manager->addSpecialZone(std::move(wId), std::move(wZone), std::move(wLabel),
                                   std::move(maxValue), std::move(minValue));
}

}  // namespace

// Takes the maximum before the minimum, an order kept all the way down to the manager; as both
// have the same type, the compiler would not notice a swap.
ResultCode QXL_CALL AddAxisDiscreteInterval(int channelId, const char* label, float maxValue,
                                            float minValue) {
    return GuardExport("AddAxisDiscreteInterval ==> Begin\n", "AddAxisDiscreteInterval ==> End\n",
                       XL_ERR_INTERNAL, [&]() -> ResultCode {
                           CXmlLoggerManager* manager = qxl::GetManager();
                           if (!manager) return XL_ERR_NO_INSTANCE;
                           // For (3, "Low", 10, 0) the conversions run 0, 10, "Low", 3, the last
                           // two inside AddInterval.
                           std::u16string wMin = M::convertFloatToWideString(minValue);
                           std::u16string wMax = M::convertFloatToWideString(maxValue);
                           return AddInterval(manager, channelId, label, std::move(wMax),
                                              std::move(wMin));
                       });
}

// Same path as the float form, but the limits arrive as text and are converted as text, so no
// float formatting is applied to what the host wrote.
ResultCode QXL_CALL AddAxisDiscreteIntervalStr(int channelId, const char* label,
                                               const char* maxValue, const char* minValue) {
    return GuardExport("AddAxisDiscreteIntervalStr ==> Begin\n",
                       "AddAxisDiscreteIntervalStr ==> End\n", XL_ERR_INTERNAL,
                       [&]() -> ResultCode {
                           CXmlLoggerManager* manager = qxl::GetManager();
                           if (!manager) return XL_ERR_NO_INSTANCE;
                           // The minimum goes first here as well, to keep both forms in the same
                           // conversion order.
                           std::u16string wMin = M::convertCharToWideString(minValue);
                           std::u16string wMax = M::convertCharToWideString(maxValue);
                           return AddInterval(manager, channelId, label, std::move(wMax),
                                              std::move(wMin));
                       });
}

// A zone carries its own text id besides the numeric channel id, so zoneId travels separately down
// to addSpecialZone. Any exception, I/O or not, comes back as XL_ERR_INTERNAL.
ResultCode QXL_CALL AddSpecialZone(int channelId, const char* zoneId, const char* label,
                                   float maxValue, float minValue) {
    return GuardExport("AddSpecialZone ==> Begin\n", "AddSpecialZone ==> End\n", XL_ERR_INTERNAL,
                       [&]() -> ResultCode {
                           CXmlLoggerManager* manager = qxl::GetManager();
                           if (!manager) return XL_ERR_NO_INSTANCE;
                           // Only the limits are converted here; AddZone handles the remaining
                           // three arguments.
                           std::u16string wMin = M::convertFloatToWideString(minValue);
                           std::u16string wMax = M::convertFloatToWideString(maxValue);
                           return AddZone(manager, channelId, zoneId, label, std::move(wMax),
                                          std::move(wMin));
                       });
}

// Text form of AddSpecialZone. From AddZone onwards the two are identical, so a change to how
// zones are stored belongs there and not in either export.
ResultCode QXL_CALL AddSpecialZoneStr(int channelId, const char* zoneId, const char* label,
                                      const char* maxValue, const char* minValue) {
    return GuardExport("AddSpecialZoneStr ==> Begin\n", "AddSpecialZoneStr ==> End\n",
                       XL_ERR_INTERNAL, [&]() -> ResultCode {
                           CXmlLoggerManager* manager = qxl::GetManager();
                           if (!manager) return XL_ERR_NO_INSTANCE;
                           std::u16string wMin = M::convertCharToWideString(minValue);
                           std::u16string wMax = M::convertCharToWideString(maxValue);
                           return AddZone(manager, channelId, zoneId, label, std::move(wMax),
                                          std::move(wMin));
                       });
}

}  // extern "C"
