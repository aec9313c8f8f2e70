/*
 * Serves the same inputs on Windows HANDLEs. Names in the ANSI code page, UTF-8 or UTF-16 become
 * wide strings for OpenRegular, which refuses directories and whatever is not a disk file before
 * it makes a HandleInput; standard input and a handle from the caller are wrapped without those
 * checks. The narrow name travels along for the messages. Read, Rewind and Seek share the handle's
 * file pointer.
 */
#include "reader/failure.h"
#include "reader/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace qxl::reader {

namespace {

std::wstring Wide(const std::string& narrow, UINT codePage) {
    // MultiByteToWideChar takes a length of 0 as an error, so an empty name returns early. The
    // first call below counts; as the length is given, no closing zero is counted or written.
    if (narrow.empty()) return std::wstring();
    int n = MultiByteToWideChar(codePage, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, narrow.data(), static_cast<int>(narrow.size()), &wide[0], n);
    return wide;
}

class HandleInput : public InputFile {
public:
    HandleInput(HANDLE handle, std::string name, bool owned = true)
        : m_handle(handle), m_name(std::move(name)), m_owned(owned) {}
    ~HandleInput() override {
        if (m_owned) CloseHandle(m_handle);
    }
    std::size_t Read(char* buffer, std::size_t size) override {
        DWORD n = 0;
        // ReadFile counts in a DWORD, where a size of 2^32 would become 0 and look like the end;
        // one call therefore asks for 1 GiB at most.
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!ReadFile(m_handle, buffer, want, &n, nullptr)) {
            // A pipe whose writer has closed it reports this error instead of 0 bytes; to the
            // reader it is the plain end.
            if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
            throw Failure(kExitFailure, Printable(m_name) + ": cannot be read");
        }
        return n;
    }
    std::uint64_t Size() const override {
        LARGE_INTEGER size;
        // A pipe or console gives 0, which stands for unknown.
        return GetFileType(m_handle) == FILE_TYPE_DISK && GetFileSizeEx(m_handle, &size) ? size.QuadPart : 0;
    }
    void Rewind() override {
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(m_handle, zero, nullptr, FILE_BEGIN))
            throw Failure(kExitFailure, Printable(m_name) + ": cannot be read twice");
    }
    bool Seek(std::uint64_t offset) override {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(offset);
        // A position beyond the end is accepted; an offset of 2^63 or more turns negative and
        // gives false.
        return SetFilePointerEx(m_handle, to, nullptr, FILE_BEGIN) != 0;
    }
    std::string Identity() const override {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(m_handle, &info)) return std::string();
        return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
               std::to_string(info.nFileIndexLow);
    }
    double ModifiedAt() const override {
        FILETIME written;
        if (!GetFileTime(m_handle, nullptr, nullptr, &written)) return 0;
        // 100 ns ticks since 1601.
        ULONGLONG ticks = (static_cast<ULONGLONG>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
        // 1e7 ticks make a second, and 11644473600 seconds lie between the two epochs:
        // 116444736000000000 ticks give 0.
        return static_cast<double>(ticks) / 1e7 - 11644473600.0;
    }

private:
    HANDLE m_handle;
    std::string m_name;
    bool m_owned;
};

std::unique_ptr<InputFile> OpenRegular(const std::wstring& wide, const std::string& path) {
    // With all three share modes the file opens even while another program has it open for
    // writing, and it can be renamed or deleted while it is read.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        // The commonest errors take strerror's words, as on POSIX; the others share one text.
        throw Failure(kExitFailure, Printable(path) + (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND
                                                           ? std::string(": ") + std::strerror(ENOENT)
                                                       : e == ERROR_ACCESS_DENIED ? std::string(": ") + std::strerror(EACCES)
                                                                                  : std::string(": cannot be opened")));
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        throw Failure(kExitFailure, Printable(path) + " is a directory");
    }
    // Names of devices and pipes open like files, so the type is asked of the open handle.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        throw Failure(kExitFailure, Printable(path) + ": not a regular file (a pipe or device), not read");
    }
    return std::make_unique<HandleInput>(h, path);
}

}  // namespace

std::unique_ptr<InputFile> OpenInput(const std::string& path) {
    if (path == "-") return std::make_unique<HandleInput>(GetStdHandle(STD_INPUT_HANDLE), "stdin", false);
    return OpenRegular(Wide(path, CP_ACP), path);
}

std::unique_ptr<InputFile> OpenInputUtf8(const std::string& path) { return OpenRegular(Wide(path, CP_UTF8), path); }

std::unique_ptr<InputFile> OpenInputUtf16(const std::u16string& path) {
    // wchar_t has 16 bits on Windows, so the UTF-16 units are copied one to one, lone surrogates
    // included.
    return OpenRegular(std::wstring(path.begin(), path.end()), Utf8(path));
}

std::unique_ptr<InputFile> InputOnHandle(std::intptr_t handle, std::string name, bool owned) {
    return std::make_unique<HandleInput>(reinterpret_cast<HANDLE>(handle), std::move(name), owned);
}

}  // namespace qxl::reader
