// The single process-wide manager behind the exports.
#pragma once

namespace qxl {

class CXmlLoggerManager;

// The instance, or null. Never creates one.
CXmlLoggerManager* GetManager();
// Destroys the current instance, then makes a new one; null when none could be made.
CXmlLoggerManager* CreateManager();
// Destroys the instance (purging its temporary directory), if there is one.
void DeleteManager();

}  // namespace qxl
