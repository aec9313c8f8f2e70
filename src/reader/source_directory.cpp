// What a source folder does alike on every platform: the journal's choice, and the
// sub-folders that hold a run.
#include "reader/source_directory.h"
#include "reader/source_directory_platform.h"

#include "rules/journal_names.h"

namespace qxl::reader {

const std::string kPlainJournal(qxl::journal_names::kPlain.begin(), qxl::journal_names::kPlain.end());

std::string SourceDirectory::JournalName() const {
    namespace names = qxl::journal_names;
    const JournalChoice choice = ThisUsersJournals();
    // Journal names are ASCII: a name of other characters is kept whole, byte for unit, and
    // matches none.
    std::vector<std::u16string> wide;
    for (const std::string& name : FileNames()) wide.emplace_back(name.begin(), name.end());
    const std::u16string chosen = names::Choose(wide, choice.tag, choice.ignoreCase, choice.root, [this](const std::u16string& name) {
        const std::string narrow(name.begin(), name.end());
        std::string refusal;
        if (!Open(narrow, refusal)) return refusal.empty() ? names::Opening::Missing : names::Opening::Refused;
        return OwnedByMe(narrow) ? names::Opening::Mine : names::Opening::Theirs;
    });
    return std::string(chosen.begin(), chosen.end());
}

std::vector<std::string> SourceDirectory::RunFolders() const {
    return SubFolders([](const SourceDirectory& folder) {
        std::string refusal;
        return folder.Open(folder.JournalName(), refusal) != nullptr;
    });
}

std::vector<std::string> SourceDirectory::FoldersHolding(const std::string& file) const {
    return SubFolders([&file](const SourceDirectory& folder) {
        std::string refusal;
        return folder.Open(file, refusal) != nullptr;
    });
}

}  // namespace qxl::reader
