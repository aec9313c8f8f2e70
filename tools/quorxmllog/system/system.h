// What the tool asks of the system beyond its files: the narrow texts a host passes to the
// library, the terminal, the browser. One source a platform (system_posix.cpp,
// system_win32.cpp), chosen in CMake.
#pragma once

#include <filesystem>
#include <string>

namespace quorxmllog {

// A text in the narrow encoding of a host (the ANSI code page on Windows, UTF-8 elsewhere)
// as UTF-8.
std::string NarrowToUtf8(const std::string& narrow);

// UTF-8 in the narrow encoding of a host; false when the code page cannot carry it all.
bool Utf8ToNarrow(const std::string& utf8, std::string& narrow);

// A path as a host passes it to the library.
std::string NarrowPath(const std::filesystem::path& path);

// Whether standard error is a terminal.
bool StderrIsTerminal();

// Opens url (ASCII) in the user's browser, without a shell; false when none could be asked.
bool OpenBrowser(const std::string& url);

}  // namespace quorxmllog
