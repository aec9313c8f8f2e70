// The plain OS calls the library is measured against: no library around them. POSIX
// read/write or Win32 ReadFile/WriteFile, whichever the host is built for.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace raw {

#ifdef _WIN32
using Path = std::wstring;
#else
using Path = std::string;
#endif
Path ToPath(const std::string& narrow);

// Seconds on a steady clock.
double Now();

// Page-aligned memory, as a copy that cares for speed reads into.
void* AllocatePages(std::size_t size);
void FreePages(void* p, std::size_t size);

// Reads every input in turn and writes it to output (created, or truncated when it
// exists) through buffer; with sync, the output is flushed to stable storage and then its
// directory (POSIX; Windows flushes the file only).
bool Copy(const std::vector<Path>& inputs, const Path& output, const Path& outputDirectory,
          void* buffer, std::size_t size, bool sync);

// Opens path for appending (created when missing), writes data, closes it.
bool Append(const Path& path, const char* data, std::size_t size);

bool Remove(const Path& path);

// Peak resident size since the last ResetPeakMemory, in KiB; -1 where unknown.
long PeakMemoryKiB();
void ResetPeakMemory();

}  // namespace raw
