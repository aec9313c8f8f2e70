/*
 * Implements the baseline file operations twice, over Win32 and over POSIX, with the platform
 * chosen at compile time. Callers convert names with ToPath once, then pass the results to Copy,
 * Append and Remove, so conversion stays out of the timed calls. Copy works through a buffer the
 * caller owns, normally from AllocatePages, and whose size must be passed unchanged to FreePages.
 * Failures come back as false or null, and handles opened on the way are closed first.
 */
#include "raw_files.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace raw {

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

#ifdef _WIN32

Path ToPath(const std::string& narrow) {
    // A length of -1 makes the count include the terminator: "ab" gives n = 3, and the resize
    // below trims the string back to 2.
    int n = ::MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, &wide[0], n);
    wide.resize(static_cast<std::size_t>(n) - 1);
    return wide;
}

void* AllocatePages(std::size_t size) {
    return ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

// MEM_RELEASE frees the whole reservation and requires a size of 0, so the size argument is
// ignored here.
void FreePages(void* p, std::size_t) { ::VirtualFree(p, 0, MEM_RELEASE); }

bool Copy(const std::vector<Path>& inputs, const Path& output, const Path&, void* buffer,
          std::size_t size, bool sync) {
    HANDLE out = ::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (const Path& input : inputs) {
        HANDLE in = ::CreateFileW(input.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (in == INVALID_HANDLE_VALUE) { ok = false; break; }
        // A successful read of 0 bytes is the end of the input and leaves ok true; a failed read
        // or a short write clears it and ends the copy.
        for (DWORD got = 0; ok; ) {
            if (!::ReadFile(in, buffer, static_cast<DWORD>(size), &got, nullptr)) ok = false;
            if (!ok || got == 0) break;
            DWORD written = 0;
            ok = ::WriteFile(out, buffer, got, &written, nullptr) && written == got;
        }
        ::CloseHandle(in);
    }
    if (ok && sync) ok = ::FlushFileBuffers(out) != 0;
    // CloseHandle stands on the left of && so that the handle is closed even when ok is already
    // false.
    return ::CloseHandle(out) && ok;
}

bool Append(const Path& path, const char* data, std::size_t size) {
    // With FILE_APPEND_DATA and no general write access, data goes to the end of the file without
    // a seek.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = ::WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
    return ::CloseHandle(h) && ok;
}

bool Remove(const Path& path) { return ::DeleteFileW(path.c_str()) != 0; }

long PeakMemoryKiB() { return -1; }
void ResetPeakMemory() {}

#else

Path ToPath(const std::string& narrow) { return narrow; }

void* AllocatePages(std::size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null; converting it lets callers test for
    // null on both platforms.
    return p == MAP_FAILED ? nullptr : p;
}

void FreePages(void* p, std::size_t size) { ::munmap(p, size); }

namespace {
// write may take fewer bytes than asked: of 10 it may take 6, and the next turn sends the other 4.
// A result of 0 or less counts as failure, which also prevents an endless loop.
bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}
}  // namespace

bool Copy(const std::vector<Path>& inputs, const Path& output, const Path& outputDirectory,
          void* buffer, std::size_t size, bool sync) {
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) return false;
    bool ok = true;
    for (const Path& input : inputs) {
        int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) { ok = false; break; }
        // Zero ends the input. A negative result fails the got > 0 test first, so it never reaches
        // the cast to an unsigned size.
        for (ssize_t got; ok && (got = ::read(in, buffer, size)) != 0;)
            ok = got > 0 && WriteAll(out, static_cast<const char*>(buffer), static_cast<std::size_t>(got));
        ::close(in);
    }
    if (ok && sync) ok = ::fsync(out) == 0;
    ok = ::close(out) == 0 && ok;
    // Flushing the file does not by itself make its new directory entry durable, so the directory
    // is flushed too, once the file is complete and closed.
    if (ok && sync) {
        int dir = ::open(outputDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = dir >= 0 && ::fsync(dir) == 0;
        if (dir >= 0) ::close(dir);
    }
    return ok;
}

bool Append(const Path& path, const char* data, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data, size);
    return ::close(fd) == 0 && ok;
}

bool Remove(const Path& path) { return ::unlink(path.c_str()) == 0; }

// VmHWM, which writing 5 to clear_refs resets to the current size.
long PeakMemoryKiB() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    long kib = -1;
    char line[256];
    // Only the line with the matching prefix and a number makes sscanf return 1; without one, kib
    // stays -1, the value for unknown.
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

void ResetPeakMemory() {
    // When the file cannot be opened nothing is reset, and the peak still covers the time before
    // this call.
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

#endif

}  // namespace raw
