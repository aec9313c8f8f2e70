/*
 * Gives the commands of the tool their common ground: library result codes turned into failures,
 * command line parsing, temporary directories and a progress bar. Errors leave as a thrown Failure
 * with an exit code and message, or through UsageError for a bad command line. Options reads all
 * arguments in its constructor and is then queried by name, with long spellings folded into the
 * short ones. A scratch directory lives exactly as long as its object, so whoever holds it decides
 * when the files go.
 */
#include "cli_support.h"

#include "files.h"
#include "reader/xml_check.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <io.h>
// The Windows runtime spells these with an underscore; the macros let Progress use one spelling on
// both platforms.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace quorxmllog {

void Check(ResultCode rc, const char* call) {
    if (rc == XL_OK) return;
    char message[256];
    GetErrorMessage(rc, message, sizeof message - 1);
    throw Failure(kExitFailure, std::string(call) + " failed: " + message);
}

// For a write error the cause is looked up first, then Check builds the usual message and throws
// it, and the catch adds the cause in brackets. Other codes go straight to Check.
void CheckWrite(ResultCode rc, const char* call, const std::string& path) {
    if (rc != XL_ERR_WRITE) return Check(rc, call);
    std::string cause = ExplainWriteFailure(path);
    try {
        Check(rc, call);
    } catch (const Failure& f) {
        throw Failure(kExitFailure, std::string(f.what()) + (cause.empty() ? "" : " (" + cause + ")"));
    }
}

std::string ExplainWriteFailure(const std::string& path) { return WriteFailureCause(path); }

bool CheckExtraText(const std::string& text, std::string& reason) {
#ifdef _WIN32
    // The library writes the extra text as UTF-8 from the ANSI code page: check it so.
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // The first call of each pair returns the size needed, the second fills the buffer. Lengths
    // are passed explicitly, so no terminating NUL is counted, and an empty text ends up as an
    // empty string.
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &utf8[0], m, nullptr, nullptr);
    return CheckFragment(utf8, reason, false);
#else
    return CheckFragment(text, reason, false);
#endif
}

std::string Plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* Version() { return QXL_VERSION; }

namespace {

// The long names of short options: given either way, stored under the short one.
const char* ShortName(const std::string& arg) {
    if (arg == "--output") return "-o";
    if (arg == "--help") return "-h";
    return nullptr;
}

}  // namespace

Options::Options(int argc, char** argv, const std::vector<std::string>& valuedNames,
                 const std::vector<std::string>& flagNames) {
    std::vector<std::string> valued = valuedNames, flags = flagNames;
    // A command lists just one spelling; the other is added here. A name entered twice does no
    // harm, as the lists are only searched.
    if (std::find(valued.begin(), valued.end(), "-o") != valued.end()) valued.push_back("--output");
    if (std::find(flags.begin(), flags.end(), "--help") != flags.end()) flags.push_back("-h");
    if (std::find(flags.begin(), flags.end(), "-h") != flags.end()) flags.push_back("--help");
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone - is a positional argument. Everything else that starts with a dash must be a
        // known option, so a negative number can be given as an option's value but not as a
        // positional.
        if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            // Only names with two dashes can carry =value; -o=x is looked up whole and is unknown
            // unless listed so.
            std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
            if (equals != std::string::npos) {
                std::string name = arg.substr(0, equals);
                if (std::find(valued.begin(), valued.end(), name) == valued.end())
                    UsageError(std::find(flags.begin(), flags.end(), name) != flags.end()
                                   ? name + " takes no value"
                                   : "unknown option " + Printable(name));
                // The split is at the first =, so --output=a=b stores a=b under -o. A repeated
                // option replaces the earlier value.
                m_values[ShortName(name) ? ShortName(name) : name] = arg.substr(equals + 1);
            } else if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
                m_values[arg] = "";
                // --help is stored under both names but -h under -h alone, so the short name is
                // the one to ask for.
                if (ShortName(arg)) m_values[ShortName(arg)] = "";
            } else if (std::find(valued.begin(), valued.end(), arg) != valued.end()) {
                // The next line counts on UsageError not returning, as argv has no further
                // argument then. The value is taken whatever it looks like: -o --help names a file
                // --help.
                if (i + 1 >= argc) UsageError(arg + " needs a value");
                m_values[ShortName(arg) ? ShortName(arg) : arg] = argv[++i];
            } else {
                UsageError("unknown option " + Printable(arg));
            }
        } else {
            m_positional.push_back(arg);
        }
    }
}

// A given flag holds an empty string, so with an empty fallback the result does not tell it from
// an absent one.
std::string Options::Get(const std::string& name, const std::string& fallback) const {
    auto it = m_values.find(name);
    return it == m_values.end() ? fallback : it->second;
}

// Takes an optional sign and decimal digits, nothing else; value is left untouched when the result
// is false.
bool ParseInt(const std::string& text, long long& value) {
    if (text.empty()) return false;
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        // Tested before multiplying, so v * 10 + 9 cannot overflow. The largest v let through is
        // 922337203685477579, which makes 9223372036854775799 the largest magnitude accepted.
        if (v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -v : v;
    return true;
}

ScratchDirectory::ScratchDirectory() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "quorxmllog-" << std::hex << random() << random();
        std::filesystem::path candidate = std::filesystem::temp_directory_path() / name.str();
        std::error_code ec;
        // create_directory returns false for a directory that already exists, so a name is taken
        // only if this call made it; otherwise another random name is tried, up to 100 times.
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
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

// With no directory given, a scratch one is made and handed to the caller through scratch; the
// returned path is good only while that pointer is kept. A given directory must exist already, and
// scratch is then left as it was.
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

// Nothing is drawn when stderr is no terminal, which keeps the bar out of redirected output. A
// total of 0 disables it too, and so keeps Update from dividing by zero.
Progress::Progress(const char* what, std::uint64_t total)
    : m_what(what), m_total(total), m_enabled(isatty(fileno(stderr)) != 0 && total > 0) {}

Progress::~Progress() {
    // Ends the bar's line, if one was drawn, so that later messages start on a fresh one.
    if (m_enabled && m_shown >= 0) std::fputc('\n', stderr);
}

void Progress::Update(std::uint64_t done) {
    if (!m_enabled) return;
    int percent = static_cast<int>(done * 100 / m_total);
    // Callers may report as often as they like; the terminal is written to only when the whole
    // percentage changes.
    if (percent == m_shown) return;
    m_shown = percent;
    // For 50 of 200, percent is 25 and filled 7: seven signs are cut from the string of 30 and 23
    // blanks follow. The width stays the same, so the carriage return lets each bar cover the one
    // before.
    int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", m_what, filled, "==============================",
                 30 - filled, "", percent);
    std::fflush(stderr);
}

}  // namespace quorxmllog
