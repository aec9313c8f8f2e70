// Scratch directories, file helpers and host-encoded texts shared by the test files.
#pragma once

#include "QuorXmlLogger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace testing_support {

// A fresh, empty directory removed at the end.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const std::string& utf8Name = "scratch");
    ~ScratchDirectory();
    const fs::path& path() const { return m_path; }
    // The path as the host passes it to the library (narrow, host encoding).
    std::string host() const;
    std::string host(const std::string& child) const;

private:
    fs::path m_path;
};

// Makes a directory the working directory for the life of the object.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const fs::path& dir);
    ~WorkingDirectory();

private:
    fs::path m_previous;
};

std::string ReadBytes(const fs::path& file);
void WriteBytes(const fs::path& file, const std::string& bytes);
std::vector<std::string> Lines(const std::string& bytes);  // split at "\r\n"

// UTF-8 text in the host's narrow encoding (the ANSI code page on Windows).
std::string HostText(const std::string& utf8);
// Path from a UTF-8 name.
fs::path Utf8Path(const std::string& utf8);
// A path in host encoding.
std::string HostPath(const fs::path& path);

// Copies a final file where the suite's xmllint step validates it against the schema.
void KeepForValidation(const fs::path& file, const std::string& name);

// The name of the journal a host of this user writes in its temporary directory.
std::string JournalName();
// The journal's record of who writes it: this process, as the library names it.
std::string HostRecord();
// Whether name is a journal its host ended (ResetLog), which stays for a minute.
bool IsEndedJournal(const std::string& name);
// Its name in a kept folder, and of hosts before the user's tag.
constexpr char kKeptJournal[] = "TempXmlLogJournal.xml";

std::string ErrorMessage(int code, unsigned size = 255);

// The text of the first element named tag (entities resolved), or "<missing>".
std::string ElementText(const std::string& xml, const std::string& tag, std::size_t nth = 0);
// The value of attribute name in the nth <Point .../> element.
std::string PointAttribute(const std::string& xml, std::size_t nth, const std::string& name);
std::size_t CountOf(const std::string& haystack, const std::string& needle);

#ifndef _WIN32
// A second user, made once for the suites that plant another user's files as root.
struct Intruder {
    unsigned uid = 0, gid = 0;
};
// Fills who, or gives the reason the calling test must be skipped (not root).
std::string MakeIntruder(Intruder& who);
// Gives file (a link itself, not what it names) to who; false on failure.
bool GiveTo(const fs::path& file, const Intruder& who);
#endif

// A log with a temporary directory, reset before and after each test.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // InitializeLog + SetTempDirectory(temp).
    void StartMeasurement(const char* name = "Run", int duration = 600);
    int AddFloatChannel(const char* mnemo = "N", const char* unit = "rpm");
    int AddStringChannel(const char* mnemo = "Gear");
    // Finalises into the output directory and returns the file's bytes.
    std::string Finalize(const std::string& name, const char* extraText = nullptr);
    fs::path PointFile(int channel) const;

    ScratchDirectory temp{"temp"};
    ScratchDirectory out{"out"};
};

}  // namespace testing_support
