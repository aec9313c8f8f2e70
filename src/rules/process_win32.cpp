/*
 * Tells a process from a later one with the same id by its creation time: Self records the pair,
 * and Check compares a recorded one with what now runs under that id.
 */
#include "rules/process.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace qxl::platform::process {

namespace {

std::u16string Created(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return {};
    // The halves join into one 64-bit count: high 1 and low 5 give 4294967301.
    const std::string ticks = std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) |
                                             created.dwLowDateTime);
    return std::u16string(ticks.begin(), ticks.end());
}

}  // namespace

bool Self(Identity& self) {
    self.id = ::GetCurrentProcessId();
    self.started = Created(::GetCurrentProcess());
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    self.machine = ::GetComputerNameW(name, &size) ? std::u16string(name, name + size) : std::u16string();
    return !self.started.empty();
}

State Check(std::uint32_t id, std::u16string_view started) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    // An id that names no process gives ERROR_INVALID_PARAMETER; another failure, such as access
    // denied, proves nothing.
    if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER ? State::Gone : State::Unknown;
    DWORD code = 0;
    // An ended process can still be opened while someone holds a handle to it, so opening alone
    // does not show that it runs.
    const bool active = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    const std::u16string created = Created(process);
    ::CloseHandle(process);
    if (created.empty()) return State::Unknown;
    return active && created == started ? State::Runs : State::Gone;
}

}  // namespace qxl::platform::process
