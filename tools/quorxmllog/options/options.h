// A command's command line: options of the form --name VALUE, --name=VALUE or -o VALUE,
// flags, and positional arguments.
#pragma once

#include "options/failures.h"

#include <map>
#include <string>
#include <vector>

namespace quorxmllog {

// --output is the long name of -o and --help of -h: either is stored under the short name.
// An unknown option, a flag given a value or a value missing is a usage error.
class Options {
public:
    Options(int argc, char** argv, const std::vector<std::string>& valued, const std::vector<std::string>& flags);
    bool Has(const std::string& name) const { return m_values.count(name) != 0; }
    std::string Get(const std::string& name, const std::string& fallback = "") const;
    const std::vector<std::string>& Positional() const { return m_positional; }

private:
    std::map<std::string, std::string> m_values;
    std::vector<std::string> m_positional;
};

// Parses a whole decimal integer; false for anything else.
bool ParseInt(const std::string& text, long long& value);

}  // namespace quorxmllog
