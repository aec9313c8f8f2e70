// The names a host gives its journal, shared by the library and the tools. In the
// temporary directory a host writes TempXmlLogJournal<tag>.xml, where the tag names its
// user ("-<uid>" on POSIX, empty on Windows); when someone else holds that name, a spare
// TempXmlLogJournal<tag>-<16 hex digits>.xml, so that no planted file costs a run its
// journal. A kept folder, made by its host alone, holds it as TempXmlLogJournal.xml, the
// name every journal had before the tag (a dead run under it is still found).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qxl::journal_names {

constexpr std::u16string_view kPlain = u"TempXmlLogJournal.xml";

std::u16string Own(std::u16string_view userTag);
std::u16string Spare(std::u16string_view userTag, std::uint64_t bits);

// Which of the user's names name is, if any; ignoreCase where the platform's names do.
enum class Kind { None, Own, Spare, Plain };
Kind Classify(std::u16string_view name, std::u16string_view userTag, bool ignoreCase);

// The user a name of the POSIX form TempXmlLogJournal-<uid>[-<16 hex digits>].xml was made
// for (uid in decimal, no leading zero); false for any other name. A file under such a
// name that is owned by someone else is not that user's journal.
bool NamedUser(std::u16string_view name, std::uint32_t& user);

}  // namespace qxl::journal_names
