// The parts of the tool's files that every platform shares.
#include "files/files.h"

#include <random>

namespace quorxmllog {

// The reported size is checked before reading, then the running total before each append, so text
// stays within limit bytes. The message gives the limit in whole MiB: 8388608 prints as 8.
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

// Takes four digits from each draw, lowest bits first, so 0x1a2b adds "b2a1"; the inner size test
// stops in mid-draw when digits is no multiple of four.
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
