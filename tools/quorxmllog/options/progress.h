// A progress bar on stderr, shown only when stderr is a terminal.
#pragma once

#include <cstdint>

namespace quorxmllog {

class Progress {
public:
    Progress(const char* what, std::uint64_t total);
    ~Progress();
    void Update(std::uint64_t done);

private:
    const char* m_what;
    std::uint64_t m_total;
    int m_shown = -1;
    bool m_enabled;
};

}  // namespace quorxmllog
