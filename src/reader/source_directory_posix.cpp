// Source folders on POSIX: opened once, and their files opened relative to them.
#include "reader/failure.h"
#include "reader/source_directory.h"
#include "reader/source_directory_platform.h"

#include "rules/journal_names.h"
#include "rules/shared_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qxl::reader {

namespace {

namespace shared = qxl::platform::shared;

// Root passes for every owner; anyone else only for their own id. With an effective id of 1000,
// owner 1000 passes and owner 0 does not.
bool Mine(uid_t owner) {
    uid_t me = geteuid();
    return me == 0 || owner == me;
}

// Opens name in dirfd as a regular file of ours (root: of anyone); -1 and why otherwise
// (empty when there is no such name). A journal whose name carries a user's id is taken
// only when that user owns it: root reads anyone's, and anyone can plant a name.
int OpenOwned(int dirfd, const std::string& name, std::string& refusal) {
    const shared::Opened opened =
        shared::OpenChecked(dirfd, name, shared::Access::Read, {static_cast<std::uint32_t>(geteuid()), true, false});
    if (opened.verdict != shared::Verdict::Ok) {
        // The empty text marks absence, and JournalName relies on it to tell a missing name from a
        // refused one.
        refusal = opened.verdict == shared::Verdict::Missing ? "" : shared::Reason(opened);
        return -1;
    }
    std::uint32_t user = 0;
    if (qxl::journal_names::NamedUser(std::u16string(name.begin(), name.end()), user) && user != opened.fileOwner) {
        refusal = "a journal named for user " + std::to_string(user) + " but owned by user " +
                  std::to_string(opened.fileOwner);
        // The caller gets only -1 and could not close this descriptor itself.
        close(static_cast<int>(opened.handle));
        return -1;
    }
    refusal.clear();
    return static_cast<int>(opened.handle);
}

// The names of the folder's entries, each passed to take.
void List(int dirfd, const std::function<void(const std::string&)>& take) {
    // Opening "." anew gives the listing a read position of its own. A duplicate of dirfd would
    // share one, so a second listing would start where the first ended. A folder that cannot be
    // opened here simply yields no names.
    int listing = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* d = fdopendir(listing);
    if (!d) {
        // fdopendir takes the descriptor over only when it succeeds; from then on closedir closes
        // it.
        close(listing);
        return;
    }
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") take(name);
    }
    closedir(d);
}

}  // namespace

JournalChoice ThisUsersJournals() {
    const auto user = static_cast<std::uint32_t>(geteuid());
    return {qxl::journal_names::UserTag(user), false, user == 0};
}

// An empty dir leaves the name relative instead of moving it under the root, and "/" with "a"
// gives "/a", not "//a".
std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

SourceDirectory::SourceDirectory(const std::string& path, Names names) : m_path(path), m_names(names) {
    // A link in path is followed here, unlike the links SubFolders meets among a folder's entries.
    m_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        throw Failure(kExitFailure, Printable(path) + (errno == ENOENT ? ": no such directory"
                                                       : errno == ENOTDIR ? ": not a directory"
                                                                          : std::string(": ") + std::strerror(errno)));
}

SourceDirectory::SourceDirectory(int fd, std::string path, Names names)
    : m_path(std::move(path)), m_names(names), m_fd(fd) {}

SourceDirectory::~SourceDirectory() {
    if (m_fd >= 0) close(m_fd);
}

std::unique_ptr<InputFile> SourceDirectory::Open(const std::string& name, std::string& refusal) const {
    int fd = OpenOwned(m_fd, name, refusal);
    if (fd < 0) return nullptr;
    return InputOnHandle(fd, Join(m_path, name), true);
}

std::vector<std::string> SourceDirectory::SubFolders(const std::function<bool(const SourceDirectory&)>& keep) const {
    std::vector<std::string> folders;
    List(m_fd, [&](const std::string& name) {
        // O_DIRECTORY makes plain files fail and O_NOFOLLOW makes links fail, so both are passed
        // over without a separate look at the entry's type.
        int fd = openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        // The folder object owns fd from here on and closes it however the step ends, even when
        // keep throws.
        const SourceDirectory folder(fd, Join(m_path, name), m_names);
        // Ownership comes first, so keep does not look into another user's folder. What is
        // collected is the bare name, not the joined path.
        if (folder.Mine() && keep(folder)) folders.push_back(name);
    });
    std::sort(folders.begin(), folders.end());
    return folders;
}

bool SourceDirectory::Mine() const {
    struct stat st;
    // The qualified name is needed because the member Mine hides the function of the same name
    // above.
    return fstat(m_fd, &st) == 0 && ::qxl::reader::Mine(st.st_uid);
}

bool SourceDirectory::OwnedByMe(const std::string& name) const {
    const shared::Opened opened =
        shared::OpenChecked(m_fd, name, shared::Access::Read, {static_cast<std::uint32_t>(geteuid()), false, false});
    // The file is opened just to check its owner on the descriptor, so the descriptor is closed at
    // once.
    if (opened.verdict == shared::Verdict::Ok) close(static_cast<int>(opened.handle));
    return opened.verdict == shared::Verdict::Ok;
}

std::vector<std::string> SourceDirectory::FileNames() const {
    std::vector<std::string> names;
    List(m_fd, [&](const std::string& name) { names.push_back(name); });
    std::sort(names.begin(), names.end());
    return names;
}

std::string SourceDirectory::RealPath() const { return shared::DescriptorPath(m_fd, m_path); }

}  // namespace qxl::reader
