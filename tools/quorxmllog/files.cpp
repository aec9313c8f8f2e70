/*
 * Gives the tools their file access twice, once on Win32 handles and once on POSIX descriptors,
 * followed by the parts both share. Reading starts at a SourceDirectory, which lists a folder and
 * opens its entries through shared::OpenChecked, handing back an InputFile or a null pointer with
 * a refusal text. Writing first passes ResolveDestination: an ordinary target gets a temporary
 * file beside it that Commit renames over it, while a stream target is opened where it stands.
 * Callers construct, Write as often as needed, then call Commit, or Close for NewFile. Output
 * errors are thrown as Failure with kExitFailure.
 */
#include "files.h"

#include "cli_support.h"
#include "rules/journal_names.h"
#include "rules/shared_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorxmllog {

namespace {

// Works on the text alone, without asking the system: "a/b" gives "a", "b" gives "." and "/b"
// gives "/".
std::string Parent(const std::string& path) {
#ifdef _WIN32
    std::size_t slash = path.find_last_of("/\\");
#else
    std::size_t slash = path.find_last_of('/');
#endif
    if (slash == std::string::npos) return ".";
    // A slash at index 0 is kept, since cutting it off would leave an empty string instead of the
    // root.
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

#ifdef _WIN32

const bool kNamesIgnoreCase = true;

namespace {

// The first call, with no buffer, only measures; the second fills a string of that size. The
// length is passed explicitly, so no terminator is counted, and an empty string returns early
// because the API treats a length of 0 as an error.
std::wstring Wide(const std::string& narrow) {
    if (narrow.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), &wide[0], n);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &narrow[0], n, nullptr, nullptr);
    return narrow;
}

// wchar_t is 16 bits wide on Windows, so copying unit by unit keeps surrogate pairs intact.
std::u16string U16(const std::string& narrow) {
    const std::wstring wide = Wide(narrow);
    return std::u16string(wide.begin(), wide.end());
}

std::string Narrow(const std::u16string& wide) { return Narrow(std::wstring(wide.begin(), wide.end())); }

// Opens a plain file without following a reparse point; null and why when refused.
HANDLE OpenPlain(const std::string& path, std::string& refusal) {
    namespace shared = qxl::platform::shared;
    // refusal is assigned whatever the verdict, so a caller must decide by the returned handle and
    // not by the text. Failure is a null handle here, not INVALID_HANDLE_VALUE, and Open tests for
    // exactly that.
    const shared::Opened opened = shared::OpenChecked(U16(path), shared::Access::Read, {});
    refusal = shared::Reason(opened);
    return opened.verdict == shared::Verdict::Ok ? reinterpret_cast<HANDLE>(opened.handle) : nullptr;
}

}  // namespace

// Checks the folder but keeps no handle on it: the other methods build their names from m_path, so
// a relative path needs the current directory to stay the same.
SourceDirectory::SourceDirectory(const std::string& path) : m_path(path) {
    DWORD a = GetFileAttributesW(Wide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
        throw Failure(kExitFailure, Printable(path) + ": not a directory");
}

SourceDirectory::~SourceDirectory() = default;

// A file that is refused is no exception: the result is null and refusal holds the reason, which
// lets JournalName and RunFolders probe names freely.
std::unique_ptr<InputFile> SourceDirectory::Open(const std::string& name, std::string& refusal) const {
    HANDLE h = OpenPlain(Join(m_path, name), refusal);
    if (!h) return nullptr;
    return InputOnHandle(reinterpret_cast<std::intptr_t>(h), Join(m_path, name), true);
}

// Hands each real subfolder to keep as a temporary SourceDirectory and returns the names it
// accepts. They are sorted because the order of enumeration depends on the file system. A folder
// that cannot be listed gives an empty result.
std::vector<std::string> SourceDirectory::SubFolders(const std::function<bool(const SourceDirectory&)>& keep) const {
    std::vector<std::string> folders;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Wide(Join(m_path, "*")).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return folders;
    do {
        std::wstring name = data.cFileName;
        // Junctions and directory links carry the reparse attribute; leaving them out keeps the
        // search among the folder's own children.
        if (name == L"." || name == L".." || !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        // The try covers keep as well as the constructor, so a Failure thrown while one folder is
        // examined drops that folder and the listing goes on.
        try {
            if (keep(SourceDirectory(Join(m_path, Narrow(name))))) folders.push_back(Narrow(name));
        } catch (const Failure&) {
            // gone since it was listed
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(folders.begin(), folders.end());
    return folders;
}

// Ownership is not examined on this platform. As a result JournalName reports each journal it can
// open as Opening::Mine.
bool SourceDirectory::OwnedByMe(const std::string&) const { return true; }

bool SourceDirectory::Mine() const { return true; }

// Subfolders are listed along with files, as only "." and ".." are dropped; whether a name is a
// usable file shows when Open is called on it. A failed listing looks the same as an empty folder.
std::vector<std::string> SourceDirectory::FileNames() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Wide(Join(m_path, "*")).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(Narrow(name));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

// With a size of 0 the call returns the length including the terminator, on success the second
// returns it without, hence the resize: "C:\a" gives 5, then 4. If the first call fails, the path
// comes back as given.
std::string FullPath(const std::string& path) {
    std::wstring wide = Wide(path);
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    full.resize(n);
    return Narrow(full);
}

std::string SourceDirectory::RealPath() const { return FullPath(m_path); }

// r.path is used only for Replace; an outcome not named here is examined under the path as given.
// The final path is made absolute so that the temporary file and the rename meet in the same
// folder even if the current directory changes between them.
Destination ResolveDestination(const std::string& path) {
    using Outcome = qxl::platform::shared::Resolution::Outcome;
    const qxl::platform::shared::Resolution r = qxl::platform::shared::ResolveDestination(U16(path));
    if (r.outcome == Outcome::Directory) throw Failure(kExitFailure, Printable(path) + " is a directory");
    if (r.outcome == Outcome::Stream) return {path, true};
    std::string cause = WriteFailureCause(r.outcome == Outcome::Replace ? Narrow(r.path) : path);
    if (!cause.empty()) throw Failure(kExitFailure, cause);
    return {FullPath(r.outcome == Outcome::Replace ? Narrow(r.path) : path), false};
}

AtomicOutput::AtomicOutput(const std::string& destination) : m_destination(ResolveDestination(destination)) {
    if (m_destination.inPlace) {
        HANDLE h = CreateFileW(Wide(m_destination.path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        // A disk file under this name would be overwritten in place, without the protection of a
        // temporary file, so it is refused. The handle is closed by hand because a destructor does
        // not run for an object whose constructor throws.
        if (h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_DISK) {
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            throw Failure(kExitFailure, Printable(destination) + ": cannot be opened, nothing was written");
        }
        m_handle = h;
        return;
    }
    // CREATE_NEW makes the system refuse a name that exists, and only that case is tried again
    // with new random digits. Any other error would meet the next name too, so it ends the loop.
    // Share mode 0 keeps others from opening the file while it is written.
    for (int attempt = 0; attempt < 100 && !m_handle; ++attempt) {
        m_partial = Join(Parent(m_destination.path), ".qxl-" + RandomHex(16) + ".tmp");
        HANDLE h = CreateFileW(Wide(m_partial).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) m_handle = h;
        else if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!m_handle) throw Failure(kExitFailure, "cannot create a file beside " + Printable(destination));
}

// The handle has to go first: it was opened without delete sharing, so DeleteFileW would fail
// while it is open. m_partial is empty for a stream destination, which is therefore not deleted.
AtomicOutput::~AtomicOutput() {
    if (m_handle) CloseHandle(static_cast<HANDLE>(m_handle));
    if (!m_committed && !m_partial.empty()) DeleteFileW(Wide(m_partial).c_str());
}

void AtomicOutput::Write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // WriteFile takes a 32-bit count, so a larger size is cut into pieces of at most 1 GiB; 3
        // GiB needs at least three rounds. A round that writes nothing counts as an error, or the
        // loop might not end.
        DWORD n = 0, want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(static_cast<HANDLE>(m_handle), p, want, &n, nullptr) || n == 0)
            throw Failure(kExitFailure, "cannot write " + Printable(m_destination.path));
        p += n;
        size -= n;
    }
}

// The member is cleared before anything can throw, so the destructor does not close the same
// handle again. After a failure m_committed is still false and the destructor removes the
// temporary file.
void AtomicOutput::Commit() {
    HANDLE h = static_cast<HANDLE>(m_handle);
    m_handle = nullptr;
    if (m_destination.inPlace) {
        if (!CloseHandle(h)) throw Failure(kExitFailure, "cannot write " + Printable(m_destination.path));
        m_committed = true;
        return;
    }
    // Data is flushed before the rename, so that the destination's name does not come to stand for
    // contents not yet stored. CloseHandle stands left of && so that it runs even when the flush
    // failed, and the unshared handle must be closed before the move.
    bool ok = FlushFileBuffers(h) != 0;
    ok = CloseHandle(h) != 0 && ok;
    if (!ok || !MoveFileExW(Wide(m_partial).c_str(), Wide(m_destination.path).c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw Failure(kExitFailure, "cannot write " + Printable(m_destination.path));
    m_committed = true;
}

// CREATE_NEW fails when the name exists, so an existing file is not truncated or replaced.
NewFile::NewFile(const std::string& path) : m_path(path) {
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw Failure(kExitFailure, "cannot create " + Printable(path));
    m_handle = h;
}

// Only releases the handle. Unlike AtomicOutput, the file stays on disk even if Close was not
// reached.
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

// To be called once, after the last Write: it is the only place where an error on closing is
// reported, and it leaves m_handle null.
void NewFile::Close() {
    HANDLE h = static_cast<HANDLE>(m_handle);
    m_handle = nullptr;
    if (!CloseHandle(h)) throw Failure(kExitFailure, "cannot write " + Printable(m_path));
}

// Goes from the path itself to its parent and then to the read-only attribute, and returns the
// first obstacle found. INVALID_FILE_ATTRIBUTES has all its bits set, so it must be ruled out
// before a single attribute bit is tested.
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

#else  // POSIX

namespace {

// An effective user id of 0 counts every owner as its own.
bool Mine(uid_t owner) {
    uid_t me = geteuid();
    return me == 0 || owner == me;
}

// Opens name in dirfd as a regular file of ours (root: of anyone); -1 and why otherwise
// (empty when there is no such name). A journal whose name carries a user's id is taken
// only when that user owns it: root reads anyone's, and anyone can plant a name.
int OpenOwned(int dirfd, const std::string& name, std::string& refusal) {
    namespace shared = qxl::platform::shared;
    const shared::Opened opened =
        shared::OpenChecked(dirfd, name, shared::Access::Read, {static_cast<std::uint32_t>(geteuid()), true, false});
    if (opened.verdict != shared::Verdict::Ok) {
        // The empty text for a missing file matters to JournalName, which reads it as
        // Opening::Missing and any other text as Opening::Refused.
        refusal = opened.verdict == shared::Verdict::Missing ? "" : shared::Reason(opened);
        return -1;
    }
    std::uint32_t user = 0;
    // The owner comes from the file already opened, so name and owner are judged on the same file.
    // If the name yields user 1000 and fileOwner is 1001, the descriptor is closed and the file
    // refused; a name that carries no user skips this test.
    if (qxl::journal_names::NamedUser(std::u16string(name.begin(), name.end()), user) && user != opened.fileOwner) {
        refusal = "a journal named for user " + std::to_string(user) + " but owned by user " +
                  std::to_string(opened.fileOwner);
        close(static_cast<int>(opened.handle));
        return -1;
    }
    refusal.clear();
    return static_cast<int>(opened.handle);
}

// Asks the kernel where the open descriptor points, which still holds after the folder was
// renamed. Where /proc gives no answer, realpath resolves fallback, and if that fails too,
// fallback is returned unchanged.
std::string FdPath(int fd, const std::string& fallback) {
    char buffer[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    // readlink neither terminates the text nor reports truncation, so a result that fills all 4096
    // bytes is not used. The leading slash rules out targets that are not paths.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer && buffer[0] == '/')
        return std::string(buffer, static_cast<std::size_t>(n));
    char* real = realpath(fallback.c_str(), nullptr);
    if (!real) return fallback;
    std::string path = real;
    std::free(real);
    return path;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Being noreturn, it lets the cases of ResolveDestination end in a call without a break.
[[noreturn]] void FailWrite(const std::string& path, const std::string& why) {
    throw Failure(kExitFailure, Printable(path) + ": " + why + ", nothing was written");
}

}  // namespace

const bool kNamesIgnoreCase = false;

// The descriptor pins the folder: later opens and listings are relative to m_fd and stay with this
// folder even if its path is renamed or comes to name another.
SourceDirectory::SourceDirectory(const std::string& path) : m_path(path) {
    m_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        throw Failure(kExitFailure, Printable(path) + (errno == ENOENT ? ": no such directory"
                                                       : errno == ENOTDIR ? ": not a directory"
                                                                          : std::string(": ") + std::strerror(errno)));
}

SourceDirectory::~SourceDirectory() {
    if (m_fd >= 0) close(m_fd);
}

std::unique_ptr<InputFile> SourceDirectory::Open(const std::string& name, std::string& refusal) const {
    int fd = OpenOwned(m_fd, name, refusal);
    if (fd < 0) return nullptr;
    return InputOnHandle(fd, Join(m_path, name), true);
}

// Takes over a descriptor that is already open, and the destructor closes it; path is not opened
// here.
SourceDirectory::SourceDirectory(int fd, std::string path) : m_path(std::move(path)), m_fd(fd) {}

std::vector<std::string> SourceDirectory::SubFolders(const std::function<bool(const SourceDirectory&)>& keep) const {
    std::vector<std::string> folders;
    // Opens the folder anew instead of duplicating m_fd: closedir will close this descriptor, and
    // a duplicate would share its read position, so a second listing would begin where the first
    // one ended.
    int listing = openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return folders;
    DIR* d = fdopendir(listing);
    // fdopendir takes the descriptor over only when it succeeds; after a failure it must be closed
    // here.
    if (!d) {
        close(listing);
        return folders;
    }
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // O_NOFOLLOW together with O_DIRECTORY makes links and plain files fail to open, so they
        // are skipped without a separate type check that could be outdated by the time of the
        // open.
        int fd = openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        const SourceDirectory folder(fd, Join(m_path, name));
        // Mine is tested first, so keep is not called on a folder of another user unless the tool
        // runs as root. The descriptor is closed as folder leaves scope in each round.
        if (folder.Mine() && keep(folder)) folders.push_back(name);
    }
    closedir(d);
    std::sort(folders.begin(), folders.end());
    return folders;
}

// The leading :: is needed because the member's name hides the namespace function of the same
// name. If fstat fails, the folder counts as not ours.
bool SourceDirectory::Mine() const {
    struct stat st;
    return fstat(m_fd, &st) == 0 && ::quorxmllog::Mine(st.st_uid);
}

// Opens the file only for its verdict and closes it at once. The second of the three settings is
// false here but true in OpenOwned, so a file may open there and still fail this test; JournalName
// calls that Opening::Theirs.
bool SourceDirectory::OwnedByMe(const std::string& name) const {
    namespace shared = qxl::platform::shared;
    const shared::Opened opened =
        shared::OpenChecked(m_fd, name, shared::Access::Read, {static_cast<std::uint32_t>(geteuid()), false, false});
    if (opened.verdict == shared::Verdict::Ok) close(static_cast<int>(opened.handle));
    return opened.verdict == shared::Verdict::Ok;
}

std::vector<std::string> SourceDirectory::FileNames() const {
    std::vector<std::string> names;
    int listing = openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return names;
    DIR* d = fdopendir(listing);
    if (!d) {
        close(listing);
        return names;
    }
    while (struct dirent* e = readdir(d)) {
        // Copied at once, since the next readdir may overwrite the entry.
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string SourceDirectory::RealPath() const { return FdPath(m_fd, m_path); }


// Turns each outcome into a result or an exception. TooManyLinks alone leaves the switch, to reach
// the last FailWrite, which names the path as it was given.
Destination ResolveDestination(const std::string& path) {
    using Outcome = qxl::platform::shared::Resolution::Outcome;
    const qxl::platform::shared::Resolution r = qxl::platform::shared::ResolveDestination(path);
    switch (r.outcome) {
    case Outcome::Replace: return {r.path, false};
    case Outcome::Stream: return {r.path, true};
    case Outcome::NotAName: FailWrite(r.where, "a directory");
    case Outcome::Directory: throw Failure(kExitFailure, Printable(r.where) + " is a directory");
    case Outcome::NoDirectory: {
        // WriteFailureCause looks at the path again and words the common reasons plainly; if it
        // finds none, the error recorded during resolution is reported.
        std::string cause = WriteFailureCause(r.where);
        throw Failure(kExitFailure, cause.empty() ? Printable(Parent(r.where)) + ": " + std::strerror(r.error) : cause);
    }
    case Outcome::Refused:
        FailWrite(r.where, r.kind + " of another user in a directory that others can write to");
    case Outcome::Unreadable: FailWrite(r.where, r.error ? std::strerror(r.error) : "a link that cannot be read");
    case Outcome::TooManyLinks: break;
    }
    FailWrite(path, "too many levels of symbolic links");
}

AtomicOutput::AtomicOutput(const std::string& destination) : m_destination(ResolveDestination(destination)) {
    if (m_destination.inPlace) {
        // No O_CREAT, as a stream has to exist already, and no link is followed, as r.path is the
        // resolved name. O_NOCTTY keeps a terminal from becoming the controlling one.
        m_fd = open(m_destination.path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        struct stat st;
        // The type is read from the open descriptor, so a regular file or folder that took the
        // stream's place is turned away. errno is set after close, which may change it, because
        // the message below prints it.
        if (m_fd >= 0 && (fstat(m_fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            close(m_fd);
            m_fd = -1;
            errno = EAGAIN;
        }
        if (m_fd < 0) FailWrite(destination, std::string("cannot be opened (") + std::strerror(errno) + ")");
        return;
    }
    const std::string dir = Parent(m_destination.path);
    // The temporary file lies in the destination's own folder because rename cannot cross file
    // systems. Mode 0666 is narrowed by the umask, as for a file created normally. Only a name
    // collision is worth another attempt.
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_partial = Join(dir, ".qxl-" + RandomHex(16) + ".tmp");
        m_fd = open(m_partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) {
        m_partial.clear();
        std::string cause = WriteFailureCause(m_destination.path);
        throw Failure(kExitFailure, cause.empty() ? "cannot create a file beside " + Printable(destination) + ": " +
                                                        std::strerror(errno)
                                                  : cause);
    }
}

// Also cleans up after a Commit that threw, since m_committed is set only once the rename has
// succeeded.
AtomicOutput::~AtomicOutput() {
    if (m_fd >= 0) close(m_fd);
    if (!m_committed && !m_partial.empty()) unlink(m_partial.c_str());
}

// write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
// remaining 6. A signal before any byte was written (EINTR) is simply tried again.
void AtomicOutput::Write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(m_fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw Failure(kExitFailure, "cannot write " + Printable(m_destination.path) + ": " + std::strerror(errno));
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void AtomicOutput::Commit() {
    int fd = m_fd;
    m_fd = -1;
    if (m_destination.inPlace) {
        if (close(fd) != 0) throw Failure(kExitFailure, "cannot write " + Printable(m_destination.path));
        m_committed = true;
        return;
    }
    // fsync comes before the rename; in the other order a crash could leave the destination's name
    // on an empty or partial file. close runs even when fsync failed, so the descriptor is not
    // leaked.
    bool ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(m_partial.c_str(), m_destination.path.c_str()) != 0)
        throw Failure(kExitFailure, "cannot write " + Printable(m_destination.path) + ": " + std::strerror(errno));
    // Set right after the rename, when m_partial no longer names the file. Syncing the folder
    // afterwards cannot turn the commit into a failure.
    m_committed = true;
    int dir = open(Parent(m_destination.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);  // the rename itself on stable storage; a failure here loses nothing written
        close(dir);
    }
}

// O_EXCL refuses a name that exists, a link included, and mode 0600 leaves group and others
// without access.
NewFile::NewFile(const std::string& path) : m_path(path) {
    m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (m_fd < 0) throw Failure(kExitFailure, "cannot create " + Printable(path) + ": " + std::strerror(errno));
}

NewFile::~NewFile() {
    if (m_fd >= 0) close(m_fd);
}

void NewFile::Write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(m_fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure(kExitFailure, "cannot write " + Printable(m_path) + ": " + std::strerror(errno));
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Call it once, when writing is done; the destructor closes a forgotten descriptor too, but drops
// the error.
void NewFile::Close() {
    int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0) throw Failure(kExitFailure, "cannot write " + Printable(m_path));
}

std::string WriteFailureCause(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Printable(path) + " is a directory";
    const std::string parent = Parent(path);
    if (stat(parent.c_str(), &st) != 0) {
        if (errno == ENOENT) return "the directory " + Printable(parent) + " does not exist";
        if (errno == ENOTDIR) return Printable(parent) + " is not a directory";
        if (errno == EACCES) return "permission denied: " + Printable(parent) + " cannot be reached";
        return "";
    }
    if (!S_ISDIR(st.st_mode)) return Printable(parent) + " is not a directory";
    // Creating and renaming need write and search permission on the folder, not on the file, so
    // the file's own mode is not consulted. An empty result means only that no reason was found,
    // not that a write will succeed.
    if (access(parent.c_str(), W_OK | X_OK) != 0 && errno == EACCES)
        return "permission denied: the directory " + Printable(parent) + " is not writable";
    return "";
}

#endif

// Offers each name in the folder to names::Choose, whose callback tries to open a candidate and
// sorts it into missing, refused, ours or another's.
std::string SourceDirectory::JournalName() const {
    namespace names = qxl::journal_names;
#ifdef _WIN32
    const std::u16string tag;
    const bool ignoreCase = true, root = false;
#else
    const std::u16string tag = names::UserTag(static_cast<std::uint32_t>(geteuid()));
    const bool ignoreCase = false, root = geteuid() == 0;
#endif
    std::vector<std::u16string> wide;
    // Each char becomes one 16-bit unit without decoding, and the narrowing at the end reverses
    // this, so names with bytes beyond ASCII come back unchanged.
    for (const std::string& name : FileNames()) wide.emplace_back(name.begin(), name.end());
    const std::u16string chosen = names::Choose(wide, tag, ignoreCase, root, [this](const std::u16string& name) {
        const std::string narrow(name.begin(), name.end());
        std::string refusal;
        if (!Open(narrow, refusal)) return refusal.empty() ? names::Opening::Missing : names::Opening::Refused;
        return OwnedByMe(narrow) ? names::Opening::Mine : names::Opening::Theirs;
    });
    return std::string(chosen.begin(), chosen.end());
}

// A subfolder counts as a run when the journal that JournalName picks in it can really be opened.
std::vector<std::string> SourceDirectory::RunFolders() const {
    return SubFolders([](const SourceDirectory& folder) {
        std::string refusal;
        return folder.Open(folder.JournalName(), refusal) != nullptr;
    });
}

std::vector<std::string> SourceDirectory::FoldersHolding(const std::string& file) const {
    // Capturing file by reference is sound because SubFolders calls the function only before it
    // returns.
    return SubFolders([&file](const SourceDirectory& folder) {
        std::string refusal;
        return folder.Open(file, refusal) != nullptr;
    });
}

std::string ReadSmallInput(const std::string& path, std::uint64_t limit, const std::string& what) {
    std::unique_ptr<InputFile> input = OpenInput(path);
    const std::string tooLarge = Printable(path) + ": more than " + std::to_string(limit >> 20) + " MiB, the most " +
                                 what + " may be";
    // Refuses by the reported size before reading; the check in the loop runs before the append,
    // so text does not grow beyond limit.
    if (input->Size() > limit) throw Failure(kExitFailure, tooLarge);
    std::string text;
    std::vector<char> buffer(1 << 16);
    while (std::size_t n = input->Read(buffer.data(), buffer.size())) {
        if (text.size() + n > limit) throw Failure(kExitFailure, tooLarge);  // it grew while read
        text.append(buffer.data(), n);
    }
    return text;
}

std::string RandomHex(std::size_t digits) {
    static const char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string text;
    while (text.size() < digits) {
        // One draw serves four digits, lowest four bits first: 0x1a2b gives "b2a1". Sixteen digits
        // take four draws; for six, the second draw is used only half.
        unsigned v = random();
        for (int k = 0; k < 4 && text.size() < digits; ++k, v >>= 4) text += kHex[v & 15];
    }
    return text;
}

// Adds a separator only where dir lacks one, so "/" and "x" give "/x"; an empty dir gives the bare
// name, which is relative to the current directory.
std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    char last = dir.back();
#ifdef _WIN32
    if (last == '\\' || last == '/') return dir + name;
    return dir + "\\" + name;
#else
    return last == '/' ? dir + name : dir + "/" + name;
#endif
}

std::string ProgramDirectory() {
#ifdef _WIN32
    std::vector<char> path(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return "";
        // A result equal to the buffer size means the path was cut off, so the buffer is doubled
        // and the call repeated: 260, 520 and so on.
        if (n < path.size()) {
            std::string s(path.data(), n);
            std::size_t slash = s.find_last_of("\\/");
            return slash == std::string::npos ? "" : s.substr(0, slash + 1);
        }
        path.resize(path.size() * 2);
    }
#else
    std::vector<char> path(4096);
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    // A full buffer may hold a truncated path, which would name the wrong folder, so it counts as
    // unknown.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return "";
    std::string s(path.data(), static_cast<std::size_t>(n));
    // The slash is kept: "/opt/bin/tool" gives "/opt/bin/". Without one, npos + 1 wraps to 0 and
    // the result is empty.
    return s.substr(0, s.find_last_of('/') + 1);
#endif
}

}  // namespace quorxmllog
