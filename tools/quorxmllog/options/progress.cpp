/*
 * Redraws one line on stderr by returning to its start, and only when the whole percentage
 * changes. A zero total disables the bar, which also keeps Update from dividing by zero.
 */
#include "options/progress.h"

#include "system/system.h"

#include <cstdio>

namespace quorxmllog {

Progress::Progress(const char* what, std::uint64_t total)
    : m_what(what), m_total(total), m_enabled(StderrIsTerminal() && total > 0) {}

Progress::~Progress() {
    if (m_enabled && m_shown >= 0) std::fputc('\n', stderr);
}

void Progress::Update(std::uint64_t done) {
    if (!m_enabled) return;
    int percent = static_cast<int>(done * 100 / m_total);
    if (percent == m_shown) return;
    m_shown = percent;
    // The bar is 30 cells wide: 50 percent fills 15 and pads 15 with spaces.
    int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", m_what, filled, "==============================",
                 30 - filled, "", percent);
    std::fflush(stderr);
}

}  // namespace quorxmllog
