// quorxmllog plot: the viewer page with a data-log file embedded, gzip-compressed and in
// base64, so that a run can be sent as one file and opened in any browser. The log's bytes
// are copied as they are: the page reads them.
#include "commands/commands.h"
#include "commands/viewer_page.h"
#include "page_markers.h"
#include "files/files.h"
#include "options/messages.h"
#include "options/options.h"
#include "options/progress.h"
#include "reader/log_reader.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace quorxmllog {

namespace {

// Streams a log through gzip and base64 into a copy of the viewer page, in place of its marker.
// ReadLog's callback hands the bytes to Packer, which compresses them, and Base64Writer encodes
// the result into the same AtomicOutput that takes the page's two halves. The order matters: the
// page up to the marker, the log, Packer::Finish for what zlib and the encoder still hold, the
// rest of the page, then Commit. A failure on the way throws, so Commit is not reached.
const char kHelp[] =
    "usage: quorxmllog plot INPUT.xml -o OUTPUT.html [--viewer FILE]\n"
    "\n"
    "Writes the data-log viewer with INPUT.xml embedded (compressed), one HTML file that\n"
    "opens in a browser with nothing else. INPUT is checked against the data-log format as\n"
    "it is read: a file that breaks off or is not a data-log file stops plot with\n"
    "FILE:LINE:COLUMN and the reason, and no page is written. A gzip-compressed log\n"
    "(INPUT.xml.gz) is read as well. The page is written beside OUTPUT under a fresh name\n"
    "and renamed over it; a symbolic link at OUTPUT is followed, and a FIFO written, only\n"
    "when it is this user's, or its directory's owner's, or others cannot write there.\n"
    "The viewer page is quorxmllog-viewer.html beside this program unless --viewer names it.\n"
    "\n"
    "options:\n"
    "  -o, --output OUTPUT.html   the page\n"
    "  --viewer FILE              the viewer page to embed the log into\n"
    "\n"
    "exit status: 0 success, 1 the input, the viewer or the disk failed, 2 usage\n";

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 of a byte stream given in pieces; at most two bytes wait for the next piece.
class Base64Writer {
public:
    explicit Base64Writer(AtomicOutput& out) : m_out(out) {}
    // Completes the group left over from the last piece, encodes the whole groups straight from
    // data and keeps the rest. With pieces of 4 and 5 bytes, the first gives one group and leaves
    // 1 byte; the second lends 2 bytes to complete that group, and its other 3 form a group of
    // their own.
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
    // Must follow the last Write, because padding ends the base64 text. One or two waiting bytes
    // are filled up with zero bits and = signs: the single byte 0x4D gives the indexes 19 and 16,
    // so TQ==. With nothing waiting, nothing is written.
    void Finish() {
        if (m_pendingSize > 0) {
            unsigned b0 = m_pending[0], b1 = m_pendingSize > 1 ? m_pending[1] : 0;
            char tail[4] = {kAlphabet[b0 >> 2], kAlphabet[((b0 & 3) << 4) | (b1 >> 4)],
                            m_pendingSize > 1 ? kAlphabet[(b1 & 15) << 2] : '=', '='};
            m_out.Write(tail, 4);
            m_pendingSize = 0;
        }
    }

private:
    // size must be a multiple of 3, as each step reads three bytes. The buffer holds 4096 groups
    // of four characters, so longer input goes out in portions of 12288 bytes.
    void Encode(const unsigned char* data, std::size_t size) {
        char text[4 * 4096];
        for (std::size_t at = 0; at < size;) {
            std::size_t n = 0;
            for (; at < size && n < sizeof text; at += 3) {
                // The bytes 4D 61 6E make 0x4D616E, which is cut into the 6-bit indexes 19, 22, 5
                // and 46: TWFu.
                unsigned v = (unsigned(data[at]) << 16) | (unsigned(data[at + 1]) << 8) | data[at + 2];
                text[n++] = kAlphabet[v >> 18];
                text[n++] = kAlphabet[(v >> 12) & 63];
                text[n++] = kAlphabet[(v >> 6) & 63];
                text[n++] = kAlphabet[v & 63];
            }
            m_out.Write(text, n);
        }
    }

    AtomicOutput& m_out;
    unsigned char m_pending[3] = {};
    std::size_t m_pendingSize = 0;
};

// The file name alone, for the gzip header (the page shows it); a .gz log's name without
// its .gz, since the page holds the log itself.
std::string BaseName(const std::string& path, bool compressed) {
    std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // runs/a.xml.gz becomes a.xml; the size test leaves a file named just .gz alone.
    if (compressed && name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) name.resize(name.size() - 3);
    return name;
}

// The gzip of the log's bytes, in base64, as they are read and checked.
class Packer {
public:
    Packer(AtomicOutput& out, const std::string& name) : m_base64(out), m_name(name), m_packed(1 << 18) {
        // 15 asks for zlib's largest window, and the added 16 for a gzip wrapper, without which
        // the header set below could not be attached.
        if (deflateInit2(&m_zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw Failure(kExitFailure, "zlib could not start");
        m_started = true;
        // zlib keeps pointers to m_header and, through it, to m_name, so both must stay where they
        // are until the header is written: a Packer must not be copied or moved.
        m_header.name = reinterpret_cast<Bytef*>(&m_name[0]);
        m_header.os = 255;
        deflateSetHeader(&m_zs, &m_header);  // zlib reads it at the first deflate
    }
    ~Packer() {
        if (m_started) deflateEnd(&m_zs);
    }
    void Take(const char* data, std::size_t size) { Run(data, size, Z_NO_FLUSH); }
    void Finish() {
        Run(nullptr, 0, Z_FINISH);
        m_base64.Finish();
    }

private:
    // Calls deflate until the input is used up: a full output buffer means that more may be
    // waiting, and Z_FINISH needs further calls until Z_STREAM_END. Z_BUF_ERROR only says that no
    // progress was possible, so it is not treated as a failure.
    void Run(const char* data, std::size_t size, int flush) {
        m_zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_zs.avail_in = static_cast<uInt>(size);
        int rc;
        do {
            m_zs.next_out = m_packed.data();
            m_zs.avail_out = static_cast<uInt>(m_packed.size());
            rc = deflate(&m_zs, flush);
            if (rc == Z_STREAM_ERROR) throw Failure(kExitFailure, "zlib failed");
            m_base64.Write(m_packed.data(), m_packed.size() - m_zs.avail_out);
        } while (m_zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }

    Base64Writer m_base64;
    std::string m_name;
    std::vector<unsigned char> m_packed;
    z_stream m_zs{};
    gz_header m_header{};
    bool m_started = false;
};

}  // namespace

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

    std::string viewer;
    try {
        viewer = ReadSmallInput(viewerName, 64ull << 20, "the viewer page");
    } catch (const Failure& f) {
        // A missing page is recognised by the end of the message, which has to be the system's
        // text for ENOENT; other failures go on unchanged.
        const std::string why = f.what();
        const std::string missing = std::string(": ") + std::strerror(ENOENT);
        if (why.size() < missing.size() || why.compare(why.size() - missing.size(), missing.size(), missing) != 0) throw;
        throw Failure(kExitFailure, "no viewer page at " + Printable(viewerName) +
                                        " (build it: cd viewer && npm ci && npm run build; or pass --viewer FILE)");
    }
    std::size_t marker = viewer.find(kEmbeddedLogMarker);
    // Only one marker is replaced, so a second one would stay in the page as it is; such a page is
    // refused.
    if (marker == std::string::npos || viewer.find(kEmbeddedLogMarker, marker + 1) != std::string::npos)
        throw Failure(kExitFailure, Printable(viewerName) + " is not the viewer page (it must hold the embedding marker once)");

    std::unique_ptr<InputFile> input = OpenInput(inputName);
    const std::uint64_t inputSize = input->Size();
    // Written under a fresh name beside the output and renamed over it at the end: a log
    // that fails its check, or any other failure, leaves no page.
    if (ResolveDestination(output).inPlace) {
        // A FIFO or device receives what is written at once: the log is checked first.
        std::unique_ptr<InputFile> check = OpenInput(inputName);
        // This pass has its own InputFile, so input is still at its start for the pass that packs.
        ReadLog(*check, inputName);
    }
    AtomicOutput out(output);
    const bool gz = inputName.size() > 3 && inputName.compare(inputName.size() - 3, 3, ".gz") == 0;
    out.Write(viewer.data(), marker);
    Packer packer(out, BaseName(inputName, gz));
    Progress progress("plot", inputSize);
    std::uint64_t done = 0;
    LogInfo log = ReadLog(*input, inputName, [&](const char* data, std::size_t size) {
        packer.Take(data, size);
        done += size;
        // A compressed log unpacks to more bytes than its file has, so the count is capped at the
        // total.
        progress.Update(std::min(done, inputSize));
    });
    packer.Finish();
    // sizeof also counts the marker's closing NUL, hence the - 1.
    const std::size_t rest = marker + sizeof kEmbeddedLogMarker - 1;
    out.Write(viewer.data() + rest, viewer.size() - rest);
    out.Commit();
    std::uint64_t points = 0;
    for (const ChannelInfo& c : log.channels) points += c.points;
    std::cout << "plot: " << Printable(inputName) << " (" << Plural(log.channels.size(), "channel", "channels") << ", "
              << Plural(points, "point", "points") << ") -> " << Printable(output) << "\n";
    return 0;
}

}  // namespace quorxmllog
