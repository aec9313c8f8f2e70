/*
 * Gives the tests scratch directories, byte-exact file access, conversions between UTF-8 and the
 * host's encoding, small searches in the XML that the library writes, and the fixture that takes a
 * log from its start to its final file. The scratch directories of a process share one root, made
 * on first use and removed at normal exit. The log's state belongs to the library and not to the
 * fixture, so the fixture resets it before and after each test. StartMeasurement then sets up the
 * log and its temporary directory, channels and points follow, and Finalize returns the bytes that
 * tests compare.
 */
#include "test_support.h"

#include "rules/process.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace testing_support {

namespace {

// Removes the process's scratch root when the tests end.
struct ScratchRootCleanup {
    // Stays empty until the root has been created, so if creating it throws, the destructor
    // removes nothing.
    fs::path path;
    ~ScratchRootCleanup() {
        // The error code keeps a failed removal from throwing out of a destructor, which would end
        // the process.
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

fs::path ScratchRoot() {
    // Declared before root because the code that makes the root stores its path here. Both are set
    // up once, on the first call.
    static ScratchRootCleanup cleanup;
    static const fs::path root = [] {
        const char* env = std::getenv("QXL_TEST_SCRATCH");
        fs::path base = env ? fs::path(env) : fs::temp_directory_path();
        std::ostringstream name;
        std::random_device random;  // test processes run in parallel: names must differ
        name << "qxl-tests-" << std::hex << random() << random();
        fs::path p = base / name.str();
        fs::create_directories(p);
        cleanup.path = p;
        return p;
    }();
    return root;
}

// Turns entities back into characters. In "a&#13;b" the semicolon is at 5, the entity is "#13",
// and a carriage return is added before reading goes on at b. Numeric entities must be decimal and
// fit one char; an unknown name is dropped.
std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out.push_back(s[i]);
            continue;
        }
        std::size_t end = s.find(';', i);
        std::string entity = s.substr(i + 1, end - i - 1);
        if (entity == "amp") out += '&';
        else if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else if (!entity.empty() && entity[0] == '#') out += static_cast<char>(std::stoi(entity.substr(1)));
        i = end;
    }
    return out;
}

}  // namespace

ScratchDirectory::ScratchDirectory(const std::string& utf8Name) {
    static std::atomic<int> counter{0};
    // The counter lets a test ask for the same name twice: "work" gives work-1, then perhaps
    // work-2. Being atomic, it also holds between threads.
    m_path = ScratchRoot() / Utf8Path(utf8Name + "-" + std::to_string(++counter));
    fs::create_directories(m_path);
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ec;
    // A test may have taken its own rights to the directory away, and the removal needs them back.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

std::string ScratchDirectory::host() const { return HostPath(m_path); }
std::string ScratchDirectory::host(const std::string& child) const {
    return HostPath(m_path / Utf8Path(child));
}

// The previous directory is saved before the change, and the destructor returns to it, so nested
// objects unwind in the right order.
WorkingDirectory::WorkingDirectory(const fs::path& dir) : m_previous(fs::current_path()) {
    fs::current_path(dir);
}
WorkingDirectory::~WorkingDirectory() { fs::current_path(m_previous); }

// Binary mode keeps \r\n as it is on every platform. A missing file reads as an empty string, so
// tests that care check for existence separately.
std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Splits at \r\n only: "a\r\nb" gives a and b, "a\r\n" gives just a, and a lone \n stays inside
// its line.
std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = bytes.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(bytes.substr(start, at - start));
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

std::string HostText(const std::string& utf8) {
#ifdef _WIN32
    // Goes through UTF-16 to the system's ANSI code page. Each conversion is called twice, first
    // to get the length and then to fill the buffer; explicit sizes keep a terminator out of the
    // result.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &wide[0], n);
    int m = WideCharToMultiByte(CP_ACP, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    std::string narrow(m, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), n, &narrow[0], m, nullptr, nullptr);
    return narrow;
#else
    return utf8;
#endif
}

fs::path Utf8Path(const std::string& utf8) {
#ifdef _WIN32
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &wide[0], n);
    return fs::path(wide);
#else
    return fs::path(utf8);
#endif
}

std::string HostPath(const fs::path& path) {
#ifdef _WIN32
    const std::wstring& wide = path.native();
    int m = WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string narrow(m, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)wide.size(), &narrow[0], m, nullptr, nullptr);
    return narrow;
#else
    return path.native();
#endif
}

void KeepForValidation(const fs::path& file, const std::string& name) {
    const char* dir = std::getenv("QXL_VALIDATION_DIR");
    // Copies are made only when the variable names a directory. Errors are ignored after this, so
    // a copy that fails does not fail the test.
    if (!dir || !*dir) return;
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::copy_file(file, fs::path(dir) / (name + ".xml"), fs::copy_options::overwrite_existing, ec);
}

std::string JournalName() {
#ifdef _WIN32
    return kKeptJournal;
#else
    return "TempXmlLogJournal-" + std::to_string(::geteuid()) + ".xml";
#endif
}

std::string HostRecord() {
    qxl::platform::process::Identity self;
    EXPECT_TRUE(qxl::platform::process::Self(self));
#ifdef _WIN32
    // The record is built from what the library reports about itself, so its process number is
    // first checked against the system's.
    EXPECT_EQ(self.id, ::GetCurrentProcessId());
#else
    EXPECT_EQ(self.id, static_cast<std::uint32_t>(::getpid()));
#endif
    return "<Host Machine=\"" + std::string(self.machine.begin(), self.machine.end()) + "\" Process=\"" +
           std::to_string(self.id) + "\" Started=\"" + std::string(self.started.begin(), self.started.end()) + "\"/>";
}

// With start position 0, rfind can match only at the beginning, which makes this a test for a
// prefix.
bool IsEndedJournal(const std::string& name) { return name.rfind("TempXmlLogEnded", 0) == 0; }

std::string ErrorMessage(int code, unsigned size) {
    // One byte more than the library is told of, all 0x7f. If a message filled a size of 4 without
    // a terminator, the result would end in a fifth character, 0x7f, and show it.
    std::string buffer(static_cast<std::size_t>(size) + 1, '\x7f');
    GetErrorMessage(code, &buffer[0], size);
    return std::string(buffer.c_str());
}

std::string ElementText(const std::string& xml, const std::string& tag, std::size_t nth) {
    std::size_t at = 0;
    for (std::size_t i = 0;; ++i) {
        at = xml.find("<" + tag, at);
        if (at == std::string::npos) return "<missing>";
        char next = xml[at + tag.size() + 1];
        // The search for "<Channel" also finds "<Channels>", so the next character has to end the
        // name. The --i cancels the loop's ++i, so a false match does not count towards nth, which
        // starts at 0.
        if (next != '>' && next != '/' && next != ' ') { ++at; --i; continue; }
        if (i == nth) break;
        ++at;
    }
    std::size_t open = xml.find('>', at);
    // An element closed in its own tag, such as <Label/>, has no text and no closing tag to look
    // for.
    if (xml[open - 1] == '/') return "";
    std::size_t close = xml.find("</" + tag + ">", open);
    return Unescape(xml.substr(open + 1, close - open - 1));
}

std::string PointAttribute(const std::string& xml, std::size_t nth, const std::string& name) {
    std::size_t at = 0;
    for (std::size_t i = 0; i <= nth; ++i) {
        at = xml.find("<Point ", at);
        if (at == std::string::npos) return "<missing>";
        if (i < nth) ++at;
    }
    // The leading space makes the whole attribute name match, not the end of a longer one. The 3
    // skips that space, the equals sign and the quote. The point must have the attribute, as the
    // search does not stop at its end.
    std::size_t attr = xml.find(" " + name + "=\"", at);
    std::size_t begin = attr + name.size() + 3;
    return Unescape(xml.substr(begin, xml.find('"', begin) - begin));
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The needle must not be empty,
// or the position would not advance.
std::size_t CountOf(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = haystack.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
    return n;
}

#ifndef _WIN32
std::string MakeIntruder(Intruder& who) {
    static const char kName[] = "qxl-lib-intruder";
    if (::geteuid() != 0) return "needs root, to make a second user";
    // Other suites add users of their own meanwhile: useradd fails while /etc/passwd is locked.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Looked up before any attempt to add it, so a user left by an earlier run or just made by
        // another suite is used as it is. After a successful useradd the next turn finds the new
        // entry here.
        if (const struct passwd* pw = ::getpwnam(kName)) {
            who.uid = pw->pw_uid;
            who.gid = pw->pw_gid;
            return {};
        }
        if (std::system("useradd -M -N -r -s /usr/sbin/nologin qxl-lib-intruder >/dev/null 2>&1") != 0)
            ::usleep(100 * 1000);
    }
    return "useradd could not make the user qxl-lib-intruder";
}

bool GiveTo(const fs::path& file, const Intruder& who) {
    // lchown changes a symbolic link itself; chown would hand over the file that it points to.
    return ::lchown(file.c_str(), who.uid, who.gid) == 0;
}
#endif

void LogTest::SetUp() { ResetLog(); }
void LogTest::TearDown() { ResetLog(); }

void LogTest::StartMeasurement(const char* name, int duration) {
    // A failed ASSERT leaves only this function, and the calling test goes on.
    ASSERT_EQ(XL_OK, InitializeLog(name, "Measurement", duration));
    ASSERT_EQ(XL_OK, SetTempDirectory(temp.host().c_str()));
}

int LogTest::AddFloatChannel(const char* mnemo, const char* unit) {
    // Stays -1 if the channel is refused, which no declared channel has as its id.
    int id = -1;
    EXPECT_EQ(XL_OK, AddChannel(mnemo, "label", "Float", unit, &id));
    return id;
}

int LogTest::AddStringChannel(const char* mnemo) {
    int id = -1;
    EXPECT_EQ(XL_OK, AddChannel(mnemo, "label", "String", "", &id));
    return id;
}

std::string LogTest::Finalize(const std::string& name, const char* extraText) {
    fs::path file = out.path() / (name + ".xml");
    std::string host = HostPath(file);
    int rc = extraText ? FinalizeLogEx(host.c_str(), extraText) : FinalizeLog(host.c_str());
    EXPECT_EQ(XL_OK, rc) << ErrorMessage(rc);
    std::string bytes = ReadBytes(file);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite, test and log name together keep the copies of different tests apart in the one
    // validation directory.
    KeepForValidation(file, std::string(info->test_suite_name()) + "." + info->name() + "." + name);
    return bytes;
}

fs::path LogTest::PointFile(int channel) const {
    // Has to match the name that the library gives a channel's file, since tests plant, swap and
    // read files under it.
    return temp.path() / ("PointChannel_" + std::to_string(channel) + ".xml");
}

}  // namespace testing_support
