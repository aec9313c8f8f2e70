// The tool's files on POSIX: folders opened once and their files opened relative to them.
#include "files/files.h"
#include "files/files_platform.h"

#include "rules/journal_names.h"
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

std::string Parent(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

namespace {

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
        refusal = opened.verdict == shared::Verdict::Missing ? "" : shared::Reason(opened);
        return -1;
    }
    std::uint32_t user = 0;
    if (qxl::journal_names::NamedUser(std::u16string(name.begin(), name.end()), user) && user != opened.fileOwner) {
        refusal = "a journal named for user " + std::to_string(user) + " but owned by user " +
                  std::to_string(opened.fileOwner);
        close(static_cast<int>(opened.handle));
        return -1;
    }
    refusal.clear();
    return static_cast<int>(opened.handle);
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

[[noreturn]] void FailWrite(const std::string& path, const std::string& why) {
    throw Failure(kExitFailure, Printable(path) + ": " + why + ", nothing was written");
}

}  // namespace

const bool kNamesIgnoreCase = false;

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

SourceDirectory::SourceDirectory(int fd, std::string path) : m_path(std::move(path)), m_fd(fd) {}

std::vector<std::string> SourceDirectory::SubFolders(const std::function<bool(const SourceDirectory&)>& keep) const {
    std::vector<std::string> folders;
    int listing = openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return folders;
    DIR* d = fdopendir(listing);
    if (!d) {
        close(listing);
        return folders;
    }
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        int fd = openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        const SourceDirectory folder(fd, Join(m_path, name));
        if (folder.Mine() && keep(folder)) folders.push_back(name);
    }
    closedir(d);
    std::sort(folders.begin(), folders.end());
    return folders;
}

bool SourceDirectory::Mine() const {
    struct stat st;
    return fstat(m_fd, &st) == 0 && ::quorxmllog::Mine(st.st_uid);
}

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
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string SourceDirectory::RealPath() const { return qxl::platform::shared::DescriptorPath(m_fd, m_path); }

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
        if (m_fd >= 0 && (fstat(m_fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            close(m_fd);
            m_fd = -1;
            errno = EAGAIN;
        }
        if (m_fd < 0) FailWrite(destination, std::string("cannot be opened (") + std::strerror(errno) + ")");
        return;
    }
    const std::string dir = Parent(m_destination.path);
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

AtomicOutput::~AtomicOutput() {
    if (m_fd >= 0) close(m_fd);
    if (!m_committed && !m_partial.empty()) unlink(m_partial.c_str());
}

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
    if (access(parent.c_str(), W_OK | X_OK) != 0 && errno == EACCES)
        return "permission denied: the directory " + Printable(parent) + " is not writable";
    return "";
}

JournalChoice ThisUsersJournals() {
    const auto user = static_cast<std::uint32_t>(geteuid());
    return {qxl::journal_names::UserTag(user), false, user == 0};
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool PathInside(std::string path, std::string dir) {
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

std::string ProgramDirectory() {
    std::vector<char> path(4096);
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return "";
    std::string s(path.data(), static_cast<std::size_t>(n));
    return s.substr(0, s.find_last_of('/') + 1);
}

}  // namespace quorxmllog
