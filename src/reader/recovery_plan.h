// What a dead host left, read for its recovery: given an unfinished folder (a host's live
// temporary directory, or a kept unfinished-... folder), the journal chosen as every tool
// chooses it, read with the one journal reader, and every point file checked line by line
// with the one point-line rule. The plan holds the log's header, its channels with their
// definitions, legends and zones, and for each channel how many bytes of its point file are
// good; a host replays it through the recording library's exports (quorxmllog recover, and
// Python's recover through the C interface, recovery_exports.cpp). Nothing in the folder is
// ever changed.
#pragma once

#include "reader/failure.h"
#include "reader/source_directory.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qxl::reader {

// A record of the journal and the line it stands on, for a replay's messages.
struct JournalEntry {
    std::uint64_t line = 0;
    std::vector<std::string> values;  // UTF-8, unescaped, in the order of the record's attributes
};

// What a channel's point file gave: its whole lines up to the first that the library cannot
// have written, a last record torn by the crash, and that line's place.
struct PointFileCheck {
    bool present = false;
    std::string name;  // the file's name in the folder
    std::string path;  // as the messages name it: DIR/NAME
    std::uint64_t goodBytes = 0;  // from its start to the end of its last good point
    std::uint64_t points = 0;
    bool torn = false;  // a last record without its line feed, left out (only without a fault)
    std::uint64_t faultLine = 0, faultColumn = 0;  // 1-based; 0 when every line is good
    std::string fault;  // "FILE:LINE:COLUMN" as a terminal may show it; empty when none
    std::string why;    // what is wrong at that place
};

struct RecoveryChannel {
    JournalEntry declaration;          // Id, Mnemo, Label, Type, Unit
    std::vector<JournalEntry> legend;  // Channel, Label, Max, Min
    std::vector<JournalEntry> zones;   // Channel, Id, Label, Max, Min
    PointFileCheck points;
};

// The folder holds no journal; folders names the sub-folders that do (kept folders).
struct NoJournalFailure : Failure {
    NoJournalFailure(const std::string& message, std::vector<std::string> folders)
        : Failure(kExitFailure, message), folders(std::move(folders)) {}
    std::vector<std::string> folders;
};

// A failure at a place of the journal or of a point file: what the C interface reports.
struct PlacedFailure : Failure {
    PlacedFailure(const std::string& message, std::string file, std::uint64_t line, std::uint64_t column)
        : Failure(kExitFailure, message), file(std::move(file)), line(line), column(column) {}
    std::string file;
    std::uint64_t line, column;
};

class RecoveryPlan {
public:
    // Reads the folder that dir has open, named dirName in the messages. Throws
    // NoJournalFailure, PlacedFailure (a bad journal line: its place) or Failure (a
    // refused file, a journal its host marked unusable...), each with the message
    // quorxmllog recover prints.
    RecoveryPlan(std::unique_ptr<SourceDirectory> dir, const std::string& dirName);

    const std::string& JournalName() const { return m_journalName; }
    const std::string& JournalPath() const { return m_journalPath; }
    const JournalEntry& Log() const { return m_log; }  // Name, Type, Duration
    const std::vector<RecoveryChannel>& Channels() const { return m_channels; }
    const std::vector<JournalEntry>& Durations() const { return m_durations; }  // Value, in order
    const std::vector<std::string>& Finals() const { return m_finals; }  // files the host finalised
    bool JournalTorn() const { return m_journalTorn; }  // its last record torn by the crash
    // Torn records in all: the journal's and the point files'.
    std::uint64_t Torn() const;
    std::uint64_t Points() const;

    // Hands the good bytes of a channel's point file to write, whole points only, read
    // again from the file that was checked and checked again line by line. Throws Failure
    // when the file changed since (write's own failures pass through).
    void CopyPoints(std::size_t channel, const std::function<void(const char*, std::size_t)>& write) const;

private:
    void ReadJournal();
    void CheckPointFile(std::size_t channel);

    std::unique_ptr<SourceDirectory> m_dir;
    std::string m_dirName, m_journalName, m_journalPath;
    JournalEntry m_log;
    std::vector<RecoveryChannel> m_channels;
    std::vector<JournalEntry> m_durations;
    std::vector<std::string> m_finals;
    std::vector<std::string> m_identities;  // of each point file checked
    bool m_journalTorn = false;
};

// name in a folder as recover's messages spell it: DIR/NAME.
std::string InFolder(const std::string& dirName, const std::string& name);

}  // namespace qxl::reader
