// Exports that write the final file.
#include "QuorXmlLogger.h"
#include "interface/export_guard.h"
#include "interface/instance.h"
#include "manager/XmlLoggerManager.h"

using qxl::CXmlLoggerManager;
using qxl::GuardExport;
using qxl::TextOrEmpty;

extern "C" {

// XL_ERR_WRITE is returned for exceptions marked as I/O failures; any other exception still
// becomes XL_ERR_INTERNAL.
ResultCode QXL_CALL FinalizeLog(const char* fileName) {
    return GuardExport("FinalizeLog ==> Begin\n", "FinalizeLog ==> End\n", XL_ERR_WRITE,
                       [&]() -> ResultCode {
                           // Turns null into "" so that the dereference on the next line is valid
                           // and both cases give the same error.
                           fileName = TextOrEmpty(fileName);
                           // Comes before the instance check: an empty name with no log reports
                           // XL_ERR_FILE_NAME, not XL_ERR_NO_INSTANCE.
                           if (*fileName == '\0') return XL_ERR_FILE_NAME;
                           CXmlLoggerManager* manager = qxl::GetManager();
                           if (!manager) return XL_ERR_NO_INSTANCE;
                           return manager->finalizeLog(
                               CXmlLoggerManager::convertCharToWideString(fileName));
                       });
}

// Same checks in the same order as FinalizeLog, plus a text that may be null or empty without
// being an error.
ResultCode QXL_CALL FinalizeLogEx(const char* fileName, const char* extraText) {
    return GuardExport("FinalizeLogEx ==> Begin\n", "FinalizeLogEx ==> End\n", XL_ERR_WRITE,
                       [&]() -> ResultCode {
                           fileName = TextOrEmpty(fileName);
                           if (*fileName == '\0') return XL_ERR_FILE_NAME;
                           CXmlLoggerManager* manager = qxl::GetManager();
                           if (!manager) return XL_ERR_NO_INSTANCE;
                           // The extra text stays a narrow string, unlike the file name. A null
                           // has to be replaced first, because constructing std::string from a
                           // null pointer is undefined.
                           std::string extra(TextOrEmpty(extraText));
                           return manager->finalizeLogEx(
                               CXmlLoggerManager::convertCharToWideString(fileName),
                               std::move(extra));
                       });
}

}  // extern "C"
