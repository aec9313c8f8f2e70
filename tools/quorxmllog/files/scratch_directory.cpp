/*
 * Makes a randomly named directory under the system's temporary one, limits it to its owner and
 * removes it when the object dies. TempDirectory makes one only when no directory was given; the
 * caller's scratch pointer then decides how long the returned path stays valid.
 */
#include "files/scratch_directory.h"

#include "reader/failure.h"

#include <random>
#include <sstream>

namespace quorxmllog {

using namespace qxl::reader;

ScratchDirectory::ScratchDirectory() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "quorxmllog-" << std::hex << random() << random();
        std::filesystem::path candidate = std::filesystem::temp_directory_path() / name.str();
        std::error_code ec;
        // False also when the directory already exists, so another's directory is not taken over;
        // the next attempt draws a new name.
        if (std::filesystem::create_directory(candidate, ec)) {
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
            m_path = candidate;
            return;
        }
    }
    throw Failure(kExitFailure, "cannot create a temporary directory");
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDirectory(const std::string& given, std::unique_ptr<ScratchDirectory>& scratch) {
    if (given.empty()) {
        scratch = std::make_unique<ScratchDirectory>();
        return scratch->Path().string();
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(given, ec))
        throw Failure(kExitFailure, given + ": the temporary directory does not exist");
    return given;
}

}  // namespace quorxmllog
