// What the shared part of a source folder asks of each platform's source.
#pragma once

#include <string>

namespace qxl::reader {

// How this user's journal is chosen among a folder's names (qxl::journal_names::Choose):
// the name tagged for the effective user, whether names differ in case, whether root.
struct JournalChoice {
    std::u16string tag;
    bool ignoreCase = false;
    bool root = false;
};
JournalChoice ThisUsersJournals();

}  // namespace qxl::reader
