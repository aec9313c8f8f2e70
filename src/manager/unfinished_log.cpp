#include "manager/unfinished_log.h"

#include "manager/journal.h"
#include "rules/journal_reader.h"
#include "manager/temporary_files.h"
#include "platform/platform.h"
#include "trace/trace.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace qxl {

namespace {

constexpr std::size_t kBuffer = 64 * 1024;
constexpr char kUnusableRecord[] = "<Unusable/>\r\n";

std::u16string Child(const std::u16string& directory, std::u16string_view name) {
    std::u16string path = directory;
    path.append(1, platform::kPathSeparator).append(name);
    return path;
}

std::u16string Widen(const char* ascii) { return std::u16string(ascii, ascii + std::strlen(ascii)); }

// directory/unfinished-YYYYMMDDTHHMMSSZ-<16 random hex digits>, made by this call alone; a
// name someone made in advance is passed over. Empty when none could be made.
std::u16string MakeFolder(const std::u16string& directory) {
    platform::UtcTime t = platform::CurrentUtcTime();
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "unfinished-%04d%02d%02dT%02d%02d%02dZ-%016llx", t.year % 10000,
                      t.month % 100, t.day % 100, t.hour % 100, t.minute % 100, t.second % 100,
                      static_cast<unsigned long long>(platform::RandomBits()));
        std::u16string folder = Child(directory, Widen(name));
        switch (platform::MakeDirectory(folder)) {
        case platform::MakeDirectoryStatus::Created: return folder;
        case platform::MakeDirectoryStatus::Exists: continue;
        case platform::MakeDirectoryStatus::Failed: return {};
        }
    }
    return {};
}

// The journal read through, up to its first bad line: its verdict in reader, the bytes
// read in length. False on a read failure.
bool ReadJournal(platform::File& journal, std::vector<char>& buffer, JournalReader& reader,
                 std::uint64_t& length) {
    for (length = 0;;) {
        std::ptrdiff_t n = journal.Read(buffer.data(), buffer.size());
        if (n < 0) return false;
        length += static_cast<std::uint64_t>(n);
        if (n == 0 || !reader.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return true;
    }
}

// The good part of the journal into a new file of folder, then renamed to the journal's
// name. A journal with a bad line is kept up to it and marked unusable: recover must not
// rebuild a log from part of one.
bool CopyJournal(platform::File& journal, const JournalReader& reader, std::uint64_t length,
                 std::vector<char>& buffer, const std::u16string& to) {
    if (!journal.Rewind()) return false;
    platform::File copy;
    std::u16string partial;
    if (copy.CreateBeside(to, partial) != platform::OpenStatus::Ok) return false;
    std::uint64_t left = reader.Bad() ? reader.GoodLength() : length;  // only what was checked
    bool ok = true;
    while (ok && left > 0) {
        std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
        std::ptrdiff_t n = journal.Read(buffer.data(), want);
        if (n <= 0) {
            ok = false;  // shorter than when it was checked
            break;
        }
        ok = copy.Write(buffer.data(), static_cast<std::size_t>(n));
        left -= static_cast<std::uint64_t>(n);
    }
    if (ok && reader.Bad()) ok = copy.Write(kUnusableRecord, sizeof kUnusableRecord - 1);
    ok = ok && copy.Sync();
    ok = copy.Close() && ok;
    ok = ok && platform::RenameOver(partial, to);
    if (!ok) platform::RemoveFile(partial);
    return ok;
}

// What this call made, taken back when the run cannot be kept whole.
struct Folder {
    std::u16string path;
    std::vector<std::u16string> files;
    bool keep = false;
    ~Folder() {
        if (keep || path.empty()) return;
        for (const std::u16string& file : files) platform::RemoveFile(file);
        platform::RemoveEmptyDirectory(path);
    }
};

KeepResult KeepRun(const std::u16string& directory, const std::u16string& journalName) {
    const std::u16string journalPath = Child(directory, journalName);
    platform::File journal;
    switch (journal.Open(journalPath, platform::OpenMode::ReadOneName)) {
    case platform::OpenStatus::Ok: break;
    case platform::OpenStatus::NotFound:
    case platform::OpenStatus::Refused: return KeepResult::Nothing;  // none, or not ours
    case platform::OpenStatus::Failed: return KeepResult::Failed;
    }
    std::vector<char> buffer(kBuffer);
    JournalReader reader;
    std::uint64_t length = 0;
    if (!ReadJournal(journal, buffer, reader, length)) return KeepResult::Failed;
    if (!reader.HasHeader()) return KeepResult::Nothing;  // no log to rebuild

    Folder folder;
    folder.path = MakeFolder(directory);
    if (folder.path.empty()) return KeepResult::Failed;
    // The temporary log, then the point files of the declared channels and of no other.
    for (std::uint64_t k = 0; k <= reader.Channels(); ++k) {
        std::u16string name;
        if (k == reader.Channels()) {
            name = kTemporaryLogName;
        } else {
            name = kPointFilePrefix;
            name.append(Widen(std::to_string(k).c_str())).append(kPointFileSuffix);
        }
        const std::u16string from = Child(directory, name), to = Child(folder.path, name);
        platform::File file;
        platform::OpenStatus status = file.Open(from, platform::OpenMode::ReadOneName);
        if (status == platform::OpenStatus::NotFound || status == platform::OpenStatus::Refused) continue;
        if (status != platform::OpenStatus::Ok || !file.KeepAs(from, to)) return KeepResult::Failed;
        folder.files.push_back(to);
    }
    const std::u16string kept = Child(folder.path, kKeptJournalName);
    if (!CopyJournal(journal, reader, length, buffer, kept)) return KeepResult::Failed;
    folder.keep = true;
    platform::SyncDirectoryOf(kept);
    journal.Close();
    platform::RemoveOwnFile(journalPath);
    trace::TraceWide("Unfinished log moved to : %s\n", folder.path);
    return KeepResult::Kept;
}

void CollectJournalName(void* context, const std::u16string& name) {
    if (IsOwnJournalName(name)) static_cast<std::vector<std::u16string>*>(context)->push_back(name);
}

// Each dead run of ours, one journal each: the two fixed names are always tried, so that
// a directory that cannot be listed still fails where the journal cannot be read.
KeepResult Keep(const std::u16string& directory) {
    std::vector<std::u16string> names = {JournalFileName()};
    if (!SameFileName(names[0], kKeptJournalName)) names.emplace_back(kKeptJournalName);
    const std::size_t fixed = names.size();
    platform::ForEachPurgeCandidate(directory, &CollectJournalName, &names);
    KeepResult result = KeepResult::Nothing;
    for (std::size_t i = 0; i < names.size(); ++i) {
        bool seen = false;
        for (std::size_t j = 0; j < fixed && i >= fixed && !seen; ++j) seen = SameFileName(names[i], names[j]);
        if (seen) continue;
        switch (KeepRun(directory, names[i])) {
        case KeepResult::Nothing: break;
        case KeepResult::Kept:
            if (result == KeepResult::Nothing) result = KeepResult::Kept;
            break;
        case KeepResult::Failed: return KeepResult::Failed;  // the rest stays as it is too
        }
    }
    return result;
}

}  // namespace

KeepResult KeepUnfinishedLog(const std::u16string& directory) noexcept {
    KeepResult result = KeepResult::Failed;
    try {
        result = Keep(directory);
    } catch (...) {
        // Out of memory: nothing of the dead run may be purged.
    }
    if (result == KeepResult::Failed) trace::TraceWide("Unfinished log not kept : %s\n", directory);
    return result;
}

}  // namespace qxl
