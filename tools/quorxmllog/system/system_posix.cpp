/*
 * Answers the tool's questions to the system on POSIX, where a host's narrow text is taken as
 * UTF-8, so the conversions return their input and cannot fail.
 */
#include "system/system.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace quorxmllog {

std::string NarrowToUtf8(const std::string& narrow) { return narrow; }

bool Utf8ToNarrow(const std::string& utf8, std::string& narrow) {
    narrow = utf8;
    return true;
}

std::string NarrowPath(const std::filesystem::path& path) { return path.native(); }

bool StderrIsTerminal() { return isatty(fileno(stderr)) != 0; }

bool OpenBrowser(const std::string& url) {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
    // Waits on a detached thread, so the finished child leaves no zombie and the caller is not
    // held up.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

}  // namespace quorxmllog
