/*
 * Owns the one manager pointer and does no locking of its own: the exports call these functions
 * from inside their guard, which serialises them.
 */
#include "interface/instance.h"

#include "manager/XmlLoggerManager.h"

#include <new>

namespace qxl {

namespace {
CXmlLoggerManager* g_instance = nullptr;
}  // namespace

CXmlLoggerManager* GetManager() { return g_instance; }

CXmlLoggerManager* CreateManager() {
    DeleteManager();
    g_instance = new (std::nothrow) CXmlLoggerManager();
    return g_instance;
}

void DeleteManager() {
    CXmlLoggerManager* instance = g_instance;
    // Cleared before the delete, so GetManager cannot hand out a manager that is being destroyed.
    g_instance = nullptr;
    delete instance;
}

}  // namespace qxl
