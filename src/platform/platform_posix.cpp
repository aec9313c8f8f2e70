#include "platform/platform.h"

#include "platform/fault_injection.h"
#include "platform/ini_text.h"
#include "rules/shared_files.h"
#include "platform/utf8_escape.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace qxl::platform {

const char16_t kPathSeparator = u'/';
const bool kFileNamesIgnoreCase = false;

namespace {

bool EndsWithXml(const char* name) {
    std::size_t n = std::strlen(name);
    if (n < 4) return false;
    const char* ext = name + n - 4;
    return ext[0] == '.' && (ext[1] | 0x20) == 'x' && (ext[2] | 0x20) == 'm' &&
           (ext[3] | 0x20) == 'l';
}

// The directory part of a path: empty for a bare name, "/" for a name in the root.
std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The effective user, asked once: a point must not pay a system call for it. A host that
// changes its user later is asked again on the first mismatch.
std::atomic<uid_t>& CachedUser() {
    static std::atomic<uid_t> cached{::geteuid()};
    return cached;
}

uid_t CurrentUser() { return CachedUser().load(std::memory_order_relaxed); }

bool IsOwnUser(uid_t uid) {
    if (uid == CurrentUser()) return true;
    uid_t now = ::geteuid();
    CachedUser().store(now, std::memory_order_relaxed);
    return uid == now;
}

// A file of ours in a directory that others can write to (the rule in shared_files.h): one
// name where it is written or kept. A host that changed its user is asked again.
shared::Verdict CheckOwnFile(const struct stat& st, bool oneName) {
    const shared::FileRule rule{static_cast<std::uint32_t>(CurrentUser()), false, oneName};
    shared::Verdict verdict = shared::CheckStatus(st, rule);
    if (verdict == shared::Verdict::OtherUser && IsOwnUser(st.st_uid))
        verdict = shared::CheckStatus(st, {static_cast<std::uint32_t>(st.st_uid), false, oneName});
    return verdict;
}

shared::Opened OpenOwnFile(int directoryFd, const std::string& name, shared::Access access, bool oneName) {
    shared::FileRule rule{static_cast<std::uint32_t>(CurrentUser()), false, oneName};
    shared::Opened opened = shared::OpenChecked(directoryFd, name, access, rule);
    if (opened.verdict == shared::Verdict::OtherUser && IsOwnUser(opened.fileOwner))
        opened = shared::OpenChecked(directoryFd, name, access, {opened.fileOwner, false, oneName});
    return opened;
}

// Whether the FIFO or device at path may be written (the rule in shared_files.h).
bool MayUseNode(const struct stat& node, const std::string& path) {
    if (IsOwnUser(node.st_uid)) return true;
    std::string directory = DirectoryOf(path);
    struct stat holder;
    if (::stat(directory.empty() ? "." : directory.c_str(), &holder) != 0) return false;
    return shared::MayUseNode(node.st_uid, ::geteuid(), holder.st_uid, holder.st_mode);
}

// ftruncate and fsync, retried when a signal interrupts them.
bool CutTo(int fd, off_t length) {
    int rc;
    do rc = ::ftruncate(fd, length);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool SyncFd(int fd) {
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Short names that no other call, thread or process picks at the same time.
std::string UniqueFileName() {
    static std::atomic<std::uint64_t> counter{0};
    struct timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t x = (static_cast<std::uint64_t>(::getpid()) << 40) ^
                      (counter.fetch_add(1) << 20) ^
                      static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(now.tv_sec) << 30);
    x += 0x9E3779B97F4A7C15ull;  // splitmix64: spreads the bits over the whole name
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    char name[] = ".qxl-000000000000.tmp";
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 12; ++i) name[5 + i] = digits[(x >> (4 * i)) & 15];
    return name;
}

}  // namespace

NativePath ToNativePath(const std::u16string& path) { return EncodeEscapedUtf8(path); }

std::u16string WidenNarrow(std::string_view text) { return DecodeEscapedUtf8(text); }
std::string NarrowWide(std::u16string_view text) { return EncodeEscapedUtf8(text); }

std::u16string ReadIniValue(const std::u16string& path, std::u16string_view section,
                            std::u16string_view key) {
    // In a working directory that others share, a FIFO must not hang the host at load, nor
    // another user's file switch its trace on, nor a huge file cost memory.
    shared::Opened opened = OpenOwnFile(AT_FDCWD, ToNativePath(path), shared::Access::Read, false);
    if (opened.verdict == shared::Verdict::OtherUser && opened.fileOwner == 0)  // the system's own
        opened = shared::OpenChecked(AT_FDCWD, ToNativePath(path), shared::Access::Read, {0, false, false});
    if (opened.verdict != shared::Verdict::Ok) return {};
    const int fd = static_cast<int>(opened.handle);
    std::string bytes;
    {
        bytes.resize(kIniReadLimit);
        std::size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
    }
    ::close(fd);
    return FindIniValue(DecodeEscapedUtf8(bytes), section, key);
}

void WriteDebuggerOutput(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
}

bool QueryFileSize(const std::u16string& path, std::uint64_t& size) {
    if (fault::ShouldFail()) return false;
    struct stat st;
    if (::stat(ToNativePath(path).c_str(), &st) != 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool RemoveFile(const std::u16string& path) {
    if (fault::ShouldFail()) return false;
    return ::unlink(ToNativePath(path).c_str()) == 0;
}

bool RenameOver(const std::u16string& from, const std::u16string& to) {
    if (fault::ShouldFail()) return false;
    return ::rename(ToNativePath(from).c_str(), ToNativePath(to).c_str()) == 0;
}

void SyncDirectoryOf(const std::u16string& path) {
    std::string directory = DirectoryOf(ToNativePath(path));
    int fd = ::open(directory.empty() ? "." : directory.c_str(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    SyncFd(fd);
    ::close(fd);
}

Destination ResolveDestination(const std::u16string& path) {
    using Outcome = shared::Resolution::Outcome;
    shared::Resolution where = shared::ResolveDestination(ToNativePath(path));
    switch (where.outcome) {
    case Outcome::Replace: return {Destination::Kind::Replace, DecodeEscapedUtf8(where.path)};
    case Outcome::Stream: return {Destination::Kind::Stream, DecodeEscapedUtf8(where.path)};
    default: return {Destination::Kind::Refused, path};  // nothing could be written there
    }
}

void ForEachPurgeCandidate(const std::u16string& directory, PurgeVisitor visit, void* context) {
    if (fault::ShouldFail()) return;
    std::string dir = ToNativePath(directory);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.' || !EndsWithXml(e->d_name)) continue;
        std::string full = dir + '/' + e->d_name;
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR) || !IsOwnUser(st.st_uid)) continue;
        visit(context, DecodeEscapedUtf8(e->d_name));
    }
    ::closedir(d);
}

File::~File() { Close(); }

OpenStatus File::Open(const std::u16string& path, OpenMode mode) {
    Close();
    if (fault::ShouldFail()) return OpenStatus::Failed;
    const NativePath native = ToNativePath(path);
    if (mode == OpenMode::Stream) {
        int fd = ::open(native.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno == ELOOP || errno == ENXIO ? OpenStatus::Refused : OpenStatus::Failed;
        // Written as a stream once open: a reader of the FIFO sets the pace.
        struct stat st;
        int fl = ::fcntl(fd, F_GETFL);
        if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || !MayUseNode(st, native) ||
            fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
            ::close(fd);
            return OpenStatus::Failed;
        }
        m_handle = fd;
        return OpenStatus::Ok;
    }
    const bool reading = mode == OpenMode::Read || mode == OpenMode::ReadOneName;
    shared::Opened opened = OpenOwnFile(AT_FDCWD, native, reading ? shared::Access::Read : shared::Access::Write,
                                        mode != OpenMode::Read);
    switch (opened.verdict) {
    case shared::Verdict::Ok: break;
    case shared::Verdict::Link:
    case shared::Verdict::NotPlain:
    case shared::Verdict::OtherUser:
    case shared::Verdict::SecondName: return OpenStatus::Refused;
    case shared::Verdict::Missing:
    case shared::Verdict::Failed: {
        // A name too long, below a file or in a directory that cannot be searched names no
        // file of ours that anything could read or delete: as good as missing.
        const int e = opened.error;
        struct stat st;
        if (reading && (e == ENOENT || e == ENAMETOOLONG || e == ENOTDIR ||
                        (e == EACCES && ::lstat(native.c_str(), &st) != 0)))
            return OpenStatus::NotFound;
        return OpenStatus::Failed;
    }
    }
    const int fd = static_cast<int>(opened.handle);
    // Cut only once it is known to be our own file, never a planted one.
    if (mode == OpenMode::CreateTruncate && !CutTo(fd, 0)) {
        ::close(fd);
        return OpenStatus::Failed;
    }
    m_handle = fd;
    return OpenStatus::Ok;
}

OpenStatus File::CreateBeside(const std::u16string& path, std::u16string& created) {
    Close();
    if (fault::ShouldFail()) return OpenStatus::Failed;
    std::string directory = DirectoryOf(ToNativePath(path));
    if (!directory.empty() && directory.back() != '/') directory += '/';
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = directory + UniqueFileName();
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_handle = fd;
            created = DecodeEscapedUtf8(name);
            return OpenStatus::Ok;
        }
        if (errno != EEXIST) break;
    }
    return OpenStatus::Failed;
}

bool File::Write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (fault::ShouldFail()) return false;
        ssize_t n = ::write(static_cast<int>(m_handle), p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool File::TruncateHere() {
    if (fault::ShouldFail()) return false;
    int fd = static_cast<int>(m_handle);
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    return end >= 0 && CutTo(fd, end);
}

std::ptrdiff_t File::Read(void* data, std::size_t size) {
    if (fault::ShouldFail()) return -1;
    for (;;) {
        ssize_t n = ::read(static_cast<int>(m_handle), data, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool File::Sync() {
    if (fault::ShouldFail()) return false;
    return SyncFd(static_cast<int>(m_handle));
}

bool File::Rewind() {
    if (fault::ShouldFail()) return false;
    return ::lseek(static_cast<int>(m_handle), 0, SEEK_SET) == 0;
}

bool File::Close() {
    if (m_handle == kClosed) return true;
    int fd = static_cast<int>(m_handle);
    m_handle = kClosed;
    bool ok = ::close(fd) == 0;
    return !fault::ShouldFail() && ok;
}

namespace {

// Cuts path back by size bytes after a close reported that an append of them may have
// failed, so the call leaves the file as it found it. Only the file appended to is cut:
// nothing else can have appended meanwhile, since the exports take turns.
void CutBackAfterClose(const NativePath& path, std::size_t size, const struct stat* appended) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && CheckOwnFile(st, true) == shared::Verdict::Ok &&
        static_cast<std::uint64_t>(st.st_size) >= size &&
        (!appended || (st.st_dev == appended->st_dev && st.st_ino == appended->st_ino)))
        CutTo(fd, st.st_size - static_cast<off_t>(size));
    ::close(fd);
}

}  // namespace

bool AppendToFile(const NativePath& path, const void* data, std::size_t size, bool checkFile) {
    if (fault::ShouldFail()) return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0666);
    if (fd < 0) return false;
    struct stat st;
    if (checkFile && (::fstat(fd, &st) != 0 || CheckOwnFile(st, true) != shared::Verdict::Ok)) {
        ::close(fd);
        return false;
    }
    const char* p = static_cast<const char*>(data);
    std::size_t left = size;
    bool ok = true;
    while (left > 0) {
        if (fault::ShouldFail()) { ok = false; break; }
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) { ok = false; break; }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (!ok && left != size) {
        // Take back the part that went in; the file ends where this call's bytes began.
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (end >= 0) CutTo(fd, end - static_cast<off_t>(size - left));
    }
    bool closed = ::close(fd) == 0;
    if (fault::ShouldFail()) closed = false;  // stands for a deferred error reported at close
    if (ok && !closed) CutBackAfterClose(path, size, checkFile ? &st : nullptr);
    return ok && closed;
}

bool IsPrivateDirectory(const std::u16string& directory) {
    struct stat st;
    return !directory.empty() && ::stat(ToNativePath(directory).c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode) && IsOwnUser(st.st_uid) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

}  // namespace qxl::platform

// ---- Keeping a dead host's files ----
namespace qxl::platform {

MakeDirectoryStatus MakeDirectory(const std::u16string& path) {
    if (fault::ShouldFail()) return MakeDirectoryStatus::Failed;
    if (::mkdir(ToNativePath(path).c_str(), 0777) == 0) return MakeDirectoryStatus::Created;
    return errno == EEXIST ? MakeDirectoryStatus::Exists : MakeDirectoryStatus::Failed;
}

bool RemoveEmptyDirectory(const std::u16string& path) {
    if (fault::ShouldFail()) return false;
    return ::rmdir(ToNativePath(path).c_str()) == 0;
}

bool RemoveOwnFile(const std::u16string& path) {
    if (fault::ShouldFail()) return false;
    std::string name = ToNativePath(path);
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && IsOwnUser(st.st_uid) &&
           ::unlink(name.c_str()) == 0;
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A copy of the open file from its first byte into a new file of its own.
bool CopyFromDescriptor(int in, const std::string& to) {
    if (::lseek(in, 0, SEEK_SET) != 0) return false;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) return false;
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        if (fault::ShouldFail()) { ok = false; break; }
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else done += w;
        }
        if (!ok) break;
    }
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlink(to.c_str());
    return ok;
}

}  // namespace

bool File::KeepAs(const std::u16string& path, const std::u16string& to) {
    if (fault::ShouldFail()) return false;
    int fd = static_cast<int>(m_handle);
    std::string source = ToNativePath(path), target = ToNativePath(to);
    struct stat opened, linked;
    if (::fstat(fd, &opened) != 0) return false;
    if (::link(source.c_str(), target.c_str()) == 0) {
        // The name may have been swapped since it was opened: the link must be this file.
        if (::lstat(target.c_str(), &linked) == 0 && SameFile(opened, linked)) return true;
        ::unlink(target.c_str());
    } else if (errno == EEXIST) {
        return false;
    }
    return CopyFromDescriptor(fd, target);
}

bool SecondsSinceWrite(const std::u16string& path, std::uint64_t& seconds) {
    struct stat st;
    const time_t now = ::time(nullptr);
    if (::lstat(ToNativePath(path).c_str(), &st) != 0 || now == static_cast<time_t>(-1)) return false;
    seconds = now > st.st_mtime ? static_cast<std::uint64_t>(now - st.st_mtime) : 0;
    return true;
}

bool EffectiveUser(std::uint32_t& uid) {
    uid = static_cast<std::uint32_t>(::geteuid());
    return true;
}

std::uint64_t RandomBits() {
    std::uint64_t bits = 0;
    std::size_t got = 0;
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        while (got < sizeof bits) {
            ssize_t n = ::read(fd, reinterpret_cast<char*>(&bits) + got, sizeof bits - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    if (got == sizeof bits) return bits;
    // No random device (a chroot without /dev): unique, if not secret.
    std::string name = UniqueFileName();
    for (char c : name) bits = (bits ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    return bits;
}

UtcTime CurrentUtcTime() {
    time_t now = ::time(nullptr);
    struct tm parts {};
    if (now == static_cast<time_t>(-1) || !::gmtime_r(&now, &parts)) return UtcTime{1970, 1, 1, 0, 0, 0};
    return UtcTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                   parts.tm_hour, parts.tm_min, parts.tm_sec};
}

}  // namespace qxl::platform
