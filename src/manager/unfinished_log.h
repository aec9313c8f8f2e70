// A journal in a directory about to be purged belongs to a host that died before it
// reset its log (a live host removes its own journal first). Its files are kept in a new
// subfolder, unfinished-YYYYMMDDTHHMMSSZ, which the purge never enters.
#pragma once

#include <string>

namespace qxl {

// Gives the journal, the point files and the temporary log of directory second names in
// the new folder, the journal last, then removes the journal from directory (the purge
// takes the rest). A folder that holds a journal is therefore always whole, whenever
// this host dies too. Traces where the files went, or that they could not be kept.
void KeepUnfinishedLog(const std::u16string& directory) noexcept;

}  // namespace qxl
