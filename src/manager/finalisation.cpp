#include "manager/XmlLoggerManager.h"

#include "binding/xml_writer.h"
#include "manager/file_streams.h"
#include "platform/platform.h"

namespace qxl {

using namespace binding;

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kPointsTag = "\t\t<Points>";

// The final file while it is written. Normally a new file of its own beside the
// destination, which replaces it only once whole and on stable storage, so that an earlier
// file survives any failure, a crash or a power cut, and two writers never mix. A FIFO or a
// device is written where it stands.
class FinalFile {
public:
    explicit FinalFile(platform::Destination destination) : m_destination(std::move(destination)) {}
    ~FinalFile() {
        if (m_partial.empty()) return;
        m_file.Close();
        platform::RemoveFile(m_partial);  // never leave a half-written file behind
    }
    FinalFile(const FinalFile&) = delete;
    FinalFile& operator=(const FinalFile&) = delete;

    bool Open() {
        if (m_destination.kind == platform::Destination::Kind::Refused) return false;
        if (m_destination.kind == platform::Destination::Kind::Stream)
            return m_file.Open(m_destination.path, platform::OpenMode::Stream) ==
                   platform::OpenStatus::Ok;
        return m_file.CreateBeside(m_destination.path, m_partial) == platform::OpenStatus::Ok;
    }
    platform::File& File() { return m_file; }

    // Makes what was written the destination's content; false leaves the earlier one.
    bool Commit() {
        if (m_destination.kind == platform::Destination::Kind::Stream) return m_file.Close();
        if (!m_file.Sync() || !m_file.Close() || !platform::RenameOver(m_partial, m_destination.path))
            return false;
        m_partial.clear();
        // The new file is in place whatever this says: it only makes the rename durable.
        platform::SyncDirectoryOf(m_destination.path);
        return true;
    }

private:
    platform::Destination m_destination;
    platform::File m_file;
    std::u16string m_partial;
};

void WriteDocument(const CECUDataLogFile& document, platform::File& file) {
    document.ToXmlFile(file, true, true, XmlEncoding::UTF8, EOLType::CRLF,
                       CXmlSerializationContext::m_defaultContext, CompressionType::None);
}

// The host's extra text as UTF-8, from the narrow encoding every host text is in. Its
// markup stays markup; what XML cannot carry becomes U+FFFD, so the file stays readable.
std::string ExtraTextAsUtf8(const std::string& extraText) {
    ByteBuffer bytes;
    AppendEscaped(bytes, platform::WidenNarrow(extraText), EscapeContext::Markup, "\n");
    return std::string(bytes.data(), bytes.size());
}

// The temporary log is rewritten over its earlier self: truncating it first would make the
// file system free its blocks and wait for them, only to allocate them again.
void WriteTemporaryLog(const CECUDataLogFile& document, const std::u16string& fileName) {
    document.RewriteXmlFile(fileName, true, true, XmlEncoding::UTF8, EOLType::CRLF,
                            CXmlSerializationContext::m_defaultContext, CompressionType::None);
}

// A text written as a text file: each LF not already after a CR stored as CR LF.
void WriteAsText(OutputBuffer& out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' || (i > 0 && text[i - 1] == '\r')) continue;
        out.Write(text.substr(start, i - start));
        out.Write(kLineEnd);
        start = i + 1;
    }
    out.Write(text.substr(start));
}

// The placeholder line as the serialiser wrote it into the document.
std::string MarkerLine(const std::u16string& pointFileName) {
    ByteBuffer bytes;
    AppendEscaped(bytes, pointFileName, EscapeContext::Text, kLineEnd);
    return std::string(bytes.data(), bytes.size());
}

// Whether the document's lines from line on are marker, reading the further lines it
// spans: a directory's name may hold line feeds (POSIX allows them), and each is a line
// break in the placeholder.
bool ReadMarker(LineReader& document, std::string_view line, std::string_view marker,
                std::size_t& n) {
    for (std::size_t cut; (cut = marker.find(kLineEnd)) != std::string_view::npos;) {
        if (line != marker.substr(0, cut) || !document.Next(line)) return false;
        ++n;
        marker.remove_prefix(cut + kLineEnd.size());
    }
    return line == marker;
}

// Writes the records of a point file, three tabs deep. A file that is not there (a channel
// without points) adds nothing; one that cannot be read fails the merge, and so does one
// with a second name: planted under a channel's name before its first point, it would
// splice another file of ours into the final file.
bool SplicePointFile(const std::u16string& pointFileName, PointSplicer& points, OutputBuffer& out) {
    platform::File file;
    platform::OpenStatus status = file.Open(pointFileName, platform::OpenMode::ReadOneName);
    if (status == platform::OpenStatus::NotFound) return true;
    if (status != platform::OpenStatus::Ok) return false;
    return points.Splice(file, out) && file.Close();
}

}  // namespace

ResultCode CXmlLoggerManager::finalizeLog(std::u16string fileName) {
    ResultCode result = writeFinalLogFile(fileName, std::string());
    if (result == XL_OK) m_journal.Final(fileName);
    return result;
}

ResultCode CXmlLoggerManager::finalizeLogEx(std::u16string fileName, std::string extraText) {
    ResultCode result = writeFinalLogFile(fileName, std::move(extraText));
    if (result == XL_OK) m_journal.Final(fileName);
    return result;
}

bool CXmlLoggerManager::mergeIntoFinalFile(LineReader& document, PointSplicer& points,
                                           OutputBuffer& out, const std::string& extraText) const {
    std::int32_t k = 0;
    std::u16string pointFile = BuildTemporaryPointFileName(convertIntToWideString(k));
    std::string marker = MarkerLine(pointFile);
    std::size_t n = 0;
    // A placeholder is the line right after a channel's "<Points>" line: a text of the
    // host's (a label with line feeds) can hold the same path, but never that tag.
    bool afterPointsTag = false;
    for (std::string_view line; document.Next(line);) {
        ++n;
        if (afterPointsTag && k <= m_lastChannelId) {
            // Channel k's placeholder stands here or nowhere: without it the merge fails.
            if (!ReadMarker(document, line, marker, n)) return false;
            afterPointsTag = false;
            if (!SplicePointFile(pointFile, points, out)) return false;
            ++k;
            pointFile = BuildTemporaryPointFileName(convertIntToWideString(k));
            marker = MarkerLine(pointFile);
            continue;
        }
        afterPointsTag = line == kPointsTag;
        out.Write(line);
        out.Write(kLineEnd);
        if (n == 2 && !extraText.empty()) WriteAsText(out, extraText);
    }
    // Every channel's placeholder must have been met, or its points would be missing.
    return !document.Failed() && k > m_lastChannelId;
}

ResultCode CXmlLoggerManager::writeFinalLogFile(std::u16string fileName, std::string extraText) {
    if (!m_logFile) return XL_ERR_NOT_INITIALIZED;
    FinalFile finalFile(platform::ResolveDestination(fileName));

    if (m_lastChannelId < 0) {
        try {
            if (!finalFile.Open()) return XL_ERR_WRITE;
            WriteDocument(*m_logFile, finalFile.File());
        } catch (const CLtException& e) {
            if (!e.IsIoFailure()) throw;
            return XL_ERR_WRITE;
        }
        return finalFile.Commit() ? XL_OK : XL_ERR_WRITE;
    }

    if (m_tempDirectoryHeld) return XL_ERR_WRITE;  // its names hold a dead host's files
    try {
        WriteTemporaryLog(*m_logFile, BuildTemporaryLogFileName());
    } catch (const CLtException& e) {
        if (!e.IsIoFailure()) throw;
        return XL_ERR_WRITE;
    }

    platform::File documentFile;
    if (documentFile.Open(BuildTemporaryLogFileName(), platform::OpenMode::ReadOneName) !=
            platform::OpenStatus::Ok ||
        !finalFile.Open())
        return XL_ERR_WRITE;

    bool merged;
    {
        if (!m_mergeBuffers) m_mergeBuffers = std::make_unique<MergeBuffers>();
        const MergeBuffers& buffers = *m_mergeBuffers;
        LineReader document(documentFile, buffers.Document(), MergeBuffers::kDocument);
        PointSplicer points(buffers.Points(), MergeBuffers::kPoints);
        OutputBuffer out(finalFile.File(), buffers.Output(), MergeBuffers::kOutput);
        merged = mergeIntoFinalFile(document, points, out, ExtraTextAsUtf8(extraText)) && out.Flush();
    }
    merged = documentFile.Close() && merged;
    return merged && finalFile.Commit() ? XL_OK : XL_ERR_WRITE;
}

}  // namespace qxl
