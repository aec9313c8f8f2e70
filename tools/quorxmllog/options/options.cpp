/*
 * Sorts a command's arguments, in one pass from left to right, into a map of options and a list of
 * positional arguments. The command says which names take a value and which are flags, and a bad
 * option throws through UsageError. When an option is repeated, the last value stays.
 */
#include "options/options.h"

#include <algorithm>
#include <cstdint>

namespace quorxmllog {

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
    // Long names are accepted only where the command accepts the short one; for help, either name
    // brings in the other.
    if (std::find(valued.begin(), valued.end(), "-o") != valued.end()) valued.push_back("--output");
    if (std::find(flags.begin(), flags.end(), "--help") != flags.end()) flags.push_back("-h");
    if (std::find(flags.begin(), flags.end(), "-h") != flags.end()) flags.push_back("--help");
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" is positional. Anything else that begins with a dash must be a known option.
        if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            // Only arguments beginning with "--" are split, at the first equals sign, so
            // "--viewer=a=b" gives the value "a=b".
            std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
            if (equals != std::string::npos) {
                std::string name = arg.substr(0, equals);
                if (std::find(valued.begin(), valued.end(), name) == valued.end())
                    UsageError(std::find(flags.begin(), flags.end(), name) != flags.end()
                                   ? name + " takes no value"
                                   : "unknown option " + Printable(name));
                m_values[ShortName(name) ? ShortName(name) : name] = arg.substr(equals + 1);
            } else if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
                m_values[arg] = "";
                // --help is stored under both names, so Has finds it either way; -h is stored as
                // -h alone.
                if (ShortName(arg)) m_values[ShortName(arg)] = "";
            } else if (std::find(valued.begin(), valued.end(), arg) != valued.end()) {
                if (i + 1 >= argc) UsageError(arg + " needs a value");
                // The next argument is taken whatever it looks like, even with a leading dash, and
                // the loop skips it.
                m_values[ShortName(arg) ? ShortName(arg) : arg] = argv[++i];
            } else {
                UsageError("unknown option " + Printable(arg));
            }
        } else {
            m_positional.push_back(arg);
        }
    }
}

std::string Options::Get(const std::string& name, const std::string& fallback) const {
    auto it = m_values.find(name);
    return it == m_values.end() ? fallback : it->second;
}

// Takes an optional sign and then digits alone, with no spaces; value is left untouched when the
// result is false.
bool ParseInt(const std::string& text, long long& value) {
    if (text.empty()) return false;
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        // Stops before v * 10 + 9 could pass INT64_MAX, so the next line cannot overflow.
        if (v > (INT64_MAX - 9) / 10) return false;
        v = v * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -v : v;
    return true;
}

}  // namespace quorxmllog
