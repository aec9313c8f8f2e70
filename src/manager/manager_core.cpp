/*
 * Manages the life of one log: its document, its temporary directory and the journal that records
 * its declarations. initializeLog makes the document; setTempDirectory keeps what a dead run left,
 * purges the directory and starts the journal from the document. A directory whose dead run could
 * not be kept is marked held, and neither setTempDirectory nor the destructor purges it. The purge
 * goes by file name, so the name builders and the name tests here must agree.
 */
#include "manager/XmlLoggerManager.h"

#include "manager/file_streams.h"
#include "manager/journal.h"
#include "manager/temporary_files.h"
#include "manager/unfinished_log.h"
#include "platform/platform.h"
#include "trace/trace.h"

namespace qxl {

using namespace binding;

CXmlLoggerManager::CXmlLoggerManager() : m_lastChannelId(-1) {}

CXmlLoggerManager::~CXmlLoggerManager() {
    try {
        // End comes before the purge: it gives the journal its ended name, which the purge spares
        // for a while. Under its usual name the journal would be deleted at once.
        m_journal.End();
        if (!m_tempDirectoryHeld) PurgeDirectory(m_tempDirectory);
    } catch (...) {
        // A destructor reports nothing; what could not be purged stays.
    }
    m_channelIndex.Clear();
    m_logFile.Release();
}

ResultCode CXmlLoggerManager::initializeLog(std::u16string logName, std::u16string logType,
                                            std::int32_t duration) {
    Header_Type type = CEnumerations::Header_TypeFromString(logType);
    // Checked before anything changes, so an unknown type leaves an earlier document and its
    // channel index as they were.
    if (type == Header_Type_Invalid) return XL_ERR_LOG_TYPE;
    NoBanner();
    m_channelIndex.Clear();
    m_logFile = CECUDataLogFile::CreateInstance();
    CSmartPtr<CHeader> header = m_logFile->GetHeader();
    header->SetDuration(convertUIntToWideString(static_cast<std::uint32_t>(duration)));
    header->SetLogName(std::move(logName));
    header->SetType(type);
    return XL_OK;
}

ResultCode CXmlLoggerManager::updateDuration(std::int32_t duration) {
    if (!m_logFile) return XL_ERR_NOT_INITIALIZED;
    CSmartPtr<CHeader> header = m_logFile->GetHeader();
    header->SetDuration(convertUIntToWideString(static_cast<std::uint32_t>(duration)));
    // Passes on the header's own text, so the journal and the document hold the same duration.
    m_journal.Duration(header->GetDuration());
    return XL_OK;
}

ResultCode CXmlLoggerManager::setTempDirectory(std::u16string directory) {
    trace::Trace("CXmlLoggerManager::setTempDirectory ==> Begin\n");
    trace::TraceWide("TempDirectory = %s\n", directory);
    // This log's own journal goes first (from the old directory too, where it would
    // otherwise pass for a dead host's), so any journal still found is a dead host's.
    m_journal.Discard();
    m_tempDirectory = std::move(directory);
    // Goes up on each call, even for the same directory or one that turns out to be held.
    ++m_tempDirectoryGeneration;
    m_tempDirectoryPrivate = platform::IsPrivateDirectory(m_tempDirectory);
    // A dead run is purged only once it is kept; until then its files are left alone, and
    // this log must not write into them.
    m_tempDirectoryHeld =
        !m_tempDirectory.empty() && KeepUnfinishedLog(m_tempDirectory) == KeepResult::Failed;
    // While the directory is held the journal stays off after Discard, and its record methods
    // write nothing.
    if (!m_tempDirectoryHeld) {
        PurgeDirectory(m_tempDirectory);
        // Purge first, then start: the purge matches this user's journal name and would delete a
        // new journal. Without a document there is nothing to declare yet, so no journal starts
        // here.
        if (m_logFile && !m_tempDirectory.empty()) m_journal.Start(m_tempDirectory, *m_logFile);
    }
    trace::Trace("CXmlLoggerManager::setTempDirectory ==> End\n");
    // The error does not undo the change: the new directory stays set, but held.
    return m_tempDirectoryHeld ? XL_ERR_WRITE : XL_OK;
}

std::u16string CXmlLoggerManager::BuildTemporaryPointFileName(const std::u16string& channelId) const {
    trace::Trace("CXmlLoggerManager::BuildTemporaryPointFileName ==> Begin\n");
    trace::TraceWide("ChannelId : %s\n", channelId);
    std::u16string name;
    // Separator, prefix and suffix take 1 + 13 + 4 = 18 characters, so 19 is enough to append
    // without growing the string.
    name.reserve(m_tempDirectory.size() + channelId.size() + 19);
    name.append(m_tempDirectory).append(1, platform::kPathSeparator).append(u"PointChannel_");
    name.append(channelId).append(u".xml");
    trace::TraceWide("FileName : %s\n", name);
    trace::Trace("CXmlLoggerManager::BuildTemporaryPointFileName ==> End\n");
    return name;
}

std::u16string CXmlLoggerManager::BuildTemporaryLogFileName() const {
    trace::Trace("CXmlLoggerManager::BuildTemporaryLogFileName ==> Begin\n");
    std::u16string name = m_tempDirectory;
    name.append(1, platform::kPathSeparator).append(u"TempXmlLogFile.xml");
    trace::TraceWide("LogFileName : %s\n", name);
    trace::Trace("CXmlLoggerManager::BuildTemporaryLogFileName ==> End\n");
    return name;
}

namespace {

// Folds ASCII letters alone, 'a' (97) to 'A' (65); an accented letter must match exactly on every
// platform.
char16_t FoldCase(char16_t c) {
    return platform::kFileNamesIgnoreCase && c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

}  // namespace

bool SameFileName(std::u16string_view a, std::u16string_view b) {
    // Folding maps one character to one, so names of different length cannot match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

bool IsLibraryTemporaryFile(std::u16string_view name) {
    if (SameFileName(name, kTemporaryLogName) || IsOwnJournalName(name)) return true;
    const std::size_t affixes = kPointFilePrefix.size() + kPointFileSuffix.size();
    // The length test comes first: it keeps both substr calls in range, stops prefix and suffix
    // from overlapping, and turns away a name with no channel id between them.
    if (name.size() <= affixes || !SameFileName(name.substr(0, kPointFilePrefix.size()), kPointFilePrefix) ||
        !SameFileName(name.substr(name.size() - kPointFileSuffix.size()), kPointFileSuffix))
        return false;
    // The id must be digits throughout: 12 passes, while 1a marks a file that is not the library's
    // and is left alone.
    for (char16_t c : name.substr(kPointFilePrefix.size(), name.size() - affixes))
        if (c < u'0' || c > u'9') return false;
    return true;
}

namespace {

struct PurgeContext {
    const std::u16string* directory;
};

// Long enough for a live view that polls ten times a second to read how a run ended.
constexpr std::uint64_t kEndedJournalSeconds = 60;

// A host's own XML files (its final file among them) may stand beside the library's.
void DeletePurgeCandidate(void* context, const std::u16string& name) {
    const bool ended = IsOwnEndedJournalName(name);
    if (!ended && !IsLibraryTemporaryFile(name)) return;
    const std::u16string& directory = *static_cast<PurgeContext*>(context)->directory;
    std::u16string path = directory;
    path.append(1, platform::kPathSeparator).append(name);
    std::uint64_t age = 0;
    // An ended journal stays at an age of 60 seconds and goes at 61; if its age cannot be read, it
    // stays.
    if (ended && !(platform::SecondsSinceWrite(path, age) && age > kEndedJournalSeconds)) return;
    trace::TraceWide("Delete file : %s\n", path);
    platform::RemoveFile(path);  // a file that will not go is passed over
}

}  // namespace

void CXmlLoggerManager::PurgeDirectory(const std::u16string& directory) {
    trace::Trace("CXmlLoggerManager::PurgeDirectory ==> Begin\n");
    trace::TraceWide("Delete directory : %s\n", directory);
    // With an empty directory the paths would begin at the separator, which on POSIX is the root
    // directory.
    if (!directory.empty()) {
        std::u16string pattern = directory;
        pattern.append(1, platform::kPathSeparator).append(u"*.xml");
        // The pattern serves the trace alone; DeletePurgeCandidate decides by name what is
        // deleted.
        trace::TraceWide("Delete file : %s\n", pattern);
        // Holds a pointer to the caller's string and lives on the stack, so it must not be used
        // after this call.
        PurgeContext context{&directory};
        platform::ForEachPurgeCandidate(directory, &DeletePurgeCandidate, &context);
    }
    trace::Trace("CXmlLoggerManager::PurgeDirectory ==> End\n");
}

}  // namespace qxl
