// The rule for files in directories that others can write to, on POSIX, shared by the
// library's platform layer and the tools: which planted links and FIFOs may be followed or
// written, and where a destination really is once links are followed.
#pragma once

#include <cstdint>
#include <string>

namespace qxl::platform::shared {

// The kernel's rule for sticky world-writable directories (protected_symlinks,
// protected_fifos), applied to every directory others can write to: a link, or a node that
// is neither a regular file nor a directory, may be followed or written when it is this
// user's, or its directory's owner's, or the directory has neither group nor other write bit.
bool MayUseNode(std::uint32_t nodeOwner, std::uint32_t self, std::uint32_t directoryOwner,
                std::uint32_t directoryMode);

// Where a file to be written under path really is. Each step opens the directory that
// holds it and looks at the name there without following it: a regular file or a missing
// name is replaced (Replace), a FIFO or device is written where it stands (Stream), a link
// is followed; a link or node the rule above forbids is Refused. path is the real file
// (its directory's links resolved); where is the step at fault, error the system's errno.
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
    std::string path, where, kind;
    int error = 0;
};
Resolution ResolveDestination(const std::string& path);

}  // namespace qxl::platform::shared
