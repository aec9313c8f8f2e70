#include "record/extra_text.h"

#include "reader/xml_check.h"
#include "system/system.h"

namespace quorxmllog {

// The library writes the extra text as UTF-8 from the host's narrow encoding: checked so.
bool CheckExtraText(const std::string& text, std::string& reason) {
    return qxl::reader::CheckFragment(NarrowToUtf8(text), reason, false);
}

}  // namespace quorxmllog
