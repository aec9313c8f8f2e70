// Who writes a journal, and whether that process still runs: the journal's Host record, read
// by quorxmllog watch to tell a host that is gone from one that is silent. One source per
// platform (process_posix.cpp, process_win32.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace qxl::platform::process {

// A process as no other one on the machine can be, even once its id is given again: the id,
// and a text that names its start (Linux: the boot's id and the start time in clock ticks;
// Windows: the creation time). machine is the host's name, UTF-16.
struct Identity {
    std::uint32_t id = 0;
    std::u16string started;
    std::u16string machine;
};

// This process; false when the system cannot tell its start.
bool Self(Identity& self);

enum class State {
    Runs,     // a process of that id and start runs on this machine
    Gone,     // none does: it ended, or its id now names another process
    Unknown,  // the system cannot tell (no /proc, no right to ask)
};

// The process id started at started (as Self gives it), on this machine.
State Check(std::uint32_t id, std::u16string_view started);

}  // namespace qxl::platform::process
