#include "platform/platform.h"

#include "platform/fault_injection.h"
#include "platform/utf8_escape.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qxl::platform {

const char16_t kPathSeparator = u'/';

namespace {

bool AsciiEqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r'))
        s.remove_suffix(1);
    return s;
}

bool EndsWithXml(const char* name) {
    std::size_t n = std::strlen(name);
    if (n < 4) return false;
    const char* ext = name + n - 4;
    return ext[0] == '.' && (ext[1] | 0x20) == 'x' && (ext[2] | 0x20) == 'm' &&
           (ext[3] | 0x20) == 'l';
}

}  // namespace

NativePath ToNativePath(const std::u16string& path) { return EncodeEscapedUtf8(path); }

std::u16string WidenNarrow(std::string_view text) { return DecodeEscapedUtf8(text); }
std::string NarrowWide(std::u16string_view text) { return EncodeEscapedUtf8(text); }

std::u16string ReadIniValue(const std::u16string& path, std::u16string_view section,
                            std::u16string_view key) {
    std::FILE* f = std::fopen(ToNativePath(path).c_str(), "rb");
    if (!f) return {};
    bool inSection = false;
    std::string raw;
    std::u16string result;
    bool found = false;
    for (int c; !found;) {
        raw.clear();
        while ((c = std::fgetc(f)) != EOF && c != '\n') raw.push_back(static_cast<char>(c));
        std::u16string wide = DecodeEscapedUtf8(raw);
        std::u16string_view line = Trim(wide);
        if (!line.empty() && line.front() == u'[') {
            std::size_t close = line.find(u']');
            inSection = close != std::u16string_view::npos &&
                        AsciiEqualNoCase(Trim(line.substr(1, close - 1)), section);
        } else if (inSection && !line.empty() && line.front() != u';') {
            std::size_t eq = line.find(u'=');
            if (eq != std::u16string_view::npos && AsciiEqualNoCase(Trim(line.substr(0, eq)), key)) {
                result = std::u16string(Trim(line.substr(eq + 1)));
                found = true;
            }
        }
        if (c == EOF) break;
    }
    std::fclose(f);
    return result;
}

void WriteDebuggerOutput(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
}

bool QueryFileSize(const std::u16string& path, std::uint64_t& size) {
    if (fault::ShouldFail()) return false;
    struct stat st;
    if (::stat(ToNativePath(path).c_str(), &st) != 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool RemoveFile(const std::u16string& path) {
    if (fault::ShouldFail()) return false;
    return ::unlink(ToNativePath(path).c_str()) == 0;
}

bool RenameOver(const std::u16string& from, const std::u16string& to) {
    if (fault::ShouldFail()) return false;
    return ::rename(ToNativePath(from).c_str(), ToNativePath(to).c_str()) == 0;
}

void ForEachPurgeCandidate(const std::u16string& directory, PurgeVisitor visit, void* context) {
    if (fault::ShouldFail()) return;
    std::string dir = ToNativePath(directory);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.' || !EndsWithXml(e->d_name)) continue;
        std::string full = dir + '/' + e->d_name;
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) continue;
        visit(context, DecodeEscapedUtf8(e->d_name));
    }
    ::closedir(d);
}

File::~File() { Close(); }

OpenStatus File::Open(const std::u16string& path, OpenMode mode) {
    Close();
    if (fault::ShouldFail()) return OpenStatus::Failed;
    int flags = mode == OpenMode::Read ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
    if (mode == OpenMode::OpenOrCreate) flags &= ~O_TRUNC;
    int fd = ::open(ToNativePath(path).c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return errno == ENOENT ? OpenStatus::NotFound : OpenStatus::Failed;
    struct stat st;
    if (mode == OpenMode::Read && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(fd);
        return OpenStatus::Failed;
    }
    m_handle = fd;
    return OpenStatus::Ok;
}

bool File::Write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (fault::ShouldFail()) return false;
        ssize_t n = ::write(static_cast<int>(m_handle), p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool File::TruncateHere() {
    if (fault::ShouldFail()) return false;
    int fd = static_cast<int>(m_handle);
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0) return false;
    int rc;
    do rc = ::ftruncate(fd, end);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

std::ptrdiff_t File::Read(void* data, std::size_t size) {
    if (fault::ShouldFail()) return -1;
    for (;;) {
        ssize_t n = ::read(static_cast<int>(m_handle), data, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool File::Close() {
    if (m_handle == kClosed) return true;
    int fd = static_cast<int>(m_handle);
    m_handle = kClosed;
    bool ok = ::close(fd) == 0;
    return !fault::ShouldFail() && ok;
}

bool AppendToFile(const NativePath& path, const void* data, std::size_t size) {
    if (fault::ShouldFail()) return false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    std::size_t left = size;
    bool ok = true;
    while (left > 0) {
        if (fault::ShouldFail()) { ok = false; break; }
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) { ok = false; break; }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (ok && fault::ShouldFail()) ok = false;  // stands for a failure reported at close
    if (!ok && left != size) {
        // Take back the part that went in; the file ends where this call's bytes began.
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (end >= 0) {
            int rc;
            do rc = ::ftruncate(fd, end - static_cast<off_t>(size - left));
            while (rc != 0 && errno == EINTR);
        }
    }
    bool closed = ::close(fd) == 0;
    return ok && closed;
}

}  // namespace qxl::platform
