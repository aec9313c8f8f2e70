/*
 * Classifies Windows paths and open handles before a file is read, written or replaced.
 * ResolveDestination follows links to tell whether a destination is a directory, a stream or a
 * file to replace. OpenChecked opens a link itself instead, so that Check can refuse it. Both
 * paths judge by QueryFacts, which asks the handle and not the path, so the answer concerns the
 * object really opened. A handle leaves OpenChecked only with Verdict::Ok, and Reason words the
 * outcome for a message.
 */
#include "rules/shared_files.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

namespace qxl::platform::shared {

namespace {

// Valid because wchar_t has 16 bits on Windows. The pointer lives as long as s, so a temporary
// such as W(Parent(path)) lasts just to the end of the full expression.
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Works on the text alone: "logs\a.xml" gives "logs", "\a.xml" gives "\", and a bare "a.xml" gives
// ".".
std::u16string Parent(const std::u16string& path) {
    std::size_t cut = path.find_last_of(u"\\/");
    if (cut != std::u16string::npos) return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
    if (path.size() >= 2 && path[1] == u':') return path.substr(0, 2);  // "C:name"
    return u".";
}

// The path of an open file with every reparse point resolved; fallback when it cannot be told.
std::u16string FinalPath(HANDLE h, const std::u16string& fallback) {
    std::vector<wchar_t> target(1024);
    DWORD n = ::GetFinalPathNameByHandleW(h, target.data(), static_cast<DWORD>(target.size()), FILE_NAME_NORMALIZED);
    // When the buffer is too small the call returns the size it needs, otherwise the length
    // without the NUL. A result of 1024 or more therefore means that nothing usable was written
    // yet.
    if (n >= target.size()) {
        target.resize(n + 1);
        n = ::GetFinalPathNameByHandleW(h, target.data(), n + 1, FILE_NAME_NORMALIZED);
    }
    if (n == 0 || n >= target.size()) return fallback;
    return std::u16string(reinterpret_cast<const char16_t*>(target.data()), n);
}

// What the checks need of an open file, by the two queries that read only the file itself:
// GetFileInformationByHandle also asks for the volume's serial number, which costs a trip
// to the volume's driver (half a millisecond a file under Wine).
struct FileFacts {
    DWORD attributes = 0;
    DWORD links = 0;
    bool directory = false;
};

bool QueryFacts(HANDLE h, FileFacts& facts) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    FILE_STANDARD_INFO standard;
    // facts is filled after both queries succeed, so on failure the caller's defaults stand and
    // GetLastError still holds the reason.
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
        !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
        return false;
    facts.attributes = tag.FileAttributes;
    facts.links = standard.NumberOfLinks;
    facts.directory = standard.Directory || (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    return true;
}

}  // namespace

Resolution ResolveDestination(const std::u16string& path) {
    using Outcome = Resolution::Outcome;
    // These are the attributes of the link itself, whereas the open below follows it. Both views
    // are needed to tell a link from its target.
    const DWORD before = ::GetFileAttributesW(W(path));
    if (before != INVALID_FILE_ATTRIBUTES && (before & FILE_ATTRIBUTE_DIRECTORY) &&
        !(before & FILE_ATTRIBUTE_REPARSE_POINT))
        return {Outcome::Directory, {}, path, {}, 0};
    // No access right is requested, as attributes are all that is read; backup semantics let the
    // call open a directory too.
    HANDLE h = ::CreateFileW(W(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Taken at once, since the attribute query for the parent may overwrite the last error.
        const DWORD e = ::GetLastError();
        const DWORD parent = ::GetFileAttributesW(W(Parent(path)));
        if (parent == INVALID_FILE_ATTRIBUTES || !(parent & FILE_ATTRIBUTE_DIRECTORY))
            return {Outcome::NoDirectory, {}, path, {}, static_cast<int>(e)};
        // The parent directory exists, so the name can be created or replaced as given.
        return {Outcome::Replace, path, path, {}, 0};
    }
    Resolution r{Outcome::Replace, path, path, {}, 0};
    FileFacts facts;
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        r.outcome = Outcome::Stream;
    } else if (QueryFacts(h, facts) && facts.directory) {
        r.outcome = Outcome::Directory;  // a link to a directory
    } else if (before != INVALID_FILE_ATTRIBUTES && (before & FILE_ATTRIBUTE_REPARSE_POINT)) {
        r.path = FinalPath(h, path);  // replace the file it names, so that the link itself stays
    }
    ::CloseHandle(h);
    return r;
}

Verdict Check(std::intptr_t handle, const FileRule& rule, std::string* kind, std::uint32_t* fileOwner) {
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    // No owner is looked up here, so the caller gets 0 and Verdict::OtherUser does not come from
    // this Check.
    if (fileOwner) *fileOwner = 0;
    FileFacts facts;
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        if (kind) *kind = "a pipe or device";
        return Verdict::NotPlain;
    }
    if (!QueryFacts(h, facts)) return Verdict::Failed;
    // Tested before the directory flag, so a junction counts as a link. It works on a handle
    // opened with FILE_FLAG_OPEN_REPARSE_POINT; otherwise the attributes would be the target's.
    if (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Verdict::Link;
    if (facts.directory) {
        if (kind) *kind = "a directory";
        return Verdict::NotPlain;
    }
    if (rule.oneName && facts.links != 1) return Verdict::SecondName;
    return Verdict::Ok;
}

// A reader lets others read, write and delete meanwhile; a writer shares reading only, so a second
// writer is refused while the handle is open. OPEN_ALWAYS creates a missing file but does not
// truncate an existing one, so its contents are untouched when Check runs.
Opened OpenChecked(const std::u16string& path, Access access, const FileRule& rule) {
    Opened opened;
    HANDLE h = access == Access::Read
                   ? ::CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr)
                   : ::CreateFileW(W(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        opened.error = static_cast<int>(::GetLastError());
        opened.verdict = opened.error == ERROR_FILE_NOT_FOUND || opened.error == ERROR_PATH_NOT_FOUND
                             ? Verdict::Missing
                             : Verdict::Failed;
        return opened;
    }
    opened.verdict = Check(reinterpret_cast<std::intptr_t>(h), rule, &opened.kind, &opened.fileOwner);
    // Must come before CloseHandle, which may replace the last error left by QueryFacts.
    if (opened.verdict == Verdict::Failed) opened.error = static_cast<int>(::GetLastError());
    // On Ok the caller takes over the handle; for other verdicts it is closed here.
    if (opened.verdict == Verdict::Ok) opened.handle = reinterpret_cast<std::intptr_t>(h);
    else ::CloseHandle(h);
    return opened;
}

std::string Reason(const Opened& opened) {
    switch (opened.verdict) {
    case Verdict::Ok:
    case Verdict::Missing: return "";
    case Verdict::Link: return "a link (reparse point)";
    case Verdict::NotPlain: return opened.kind.empty() ? "not a plain file" : opened.kind;
    case Verdict::OtherUser: return "another user's file";
    case Verdict::SecondName: return "a file with a second name";
    case Verdict::Failed: break;
    }
    return "cannot be opened";
}

}  // namespace qxl::platform::shared
