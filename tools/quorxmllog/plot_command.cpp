// quorxmllog plot: the viewer page with a data-log file embedded, gzip-compressed and in
// base64, so that a run can be sent as one file and opened in any browser. The log's bytes
// are copied as they are: the page reads them.
#include "cli_support.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace quorxmllog {

namespace {

const char kHelp[] =
    "usage: quorxmllog plot INPUT.xml -o OUTPUT.html [--viewer FILE]\n"
    "\n"
    "Writes the data-log viewer with INPUT.xml embedded (compressed), one HTML file that\n"
    "opens in a browser with nothing else. The viewer page is quorxmllog-viewer.html beside\n"
    "this program unless --viewer names it.\n"
    "\n"
    "exit status: 0 success, 1 the input, the viewer or the disk failed, 2 usage\n";

const char kViewerName[] = "quorxmllog-viewer.html";
// Stands in the viewer page where the log goes; RunPlot checks that it occurs exactly once and
// WritePage puts the data in its place.
const char kMarker[] = "@@QXL-EMBEDDED-LOG@@";
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The directory of this executable, with its separator; empty if it cannot be told.
std::string ProgramDirectory() {
#ifdef _WIN32
    std::vector<char> path(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return "";
        // A name that fills the buffer was cut off, so a larger buffer is tried.
        if (n < path.size()) {
            std::string s(path.data(), n);
            std::size_t slash = s.find_last_of("\\/");
            return slash == std::string::npos ? "" : s.substr(0, slash + 1);
        }
        path.resize(path.size() * 2);
    }
#else
    std::vector<char> path(4096);
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    // readlink adds no terminating zero and cuts a long path silently, so a full buffer is treated
    // as unknown.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return "";
    std::string s(path.data(), static_cast<std::size_t>(n));
    return s.substr(0, s.find_last_of('/') + 1);
#endif
}

std::string ReadWhole(const std::string& path) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) throw Failure(kExitFailure, "cannot open " + path + ": " + std::strerror(errno));
    std::string text;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) text.append(buffer, n);
    // fread gives 0 at the end of the file and on an error alike; only ferror tells them apart.
    if (std::ferror(f.get())) throw Failure(kExitFailure, "cannot read " + path);
    return text;
}

// Base64 of a byte stream given in pieces; at most two bytes wait for the next piece.
class Base64Writer {
public:
    explicit Base64Writer(std::FILE* out) : m_out(out) {}
    // Completes a waiting group of three first, then encodes the whole groups directly and keeps
    // the rest. With pieces of 4 and 5 bytes, the first call encodes 3 and holds 1; the second
    // uses 2 to fill that group and encodes its other 3.
    void Write(const unsigned char* data, std::size_t size) {
        std::size_t i = 0;
        while (m_pendingSize > 0 && m_pendingSize < 3 && i < size) m_pending[m_pendingSize++] = data[i++];
        if (m_pendingSize == 3) {
            Encode(m_pending, 3);
            m_pendingSize = 0;
        }
        std::size_t whole = (size - i) / 3 * 3;
        Encode(data + i, whole);
        i += whole;
        while (i < size) m_pending[m_pendingSize++] = data[i++];
    }
    bool Failed() const { return m_failed; }
    // Must follow the last Write, or the one or two waiting bytes are lost. A single byte 77 gives
    // the indexes 19 and 16, so "TQ=="; two bytes give three characters and one "=".
    void Finish() {
        if (m_pendingSize > 0) {
            unsigned b0 = m_pending[0], b1 = m_pendingSize > 1 ? m_pending[1] : 0;
            char tail[4] = {kAlphabet[b0 >> 2], kAlphabet[((b0 & 3) << 4) | (b1 >> 4)],
                            m_pendingSize > 1 ? kAlphabet[(b1 & 15) << 2] : '=', '='};
            Put(tail, 4);
            m_pendingSize = 0;
        }
    }

private:
    // size must be a multiple of 3, as data is read three bytes at a time; both callers see to
    // that. The buffer holds 4096 groups of four characters, so 12288 input bytes go out per Put.
    void Encode(const unsigned char* data, std::size_t size) {
        char text[4 * 4096];
        for (std::size_t at = 0; at < size;) {
            std::size_t n = 0;
            for (; at < size && n < sizeof text; at += 3) {
                // Joins three bytes into 24 bits and cuts them into four indexes of 6 bits: 77,
                // 97, 110 become 19, 22, 5, 46, which is "TWFu".
                unsigned v = (unsigned(data[at]) << 16) | (unsigned(data[at + 1]) << 8) | data[at + 2];
                text[n++] = kAlphabet[v >> 18];
                text[n++] = kAlphabet[(v >> 12) & 63];
                text[n++] = kAlphabet[(v >> 6) & 63];
                text[n++] = kAlphabet[v & 63];
            }
            Put(text, n);
        }
    }
    void Put(const char* text, std::size_t n) {
        // A failed write is only remembered here; WritePage asks Failed() once, after Finish.
        if (std::fwrite(text, 1, n, m_out) != n) m_failed = true;
    }

    std::FILE* m_out;
    unsigned char m_pending[3] = {};
    std::size_t m_pendingSize = 0;
    bool m_failed = false;
};

// The file name alone, for the gzip header (the page shows it).
std::string BaseName(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReplaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// Writes the page into out: the viewer with the gzip of input, in base64, at the marker.
void WritePage(const std::string& viewer, std::size_t marker, std::FILE* input, std::uint64_t inputSize,
               const std::string& inputName, std::FILE* out) {
    if (std::fwrite(viewer.data(), 1, marker, out) != marker) throw Failure(kExitFailure, "write failed");
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Failure(kExitFailure, "zlib could not start");
    // Frees zlib's state on every way out, including the throws below.
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&zs, deflateEnd);
    std::string name = BaseName(inputName);
    gz_header header{};
    // zlib keeps pointers to header and name and reads them when deflate writes the gzip header,
    // so both must outlive that call.
    header.name = reinterpret_cast<Bytef*>(&name[0]);
    header.os = 255;
    deflateSetHeader(&zs, &header);

    Base64Writer base64(out);
    std::vector<unsigned char> in(1 << 20), packed(1 << 18);
    Progress progress("plot", inputSize);
    std::uint64_t done = 0;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        std::size_t n = std::fread(in.data(), 1, in.size(), input);
        if (std::ferror(input)) throw Failure(kExitFailure, "cannot read " + inputName);
        // The end shows only after a read that falls short. An empty input, or one of exactly 1
        // MiB, therefore ends with a read of 0 bytes, and that pass still runs deflate with
        // Z_FINISH.
        flush = std::feof(input) ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(n);
        int rc;
        // A full output buffer may mean that more is waiting, so deflate runs again until it
        // leaves room. By then it has taken all of the input, and the buffer can be filled anew.
        do {
            zs.next_out = packed.data();
            zs.avail_out = static_cast<uInt>(packed.size());
            rc = deflate(&zs, flush);
            if (rc == Z_STREAM_ERROR) throw Failure(kExitFailure, "zlib failed");
            base64.Write(packed.data(), packed.size() - zs.avail_out);
        } while (zs.avail_out == 0);
        done += n;
        progress.Update(done);
        // Only Z_STREAM_END shows that the gzip trailer has been written.
        if (flush == Z_FINISH && rc != Z_STREAM_END) throw Failure(kExitFailure, "zlib did not finish");
    }
    base64.Finish();
    // sizeof counts the marker's terminating zero, hence the minus one; what is left is the page
    // after the marker.
    std::size_t rest = viewer.size() - marker - (sizeof kMarker - 1);
    if (base64.Failed() || std::fwrite(viewer.data() + marker + sizeof kMarker - 1, 1, rest, out) != rest)
        throw Failure(kExitFailure, "write failed");
}

}  // namespace

// Checks the options, the viewer page and the input before it creates anything, so errors in those
// leave no partial file behind.
int RunPlot(int argc, char** argv) {
    Options options(argc, argv, {"-o", "--viewer"}, {"--help", "-h"});
    if (options.Has("--help") || options.Has("-h")) {
        std::cout << kHelp;
        return 0;
    }
    if (options.Positional().size() != 1 || !options.Has("-o") || options.Get("-o").empty())
        UsageError("plot needs INPUT.xml -o OUTPUT.html (see --help)");
    const std::string inputName = options.Positional()[0];
    const std::string output = options.Get("-o");
    std::string viewerName = options.Get("--viewer");
    if (viewerName.empty()) viewerName = ProgramDirectory() + kViewerName;

    // Opened only to give a missing viewer its own message with advice; ReadWhole opens the file
    // again for its contents.
    File viewerFile(std::fopen(viewerName.c_str(), "rb"));
    if (!viewerFile)
        throw Failure(kExitFailure, "no viewer page at " + viewerName +
                                        " (build it: cd viewer && npm ci && npm run build; or pass --viewer FILE)");
    viewerFile.reset();
    const std::string viewer = ReadWhole(viewerName);
    std::size_t marker = viewer.find(kMarker);
    if (marker == std::string::npos || viewer.find(kMarker, marker + 1) != std::string::npos)
        throw Failure(kExitFailure, viewerName + " is not the viewer page (it must hold the embedding marker once)");

    File input(std::fopen(inputName.c_str(), "rb"));
    if (!input) throw Failure(kExitFailure, "cannot open " + inputName + ": " + std::strerror(errno));
    std::uint64_t inputSize = 0;
    // The size serves only the progress bar and the closing message. If the seek fails it stays 0,
    // which turns the bar off, and the log is still read to its end.
    if (std::fseek(input.get(), 0, SEEK_END) == 0) {
        long long size = 0;
#ifdef _WIN32
        // long has 32 bits on Windows, so ftell could not give the position in a log of 2 GiB or
        // more.
        size = _ftelli64(input.get());
#else
        size = ftello(input.get());
#endif
        inputSize = size > 0 ? static_cast<std::uint64_t>(size) : 0;
        std::rewind(input.get());
    }

    // Written beside the output and renamed over it at the end: a failure leaves no page.
    const std::string partial = output + ".part";
    File out(std::fopen(partial.c_str(), "wb"));
    if (!out) throw Failure(kExitFailure, "cannot create " + partial + ": " + std::strerror(errno));
    try {
        WritePage(viewer, marker, input.get(), inputSize, inputName, out.get());
        // Buffered bytes may fail to reach the disk only now, so the flush and the close are both
        // checked before the rename.
        if (std::fflush(out.get()) != 0) throw Failure(kExitFailure, "cannot write " + partial);
        // release() gives up ownership first, so the file is not closed again by the reset below
        // or at the end of the scope.
        if (std::fclose(out.release()) != 0) throw Failure(kExitFailure, "cannot write " + partial);
        if (!ReplaceFile(partial, output)) throw Failure(kExitFailure, "cannot rename " + partial + " to " + output);
    } catch (...) {
        // Closed before removal because Windows does not delete a file that is open this way;
        // after the release above this does nothing.
        out.reset();
        std::remove(partial.c_str());
        throw;
    }
    std::cout << "plot: " << inputName << " (" << inputSize << " bytes) -> " << output << "\n";
    return 0;
}

}  // namespace quorxmllog
