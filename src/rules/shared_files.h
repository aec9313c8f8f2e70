// The rule for files in directories that others can write to, shared by the library's
// platform layer and the tools: which planted links and FIFOs may be followed or written,
// where a destination really is once links are followed, and which file opened under a
// name there may be used as ours. One source per platform (shared_files_posix.cpp,
// shared_files_win32.cpp).
#pragma once

#include <cstdint>
#include <string>

#ifndef _WIN32
struct stat;
#endif

namespace qxl::platform::shared {

// A path as the system's calls take it: UTF-16 on Windows, bytes elsewhere.
#ifdef _WIN32
using SystemPath = std::u16string;
#else
using SystemPath = std::string;
#endif

#ifndef _WIN32
// The kernel's rule for sticky world-writable directories (protected_symlinks,
// protected_fifos), applied to every directory others can write to: a link, or a node that
// is neither a regular file nor a directory, may be followed or written when it is this
// user's, or its directory's owner's, or the directory has neither group nor other write bit.
bool MayUseNode(std::uint32_t nodeOwner, std::uint32_t self, std::uint32_t directoryOwner,
                std::uint32_t directoryMode);

// The path of an open file or directory, links resolved; fallback when it cannot be told.
std::string DescriptorPath(int fd, const std::string& fallback);

// What a file of this st_mode is, for a refusal's message: "a symbolic link", "a FIFO",
// "a directory", "a device", "a socket", or "not a regular file".
std::string KindOfMode(unsigned mode);
#endif

// Where a file to be written under path really is. On POSIX each step opens the directory
// that holds it and looks at the name there without following it: a regular file or a
// missing name is replaced (Replace), a FIFO or device is written where it stands (Stream),
// a link is followed; a link or node the rule above forbids is Refused. On Windows a
// reparse point is followed to the file it names and a file that is not on disk (a pipe, a
// device) is a Stream. path is the real file; where is the step at fault, error the
// system's error number (POSIX).
struct Resolution {
    enum class Outcome {
        Replace,
        Stream,
        Refused,       // kind says what of another user was found at where
        NotAName,      // where ends in "", "." or ".."
        Directory,     // where is a directory
        NoDirectory,   // the directory of where cannot be opened (error)
        Unreadable,    // where cannot be looked at, or its link read (error, 0 for a link)
        TooManyLinks,
    };
    Outcome outcome;
    SystemPath path, where;
    std::string kind;
    int error = 0;
};
Resolution ResolveDestination(const SystemPath& path);

// Which file opened under a name in a shared directory may be used: only a plain file,
// never through a link (a reparse point) nor a FIFO, which would block; on POSIX only one of
// owner, or of anyone when the effective user is root and anyOwnerForRoot (root reads a
// host's files, for recovery); with oneName, only one with no second name (a hard link
// planted under the name could make another file of ours pass for this one).
struct FileRule {
    std::uint32_t owner = 0;  // the effective user (unused on Windows)
    bool anyOwnerForRoot = false;
    bool oneName = false;
};

enum class Verdict {
    Ok,
    Missing,     // nothing under the name (error: the system's reason)
    Link,        // a symbolic link or reparse point
    NotPlain,    // a FIFO, device, socket, directory... (kind says which)
    OtherUser,   // another user's file
    SecondName,  // a file with more than one name
    Failed,      // any other failure (error)
};

struct Opened {
    Verdict verdict = Verdict::Failed;
    std::intptr_t handle = -1;  // a descriptor on POSIX, a HANDLE on Windows; -1 unless Ok
    std::string kind;           // what was found, for a refusal's message
    std::uint32_t fileOwner = 0;
    int error = 0;              // errno on POSIX, GetLastError() on Windows
};

// Checks an open file against rule; on POSIX also gives its owner.
Verdict Check(std::intptr_t handle, const FileRule& rule, std::string* kind = nullptr,
              std::uint32_t* fileOwner = nullptr);

#ifndef _WIN32
// Check on what fstat gave, for a caller that needs the status itself and must not pay
// for it twice.
Verdict CheckStatus(const struct ::stat& status, const FileRule& rule, std::string* kind = nullptr);
#endif

// What a file is opened for: reading it, or writing it from the start (created when missing,
// never cut here).
enum class Access { Read, Write };

#ifdef _WIN32
// Opens path without following a reparse point and keeps the handle when Check passes.
Opened OpenChecked(const std::u16string& path, Access access, const FileRule& rule);
#else
// Opens name relative to the directory directoryFd (AT_FDCWD: path as given), never
// following a link, never blocking on a FIFO (the descriptor stays non-blocking), and keeps
// the descriptor when Check passes. mode is the new file's, for Write.
Opened OpenChecked(int directoryFd, const std::string& name, Access access, const FileRule& rule,
                   unsigned mode = 0666);
#endif

// A readable message for a refused verdict: "a symbolic link", "a FIFO", "another user's
// file", "a file with a second name".
std::string Reason(const Opened& opened);

}  // namespace qxl::platform::shared
