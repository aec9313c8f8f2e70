// The ANSI code page of Windows and UTF-16, for the tool's Windows sources only.
#pragma once

#include <string>

namespace quorxmllog {

std::wstring WideFromCodePage(const std::string& narrow);
std::string CodePageFromWide(const std::wstring& wide);

}  // namespace quorxmllog
