#include "manager/unfinished_log.h"

#include "manager/journal.h"
#include "platform/platform.h"
#include "trace/trace.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace qxl {

namespace {

struct DeadHostFiles {
    std::vector<std::u16string> names;  // the journal excluded
    bool journal = false;
};

bool IsPointFileName(std::u16string_view name) {
    constexpr std::u16string_view prefix = u"PointChannel_", suffix = u".xml";
    return name.size() > prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
           name.substr(name.size() - suffix.size()) == suffix;
}

void CollectDeadHostFile(void* context, const std::u16string& name) {
    auto& files = *static_cast<DeadHostFiles*>(context);
    if (name == Journal::kFileName)
        files.journal = true;
    else if (name == u"TempXmlLogFile.xml" || IsPointFileName(name))
        files.names.push_back(name);
}

std::u16string Child(const std::u16string& directory, const std::u16string& name) {
    std::u16string path = directory;
    path.append(1, platform::kPathSeparator).append(name);
    return path;
}

// directory/unfinished-YYYYMMDDTHHMMSSZ, or with -2, -3 ... when that exists; empty when
// none could be made.
std::u16string MakeFolder(const std::u16string& directory) {
    platform::UtcTime t = platform::CurrentUtcTime();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "unfinished-%04d%02d%02dT%02d%02d%02dZ", t.year % 10000,
                  t.month % 100, t.day % 100, t.hour % 100, t.minute % 100, t.second % 100);
    const std::u16string base = Child(directory, std::u16string(stamp, stamp + std::strlen(stamp)));
    for (int n = 1; n <= 100; ++n) {
        std::u16string folder = base;
        if (n > 1) {
            std::string suffix = "-" + std::to_string(n);
            folder.append(suffix.begin(), suffix.end());
        }
        switch (platform::MakeDirectory(folder)) {
            case platform::MakeDirectoryStatus::Created: return folder;
            case platform::MakeDirectoryStatus::Exists: continue;
            case platform::MakeDirectoryStatus::Failed: return {};
        }
    }
    return {};
}

}  // namespace

void KeepUnfinishedLog(const std::u16string& directory) noexcept {
    try {
        DeadHostFiles files;
        platform::ForEachFile(directory, &CollectDeadHostFile, &files);
        if (!files.journal) return;
        const std::u16string folder = MakeFolder(directory);
        bool kept = !folder.empty();
        for (const std::u16string& name : files.names) {
            if (!kept) break;
            kept = platform::LinkOrCopyFile(Child(directory, name), Child(folder, name));
        }
        const std::u16string journal = Child(directory, Journal::kFileName);
        kept = kept && platform::LinkOrCopyFile(journal, Child(folder, Journal::kFileName));
        if (!kept) {
            trace::TraceWide("Unfinished log not kept : %s\n", directory);
            return;
        }
        platform::RemoveFile(journal);
        trace::TraceWide("Unfinished log moved to : %s\n", folder);
    } catch (...) {
        // Out of memory: the purge goes on as it did before there were journals.
    }
}

}  // namespace qxl
