// The parts of the tool's files that every platform shares.
#include "files/files.h"
#include "files/files_platform.h"

#include "rules/journal_names.h"

#include <random>

namespace quorxmllog {

const std::string kPlainJournal(qxl::journal_names::kPlain.begin(), qxl::journal_names::kPlain.end());

std::string SourceDirectory::JournalName() const {
    namespace names = qxl::journal_names;
    const JournalChoice choice = ThisUsersJournals();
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

std::string ReadSmallInput(const std::string& path, std::uint64_t limit, const std::string& what) {
    std::unique_ptr<InputFile> input = OpenInput(path);
    const std::string tooLarge = Printable(path) + ": more than " + std::to_string(limit >> 20) + " MiB, the most " +
                                 what + " may be";
    if (input->Size() > limit) throw Failure(kExitFailure, tooLarge);
    std::string text;
    std::vector<char> buffer(1 << 16);
    while (std::size_t n = input->Read(buffer.data(), buffer.size())) {
        if (text.size() + n > limit) throw Failure(kExitFailure, tooLarge);  // it grew while read
        text.append(buffer.data(), n);
    }
    return text;
}

std::string RandomHex(std::size_t digits) {
    static const char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string text;
    while (text.size() < digits) {
        unsigned v = random();
        for (int k = 0; k < 4 && text.size() < digits; ++k, v >>= 4) text += kHex[v & 15];
    }
    return text;
}

}  // namespace quorxmllog
