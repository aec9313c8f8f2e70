/*
 * Turns an unfinished folder into a plan that a host can replay. The constructor first reads the
 * journal, whose records fill the header, channels, durations and finals, and then scans one point
 * file for each declared channel. CopyPoints later runs the same scan again, this time with a
 * writer and with the checked length as its limit. The identity and good byte count kept from the
 * first scan tie the copy to what was checked. Failures leave as exceptions, those with a known
 * file as PlacedFailure.
 */
#include "reader/recovery_plan.h"

#include "rules/journal_reader.h"
#include "rules/point_line.h"

#include <cstring>
#include <string_view>

namespace qxl::reader {

namespace {

// channel is the position in m_channels, so the first declared channel has PointChannel_0.xml.
std::string PointFile(std::size_t channel) { return "PointChannel_" + std::to_string(channel) + ".xml"; }

std::string Folders(std::size_t n) { return std::to_string(n) + (n == 1 ? " folder" : " folders"); }

// Reads a point file from its start, checking every line with the point-line rule: up to
// the first line that the library cannot have written, the end, or limit bytes. Each
// block's whole good points go to write, when given. A last line without its LF is a
// record torn by the crash. Only write's copy holds the start of a line that began in an
// earlier block, so the check alone takes no memory beyond a block.
void ScanPoints(InputFile& in, const std::string& path, std::uint64_t limit,
                const std::function<void(const char*, std::size_t)>* write, PointFileCheck& report) {
    // The rule keeps its state between blocks: a line split over two blocks is passed in two Take
    // calls, and Reset comes only after a whole line.
    qxl::PointLineRule rule;
    std::string pending;  // write's: the start of a line from earlier blocks
    // pendingSize is counted even without write, because goodBytes and torn depend on it.
    std::uint64_t pendingSize = 0, line = 1;
    std::vector<char> buffer(1 << 16);
    bool done = false;
    while (!done) {
        const std::size_t n = in.Read(buffer.data(), buffer.size());
        if (n == 0) break;
        const char* data = buffer.data();
        std::size_t whole = 0;  // this block's bytes up to the end of its last whole point
        for (std::size_t at = 0; at < n;) {
            const char* lf = static_cast<const char*>(std::memchr(data + at, '\n', n - at));
            // Without a line feed, the rest of the block is taken as the start of a line that the
            // next block may finish.
            const std::size_t end = lf ? static_cast<std::size_t>(lf - data) : n;
            // A piece of a line can already be refused by Take, but End may be asked only when the
            // line is complete. An unfinished last line can therefore be a fault rather than a
            // torn record.
            if (!rule.Take(std::string_view(data + at, end - at)) || (lf && !rule.End())) {
                report.faultLine = line;
                report.faultColumn = rule.Column();
                report.fault = Printable(path) + ":" + std::to_string(line) + ":" + std::to_string(rule.Column());
                report.why = rule.Why();
                // The good lines before the fault in this block are still handed to write below;
                // done only prevents the bad line from being kept as pending.
                done = true;
                break;
            }
            if (!lf) break;
            // Counts the line feed too. With 10 bytes pending and the line feed at index 4 of the
            // new block, the line has 10 + 5 = 15 bytes.
            const std::uint64_t bytes = pendingSize + (end + 1 - at);
            // In a copy, limit is the end of a line found by the check, so a line that runs across
            // it shows different content. It is thrown before this line or this block's others
            // reach write. The check itself passes UINT64_MAX.
            if (report.goodBytes + bytes > limit)
                throw Failure(kExitFailure, Printable(path) + ": changed since it was checked: nothing was recovered");
            // A whole point: the part of it that came in earlier blocks goes first.
            if (write && !pending.empty()) (*write)(pending.data(), pending.size());
            pending.clear();
            pendingSize = 0;
            // Only the first line of a block can have a pending part, so what was written above
            // precedes the bytes from this block.
            at = whole = end + 1;
            ++line;
            ++report.points;
            report.goodBytes += bytes;
            rule.Reset();
            // Stopping exactly here leaves out whatever follows the checked length, such as lines
            // added since.
            if (report.goodBytes == limit) {
                done = true;
                break;
            }
        }
        // One call hands over all of the block's bytes that belong to whole points, including the
        // end of a line begun earlier.
        if (write && whole) (*write)(data, whole);
        if (!done) {
            // With 65536 bytes read and the last line feed at index 65529, whole is 65530 and 6
            // bytes wait. Without any line feed, the entire block waits.
            pendingSize += n - whole;
            if (write) pending.append(data + whole, n - whole);
        }
    }
    // After a fault, pendingSize may still count the start of the refused line, so the fault must
    // be ruled out first.
    report.torn = report.fault.empty() && pendingSize > 0;
}

}  // namespace

// "logs" and "a.xml" give "logs/a.xml"; "logs/" gets no second slash, and an empty folder name
// gives just "a.xml".
std::string InFolder(const std::string& dirName, const std::string& name) {
    return dirName + (dirName.empty() || dirName.back() == '/' ? "" : "/") + name;
}

RecoveryPlan::RecoveryPlan(std::unique_ptr<SourceDirectory> dir, const std::string& dirName)
    : m_dir(std::move(dir)), m_dirName(dirName) {
    // The journal comes first, since the number of channels it declares decides which point files
    // are looked for.
    ReadJournal();
    for (std::size_t k = 0; k < m_channels.size(); ++k) CheckPointFile(k);
}

void RecoveryPlan::ReadJournal() {
    m_journalName = m_dir->JournalName();
    m_journalPath = InFolder(m_dirName, m_journalName);
    const std::string& name = m_journalPath;
    std::string refusal;
    std::unique_ptr<InputFile> in = m_dir->Open(m_journalName, refusal);
    // Open tells two cases apart: null with an empty refusal is a missing file, null with a
    // refusal is one that exists but isn't accepted.
    if (!in && refusal.empty()) {
        std::string message = Printable(m_dirName) + " holds no journal (" + kPlainJournal + ")";
        std::vector<std::string> folders = m_dir->FoldersHolding(kPlainJournal);
        if (folders.empty()) throw NoJournalFailure(message + ": there is no log to recover here", folders);
        const bool one = folders.size() == 1;
        message += ", but " + Folders(folders.size()) + " in it " + (one ? "does" : "do") + "; recover " +
                   (one ? "it" : "one of them") + ":";
        for (const std::string& f : folders) message += "\n  " + Printable(InFolder(m_dirName, f));
        throw NoJournalFailure(message, folders);
    }
    if (!in)
        throw PlacedFailure(Printable(name) + ": " + refusal + ", not a journal of this user: nothing was recovered",
                            name, 0, 0);

    // Throws in each case. A column of 0 is left out of the message, giving NAME:12 instead of
    // NAME:12:7.
    auto fail = [&](std::uint64_t line, std::uint64_t at, const std::string& what) {
        throw PlacedFailure(Printable(name) + ":" + std::to_string(line) + (at ? ":" + std::to_string(at) : std::string()) +
                                ": " + what + ": the journal is unreadable, nothing was recovered",
                            name, line, at);
    };
    qxl::JournalReader reader;
    reader.OnRecord([&](const qxl::JournalRecord& r) {
        using qxl::JournalKind;
        if (r.kind == JournalKind::Unusable)
            throw PlacedFailure(Printable(name) + ": its host could not write every declaration into the journal "
                                                  "(a full or failing disk), so this log cannot be recovered",
                                name, r.line, 0);
        if (r.kind == JournalKind::Unfinalisable)
            throw PlacedFailure(Printable(name) + ": its host changed its temporary directory after declaring "
                                                  "channels, so its own FinalizeLog could not have written this log "
                                                  "and recover cannot either",
                                name, r.line, 0);
        // values is copied, not moved, so r.values[0] can still be read below in the statements
        // that move entry away.
        JournalEntry entry{r.line, r.values};
        switch (r.kind) {
        case JournalKind::Log: m_log = std::move(entry); break;
        case JournalKind::Final: m_finals.push_back(r.values[0]); break;
        // Appending in journal order makes the position the channel's number, which legends, zones
        // and point file names use.
        case JournalKind::Channel: m_channels.push_back({std::move(entry), {}, {}, {}}); break;
        case JournalKind::Legend:  // the channel is checked by the reader
            m_channels[std::stoul(r.values[0])].legend.push_back(std::move(entry));
            break;
        case JournalKind::Zone: m_channels[std::stoul(r.values[0])].zones.push_back(std::move(entry)); break;
        case JournalKind::Duration: m_durations.push_back(std::move(entry)); break;
        default: break;  // the version, who wrote it, its end: nothing to replay
        }
    });

    std::vector<char> buffer(1 << 16);
    while (std::size_t n = in->Read(buffer.data(), buffer.size())) {
        if (reader.Feed(std::string_view(buffer.data(), n))) continue;
        // A version fault gets its own message, because the journal may be intact but written in
        // another format.
        const qxl::JournalReader::Fault fault = reader.GetFault();
        if (fault == qxl::JournalReader::Fault::Version)
            throw PlacedFailure(Printable(name) + ": journal format version " + Printable(reader.Why()) +
                                    " is not one this library reads (1)",
                                name, reader.FaultLine(), reader.FaultColumn());
        fail(reader.FaultLine(), reader.FaultColumn(),
             fault == qxl::JournalReader::Fault::NotAJournal ? "not a journal of this library"
             : fault == qxl::JournalReader::Fault::Malformed ? "malformed record: " + reader.Why()
                                                             : reader.Why());
    }
    // What follows the last line end is a record torn by the crash, never acknowledged.
    m_journalTorn = reader.Pending();
    if (!reader.HasHeader())
        throw PlacedFailure(Printable(name) + ": the journal holds no complete log header: its host died while setting "
                                              "the temporary directory, there is no log to recover",
                            name, 0, 0);
}

void RecoveryPlan::CheckPointFile(std::size_t channel) {
    PointFileCheck& check = m_channels[channel].points;
    check.name = PointFile(channel);
    check.path = InFolder(m_dirName, check.name);
    std::string refusal;
    std::unique_ptr<InputFile> in = m_dir->Open(check.name, refusal);
    // Sized before the early return, so a channel without a file has an empty identity and the
    // indexes still match m_channels.
    m_identities.resize(m_channels.size());
    // A missing point file is no error: present stays false and the channel simply has no points.
    if (!in && refusal.empty()) return;
    if (!in)
        throw PlacedFailure(Printable(check.path) + ": " + refusal + ", not a point file of this user: nothing was recovered",
                            check.path, 0, 0);
    check.present = true;
    // Taken from the open file, so it describes the same file that is scanned next.
    m_identities[channel] = in->Identity();
    ScanPoints(*in, check.path, UINT64_MAX, nullptr, check);
}

void RecoveryPlan::CopyPoints(std::size_t channel, const std::function<void(const char*, std::size_t)>& write) const {
    const PointFileCheck& check = m_channels.at(channel).points;
    // Nothing to copy is a success, and write is never called.
    if (!check.present || check.goodBytes == 0) return;
    const std::string changed = Printable(check.path) + ": changed since it was checked: nothing was recovered";
    std::string refusal;
    std::unique_ptr<InputFile> in = m_dir->Open(check.name, refusal);
    // Refuses a file that has gone or been replaced by another since the check.
    if (!in || in->Identity() != m_identities[channel]) throw Failure(kExitFailure, changed);
    // A separate report keeps the plan's own result unchanged.
    PointFileCheck again;
    ScanPoints(*in, check.path, check.goodBytes, &write, again);
    // Finds a file that now ends or fails earlier, say 600 good bytes where 900 were checked.
    // write has received those 600 by then, so a caller must discard its copy on a throw.
    if (again.goodBytes != check.goodBytes) throw Failure(kExitFailure, changed);
}

std::uint64_t RecoveryPlan::Torn() const {
    // The journal and each point file count at most once: a torn journal and two torn point files
    // give 3.
    std::uint64_t torn = m_journalTorn ? 1 : 0;
    for (const RecoveryChannel& c : m_channels) torn += c.points.torn ? 1 : 0;
    return torn;
}

std::uint64_t RecoveryPlan::Points() const {
    std::uint64_t points = 0;
    for (const RecoveryChannel& c : m_channels) points += c.points.points;
    return points;
}

}  // namespace qxl::reader
