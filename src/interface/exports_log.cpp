// Exports of the log's life: header, temporary directory, reset, messages.
#include "QuorXmlLogger.h"
#include "interface/export_guard.h"
#include "interface/instance.h"
#include "interface/result_codes.h"
#include "manager/XmlLoggerManager.h"

#include <algorithm>
#include <cstring>

using qxl::CXmlLoggerManager;
using qxl::GuardExport;
using qxl::TextOrEmpty;

extern "C" {

// Starts a new log in place of any current one. The first failing check decides the code, in the
// order name, type, duration: an empty name with duration 0 gives XL_ERR_LOG_NAME.
ResultCode QXL_CALL InitializeLog(const char* logName, const char* logType, int duration) {
    return GuardExport("InitializeLog ==> Begin\n", "InitializeLog ==> End\n", XL_ERR_INTERNAL,
                       [&]() -> ResultCode {
                           logName = TextOrEmpty(logName);
                           logType = TextOrEmpty(logType);
                           if (*logName == '\0') return XL_ERR_LOG_NAME;
                           if (*logType == '\0') return XL_ERR_LOG_TYPE;
                           if (duration <= 0) return XL_ERR_LOG_DURATION;
                           // Destroys the current manager before making the new one, so it must
                           // stay below the argument checks: a rejected call then leaves the
                           // running log as it was. Once past this line the old log is gone, even
                           // if initializeLog fails.
                           CXmlLoggerManager* manager = qxl::CreateManager();
                           if (!manager) return XL_ERR_CREATE_INSTANCE;
                           std::u16string type = CXmlLoggerManager::convertCharToWideString(logType);
                           std::u16string name = CXmlLoggerManager::convertCharToWideString(logName);
                           return manager->initializeLog(std::move(name), std::move(type), duration);
                       });
}

// Checks the instance before the value, the reverse of InitializeLog: a duration of 0 gives
// XL_ERR_NO_INSTANCE without a log and XL_ERR_LOG_DURATION with one.
ResultCode QXL_CALL UpdateDuration(int duration) {
    return GuardExport("UpdateDuration ==> Begin\n", "UpdateDuration ==> End\n", XL_ERR_INTERNAL,
                       [&]() -> ResultCode {
                           CXmlLoggerManager* manager = qxl::GetManager();
                           if (!manager) return XL_ERR_NO_INSTANCE;
                           if (duration <= 0) return XL_ERR_LOG_DURATION;
                           return manager->updateDuration(duration);
                       });
}

// The directory is handed to the current manager, so a successful InitializeLog has to come first;
// before that the call gives XL_ERR_NO_INSTANCE and the directory is not remembered.
ResultCode QXL_CALL SetTempDirectory(const char* directory) {
    return GuardExport("SetTempDirectory ==> Begin\n", "SetTempDirectory ==> End\n",
                       XL_ERR_INTERNAL, [&]() -> ResultCode {
                           CXmlLoggerManager* manager = qxl::GetManager();
                           if (!manager) return XL_ERR_NO_INSTANCE;
                           return manager->setTempDirectory(
                               CXmlLoggerManager::convertCharToWideString(directory));
                       });
}

ResultCode QXL_CALL StartLog(void) {
    return GuardExport("StartLog ==> Begin\n", "StartLog ==> End\n", XL_ERR_INTERNAL,
                       []() -> ResultCode { return XL_NOK; });
}

ResultCode QXL_CALL StopLog(void) {
    return GuardExport("StopLog ==> Begin\n", "SopLog ==> End\n", XL_ERR_INTERNAL,
                       []() -> ResultCode { return XL_NOK; });
}

// After this GetManager returns null, and exports that need a manager answer XL_ERR_NO_INSTANCE
// until InitializeLog makes another. A second call in a row does nothing.
void QXL_CALL ResetLog(void) {
    qxl::GuardVoidExport("ResetLog ==> Begin\n", "ResetLog ==> End\n", [] {
        if (qxl::GetManager()) qxl::DeleteManager();
    });
}

// Uses no manager, so codes can be looked up before InitializeLog or after ResetLog. With a null
// buffer the copy is skipped and the message goes to the trace alone.
void QXL_CALL GetErrorMessage(int code, char* buffer, unsigned int size) {
    qxl::GuardVoidExport("GetErrorMessage ==> Begin\n", "GetErrorMessage ==> End\n", [&] {
        std::string message = qxl::FormatResultMessage(code);
        std::size_t n = std::min<std::size_t>(message.size(), size);
        message.resize(n);
        if (buffer) {
            std::memcpy(buffer, message.data(), n);
            buffer[n] = '\0';
        }
        qxl::trace::TraceString("Error Message : %s\n", message.c_str());
    });
}

}  // extern "C"
