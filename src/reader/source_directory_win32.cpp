// Source folders on Windows: names in the host's code page or in UTF-8, opened through the
// wide calls without following a reparse point.
#include "reader/failure.h"
#include "reader/source_directory.h"
#include "reader/source_directory_platform.h"

#include "rules/shared_files.h"

#include <algorithm>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace qxl::reader {

namespace {

UINT CodePage(Names names) { return names == Names::Utf8 ? CP_UTF8 : CP_ACP; }

// The first call, without a buffer, returns the number of units needed and the second fills them.
// The length is passed explicitly, so no terminator is counted. Empty input returns early because
// the call fails on a length of zero.
std::wstring Wide(const std::string& narrow, Names names) {
    if (narrow.empty()) return std::wstring();
    const UINT cp = CodePage(names);
    int n = MultiByteToWideChar(cp, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(cp, 0, narrow.data(), static_cast<int>(narrow.size()), &wide[0], n);
    return wide;
}

std::string Narrow(const std::wstring& wide, Names names) {
    if (wide.empty()) return std::string();
    const UINT cp = CodePage(names);
    // The last two arguments must be null for CP_UTF8, so both code pages go through the same
    // call.
    int n = WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), &narrow[0], n, nullptr, nullptr);
    return narrow;
}

// The entries of the folder at path, each passed to take with its attributes.
void List(const std::string& path, Names names, const std::function<void(const std::wstring&, DWORD)>& take) {
    WIN32_FIND_DATAW data;
    // For a path C:\runs the search pattern is C:\runs\*. A folder that cannot be searched yields
    // no entries and no error.
    HANDLE find = FindFirstFileW(Wide(Join(path, "*"), names).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    // FindFirstFileW has already delivered the first entry, so it is handled before the next one
    // is asked for.
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") take(name, data.dwFileAttributes);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

}  // namespace

// There is no user tag and no root here, and names that differ only in case count as the same.
JournalChoice ThisUsersJournals() { return {std::u16string(), true, false}; }

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    char last = dir.back();
    // Either separator at the end is accepted, so "C:/" and "a" give "C:/a".
    if (last == '\\' || last == '/') return dir + name;
    return dir + "\\" + name;
}

SourceDirectory::SourceDirectory(const std::string& path, Names names) : m_path(path), m_names(names) {
    // This tests the path once and keeps no handle: m_fd stays -1, and the later calls go by
    // m_path again.
    DWORD a = GetFileAttributesW(Wide(path, names).c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
        throw Failure(kExitFailure, Printable(path) + ": not a directory");
}

// The descriptor is ignored and the path is not checked; SubFolders uses the public constructor
// instead.
SourceDirectory::SourceDirectory(int, std::string path, Names names) : m_path(std::move(path)), m_names(names) {}

SourceDirectory::~SourceDirectory() = default;

std::unique_ptr<InputFile> SourceDirectory::Open(const std::string& name, std::string& refusal) const {
    namespace shared = qxl::platform::shared;
    const std::string path = Join(m_path, name);
    const std::wstring wide = Wide(path, m_names);
    // wchar_t is 16 bits on Windows, so the units can be copied one for one.
    const shared::Opened opened = shared::OpenChecked(std::u16string(wide.begin(), wide.end()), shared::Access::Read, {});
    refusal = shared::Reason(opened);
    if (opened.verdict != shared::Verdict::Ok) return nullptr;
    return InputOnHandle(static_cast<std::intptr_t>(opened.handle), path, true);
}

std::vector<std::string> SourceDirectory::SubFolders(const std::function<bool(const SourceDirectory&)>& keep) const {
    std::vector<std::string> folders;
    List(m_path, m_names, [&](const std::wstring& name, DWORD attributes) {
        // A junction or a symbolic link to a folder carries the reparse attribute as well and is
        // skipped, so the search does not leave this folder through one.
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
        try {
            // The constructor looks at the path again and throws when it is no longer a folder.
            // keep runs inside the same try, so a Failure from it also just skips this entry.
            if (keep(SourceDirectory(Join(m_path, Narrow(name, m_names)), m_names))) folders.push_back(Narrow(name, m_names));
        } catch (const Failure&) {
            // gone since it was listed
        }
    });
    std::sort(folders.begin(), folders.end());
    return folders;
}

bool SourceDirectory::OwnedByMe(const std::string&) const { return true; }

bool SourceDirectory::Mine() const { return true; }

std::vector<std::string> SourceDirectory::FileNames() const {
    std::vector<std::string> names;
    List(m_path, m_names, [&](const std::wstring& name, DWORD) { names.push_back(Narrow(name, m_names)); });
    std::sort(names.begin(), names.end());
    return names;
}

std::string SourceDirectory::RealPath() const {
    const std::wstring wide = Wide(m_path, m_names);
    // The first call returns the size with the terminator, the second the length without it. For
    // C:\runs that is 8 and then 7, so the resize drops the terminator. When the first call fails,
    // the path is returned as it was given.
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return m_path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    full.resize(n);
    return Narrow(full, m_names);
}

}  // namespace qxl::reader
