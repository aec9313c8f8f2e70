#include "platform/platform.h"

#include "platform/fault_injection.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

namespace qxl::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16");

const char16_t kPathSeparator = u'\\';

namespace {

const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

std::u16string WidenNarrow(std::string_view text) {
    if (text.empty()) return {};
    int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                          reinterpret_cast<wchar_t*>(&out[0]), n);
    return out;
}

std::string NarrowWide(std::u16string_view text) {
    if (text.empty()) return {};
    const wchar_t* w = reinterpret_cast<const wchar_t*>(text.data());
    int n = ::WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(text.size()), nullptr, 0,
                                  nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(text.size()), &out[0], n, nullptr,
                          nullptr);
    return out;
}

std::u16string ReadIniValue(const std::u16string& path, std::u16string_view section,
                            std::u16string_view key) {
    std::u16string s(section), k(key);
    wchar_t value[4096];
    DWORD n = ::GetPrivateProfileStringW(W(s), W(k), L"", value, 4096, W(path));
    return std::u16string(reinterpret_cast<const char16_t*>(value), n);
}

void WriteDebuggerOutput(std::string_view message) {
    std::u16string wide = WidenNarrow(message);
    ::OutputDebugStringW(W(wide));
}

bool QueryFileSize(const std::u16string& path, std::uint64_t& size) {
    if (fault::ShouldFail()) return false;
    HANDLE h = ::CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER li;
    BOOL ok = ::GetFileSizeEx(h, &li);
    ::CloseHandle(h);
    if (!ok) return false;
    size = static_cast<std::uint64_t>(li.QuadPart);
    return true;
}

bool RemoveFile(const std::u16string& path) {
    if (fault::ShouldFail()) return false;
    return ::DeleteFileW(W(path)) != 0;
}

bool RenameOver(const std::u16string& from, const std::u16string& to) {
    if (fault::ShouldFail()) return false;
    return ::MoveFileExW(W(from), W(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void ForEachPurgeCandidate(const std::u16string& directory, PurgeVisitor visit, void* context) {
    if (fault::ShouldFail()) return;
    std::u16string pattern = directory + u"\\*.xml";
    WIN32_FIND_DATAW data;
    HANDLE h = ::FindFirstFileW(W(pattern), &data);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        DWORD a = data.dwFileAttributes;
        if (a == FILE_ATTRIBUTE_NORMAL || a == FILE_ATTRIBUTE_ARCHIVE)
            visit(context, std::u16string(reinterpret_cast<const char16_t*>(data.cFileName)));
    } while (::FindNextFileW(h, &data));
    ::FindClose(h);
}

File::~File() { Close(); }

OpenStatus File::Open(const std::u16string& path, OpenMode mode) {
    Close();
    if (fault::ShouldFail()) return OpenStatus::Failed;
    HANDLE h = mode == OpenMode::Read
                   ? ::CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                   : ::CreateFileW(W(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   mode == OpenMode::OpenOrCreate ? OPEN_ALWAYS : CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = ::GetLastError();
        return (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) && mode == OpenMode::Read
                   ? OpenStatus::NotFound
                   : OpenStatus::Failed;
    }
    m_handle = reinterpret_cast<std::intptr_t>(h);
    return OpenStatus::Ok;
}

bool File::Write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (fault::ShouldFail()) return false;
        DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(AsHandle(m_handle), p, chunk, &written, nullptr) || written == 0)
            return false;
        p += written;
        size -= written;
    }
    return true;
}

bool File::TruncateHere() {
    if (fault::ShouldFail()) return false;
    return ::SetEndOfFile(AsHandle(m_handle)) != 0;  // at the file pointer
}

std::ptrdiff_t File::Read(void* data, std::size_t size) {
    if (fault::ShouldFail()) return -1;
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!::ReadFile(AsHandle(m_handle), data, chunk, &got, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(got);
}

bool File::Close() {
    if (m_handle == kClosed) return true;
    HANDLE h = AsHandle(m_handle);
    m_handle = kClosed;
    bool ok = ::CloseHandle(h) != 0;
    return !fault::ShouldFail() && ok;
}

NativePath ToNativePath(const std::u16string& path) { return path; }

bool AppendToFile(const NativePath& path, const void* data, std::size_t size) {
    if (fault::ShouldFail()) return false;
    // Plain write access (not append-only) so that a failed write can be cut back.
    HANDLE h = ::CreateFileW(W(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER zero{}, start{};
    bool ok = ::SetFilePointerEx(h, zero, &start, FILE_END) != 0;
    const char* p = static_cast<const char*>(data);
    std::size_t left = size;
    while (ok && left > 0) {
        if (fault::ShouldFail()) { ok = false; break; }
        DWORD written = 0;
        DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        if (!::WriteFile(h, p, chunk, &written, nullptr) || written == 0) { ok = false; break; }
        p += written;
        left -= written;
    }
    if (ok && fault::ShouldFail()) ok = false;  // stands for a failure reported at close
    if (!ok && left != size) {
        // Take back the part that went in; the file ends where this call's bytes began.
        if (::SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) ::SetEndOfFile(h);
    }
    bool closed = ::CloseHandle(h) != 0;
    return ok && closed;
}

}  // namespace qxl::platform
