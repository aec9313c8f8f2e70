// The tool's outputs and destinations on Windows, paths in the ANSI code page, opened through
// the wide calls (its source folders are the reader's).
#include "files/files.h"

#include "rules/shared_files.h"
#include "system/code_page.h"

#include <algorithm>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace quorxmllog {

namespace {

// Cuts at the last slash of either kind: "a.xml" gives ".", "\a.xml" gives "\" and "out\a.xml"
// gives "out".
std::string Parent(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

const bool kNamesIgnoreCase = true;

namespace {

std::wstring Wide(const std::string& narrow) { return WideFromCodePage(narrow); }

std::string Narrow(const std::wstring& wide) { return CodePageFromWide(wide); }

// wchar_t is 16 bits wide on Windows, so UTF-16 units can be copied one for one.
std::u16string U16(const std::string& narrow) {
    const std::wstring wide = Wide(narrow);
    return std::u16string(wide.begin(), wide.end());
}

std::string Narrow(const std::u16string& wide) { return Narrow(std::wstring(wide.begin(), wide.end())); }

}  // namespace

std::string FullPath(const std::string& path) {
    std::wstring wide = Wide(path);
    // Asked with no buffer, the call returns the size including the terminating zero; the second
    // call returns the length without it. For a path of 10 characters that is 11, then 10, and the
    // resize drops the spare zero.
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    full.resize(n);
    return Narrow(full);
}

// Sorts the destination before any output is made. A stream keeps the path as given and is marked
// inPlace; otherwise the path is made absolute, from r.path when the outcome is Replace, after
// WriteFailureCause has had its chance to refuse it.
Destination ResolveDestination(const std::string& path) {
    using Outcome = qxl::platform::shared::Resolution::Outcome;
    const qxl::platform::shared::Resolution r = qxl::platform::shared::ResolveDestination(U16(path));
    if (r.outcome == Outcome::Directory) throw Failure(kExitFailure, Printable(path) + " is a directory");
    if (r.outcome == Outcome::Stream) return {path, true};
    std::string cause = WriteFailureCause(r.outcome == Outcome::Replace ? Narrow(r.path) : path);
    if (!cause.empty()) throw Failure(kExitFailure, cause);
    return {FullPath(r.outcome == Outcome::Replace ? Narrow(r.path) : path), false};
}

// Sets up one of two modes that Write, Commit and the destructor follow: the stream itself is
// opened, or a randomly named partial file beside the destination, which Commit renames over it.
AtomicOutput::AtomicOutput(const std::string& destination) : m_destination(ResolveDestination(destination)) {
    if (m_destination.inPlace) {
        HANDLE h = CreateFileW(Wide(m_destination.path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        // A disk file is refused here because in-place output would change it directly, with no
        // partial file to fall back on. The handle is closed by hand, since the destructor does
        // not run when a constructor throws.
        if (h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_DISK) {
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            throw Failure(kExitFailure, Printable(destination) + ": cannot be opened, nothing was written");
        }
        m_handle = h;
        return;
    }
    for (int attempt = 0; attempt < 100 && !m_handle; ++attempt) {
        m_partial = Join(Parent(m_destination.path), ".qxl-" + RandomHex(16) + ".tmp");
        // CREATE_NEW refuses a name that exists, and that error alone leads to another random
        // name; other errors end the loop at once.
        HANDLE h = CreateFileW(Wide(m_partial).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) m_handle = h;
        else if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!m_handle) throw Failure(kExitFailure, "cannot create a file beside " + Printable(destination));
}

// Without a successful Commit the partial file is deleted. The handle is closed first because the
// file was opened without sharing, so it could not be deleted while open. In-place output has an
// empty m_partial and deletes nothing.
AtomicOutput::~AtomicOutput() {
    if (m_handle) CloseHandle(static_cast<HANDLE>(m_handle));
    if (!m_committed && !m_partial.empty()) DeleteFileW(Wide(m_partial).c_str());
}

void AtomicOutput::Write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // WriteFile counts in a DWORD, so a larger size goes out in steps of at most 1 GiB. It may
        // also write less than asked: the loop goes on from n, and a zero count is a failure, or
        // it would never end.
        DWORD n = 0, want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(static_cast<HANDLE>(m_handle), p, want, &n, nullptr) || n == 0)
            throw Failure(kExitFailure, "cannot write " + Printable(m_destination.path));
        p += n;
        size -= n;
    }
}

void AtomicOutput::Commit() {
    HANDLE h = static_cast<HANDLE>(m_handle);
    // Cleared before the handle is closed, so that the destructor cannot close it a second time if
    // something below throws.
    m_handle = nullptr;
    if (m_destination.inPlace) {
        if (!CloseHandle(h)) throw Failure(kExitFailure, "cannot write " + Printable(m_destination.path));
        m_committed = true;
        return;
    }
    // The data is flushed before the rename, so the final name is not given to a file whose
    // contents are still unwritten. CloseHandle stands first in the next expression so that it
    // runs even when the flush failed.
    bool ok = FlushFileBuffers(h) != 0;
    ok = CloseHandle(h) != 0 && ok;
    if (!ok || !MoveFileExW(Wide(m_partial).c_str(), Wide(m_destination.path).c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw Failure(kExitFailure, "cannot write " + Printable(m_destination.path));
    // Set last: after a failed flush, close or rename it is still false, and the destructor
    // removes the partial file.
    m_committed = true;
}

NewFile::NewFile(const std::string& path) : m_path(path) {
    // CREATE_NEW makes an existing file an error instead of overwriting it.
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw Failure(kExitFailure, "cannot create " + Printable(path));
    m_handle = h;
}

NewFile::~NewFile() {
    if (m_handle) CloseHandle(static_cast<HANDLE>(m_handle));
}

void NewFile::Write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD n = 0, want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(static_cast<HANDLE>(m_handle), p, want, &n, nullptr) || n == 0)
            throw Failure(kExitFailure, "cannot write " + Printable(m_path));
        p += n;
        size -= n;
    }
}

// Reports a failed close, which the destructor ignores. The handle is gone afterwards, so no Write
// may follow.
void NewFile::Close() {
    HANDLE h = static_cast<HANDLE>(m_handle);
    m_handle = nullptr;
    if (!CloseHandle(h)) throw Failure(kExitFailure, "cannot write " + Printable(m_path));
}

// Tests run from the most specific cause: the path is a directory, its parent is missing, its
// parent is no directory, the file is read-only. An empty result means that none of these was
// found, not that a write will succeed.
std::string WriteFailureCause(const std::string& path) {
    DWORD a = GetFileAttributesW(Wide(path).c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return Printable(path) + " is a directory";
    const std::string parent = Parent(path);
    DWORD p = GetFileAttributesW(Wide(parent).c_str());
    if (p == INVALID_FILE_ATTRIBUTES) return "the directory " + Printable(parent) + " does not exist";
    if (!(p & FILE_ATTRIBUTE_DIRECTORY)) return Printable(parent) + " is not a directory";
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY)) return "permission denied: " + Printable(path) + " is read-only";
    return "";
}

// Compares text only, after turning slashes into backslashes and lowering A to Z in its own
// copies. "C:/Logs/" becomes "c:\logs"; "c:\logs2\a" is not inside it, because a backslash must
// follow the prefix. A directory is not inside itself.
bool PathInside(std::string path, std::string dir) {
    for (std::string* s : {&path, &dir})
        for (char& c : *s) c = c == '/' ? '\\' : (c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (!dir.empty() && dir.back() == '\\') dir.pop_back();
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '\\';
}

std::string ProgramDirectory() {
    std::vector<char> path(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return "";
        // A result as large as the buffer means the name was cut off, so the buffer is doubled and
        // the call repeated.
        if (n < path.size()) {
            std::string s(path.data(), n);
            std::size_t slash = s.find_last_of("\\/");
            return slash == std::string::npos ? "" : s.substr(0, slash + 1);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace quorxmllog
