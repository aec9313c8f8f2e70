// Fuzzes record's channel definitions: the guard of ours, then toml++ and the reader of
// the definitions, built with toml++'s assertions live (NDEBUG undefined) besides ASan and
// UBSan. Checked: every input gives definitions or a Failure with its place, never a crash,
// an assertion, undefined behaviour or another exception.
#include "record/channel_defs.h"
#include "options/failures.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        quorxmllog::ParseChannelDefs(text, "defs.toml");
    } catch (const quorxmllog::Failure& f) {
        // A refusal names its place: defs.toml:LINE:COLUMN.
        if (std::string(f.what()).rfind("defs.toml:", 0) != 0) {
            std::fprintf(stderr, "a refusal without its place: %s\n", f.what());
            std::abort();
        }
    }
    return 0;
}
