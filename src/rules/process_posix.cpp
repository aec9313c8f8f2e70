#include "rules/process.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace qxl::platform::process {

namespace {

// The first bytes of a small file of /proc; false when it cannot be read (errno says why).
bool ReadSmall(const char* path, std::string& text) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    if (n < 0) {
        errno = error;
        return false;
    }
    text.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// "<boot id>:<start in clock ticks>" of the process whose /proc/<pid>/stat is stat; empty
// for a zombie (it has ended) or a text that cannot be read.
std::string StartOf(const std::string& stat, const std::string& boot) {
    // The command name may hold spaces and parentheses: the fields follow the last ')'.
    std::size_t at = stat.rfind(')');
    if (at == std::string::npos || at + 2 >= stat.size()) return {};
    if (stat[at + 2] == 'Z' || stat[at + 2] == 'X') return {};
    // Field 3 is the state; the start time is field 22.
    for (int field = 3; field <= 22; ++field) {
        at = stat.find(' ', at + 1);
        if (at == std::string::npos) return {};
    }
    std::size_t end = stat.find(' ', at + 1);
    std::string ticks = stat.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    if (ticks.empty() || ticks.find_first_not_of("0123456789") != std::string::npos) return {};
    return boot + ":" + ticks;
}

bool Boot(std::string& boot) {
    if (!ReadSmall("/proc/sys/kernel/random/boot_id", boot)) return false;
    while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' ')) boot.pop_back();
    return !boot.empty();
}

}  // namespace

bool Self(Identity& self) {
    std::string boot, stat;
    if (!Boot(boot) || !ReadSmall("/proc/self/stat", stat)) return false;
    const std::string started = StartOf(stat, boot);
    if (started.empty()) return false;
    struct utsname names;
    self.id = static_cast<std::uint32_t>(::getpid());
    self.started = Widen(started);
    self.machine = ::uname(&names) == 0 ? Widen(names.nodename) : std::u16string();
    return true;
}

State Check(std::uint32_t id, std::u16string_view started) {
    std::string boot, stat;
    if (!Boot(boot)) return State::Unknown;
    const std::string path = "/proc/" + std::to_string(id) + "/stat";
    if (!ReadSmall(path.c_str(), stat)) return errno == ENOENT || errno == ESRCH ? State::Gone : State::Unknown;
    return Widen(StartOf(stat, boot)) == started ? State::Runs : State::Gone;
}

}  // namespace qxl::platform::process
