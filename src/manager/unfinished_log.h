// A journal in a directory about to be purged belongs to a host that died before it
// reset its log (a live host removes its own journal first). Its files are kept in a new
// subfolder, unfinished-YYYYMMDDTHHMMSSZ-<random hex>, which the purge never enters.
#pragma once

#include <string>

namespace qxl {

enum class KeepResult {
    Nothing,  // no journal of ours with a log header: nothing to keep
    Kept,     // the dead run is in its folder; its files here may go
    Failed,   // it could not be kept: nothing of it may be purged
};

// Only what is ours is kept: the journal and, of the point files of the channels it
// declares and the temporary log, those that are plain files of this user with one name,
// each checked on the open file and linked or copied from it. Another user's journal or
// files are left where they are, not kept and not counted. The journal goes last, copied
// up to its first bad line (then marked unusable), under a temporary name and renamed, so
// a folder that holds a journal is always whole, whenever this host dies too. Traces where
// the files went, or that they could not be kept.
KeepResult KeepUnfinishedLog(const std::u16string& directory) noexcept;

}  // namespace qxl
