// What a live view learns from a host's temporary directory while the host records: the
// journal's declarations and the point files' new lines, read only, as server-sent events.
// Each page has its own reader, so memory does not grow with the run: a page that comes
// late reads the files from their start.
#pragma once

#include "files/files.h"
#include "rules/journal_reader.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorxmllog {

class RunReader {
public:
    explicit RunReader(const std::string& directory);  // throws Failure unless a directory

    // Appends the events for what is new, taking at most about budget bytes of point lines;
    // more tells that bytes were left for the next poll. False once the run has ended
    // (finalised and purged, dropped, or kept by a new host): nothing more will come.
    bool Poll(std::string& events, std::size_t budget, bool& more);

private:
    struct Channel {
        std::string id, file;
        std::uint64_t offset = 0, line = 0;
        std::string identity;
        bool stopped = false;  // a fault was reported: nothing more is read from it
    };
    struct PointBatch {
        std::string times, values;  // JSON array items
        std::uint64_t count = 0;
    };

    void ReadJournal(std::string& events);
    bool ReadRecords(InputFile& file, std::string& events, const std::string& name);
    void EndRun(std::string& events);
    std::string HostState();
    void ReadPoints(Channel& channel, std::string& events, std::size_t& budget, bool& more,
                    PointBatch& batch);
    void Fault(std::string& events, const std::string& file, std::uint64_t line, std::uint64_t column,
               const std::string& reason);
    void State(std::string& events, bool force);
    std::string KeptFolder() const;

    std::string m_path;
    std::unique_ptr<SourceDirectory> m_dir;
    std::set<std::string> m_keptAtStart;

    std::string m_journalName, m_journalIdentity;
    std::uint64_t m_journalOffset = 0, m_journalLine = 0;
    bool m_journalSeen = false, m_journalStopped = false, m_journalRefused = false;
    std::string m_final;
    std::vector<std::string> m_host;  // the Host record's machine, process and start
    bool m_endedRecord = false;       // its host reset the log
    std::vector<Channel> m_channels;
    qxl::JournalReader m_journal;

    std::string m_ended;  // "finalised", "dropped", "kept"; "ended" when nothing tells which
    std::string m_kept;   // the unfinished-... folder a new host kept the run in
    bool m_next = false;  // another log began in the directory
    double m_lastKeptCheck = 0;
    std::uint64_t m_points = 0;
    double m_lastWrite = 0;       // the newest modification time seen, seconds since 1970
    bool m_caughtUp = false;
    std::deque<std::pair<double, std::uint64_t>> m_recent;  // (steady seconds, points) of recent polls
    double m_lastState = -1;
    std::string m_lastStateText;
};

}  // namespace quorxmllog
