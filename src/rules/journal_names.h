// The names a host gives its journal, shared by the library and the tools. In the
// temporary directory a host writes TempXmlLogJournal<tag>.xml, where the tag names its
// user ("-<uid>" on POSIX, empty on Windows); when someone else holds that name, a spare
// TempXmlLogJournal<tag>-<16 hex digits>.xml, so that no planted file costs a run its
// journal. A kept folder, made by its host alone, holds it as TempXmlLogJournal.xml, the
// name every journal had before the tag (a dead run under it is still found).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qxl::journal_names {

constexpr std::u16string_view kPlain = u"TempXmlLogJournal.xml";

// "-<uid>": what makes a name in a shared directory the POSIX user's own.
std::u16string UserTag(std::uint32_t uid);

std::u16string Own(std::u16string_view userTag);
std::u16string Spare(std::u16string_view userTag, std::uint64_t bits);

// Which of the user's names name is, if any; ignoreCase where the platform's names do.
enum class Kind { None, Own, Spare, Plain };
Kind Classify(std::u16string_view name, std::u16string_view userTag, bool ignoreCase);

// The user a name of the POSIX form TempXmlLogJournal-<uid>[-<16 hex digits>].xml was made
// for (uid in decimal, no leading zero); false for any other name. A file under such a
// name that is owned by someone else is not that user's journal.
bool NamedUser(std::u16string_view name, std::uint32_t& user);

// A host that resets its log leaves its journal, ended, under a fresh name of its own,
// TempXmlLogEnded<tag>-<16 hex digits>.xml, so that a live view can still tell a finalised
// run from a dropped one once the files are purged (the purge removes it a minute later).
std::u16string Ended(std::u16string_view userTag, std::uint64_t bits);
bool IsEnded(std::u16string_view name, std::u16string_view userTag, bool ignoreCase);
// Whether name is an ended journal of the user journalName was made for (no tag for the
// plain name, or on Windows).
bool EndedFor(std::u16string_view journalName, std::u16string_view name, bool ignoreCase);

// What opening a name gives, as the tools see it: missing, refused (a link, a FIFO, a
// journal named for another user than its owner...), readable and another user's (only
// root reads those), readable and the effective user's.
enum class Opening { Missing, Refused, Theirs, Mine };

// The journal to read in a folder of names: the effective user's own name, else a spare of
// its, else the plain name (kept folders, older hosts), the first that opens as the user's;
// for root, then another user's named journal (its live folder), spare names included, the
// plain name last; then the first of them that opens at all; else the first of them that is
// there (opening it then says why it is refused), or the plain name. Root's own come first:
// another user can plant a name.
std::u16string Choose(const std::vector<std::u16string>& names, std::u16string_view userTag, bool ignoreCase,
                      bool root, const std::function<Opening(const std::u16string&)>& open);

}  // namespace qxl::journal_names
