// rand_s, the C runtime's door to the system's random source, needs this before any header.
#define _CRT_RAND_S
#include "platform/platform.h"

#include "platform/fault_injection.h"
#include "platform/ini_text.h"
#include "rules/shared_files.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <vector>

namespace qxl::platform {

// Casts in both directions between char16_t and wchar_t text below rest on this; with a wider
// wchar_t they would misread every string.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16");

const char16_t kPathSeparator = u'\\';
const bool kFileNamesIgnoreCase = true;

namespace {

// The pointer belongs to s and holds only while s is alive and unchanged, so callers keep the
// string in a variable or use the result within the same call.
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The separator stays on the result so that a file name can be appended directly: "C:\logs\a.xml"
// gives "C:\logs\", "C:a.xml" gives "C:", and a bare "a.xml" gives an empty string, which means
// the current directory.
std::u16string DirectoryOf(const std::u16string& path) {
    std::size_t cut = path.find_last_of(u"\\/");
    if (cut != std::u16string::npos) return path.substr(0, cut + 1);
    if (path.size() >= 2 && path[1] == u':') return path.substr(0, 2);  // "C:name"
    return {};
}

// SetEndOfFile acts at the file pointer, so the pointer must be moved first. It is left at the new
// end.
bool CutTo(HANDLE h, LARGE_INTEGER length) {
    return ::SetFilePointerEx(h, length, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
}

// Short names that no other call, thread or process picks at the same time.
std::u16string UniqueFileName() {
    // Shared by all threads of the process; the interlocked increment gives each call its own
    // value even when two calls read the same clock tick.
    static volatile LONG counter = 0;
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    // The process id separates processes, the counter separates calls within one, and the clock
    // separates a process from an earlier one with the same id.
    std::uint64_t x = (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 40) ^
                      (static_cast<std::uint64_t>(::InterlockedIncrement(&counter)) << 20) ^
                      static_cast<std::uint64_t>(now.QuadPart);
    x += 0x9E3779B97F4A7C15ull;  // splitmix64: spreads the bits over the whole name
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    // The twelve zeros start at index 5, just after ".qxl-", and are overwritten with hex digits,
    // lowest four bits first: an x ending in 0x3A gives a name beginning ".qxl-a3". Only 48 of the
    // 64 bits fit, so CreateBeside still creates with CREATE_NEW and tries again if a name is
    // taken.
    std::u16string name = u".qxl-000000000000.tmp";
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 12; ++i) name[5 + i] = static_cast<char16_t>(digits[(x >> (4 * i)) & 15]);
    return name;
}

}  // namespace

std::u16string WidenNarrow(std::string_view text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text must not reach it.
    if (text.empty()) return {};
    // The first call only counts the UTF-16 units and the second fills the buffer. Since the
    // length is given, the count has no terminating null in it.
    int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                          reinterpret_cast<wchar_t*>(&out[0]), n);
    return out;
}

// The reverse of WidenNarrow, with the same count-then-fill pair of calls. Characters that the
// ANSI code page lacks are replaced, and the caller is not told, so the round trip can lose text.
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

// A file that cannot be opened gives an empty value at once; one that fails the check is treated
// as empty text and still goes through FindIniValue.
std::u16string ReadIniValue(const std::u16string& path, std::u16string_view section,
                            std::u16string_view key) {
    // Read here rather than by GetPrivateProfileStringW, which reads the whole file through
    // any reparse point: only a plain file, and only its first kIniReadLimit bytes.
    HANDLE h = ::CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    // The check is made on the open handle, not on the name, so the file that is read is the one
    // that was checked.
    if (shared::Check(reinterpret_cast<std::intptr_t>(h), {}) == shared::Verdict::Ok) {
        bytes.resize(kIniReadLimit);
        DWORD got = 0;
        // n starts at 1 only to enter the loop. A read of 0 bytes, a failed read or a full buffer
        // ends it, and what was read before a failure is kept.
        for (DWORD n = 1; n > 0 && got < bytes.size(); got += n)
            if (!::ReadFile(h, &bytes[got], static_cast<DWORD>(bytes.size()) - got, &n, nullptr)) n = 0;
        bytes.resize(got);
    }
    ::CloseHandle(h);
    // As the profile functions take it: UTF-16 after its byte order mark, UTF-8 after its
    // own, the ANSI code page otherwise.
    std::u16string text;
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        // The two bytes of the mark are left out and an odd last byte is dropped: 7 bytes give (7
        // - 2) / 2 = 2 units.
        text.resize((bytes.size() - 2) / 2);
        // Low byte first: 41 00 becomes U+0041. The casts to unsigned char keep bytes from 0x80 up
        // from being sign-extended into the other half.
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                            static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        int n = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + 3, static_cast<int>(bytes.size() - 3), nullptr, 0);
        text.resize(static_cast<std::size_t>(n));
        // A file holding nothing but the mark gives n = 0 and leaves text empty.
        if (n > 0)
            ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + 3, static_cast<int>(bytes.size() - 3),
                                  reinterpret_cast<wchar_t*>(&text[0]), n);
    } else {
        text = WidenNarrow(bytes);
    }
    return FindIniValue(text, section, key);
}

void WriteDebuggerOutput(std::string_view message) {
    std::u16string wide = WidenNarrow(message);
    ::OutputDebugStringW(W(wide));
}

// size is set only on success. The sharing flags let the size be read while another handle is
// writing to the file.
bool QueryFileSize(const std::u16string& path, std::uint64_t& size) {
    // Here, as in most functions below, the injected failure comes before the system call, so it
    // leaves the disk as it was.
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

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy, so
// both names must be on one volume. A file from CreateBeside is in its target's directory for that
// reason.
bool RenameOver(const std::u16string& from, const std::u16string& to) {
    if (fault::ShouldFail()) return false;
    return ::MoveFileExW(W(from), W(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void SyncDirectoryOf(const std::u16string&) {
    // MoveFileExW with MOVEFILE_WRITE_THROUGH returns once the rename is on disk.
}

Destination ResolveDestination(const std::u16string& path) {
    using Outcome = shared::Resolution::Outcome;
    const shared::Resolution where = shared::ResolveDestination(path);
    if (where.outcome == Outcome::Stream) return {Destination::Kind::Stream, where.path};
    // Anything else is tried as a file under its name: the write then reports what fails.
    return {Destination::Kind::Replace, where.outcome == Outcome::Replace ? where.path : path};
}

// The visitor gets bare file names without the directory. A directory that cannot be listed, or
// has no match, ends the walk without a call or an error.
void ForEachPurgeCandidate(const std::u16string& directory, PurgeVisitor visit, void* context) {
    if (fault::ShouldFail()) return;
    std::u16string pattern = directory + u"\\*.xml";
    WIN32_FIND_DATAW data;
    HANDLE h = ::FindFirstFileW(W(pattern), &data);
    if (h == INVALID_HANDLE_VALUE) return;
    // FindFirstFileW has already delivered the first entry, so the test comes at the end of the
    // loop.
    do {
        DWORD a = data.dwFileAttributes;
        // An exact comparison, not a bit test: any further attribute rules the file out. Archive
        // alone (0x20) is visited, archive with read-only (0x21) is not, nor are directories and
        // links.
        if (a == FILE_ATTRIBUTE_NORMAL || a == FILE_ATTRIBUTE_ARCHIVE)
            visit(context, std::u16string(reinterpret_cast<const char16_t*>(data.cFileName)));
    } while (::FindNextFileW(h, &data));
    ::FindClose(h);
}

// The result of Close is lost here, so a writer that must know of a late error calls Close itself
// first.
File::~File() { Close(); }

// Closes what the object held, opens by the rules of the mode, and stores the handle only when
// every step has passed. After any status but Ok the File is closed.
OpenStatus File::Open(const std::u16string& path, OpenMode mode) {
    Close();
    if (fault::ShouldFail()) return OpenStatus::Failed;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (mode == OpenMode::Stream) {
        h = ::CreateFileW(W(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return OpenStatus::Failed;
        // Stream mode is for pipes, consoles and devices. A disk file is refused, so its contents
        // are not overwritten in place by this route.
        if (::GetFileType(h) == FILE_TYPE_DISK) {
            ::CloseHandle(h);
            return OpenStatus::Refused;
        }
    } else {
        const bool reading = mode == OpenMode::Read || mode == OpenMode::ReadOneName;
        // The last flag is off only for plain Read; ReadOneName and the writing modes ask for the
        // stricter check.
        const shared::Opened opened = shared::OpenChecked(
            path, reading ? shared::Access::Read : shared::Access::Write, {0, false, mode != OpenMode::Read});
        switch (opened.verdict) {
        case shared::Verdict::Ok: break;
        case shared::Verdict::Link:
        case shared::Verdict::NotPlain:
        case shared::Verdict::OtherUser:
        case shared::Verdict::SecondName: return OpenStatus::Refused;
        case shared::Verdict::Missing:
        case shared::Verdict::Failed: {
            const int e = opened.error;
            // A name too long, malformed or below a file names no file: as good as missing.
            const bool missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME ||
                                 e == ERROR_FILENAME_EXCED_RANGE || e == ERROR_DIRECTORY || e == ERROR_BAD_PATHNAME;
            // Only a reader is told NotFound. With ERROR_PATH_NOT_FOUND a read gives NotFound and
            // a write gives Failed; ERROR_ACCESS_DENIED gives Failed for both.
            return missing && reading ? OpenStatus::NotFound : OpenStatus::Failed;
        }
        }
        h = reinterpret_cast<HANDLE>(opened.handle);
    }
    // Cut only once it is known to be a plain file, never through a link.
    if (mode == OpenMode::CreateTruncate && !CutTo(h, LARGE_INTEGER{})) {
        ::CloseHandle(h);
        return OpenStatus::Failed;
    }
    // From here the File owns the handle, and Close releases it.
    m_handle = reinterpret_cast<std::intptr_t>(h);
    return OpenStatus::Ok;
}

// Creates a new file in the directory of path and leaves it open for writing. created is set only
// on success; renaming or removing the file afterwards is up to the caller.
OpenStatus File::CreateBeside(const std::u16string& path, std::u16string& created) {
    Close();
    if (fault::ShouldFail()) return OpenStatus::Failed;
    std::u16string directory = DirectoryOf(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::u16string name = directory + UniqueFileName();
        // CREATE_NEW fails on a name that exists, so no existing file is opened or emptied.
        // Without FILE_SHARE_DELETE the file cannot be renamed or deleted while this handle is
        // open: Close must come before RenameOver.
        HANDLE h = ::CreateFileW(W(name), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            m_handle = reinterpret_cast<std::intptr_t>(h);
            created = name;
            return OpenStatus::Ok;
        }
        DWORD e = ::GetLastError();
        // Only a taken name is worth another try; an error such as a missing directory would come
        // back each time.
        if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) break;
    }
    return OpenStatus::Failed;
}

// Writes all of the data or returns false, in which case a first part may already be in the file.
bool File::Write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (fault::ShouldFail()) return false;
        // WriteFile counts in a DWORD, so large data goes in pieces: 0x50000000 bytes go as
        // 0x40000000 and then 0x10000000.
        DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        // A successful write of 0 bytes counts as a failure, or the loop would never end.
        DWORD written = 0;
        if (!::WriteFile(AsHandle(m_handle), p, chunk, &written, nullptr) || written == 0)
            return false;
        p += written;
        size -= written;
    }
    return true;
}

// Used after writing over old contents: a 100-byte file rewound and given 60 new bytes still ends
// with 40 old ones until it is cut here.
bool File::TruncateHere() {
    if (fault::ShouldFail()) return false;
    return ::SetEndOfFile(AsHandle(m_handle)) != 0;  // at the file pointer
}

// Makes one read, which may return less than was asked for. 0 means the end of the file and -1 a
// failure, so a caller that wants everything must loop.
std::ptrdiff_t File::Read(void* data, std::size_t size) {
    if (fault::ShouldFail()) return -1;
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!::ReadFile(AsHandle(m_handle), data, chunk, &got, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(got);
}

// FlushFileBuffers needs a handle with write access.
bool File::Sync() {
    if (fault::ShouldFail()) return false;
    return ::FlushFileBuffers(AsHandle(m_handle)) != 0;
}

bool File::Rewind() {
    if (fault::ShouldFail()) return false;
    return ::SetFilePointerEx(AsHandle(m_handle), LARGE_INTEGER{}, nullptr, FILE_BEGIN) != 0;
}

bool File::Close() {
    if (m_handle == kClosed) return true;
    HANDLE h = AsHandle(m_handle);
    // Marked closed before the call, so a handle whose close failed is not closed a second time,
    // perhaps after the system has given its value to another file.
    m_handle = kClosed;
    bool ok = ::CloseHandle(h) != 0;
    // The real close has already happened, so an injected failure is reported without leaking the
    // handle.
    return !fault::ShouldFail() && ok;
}

NativePath ToNativePath(const std::u16string& path) { return path; }

bool IsPrivateDirectory(const std::u16string&) { return false; }

// Adds all of the data or tries to restore the old length. With 500 bytes in the file and a
// failure after 60 of 100, the file is cut back to 500. The last parameter has no effect here.
bool AppendToFile(const NativePath& path, const void* data, std::size_t size, bool) {
    if (fault::ShouldFail()) return false;
    // Plain write access (not append-only) so that a failed write can be cut back. A link
    // planted under the name is opened as itself: nothing reaches the file it names.
    HANDLE h = ::CreateFileW(W(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER zero{}, start{};
    // start receives the old length of the file, the point both cuts below go back to.
    bool ok = ::SetFilePointerEx(h, zero, &start, FILE_END) != 0;
    const char* p = static_cast<const char*>(data);
    // While left still equals size nothing has gone in, and there is nothing to cut back.
    std::size_t left = size;
    while (ok && left > 0) {
        if (fault::ShouldFail()) { ok = false; break; }
        DWORD written = 0;
        DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        if (!::WriteFile(h, p, chunk, &written, nullptr) || written == 0) { ok = false; break; }
        p += written;
        left -= written;
    }
    // Take back the part that went in; the file ends where this call's bytes began.
    if (!ok && left != size) CutTo(h, start);
    bool closed = ::CloseHandle(h) != 0;
    if (fault::ShouldFail()) closed = false;  // stands for a deferred error reported at close
    // The data went in but the close reported an error. The first handle is gone, so the file is
    // opened again to be cut; OPEN_EXISTING keeps this from creating it anew if it has vanished.
    if (ok && !closed) {
        HANDLE again = ::CreateFileW(W(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (again != INVALID_HANDLE_VALUE) {
            CutTo(again, start);
            ::CloseHandle(again);
        }
    }
    return ok && closed;
}

}  // namespace qxl::platform

// ---- Keeping a dead host's files ----
namespace qxl::platform {

MakeDirectoryStatus MakeDirectory(const std::u16string& path) {
    if (fault::ShouldFail()) return MakeDirectoryStatus::Failed;
    if (::CreateDirectoryW(W(path), nullptr)) return MakeDirectoryStatus::Created;
    // Exists means only that the name is taken: CreateDirectoryW gives the same error when a file
    // has it.
    return ::GetLastError() == ERROR_ALREADY_EXISTS ? MakeDirectoryStatus::Exists
                                                    : MakeDirectoryStatus::Failed;
}

bool RemoveEmptyDirectory(const std::u16string& path) {
    if (fault::ShouldFail()) return false;
    return ::RemoveDirectoryW(W(path)) != 0;
}

bool RemoveOwnFile(const std::u16string& path) {
    if (fault::ShouldFail()) return false;
    // The attributes are those of the name itself, not of a link's target. Directories, links and
    // devices are left alone, as is a name that cannot be looked at.
    DWORD a = ::GetFileAttributesW(W(path));
    if (a == INVALID_FILE_ATTRIBUTES ||
        (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return false;
    return ::DeleteFileW(W(path)) != 0;
}

namespace {

// The volume's serial number and the file index together identify a file, so two hard links to it
// compare equal. Both handles stay open during the comparison because an index may be reused once
// its file is gone.
bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

// A copy of the open file from its first byte into a new file of its own.
bool CopyFromHandle(HANDLE in, const std::u16string& to) {
    // Earlier reads have moved the file pointer; without this the copy would lack its beginning.
    if (!::SetFilePointerEx(in, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) return false;
    // If the name is taken this returns before the clean-up below, so the delete there only meets
    // a file created by this call.
    HANDLE out = ::CreateFileW(W(to), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    std::vector<char> buffer(64 * 1024);
    bool ok = true;
    for (;;) {
        if (fault::ShouldFail()) { ok = false; break; }
        DWORD got = 0, written = 0;
        if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) { ok = false; break; }
        if (got == 0) break;
        if (!::WriteFile(out, buffer.data(), got, &written, nullptr) || written != got) { ok = false; break; }
    }
    // An error at close makes the copy a failure too. The close must also come before the delete,
    // since the file was opened without sharing.
    if (!::CloseHandle(out)) ok = false;
    if (!ok) ::DeleteFileW(W(to));
    return ok;
}

}  // namespace

// Gives the open file a second name, or a copy where linking fails. path must be the name it was
// opened under, and the copy needs a File opened for reading. An existing file at to is not
// replaced.
bool File::KeepAs(const std::u16string& path, const std::u16string& to) {
    if (fault::ShouldFail()) return false;
    HANDLE h = AsHandle(m_handle);
    if (::CreateHardLinkW(W(to), W(path), nullptr)) {
        // The name may have been swapped since it was opened: the link must be this file.
        HANDLE linked = ::CreateFileW(W(to), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        bool same = linked != INVALID_HANDLE_VALUE && SameFile(h, linked);
        if (linked != INVALID_HANDLE_VALUE) ::CloseHandle(linked);
        // If path now names some other file, the new link is removed and the copy is taken from
        // the open handle, which still refers to the right one.
        if (same) return true;
        ::DeleteFileW(W(to));
    } else {
        DWORD e = ::GetLastError();
        if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return false;
    }
    return CopyFromHandle(h, to);  // a volume without hard links
}

bool EffectiveUser(std::uint32_t&) { return false; }

// A write time in the future, as after the clock was set back, gives 0 instead of wrapping to a
// huge number. 25,000,000 ticks give 2 seconds, the rest being dropped.
bool SecondsSinceWrite(const std::u16string& path, std::uint64_t& seconds) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(W(path), GetFileExInfoStandard, &data)) return false;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    const std::uint64_t written = ticks(data.ftLastWriteTime), current = ticks(now);
    seconds = current > written ? (current - written) / 10000000u : 0;  // 100 ns ticks
    return true;
}

std::uint64_t RandomBits() {
    unsigned int low = 0, high = 0;
    // rand_s returns 0 on success and fills 32 bits, so two calls make up the 64.
    if (rand_s(&low) == 0 && rand_s(&high) == 0) return (static_cast<std::uint64_t>(high) << 32) | low;
    std::u16string name = UniqueFileName();  // unique, if not secret
    std::uint64_t bits = 0;
    // Folds each character of the name in turn into all 64 bits, so that names differing in a few
    // digits give unlike numbers.
    for (char16_t c : name) bits = (bits ^ c) * 0x100000001B3ull;
    return bits;
}

UtcTime CurrentUtcTime() {
    SYSTEMTIME t;
    ::GetSystemTime(&t);
    return UtcTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace qxl::platform
