// The viewer page that plot writes a log into and watch serves, by its name beside the
// program; its markers are page_markers.h's (made from viewer/page_markers.json).
#pragma once

namespace quorxmllog {

inline constexpr char kViewerName[] = "quorxmllog-viewer.html";

}  // namespace quorxmllog
