// The declaration journal: one line per declaration in the temporary directory, so that
// the log of a host that died before finalising can be rebuilt (quorxmllog recover) from
// it and the point files. It never fails a declaration and traces nothing but its own
// failure; once a write fails the journal is marked unusable until the next Start.
//
// Format: a version line, then one record a line, each an empty element whose attributes
// hold texts exactly as the document does (escaped as attributes, so one line, CRLF):
//   <QuorXmlLogJournal Version="1"/>
//   <Log Name=".." Type="Measurement" Duration="600"/>
//   <Host Machine=".." Process="4242" Started=".."/>   (who writes it: see rules/process.h;
//                                     right after the log header, absent from older hosts)
//   <Channel Id="0" Mnemo=".." Label=".." Type="Float" Unit=".."/>
//   <Legend Channel="0" Label=".." Max=".." Min=".."/>
//   <Zone Channel="0" Id=".." Label=".." Max=".." Min=".."/>
//   <Duration Value="700"/>
//   <Final File=".."/>
//   <Unusable/>                      (a write failed: the log cannot be rebuilt)
//   <Unfinalisable/>                 (the directory changed after channels were declared:
//                                     FinalizeLog cannot splice their points, nor a replay)
//   <Ended/>                         (its host reset the log: the last record, in the
//                                     journal then renamed TempXmlLogEnded<tag>.xml)
#pragma once

#include "binding/byte_buffer.h"
#include "binding/ecu_data_log_file.h"
#include "rules/journal_names.h"
#include "platform/platform.h"

#include <string>

namespace qxl {

// The journal's names for this user (see journal_names.h).
constexpr std::u16string_view kKeptJournalName = journal_names::kPlain;
std::u16string OwnUserTag();
std::u16string JournalFileName();
std::u16string SpareJournalFileName();
std::u16string EndedJournalFileName();  // a fresh one
bool IsOwnEndedJournalName(std::u16string_view name);
// A name under which this user's host may have written its journal (names compare as the
// platform's do).
bool IsOwnJournalName(std::u16string_view name);

class Journal {
public:

    // Begins the journal of directory with everything the document declares so far.
    void Start(const std::u16string& directory, const binding::CECUDataLogFile& document) noexcept;
    // Removes this log's journal without a trace line: the purge that follows must trace
    // what it traced before there was a journal. Off until the next Start.
    void Discard() noexcept;
    // The host resets its log: the journal, ended, takes the ended name (a purge removes it
    // once it is a minute old), so that a live view can still read how the run ended; where
    // that cannot be done, it is removed as by Discard.
    void End() noexcept;

    void Duration(const std::u16string& duration) noexcept;
    void Channel(const binding::CChannelHeader& header) noexcept;
    void Legend(const std::u16string& channelId, const binding::CDiscreteValue& entry) noexcept;
    void Zone(const std::u16string& channelId, const binding::CSpecialZone& zone) noexcept;
    void Final(const std::u16string& fileName) noexcept;

private:
    template <class Build>
    static bool Records(Build&& build, binding::ByteBuffer& records) noexcept;
    template <class Build>
    void Append(Build&& build) noexcept;
    // Starts the journal as directory/name with records; false leaves no journal.
    bool Use(const std::u16string& directory, const std::u16string& name,
             const binding::ByteBuffer& records) noexcept;
    void MakeUnusable() noexcept;

    std::u16string m_path;           // empty: no journal
    platform::NativePath m_native;   // m_path in OS form, converted once
    bool m_usable = false;
};

}  // namespace qxl
