// The extra text of record --extra (FinalizeLogEx).
#pragma once

#include <string>

namespace quorxmllog {

// Whether text may be a log's extra text, which stands right after the root's start tag,
// before <Header>: well-formed XML content without an element (text, references, comments,
// CDATA sections, processing instructions), so that the file stays one of the format. If
// not, reason says where (1-based line and column in text) and why. The text is in the
// host's narrow encoding, as the library takes it.
bool CheckExtraText(const std::string& text, std::string& reason);

}  // namespace quorxmllog
