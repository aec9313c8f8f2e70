// Shared pieces of the quorxmllog commands: failures with their exit codes, the library's
// messages, option parsing, a private scratch directory and a progress bar.
#pragma once

#include "QuorXmlLogger.h"
#include "reader/failure.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorxmllog {

// Failures, exit codes, Printable, the input files and the log reader are the reader library's.
using namespace qxl::reader;

[[noreturn]] inline void UsageError(const std::string& message) { throw Failure(kExitUsage, message); }

// Throws with the library's own message unless rc is XL_OK.
void Check(ResultCode rc, const char* call);
// Check() for a call that writes path (FinalizeLog): a write error comes with the cause the
// system gives (ExplainWriteFailure).
void CheckWrite(ResultCode rc, const char* call, const std::string& path);

// Why path cannot be written, as the system says: "run.xml is a directory", "the directory
// out does not exist", "permission denied: ..."; empty when the system names no cause.
std::string ExplainWriteFailure(const std::string& path);

// Whether text may be a log's extra text (FinalizeLogEx), which stands right after the
// root's start tag, before <Header>: well-formed XML content without an element (text,
// references, comments, CDATA sections, processing instructions), so that the file stays
// one of the format. If not, reason says where (1-based line and column in text) and why.
bool CheckExtraText(const std::string& text, std::string& reason);

// "1 point", "2 points".
std::string Plural(std::uint64_t n, const char* one, const char* many);

// The library's version, as the build gives it.
const char* Version();

// Options of the form --name VALUE, --name=VALUE or -o VALUE, plus positional arguments.
// --output is the long name of -o and --help of -h: either is stored under the short name.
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

// A fresh directory only this user can use, removed with everything in it at the end.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The directory for the library's temporary files: given (--temp), which must be an
// existing directory, or when it is empty a fresh one kept in scratch.
std::string TempDirectory(const std::string& given, std::unique_ptr<ScratchDirectory>& scratch);

// A progress bar on stderr, shown only when stderr is a terminal.
class Progress {
public:
    Progress(const char* what, std::uint64_t total);
    ~Progress();
    void Update(std::uint64_t done);

private:
    const char* m_what;
    std::uint64_t m_total;
    int m_shown = -1;
    bool m_enabled;
};

int RunRecord(int argc, char** argv);
int RunDemo(int argc, char** argv);
int RunRecover(int argc, char** argv);
int RunPlot(int argc, char** argv);
int RunInfo(int argc, char** argv);
int RunWatch(int argc, char** argv);

}  // namespace quorxmllog
