// The tool's outputs and destinations on POSIX (its source folders are the reader's).
#include "files/files.h"

#include "rules/shared_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorxmllog {

namespace {

// Purely textual: "out/a.xml" gives "out", "a.xml" gives "." and "/a.xml" gives "/", where the
// slash is kept because an empty string would not name the root.
std::string Parent(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Never returns, which is why cases of the switch in ResolveDestination can end in it without a
// break.
[[noreturn]] void FailWrite(const std::string& path, const std::string& why) {
    throw Failure(kExitFailure, Printable(path) + ": " + why + ", nothing was written");
}

}  // namespace

const bool kNamesIgnoreCase = false;

// Replace and Stream are the only outcomes that return; the others throw, with TooManyLinks doing
// so after the switch. For NoDirectory the stored r.error is the fallback when WriteFailureCause
// finds no reason of its own.
Destination ResolveDestination(const std::string& path) {
    using Outcome = qxl::platform::shared::Resolution::Outcome;
    const qxl::platform::shared::Resolution r = qxl::platform::shared::ResolveDestination(path);
    switch (r.outcome) {
    case Outcome::Replace: return {r.path, false};
    case Outcome::Stream: return {r.path, true};
    case Outcome::NotAName: FailWrite(r.where, "a directory");
    case Outcome::Directory: throw Failure(kExitFailure, Printable(r.where) + " is a directory");
    case Outcome::NoDirectory: {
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
        m_fd = open(m_destination.path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        struct stat st;
        // Checked on the descriptor and not on the name, so a regular file that has replaced the
        // stream since it was resolved is not written in place. errno is assigned after close
        // because FailWrite's text is built from it.
        if (m_fd >= 0 && (fstat(m_fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            close(m_fd);
            m_fd = -1;
            errno = EAGAIN;
        }
        if (m_fd < 0) FailWrite(destination, std::string("cannot be opened (") + std::strerror(errno) + ")");
        return;
    }
    const std::string dir = Parent(m_destination.path);
    // O_EXCL gives the name to one creator only; a collision draws new digits, up to 100 times,
    // and another error stops at once. The folder is the destination's own so that rename stays
    // within one file system.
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

// An object destroyed before a successful Commit leaves no temporary file behind. For a stream
// m_partial is empty and nothing is unlinked.
AtomicOutput::~AtomicOutput() {
    if (m_fd >= 0) close(m_fd);
    if (!m_committed && !m_partial.empty()) unlink(m_partial.c_str());
}

// Continues after a short write from the first byte not taken, and repeats a call that a signal
// interrupted. The bytes go to the temporary file, or straight to the stream when inPlace is set.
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

// m_fd is given up first, so the destructor cannot close a descriptor number that may since belong
// to another file.
void AtomicOutput::Commit() {
    int fd = m_fd;
    m_fd = -1;
    if (m_destination.inPlace) {
        if (close(fd) != 0) throw Failure(kExitFailure, "cannot write " + Printable(m_destination.path));
        m_committed = true;
        return;
    }
    // Contents reach storage before the new name does, so a crash leaves the old file or the
    // complete new one. close is called whatever fsync returned.
    bool ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(m_partial.c_str(), m_destination.path.c_str()) != 0)
        throw Failure(kExitFailure, "cannot write " + Printable(m_destination.path) + ": " + std::strerror(errno));
    m_committed = true;
    int dir = open(Parent(m_destination.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);  // the rename itself on stable storage; a failure here loses nothing written
        close(dir);
    }
}

// Creates the file or fails; an existing name, even a dangling link, is not opened. Access is
// limited to the owner.
NewFile::NewFile(const std::string& path) : m_path(path) {
    m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (m_fd < 0) throw Failure(kExitFailure, "cannot create " + Printable(path) + ": " + std::strerror(errno));
}

// Closes without reporting errors and does not remove the file; call Close to learn of a failure.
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

void NewFile::Close() {
    int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0) throw Failure(kExitFailure, "cannot write " + Printable(m_path));
}

// Returns the first obstacle met, from the path to its parent folder. errno is read directly after
// the stat that failed, before another call can change it.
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
    if (access(parent.c_str(), W_OK | X_OK) != 0 && errno == EACCES)
        return "permission denied: the directory " + Printable(parent) + " is not writable";
    return "";
}

// Compares text only, so both paths must be resolved beforehand. The slash after the prefix is
// required: "/a/b/c" is inside "/a/b", but "/a/bc" and "/a/b" itself are not. Removing dir's last
// slash turns "/" into an empty prefix, which "/a" then matches.
bool PathInside(std::string path, std::string dir) {
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

std::string ProgramDirectory() {
    std::vector<char> path(4096);
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long path without notice, so a completely filled buffer is treated as a
    // failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return "";
    std::string s(path.data(), static_cast<std::size_t>(n));
    return s.substr(0, s.find_last_of('/') + 1);
}

}  // namespace quorxmllog
