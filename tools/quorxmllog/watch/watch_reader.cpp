/*
 * Follows one recording run in a directory and turns what is new there into events for a page. A
 * poll reads the journal first, because its records tell which channels exist, then the new lines
 * of the channels' point files, and closes with a state summary. Byte offsets kept between polls
 * move on past whole, accepted lines, so a half-written line is read again later. File identities
 * guard those offsets: a file that was replaced or cut is no longer read as the same one. Once an
 * outcome is stored in m_ended, later polls do nothing.
 */
#include "watch/watch_reader.h"

#include "options/failures.h"
#include "rules/journal_names.h"
#include "rules/journal_reader.h"
#include "rules/json_string.h"
#include "rules/process.h"
#include "rules/xml_chars.h"
#include "watch/event_stream.h"
#include "rules/point_line.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace quorxmllog {

using qxl::ParsePointLine;
using qxl::PointLineRule;

namespace {

// Bounds one call of ReadRecords, so a long journal is sent over several polls; EndRun calls it
// repeatedly to get through the rest.
constexpr std::size_t kJournalBytesPerPoll = 1 << 20;
constexpr std::size_t kLongestLine = 16 << 20;

// For intervals within this process, since this clock does not jump when the system time is set.
// File times need WallSeconds instead.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void Event(std::string& events, const char* name, const std::string& json) { AppendEvent(events, name, json); }

// {"a":"..","b":".."} from names and values.
std::string Object(const std::vector<const char*>& names, const std::vector<std::string>& values) {
    std::string json = "{";
    // Stops at the shorter of the two lists: a record with fewer values than names leaves the last
    // keys out.
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
        if (i) json += ',';
        qxl::json::AppendString(json, names[i]);
        json += ':';
        qxl::json::AppendString(json, values[i]);
    }
    return json + "}";
}

// Reads up to want bytes from offset; what was read.
std::string ReadAt(InputFile& file, std::uint64_t offset, std::size_t want) {
    std::string bytes(want, '\0');
    if (!file.Seek(offset)) throw Failure(kExitFailure, "cannot seek");
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so it goes on until want is reached or the file
    // gives nothing more. A file cut meanwhile yields a shorter string, which callers must expect.
    while (got < want) {
        std::size_t n = file.Read(&bytes[got], want - got);
        if (n == 0) break;
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A pair is joined and its second half skipped by the ++i: D83D DE00 gives 10000 + (3D <<
        // 10) + 200 = 1F600, all in hex.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        qxl::xml::AppendUtf8(out, c);
    }
    return out;
}

}  // namespace

RunReader::RunReader(const std::string& directory)
    : m_path(directory), m_dir(std::make_unique<SourceDirectory>(directory)) {
    // Folders already holding a journal belong to earlier runs. Remembering them now lets
    // KeptFolder report just those that appear while this reader lives.
    for (const std::string& folder : m_dir->FoldersHolding(kPlainJournal)) m_keptAtStart.insert(folder);
}

// Line and column go out as bare numbers; 0 and 0 are passed when the file could not be opened and
// there is no position to give.
void RunReader::Fault(std::string& events, const std::string& file, std::uint64_t line, std::uint64_t column,
                      const std::string& reason) {
    std::string json = "{\"file\":";
    qxl::json::AppendString(json, file);
    json += ",\"line\":" + std::to_string(line) + ",\"column\":" + std::to_string(column) + ",\"reason\":";
    qxl::json::AppendString(json, reason);
    Event(events, "fault", json + "}");
}

// The first folder that was not there at the start and whose name begins with the 11 characters of
// "unfinished-"; empty when there is none.
std::string RunReader::KeptFolder() const {
    // A kept folder holds its journal under the plain name.
    for (const std::string& folder : m_dir->FoldersHolding(kPlainJournal))
        if (!m_keptAtStart.count(folder) && folder.compare(0, 11, "unfinished-") == 0) return folder;
    return std::string();
}

// How the run ended, once its journal is gone or another took its name: a host that reset
// its log left the journal, ended, under a fresh name of its own, the same file as the one
// followed; its records not yet read tell whether it was finalised.
void RunReader::EndRun(std::string& events) {
    // A new kept folder settles the outcome before any other file is searched. Each way out of
    // this method must leave m_ended non-empty, as Poll takes that for the end.
    m_kept = KeptFolder();
    if (!m_kept.empty()) {
        m_ended = "kept";
        return;
    }
    const std::u16string journal(m_journalName.begin(), m_journalName.end());
    for (const std::string& name : m_dir->FileNames()) {
        if (m_endedRecord || !qxl::journal_names::EndedFor(journal, std::u16string(name.begin(), name.end()),
                                                           kNamesIgnoreCase))
            continue;
        std::string refusal;
        std::unique_ptr<InputFile> file = m_dir->Open(name, refusal);
        // m_journalOffset is valid for the followed file alone, so the identity must match before
        // reading goes on from it. An empty identity proves nothing and is not accepted as a
        // match.
        if (file && file->Identity() == m_journalIdentity && !m_journalIdentity.empty())
            while (!m_journalStopped && !m_endedRecord && ReadRecords(*file, events, name)) {
            }
    }
    // Without its trace (an older host, or one that could not leave it) nothing tells.
    m_ended = !m_endedRecord ? "ended" : !m_final.empty() ? "finalised" : "dropped";
}

void RunReader::ReadJournal(std::string& events) {
    // The tools' rule picks the journal until one is seen; then it is that one.
    std::string name = m_journalName.empty() ? m_dir->JournalName() : m_journalName, refusal;
    std::unique_ptr<InputFile> file = m_dir->Open(name, refusal);
    if (!file) {
        if (!refusal.empty()) {
            // Reported once per stretch of refusals: the flag is cleared as soon as the file opens
            // or is absent, so a later refusal is reported again.
            if (!m_journalRefused) Fault(events, Join(m_path, name), 0, 0, refusal + ": refused, not read");
            m_journalRefused = true;
            return;
        }
        m_journalRefused = false;
        // Absence before the journal was first seen just means waiting. Afterwards it ends the
        // run, but m_next stays false, so Poll still reads the point files in this same call.
        if (m_journalSeen) EndRun(events);  // finalised or dropped and purged, or kept by a new host
        return;
    }
    m_journalRefused = false;
    // A new host keeps a dead one's files in a new folder, then begins its own journal.
    double now = SteadySeconds();
    // Listing the folders is limited to once a second, however often Poll is called.
    if (m_journalSeen && now - m_lastKeptCheck >= 1.0) {
        m_lastKeptCheck = now;
        m_kept = KeptFolder();
        if (!m_kept.empty()) {
            m_ended = "kept";
            m_next = true;
            return;
        }
    }
    std::string identity = file->Identity();
    std::uint64_t size = file->Size();
    // A size below what was already read also shows another log: with 5000 bytes read, a file of
    // 300 cannot be the same one grown.
    if (m_journalSeen && (identity != m_journalIdentity || size < m_journalOffset)) {
        // Another log began in the directory: this page's run has ended.
        EndRun(events);
        // Keeps Poll from reading the point files, whose names the new log may use again.
        m_next = true;
        return;
    }
    // Name and identity are fixed at first sight, and the "run" event goes out before any record
    // of the journal.
    if (!m_journalSeen) {
        m_journalSeen = true;
        m_journalName = name;
        m_journalIdentity = identity;
        std::string json = "{\"directory\":";
        qxl::json::AppendString(json, m_dir->RealPath());
        json += ",\"journal\":";
        qxl::json::AppendString(json, name);
        Event(events, "run", json + "}");
    }
    m_lastWrite = std::max(m_lastWrite, file->ModifiedAt());
    if (!m_journalStopped) ReadRecords(*file, events, name);
    // An Ended record decides the outcome while the file is still in place: with a Final record
    // before it the run was finalised, without one dropped.
    if (m_endedRecord) m_ended = !m_final.empty() ? "finalised" : "dropped";
}

// The journal's next whole lines, up to a bound; true when there may be more.
bool RunReader::ReadRecords(InputFile& file, std::string& events, const std::string& name) {
    std::uint64_t size = file.Size();
    if (size <= m_journalOffset) return false;
    std::string bytes = ReadAt(file, m_journalOffset,
                               static_cast<std::size_t>(std::min<std::uint64_t>(size - m_journalOffset, kJournalBytesPerPoll)));
    // Whole lines only: a record the host is writing waits for its end.
    std::size_t whole = bytes.rfind('\n');
    if (whole == std::string::npos) return false;
    bytes.resize(whole + 1);
    std::vector<qxl::JournalRecord> records;
    // The callback holds a reference to this call's own vector, so it has to be set anew before
    // each Feed. The parser itself stays from call to call and must get the bytes in order,
    // without gaps or repeats.
    m_journal.OnRecord([&records](const qxl::JournalRecord& r) { records.push_back(r); });
    bool good = m_journal.Feed(bytes);
    // Runs before the result of Feed is looked at, so records gathered ahead of a fault are still
    // sent, and the fault event follows them.
    for (const qxl::JournalRecord& record : records) {
        const std::vector<std::string>& v = record.values;
        switch (record.kind) {
        case qxl::JournalKind::Log: Event(events, "log", Object({"name", "type", "duration"}, v)); break;
        case qxl::JournalKind::Host:
            m_host = v;
            Event(events, "host", Object({"machine", "process", "started"}, v));
            break;
        case qxl::JournalKind::Channel: {
            Event(events, "channel", Object({"id", "mnemo", "label", "type", "unit"}, v));
            // From here on Poll reads this channel's file, from offset 0. An id of 7 gives
            // PointChannel_7.xml.
            Channel c;
            c.id = v[0];
            c.file = "PointChannel_" + c.id + ".xml";
            m_channels.push_back(std::move(c));
            break;
        }
        case qxl::JournalKind::Legend: Event(events, "legend", Object({"channel", "label", "max", "min"}, v)); break;
        case qxl::JournalKind::Zone: Event(events, "zone", Object({"channel", "id", "label", "max", "min"}, v)); break;
        case qxl::JournalKind::Duration: Event(events, "duration", Object({"value"}, v)); break;
        case qxl::JournalKind::Final:
            // A non-empty m_final is what later tells "finalised" from "dropped".
            m_final = v[0];
            Event(events, "final", Object({"file"}, v));
            break;
        case qxl::JournalKind::Unusable: Event(events, "unusable", "{}"); break;
        case qxl::JournalKind::Unfinalisable: Event(events, "unfinalisable", "{}"); break;
        // Sends no event: the flag is turned into an outcome by ReadJournal or EndRun.
        case qxl::JournalKind::Ended: m_endedRecord = true; break;
        case qxl::JournalKind::Version: break;
        }
    }
    if (!good) {
        Fault(events, Join(m_path, name), m_journal.FaultLine(), m_journal.FaultColumn(),
              m_journal.Why().empty() ? "not a journal record" : m_journal.Why());
        // The offset stays where it was and the journal is not read again, but the channels
        // already declared go on being read.
        m_journalStopped = true;
        return false;
    }
    m_journalOffset += bytes.size();
    // Also true when just a part of a line is left; the next call then finds no newline and
    // returns false, which ends EndRun's loop.
    return m_journalOffset < size;
}

// Whether the process that writes the journal still runs: told only on this machine, and
// only for a journal that names it (older hosts' do not).
std::string RunReader::HostState() {
    namespace process = qxl::platform::process;
    if (m_host.size() != 3) return "";
    process::Identity self;
    // A process id means something on its own machine alone, so the names are compared before any
    // process is looked up.
    if (!process::Self(self) || Utf8(self.machine) != m_host[0]) return "elsewhere";
    const std::string& id = m_host[1];
    const std::string& started = m_host[2];
    // Digits and length are checked first so that std::stoull cannot throw. Ten digits may still
    // exceed 32 bits: 4294967296 passes the first tests and is turned away by the last.
    if (id.empty() || id.size() > 10 || id.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(id) > 0xFFFFFFFFull)
        return "";
    // The start goes along with the id because a system may give a dead process's id to a new one.
    switch (process::Check(static_cast<std::uint32_t>(std::stoull(id)), std::u16string(started.begin(), started.end()))) {
    case process::State::Runs: return "runs";
    case process::State::Gone: return "gone";
    case process::State::Unknown: break;
    }
    return "";
}

// Budget is shared by the channels of one poll and shrinks as they are read. Faults end this
// channel alone; the others go on.
void RunReader::ReadPoints(Channel& c, std::string& events, std::size_t& budget, bool& more, PointBatch& batch) {
    if (c.stopped) return;
    std::string refusal;
    std::unique_ptr<InputFile> file = m_dir->Open(c.file, refusal);
    const std::string where = Join(m_path, c.file);
    if (!file) {
        if (!refusal.empty()) {
            Fault(events, where, 0, 0, refusal + ": refused, not read");
            c.stopped = true;
        }
        // Absent without a refusal: the file may not have been created yet, so the next poll tries
        // again.
        return;
    }
    std::string identity = file->Identity();
    std::uint64_t size = file->Size();
    // The identity is empty until the file was first opened, so the first opening is never taken
    // for a replacement.
    if (!c.identity.empty() && (identity != c.identity || size < c.offset)) {
        Fault(events, where, c.line, 0, "replaced or cut while the host recorded: no more points read from it");
        c.stopped = true;
        return;
    }
    c.identity = identity;
    m_lastWrite = std::max(m_lastWrite, file->ModifiedAt());
    if (size <= c.offset) return;
    std::uint64_t left = size - c.offset;
    // At least 64 KiB is asked for even when earlier channels used up the budget, so a busy
    // channel cannot starve those after it. This is why the budget is approximate.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::max<std::size_t>(budget, 1 << 16)));
    std::string bytes = ReadAt(*file, c.offset, want);
    std::size_t last = bytes.rfind('\n');
    // A line longer than what was read: read on to its end, up to the longest line taken.
    while (last == std::string::npos && bytes.size() == want && want < left && want < kLongestLine) {
        want = static_cast<std::size_t>(std::min<std::uint64_t>({left, static_cast<std::uint64_t>(want) * 2, kLongestLine}));
        bytes = ReadAt(*file, c.offset, want);
        last = bytes.rfind('\n');
    }
    if (last == std::string::npos) {
        if (bytes.size() >= kLongestLine) {
            Fault(events, where, c.line + 1, 0, "a line longer than 16 MiB");
            c.stopped = true;
        }
        return;  // only a part of a line so far
    }
    // Set for bytes beyond this read, not for an unfinished last line, which would have the caller
    // poll again for nothing.
    if (want < left) more = true;
    // The min keeps the unsigned budget from wrapping: with 1000 left and 60000 bytes taken it
    // becomes 0.
    budget -= std::min(budget, last + 1);
    std::string value;
    std::size_t start = 0;
    for (std::size_t end; start <= last && (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string_view line(bytes.data() + start, end - start);
        std::size_t column = 0;
        long long t = 0;
        bool crlf = !line.empty() && line.back() == '\r';
        if (crlf) line.remove_suffix(1);
        // A line without its CR is refused before it is parsed, so column stays 0 and the fault
        // points just past the text: column 41 for 40 bytes.
        if (!crlf || !ParsePointLine(line, t, value, column)) {
            Fault(events, where, c.line + 1, column ? column : line.size() + 1, "not a point line");
            c.stopped = true;
            break;
        }
        // Line count and offset move together, one accepted line at a time, so after a fault both
        // still stand at the last good line.
        ++c.line;
        c.offset += end + 1 - start;
        // Times and values grow in step, so the same index in both arrays is one point. The comma
        // is left out before the first.
        if (batch.count++) batch.times += ',', batch.values += ',';
        batch.times += std::to_string(t);
        qxl::json::AppendString(batch.values, value);
    }
}

void RunReader::State(std::string& events, bool force) {
    double now = SteadySeconds();
    // At most two summaries a second, unless force is set, as Poll does when the run has just
    // ended.
    if (!force && now - m_lastState < 0.5) return;
    while (!m_recent.empty() && now - m_recent.front().first > 2.0) m_recent.pop_front();
    std::uint64_t recent = 0;
    for (const auto& r : m_recent) recent += r.second;
    // Taken as at least one second so that a fresh burst is not blown up: 50 points from 0.2
    // seconds ago give 50.0, not 250.0.
    double span = m_recent.empty() ? 0 : std::max(1.0, now - m_recent.front().first);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", span > 0 ? recent / span : 0.0);
    // -1 stands for no modification time seen yet; a file time ahead of this clock counts as 0.
    double idle = m_lastWrite > 0 ? std::max(0.0, WallSeconds() - m_lastWrite) : -1;
    char idleText[32];
    std::snprintf(idleText, sizeof idleText, "%.1f", idle);
    std::string json = "{\"journal\":" + std::string(m_journalSeen && m_ended.empty() ? "true" : "false") +
                       ",\"refused\":" + (m_journalRefused ? "true" : "false") +
                       ",\"points\":" + std::to_string(m_points) + ",\"rate\":" + rate + ",\"idle\":" + idleText +
                       ",\"caughtUp\":" + (m_caughtUp ? "true" : "false") + ",\"ended\":";
    if (m_ended.empty()) json += "null";
    else qxl::json::AppendString(json, m_ended);
    json += ",\"final\":";
    qxl::json::AppendString(json, m_final);
    json += ",\"kept\":";
    qxl::json::AppendString(json, m_kept.empty() ? std::string() : Join(m_dir->RealPath(), m_kept));
    json += ",\"directory\":";
    qxl::json::AppendString(json, m_dir->RealPath());
    json += std::string(",\"next\":") + (m_next ? "true" : "false") + ",\"host\":";
    // The process is looked up while the run is open; after the end the field is empty.
    qxl::json::AppendString(json, m_ended.empty() ? HostState() : std::string());
    json += ",\"process\":";
    qxl::json::AppendString(json, m_host.size() == 3 ? m_host[1] : std::string());
    json += ",\"machine\":";
    qxl::json::AppendString(json, m_host.size() == 3 ? m_host[0] : std::string());
    json += "}";
    m_lastState = now;
    Event(events, "state", json);
}

bool RunReader::Poll(std::string& events, std::size_t budget, bool& more) {
    more = false;
    if (!m_ended.empty()) return false;
    // Must come before the channel loop: channels declared in this poll are then read at once, and
    // their "channel" events precede their points.
    ReadJournal(events);
    std::uint64_t before = m_points;
    std::string points;
    for (Channel& c : m_channels) {
        if (m_next) break;  // the files are the new log's
        PointBatch batch;
        ReadPoints(c, events, budget, more, batch);
        if (!batch.count) continue;
        m_points += batch.count;
        // All channels share one event, keyed by id, as in {"7":{"t":[1,2],"v":["a","b"]}};
        // channels with nothing new are left out.
        points += points.empty() ? "{" : ",";
        qxl::json::AppendString(points, c.id);
        points += ":{\"t\":[" + batch.times + "],\"v\":[" + batch.values + "]}";
    }
    if (!points.empty()) Event(events, "points", points + "}");
    // The backlog a late page reads is not counted in the rate. The poll that first leaves nothing
    // over sets the flag, and counting starts with the one after it.
    if (m_caughtUp) m_recent.emplace_back(SteadySeconds(), m_points - before);
    else if (!more) m_caughtUp = true;
    // The end forces a summary out, since later calls return at the top and could not tell the
    // outcome any more.
    State(events, !m_ended.empty());
    return m_ended.empty();
}

}  // namespace quorxmllog
