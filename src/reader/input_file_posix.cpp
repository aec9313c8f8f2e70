/*
 * Serves named files, standard input and descriptors opened by the caller to the reader through
 * POSIX calls. A name goes through OpenRegular, which opens it, checks the opened descriptor and
 * hands it to an FdInput; "-" in OpenInput and the descriptor given to InputOnHandle are wrapped
 * without that check. From then on the descriptor's offset is the shared state: Read advances it,
 * while Rewind and Seek move it.
 */
#include "reader/failure.h"
#include "reader/input_file.h"
#include "rules/shared_files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qxl::reader {

namespace {

class FdInput : public InputFile {
public:
    FdInput(int fd, std::string name, bool owned = true) : m_fd(fd), m_name(std::move(name)), m_owned(owned) {}
    ~FdInput() override {
        if (m_owned) close(m_fd);
    }
    std::size_t Read(char* buffer, std::size_t size) override {
        for (;;) {
            ssize_t n = read(m_fd, buffer, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            // A signal that came before any byte was read is no fault of the file, so the read is
            // tried again.
            if (errno == EINTR) continue;
            throw Failure(kExitFailure, Printable(m_name) + ": cannot be read (" + std::strerror(errno) + ")");
        }
    }
    std::uint64_t Size() const override {
        struct stat st;
        return fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    void Rewind() override {
        if (lseek(m_fd, 0, SEEK_SET) != 0)
            throw Failure(kExitFailure, Printable(m_name) + ": cannot be read twice (" + std::strerror(errno) + ")");
    }
    bool Seek(std::uint64_t offset) override {
        return lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
    }
    std::string Identity() const override {
        struct stat st;
        if (fstat(m_fd, &st) != 0) return std::string();
        std::string identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
#ifdef STATX_BTIME
        // An inode number is soon given again to a new file; with its birth time it is not.
        struct statx sx;
        // The empty path with AT_EMPTY_PATH asks about the descriptor itself. The mask is tested
        // because a file system may have no birth time to give; the identity is then device and
        // inode alone.
        if (statx(m_fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
            identity += ":" + std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec);
#endif
        return identity;
    }
    double ModifiedAt() const override {
        struct stat st;
        if (fstat(m_fd, &st) != 0) return 0;
        return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    }

private:
    int m_fd;
    std::string m_name;
    bool m_owned;
};

std::unique_ptr<InputFile> OpenRegular(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a FIFO's other end, O_NOCTTY keeps a terminal
    // from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of programs
    // started later.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw Failure(kExitFailure, Printable(path) + ": " + std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // close may change errno, so the cause is saved first.
        const int e = errno;
        close(fd);
        throw Failure(kExitFailure, Printable(path) + ": " + std::strerror(e));
    }
    // Asked of the descriptor and not of the name, so what is checked is what will be read, even
    // if the name is given to another file meanwhile.
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        throw Failure(kExitFailure, Printable(path) + ": " + (S_ISDIR(st.st_mode) ? std::strerror(EISDIR)
                                                                                  : qxl::platform::shared::KindOfMode(st.st_mode) + ", not a regular file: not read"));
    }
    // O_NONBLOCK was wanted for the open alone; the other status flags stay as they are.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<FdInput>(fd, path);
}

}  // namespace

std::unique_ptr<InputFile> OpenInput(const std::string& path) {
    // Descriptor 0 belongs to the process and stays open after this object.
    if (path == "-") return std::make_unique<FdInput>(0, "stdin", false);
    return OpenRegular(path);
}

std::unique_ptr<InputFile> OpenInputUtf8(const std::string& path) { return OpenRegular(path); }

std::unique_ptr<InputFile> OpenInputUtf16(const std::u16string& path) { return OpenRegular(Utf8(path)); }

std::unique_ptr<InputFile> InputOnHandle(std::intptr_t handle, std::string name, bool owned) {
    return std::make_unique<FdInput>(static_cast<int>(handle), std::move(name), owned);
}

}  // namespace qxl::reader
