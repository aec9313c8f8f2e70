/*
 * Finds where a file to be written really lies, and opens files in directories that others may
 * write to. ResolveDestination goes one link at a time, keeps the parent directory open while it
 * looks at the name, and asks MayUseNode before it follows a link or accepts a special node.
 * OpenChecked opens first and then judges the descriptor through Check and CheckStatus, so the
 * verdict is about the file actually opened, whatever the name points to later. Reason puts the
 * result into words.
 */
#include "rules/shared_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qxl::platform::shared {

namespace {

#ifdef O_PATH
// O_PATH needs no read permission on the directory itself, and is enough for fstat, fstatat and
// readlinkat.
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A bare name lies in ".", and the root keeps its slash: "/a" gives "/", "/a/b" gives "/a".
std::string Parent(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + '/' + name;
}

// Closes the directory on each way out of a step; a returned errno is copied before this runs.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string DescriptorPath(int fd, const std::string& fallback) {
    char buffer[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink cuts a long path without an error, so a full buffer counts as cut. A pipe's or
    // socket's link does not begin with '/' and goes on to realpath.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer && buffer[0] == '/')
        return std::string(buffer, static_cast<std::size_t>(n));
    char* real = ::realpath(fallback.c_str(), nullptr);
    if (!real) return fallback;
    std::string path = real;
    std::free(real);
    return path;
}

std::string KindOfMode(unsigned mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

bool MayUseNode(std::uint32_t nodeOwner, std::uint32_t self, std::uint32_t directoryOwner,
                std::uint32_t directoryMode) {
    // In a directory of mode 1777 owned by 0, user 1000 may use nodes of 1000 and of 0, but not of
    // 1001; with mode 0755 the node's owner does not matter.
    return nodeOwner == self || nodeOwner == directoryOwner || !(directoryMode & (S_IWGRP | S_IWOTH));
}

Resolution ResolveDestination(const std::string& path) {
    using Outcome = Resolution::Outcome;
    const uid_t self = ::geteuid();
    std::string current = path;
    // The bound ends a circle of links, such as a to b to a.
    for (int step = 0; step < 40; ++step) {
        const std::string parent = Parent(current), name = BaseName(current);
        if (name.empty() || name == "." || name == "..") return {Outcome::NotAName, {}, current, {}, 0};
        Fd dir;
        dir.fd = ::open(parent.c_str(), kDirectoryFlags);
        if (dir.fd < 0) return {Outcome::NoDirectory, {}, current, {}, errno};
        const std::string realParent = DescriptorPath(dir.fd, parent);
        struct stat dirStat, st;
        if (::fstat(dir.fd, &dirStat) != 0) return {Outcome::Unreadable, {}, current, {}, errno};
        if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A link whose target is missing also ends here, one step later, with the target's
            // path.
            if (errno == ENOENT) return {Outcome::Replace, Join(realParent, name), current, {}, 0};
            return {Outcome::Unreadable, {}, current, {}, errno};
        }
        if (S_ISREG(st.st_mode)) return {Outcome::Replace, Join(realParent, name), current, {}, 0};
        if (S_ISDIR(st.st_mode)) return {Outcome::Directory, {}, current, {}, 0};
        if (!MayUseNode(st.st_uid, self, dirStat.st_uid, dirStat.st_mode))
            return {Outcome::Refused, {}, current, KindOfMode(st.st_mode), 0};
        if (!S_ISLNK(st.st_mode)) return {Outcome::Stream, Join(realParent, name), current, {}, 0};
        // The spare byte shows a link that grew after fstatat: a read that fills the buffer is
        // refused as possibly cut. Where st_size is 0, 255 is assumed.
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = ::readlinkat(dir.fd, name.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return {Outcome::Unreadable, {}, current, {}, 0};
        std::string to(target.data(), static_cast<std::size_t>(n));
        // A relative target starts from the link's own directory: "../c" found in /a/b becomes
        // /a/b/../c, which the next open resolves.
        current = !to.empty() && to[0] == '/' ? to : Join(realParent, to);
    }
    return {Outcome::TooManyLinks, {}, path, {}, 0};
}

Verdict Check(std::intptr_t handle, const FileRule& rule, std::string* kind, std::uint32_t* fileOwner) {
    struct stat st;
    if (::fstat(static_cast<int>(handle), &st) != 0) return Verdict::Failed;
    // Set before the verdict, so a refusal can still name the owner.
    if (fileOwner) *fileOwner = st.st_uid;
    return CheckStatus(st, rule, kind);
}

Verdict CheckStatus(const struct ::stat& st, const FileRule& rule, std::string* kind) {
    if (!S_ISREG(st.st_mode)) {
        if (kind) *kind = KindOfMode(st.st_mode);
        return Verdict::NotPlain;
    }
    // The exception needs both parts: with owner 1000, anyOwnerForRoot changes nothing.
    if (st.st_uid != rule.owner && !(rule.anyOwnerForRoot && rule.owner == 0)) return Verdict::OtherUser;
    if (rule.oneName && st.st_nlink != 1) return Verdict::SecondName;
    return Verdict::Ok;
}

Opened OpenChecked(int directoryFd, const std::string& name, Access access, const FileRule& rule, unsigned mode) {
    Opened opened;
    // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps a FIFO from waiting for its
    // other end. Without O_TRUNC, a file that Check then refuses keeps its contents.
    int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    flags |= access == Access::Read ? O_RDONLY : O_WRONLY | O_CREAT;
    int fd = ::openat(directoryFd, name.c_str(), flags, static_cast<mode_t>(mode));
    if (fd < 0) {
        opened.error = errno;
        // ENXIO: a FIFO that no one reads, opened for writing without blocking.
        opened.verdict = errno == ENOENT ? Verdict::Missing
                         : errno == ELOOP ? Verdict::Link
                         : errno == ENXIO ? Verdict::NotPlain
                                          : Verdict::Failed;
        opened.kind = errno == ELOOP ? "a symbolic link" : errno == ENXIO ? "a FIFO" : "";
        return opened;
    }
    opened.verdict = Check(fd, rule, &opened.kind, &opened.fileOwner);
    if (opened.verdict == Verdict::Failed) opened.error = errno;
    // An accepted descriptor passes to the caller, who must close it; a refused one is closed
    // here.
    if (opened.verdict == Verdict::Ok) opened.handle = fd;
    else ::close(fd);
    return opened;
}

std::string Reason(const Opened& opened) {
    switch (opened.verdict) {
    case Verdict::Ok: return "";
    case Verdict::Missing: return std::strerror(opened.error);
    case Verdict::Link: return "a symbolic link";
    case Verdict::NotPlain: return opened.kind.empty() ? "not a regular file" : opened.kind;
    case Verdict::OtherUser: return "another user's file";
    case Verdict::SecondName: return "a file with a second name";
    case Verdict::Failed: break;
    }
    return opened.error ? std::strerror(opened.error) : "cannot be opened";
}

}  // namespace qxl::platform::shared
