/*
 * Converts between the ANSI code page, UTF-16 and UTF-8, and reaches the console and the browser
 * through Windows calls. Every conversion goes through UTF-16 and calls the API twice, first to
 * measure and then to fill. Lengths are explicit, so embedded NULs survive and no terminator is
 * added.
 */
#include "system/code_page.h"
#include "system/system.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#include <io.h>

#include <cstdio>

namespace quorxmllog {

std::wstring WideFromCodePage(const std::string& narrow) {
    // The API reports an error for a length of zero, so empty text is answered without it.
    if (narrow.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), &wide[0], n);
    return wide;
}

std::string CodePageFromWide(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &narrow[0], n, nullptr, nullptr);
    return narrow;
}

std::string NarrowToUtf8(const std::string& narrow) {
    const std::wstring wide = WideFromCodePage(narrow);
    if (wide.empty()) return narrow;
    const int n = static_cast<int>(wide.size());
    int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    // Text that cannot be converted comes back as it was, so the caller always has something to
    // print.
    if (m <= 0) return narrow;
    std::string utf8(static_cast<std::size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &utf8[0], m, nullptr, nullptr);
    return utf8;
}

bool Utf8ToNarrow(const std::string& utf8, std::string& narrow) {
    narrow.clear();
    if (utf8.empty()) return true;
    // Invalid UTF-8 makes this return 0 instead of being replaced, and the function then fails
    // with narrow empty.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n == 0) return false;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    BOOL lossy = FALSE;
    // The flag forbids similar-looking substitutes, so lossy is set for each character the code
    // page lacks.
    int m = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, nullptr, 0, nullptr, &lossy);
    narrow.assign(static_cast<std::size_t>(m), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, &narrow[0], m, nullptr, &lossy);
    // On false narrow already holds text with default characters in it; callers must test the
    // result before using it.
    return !lossy;
}

std::string NarrowPath(const std::filesystem::path& path) { return CodePageFromWide(path.native()); }

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool OpenBrowser(const std::string& url) {
    std::wstring wide(url.begin(), url.end());  // the address is ASCII
    ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return true;
}

}  // namespace quorxmllog
