#include "manager/journal.h"

#include "binding/xml_writer.h"
#include "rules/journal_names.h"
#include "rules/process.h"
#include "trace/trace.h"

#include <string>


namespace qxl {

using namespace binding;

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr char kUnusableRecord[] = "<Unusable/>\r\n";
constexpr char kEndedRecord[] = "<Ended/>\r\n";

void VersionRecord(XmlWriter& w) {
    w.BeginTag("QuorXmlLogJournal", 0);
    w.Attribute("Version", u"1");
    w.EndEmptyTag();
}

// The reader accepts attributes only in the order of its kKinds table, so the order of the calls
// here and in the record functions below is part of the format.
void LogRecord(XmlWriter& w, const CHeader& header) {
    w.BeginTag("Log", 0);
    w.Attribute("Name", header.GetLogName());
    w.Attribute("Type", CEnumerations::ToString(header.GetType()));
    w.Attribute("Duration", header.GetDuration());
    w.EndEmptyTag();
}

// Who writes the journal, so that a live view can tell a host that is gone from one that is
// silent; left out where the system cannot tell this process's start.
void HostRecord(XmlWriter& w) {
    platform::process::Identity self;
    if (!platform::process::Self(self)) return;
    const std::string id = std::to_string(self.id);
    w.BeginTag("Host", 0);
    w.Attribute("Machine", self.machine);
    w.Attribute("Process", std::u16string(id.begin(), id.end()));
    w.Attribute("Started", self.started);
    w.EndEmptyTag();
}

void ChannelRecord(XmlWriter& w, const CChannelHeader& header) {
    w.BeginTag("Channel", 0);
    w.Attribute("Id", header.GetId());
    w.Attribute("Mnemo", header.GetMnemo());
    w.Attribute("Label", header.GetLabel());
    w.Attribute("Type", CEnumerations::ToString(header.GetType()));
    w.Attribute("Unit", header.GetUnit());
    w.EndEmptyTag();
}

void LegendRecord(XmlWriter& w, const std::u16string& channelId, const CDiscreteValue& entry) {
    w.BeginTag("Legend", 0);
    w.Attribute("Channel", channelId);
    w.Attribute("Label", entry.GetLabel());
    w.Attribute("Max", entry.GetMaxVal());
    w.Attribute("Min", entry.GetMinVal());
    w.EndEmptyTag();
}

void ZoneRecord(XmlWriter& w, const std::u16string& channelId, const CSpecialZone& zone) {
    w.BeginTag("Zone", 0);
    w.Attribute("Channel", channelId);
    w.Attribute("Id", zone.GetId());
    w.Attribute("Label", zone.GetLabel());
    w.Attribute("Max", zone.GetMaxVal());
    w.Attribute("Min", zone.GetMinVal());
    w.EndEmptyTag();
}

// A channel's placeholder names the directory its points were meant for. Once that is
// another one, FinalizeLog can no longer splice them in, and a replay must not either.
bool PlaceholdersName(const CECUDataLogFile& document, const std::u16string& directory) {
    // With directory /tmp/q and '/' as separator, the prefix is a line feed and then
    // /tmp/q/PointChannel_. Points shorter than the prefix compare unequal and give false; a
    // document without channels gives true.
    std::u16string prefix = u"\n";
    prefix.append(directory).append(1, platform::kPathSeparator).append(u"PointChannel_");
    for (CSmartPtr<CChannel> channel : *document.GetChannel())
        if (channel->GetPoints().compare(0, prefix.size(), prefix) != 0) return false;
    return true;
}

}  // namespace

std::u16string OwnUserTag() {
    std::uint32_t uid = 0;
    return platform::EffectiveUser(uid) ? journal_names::UserTag(uid) : std::u16string();
}

std::u16string JournalFileName() { return journal_names::Own(OwnUserTag()); }

std::u16string SpareJournalFileName() { return journal_names::Spare(OwnUserTag(), platform::RandomBits()); }

std::u16string EndedJournalFileName() { return journal_names::Ended(OwnUserTag(), platform::RandomBits()); }

bool IsOwnEndedJournalName(std::u16string_view name) {
    return journal_names::IsEnded(name, OwnUserTag(), platform::kFileNamesIgnoreCase);
}

bool IsOwnJournalName(std::u16string_view name) {
    return journal_names::Classify(name, OwnUserTag(), platform::kFileNamesIgnoreCase) != journal_names::Kind::None;
}

template <class Build>
bool Journal::Records(Build&& build, ByteBuffer& records) noexcept {
    try {
        XmlWriter w(records, true, kLineEnd);
        build(w);
        return true;
    } catch (...) {
        return false;  // out of memory: the record is not there, as after a failed write
    }
}

// A record that cannot be built and one that cannot be written end alike in MakeUnusable, since a
// replay would silently miss that declaration.
template <class Build>
void Journal::Append(Build&& build) noexcept {
    if (!m_usable) return;
    ByteBuffer records;
    if (Records(build, records) && platform::AppendToFile(m_native, records.data(), records.size())) return;
    MakeUnusable();
}

// On failure both paths are emptied, so that Discard, which goes by m_path, does not remove a file
// this journal did not start.
bool Journal::Use(const std::u16string& directory, const std::u16string& name, const ByteBuffer& records) noexcept {
    try {
        m_path = directory;
        m_path.append(1, platform::kPathSeparator).append(name);
        m_native = platform::ToNativePath(m_path);
        if (platform::AppendToFile(m_native, records.data(), records.size())) return true;
    } catch (...) {
    }
    m_path.clear();
    m_native.clear();
    return false;
}

// m_usable goes first, so no later record can follow the closing one whatever happens below. The
// length passed is sizeof less 1, which keeps the array's ending zero out of the file.
void Journal::MakeUnusable() noexcept {
    m_usable = false;
    trace::TraceWide("Journal unusable : %s\n", m_path);
    try {
        // The appends are all or nothing, so a last record says it plainly; where even
        // that cannot be written, no journal is better than one that lacks a declaration.
        if (!platform::AppendToFile(m_native, kUnusableRecord, sizeof kUnusableRecord - 1))
            platform::RemoveOwnFile(m_path);
    } catch (...) {
    }
}

void Journal::Start(const std::u16string& directory, const CECUDataLogFile& document) noexcept {
    Discard();
    bool finalisable = true;
    ByteBuffer records;
    bool built = Records([&](XmlWriter& w) {
        VersionRecord(w);
        LogRecord(w, *document.GetHeader());
        HostRecord(w);
        for (CSmartPtr<CChannel> channel : *document.GetChannel()) {
            CSmartPtr<CChannelHeader> header = channel->GetChannelHeader();
            ChannelRecord(w, *header);
            if (CSmartPtr<CDiscreteLegend> legend = header->GetDiscreteLegend())
                for (CSmartPtr<CDiscreteValue> entry : *legend->GetDiscreteValue())
                    LegendRecord(w, header->GetId(), *entry);
            if (CSmartPtr<CSpecialZones> zones = header->GetSpecialZones())
                for (CSmartPtr<CSpecialZone> zone : *zones->GetSpecialZone())
                    ZoneRecord(w, header->GetId(), *zone);
        }
        finalisable = PlaceholdersName(document, directory);
        if (!finalisable) {
            w.BeginTag("Unfinalisable", 0);
            w.EndEmptyTag();
        }
    }, records);
    // One append: the journal either starts whole or not at all. A name held by someone
    // else (or by a file of ours that is not one) gives way to a spare one.
    bool started = false;
    try {
        started = built && (Use(directory, JournalFileName(), records) ||
                            Use(directory, SpareJournalFileName(), records));
    } catch (...) {
    }
    if (!started && built) {
        try {
            std::u16string path = directory;
            trace::TraceWide("Journal unusable : %s\n",
                             path.append(1, platform::kPathSeparator).append(JournalFileName()));
        } catch (...) {
        }
    }
    m_usable = started && finalisable;  // once unfinalisable, what follows could not make it whole
}

void Journal::Discard() noexcept {
    if (!m_path.empty()) {
        try {
            platform::RemoveOwnFile(m_path);
        } catch (...) {
        }
    }
    m_usable = false;
    m_path.clear();
    m_native.clear();
}

void Journal::End() noexcept {
    if (m_path.empty()) return;
    try {
        std::u16string ended = m_path.substr(0, m_path.rfind(platform::kPathSeparator) + 1);
        ended.append(EndedJournalFileName());
        // Appended, then renamed: a view that follows the journal reads the same file on. A
        // journal its failure removed is not made again for this.
        std::uint64_t size = 0;
        if (platform::QueryFileSize(m_path, size) &&
            platform::AppendToFile(m_native, kEndedRecord, sizeof kEndedRecord - 1) &&
            platform::RenameOver(m_path, ended)) {
            m_usable = false;
            m_path.clear();
            m_native.clear();
            return;
        }
    } catch (...) {
    }
    Discard();
}

void Journal::Duration(const std::u16string& duration) noexcept {
    Append([&](XmlWriter& w) {
        w.BeginTag("Duration", 0);
        w.Attribute("Value", duration);
        w.EndEmptyTag();
    });
}

// The reader expects ids to count up from 0 without gaps, so channels must be recorded in id
// order, and before their legends and zones.
void Journal::Channel(const CChannelHeader& header) noexcept {
    Append([&](XmlWriter& w) { ChannelRecord(w, header); });
}

void Journal::Legend(const std::u16string& channelId, const CDiscreteValue& entry) noexcept {
    Append([&](XmlWriter& w) { LegendRecord(w, channelId, entry); });
}

void Journal::Zone(const std::u16string& channelId, const CSpecialZone& zone) noexcept {
    Append([&](XmlWriter& w) { ZoneRecord(w, channelId, zone); });
}

// Closes nothing: the file stays, and takes further records, until Discard or the next Start.
void Journal::Final(const std::u16string& fileName) noexcept {
    Append([&](XmlWriter& w) {
        w.BeginTag("Final", 0);
        w.Attribute("File", fileName);
        w.EndEmptyTag();
    });
}

}  // namespace qxl
