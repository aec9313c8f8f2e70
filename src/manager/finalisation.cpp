#include "manager/XmlLoggerManager.h"

#include "binding/xml_writer.h"
#include "manager/file_streams.h"
#include "platform/platform.h"

namespace qxl {

using namespace binding;

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kPointsTag = "\t\t<Points>";

// The final file is written beside its destination and renamed over it at the end, so
// an earlier file of that name survives any failure.
std::u16string PartialFileName(const std::u16string& fileName) {
    return fileName + u".qxl-partial";
}

void WriteDocument(const CECUDataLogFile& document, const std::u16string& fileName) {
    document.ToXmlFile(fileName, true, true, XmlEncoding::UTF8, EOLType::CRLF,
                       CXmlSerializationContext::m_defaultContext, CompressionType::None);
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

// Writes the records of a point file, three tabs deep. A file that is not there (a channel
// without points) adds nothing; one that cannot be read fails the merge.
bool SplicePointFile(const std::u16string& pointFileName, PointSplicer& points, OutputBuffer& out) {
    platform::File file;
    platform::OpenStatus status = file.Open(pointFileName, platform::OpenMode::Read);
    if (status == platform::OpenStatus::NotFound) return true;
    if (status != platform::OpenStatus::Ok) return false;
    return points.Splice(file, out) && file.Close();
}

}  // namespace

ResultCode CXmlLoggerManager::finalizeLog(std::u16string fileName) {
    return writeFinalLogFile(std::move(fileName), std::string());
}

ResultCode CXmlLoggerManager::finalizeLogEx(std::u16string fileName, std::string extraText) {
    return writeFinalLogFile(std::move(fileName), std::move(extraText));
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
        bool placeholder = afterPointsTag && k <= m_lastChannelId && line == marker;
        afterPointsTag = line == kPointsTag;
        if (placeholder) {
            if (!SplicePointFile(pointFile, points, out)) return false;
            ++k;
            pointFile = BuildTemporaryPointFileName(convertIntToWideString(k));
            marker = MarkerLine(pointFile);
            continue;
        }
        out.Write(line);
        out.Write(kLineEnd);
        if (n == 2 && !extraText.empty()) WriteAsText(out, extraText);
    }
    // Every channel's placeholder must have been met, or its points would be missing.
    return !document.Failed() && k > m_lastChannelId;
}

ResultCode CXmlLoggerManager::writeFinalLogFile(std::u16string fileName, std::string extraText) {
    if (!m_logFile) return XL_ERR_NOT_INITIALIZED;
    const std::u16string partial = PartialFileName(fileName);
    try {
        return writeFinalLogFileVia(fileName, partial, extraText);
    } catch (...) {
        platform::RemoveFile(partial);  // never leave a half-written file behind
        throw;
    }
}

ResultCode CXmlLoggerManager::writeFinalLogFileVia(const std::u16string& fileName,
                                                   const std::u16string& partial,
                                                   const std::string& extraText) {
    auto fail = [&partial] {
        platform::RemoveFile(partial);
        return XL_ERR_WRITE;
    };

    if (m_lastChannelId < 0) {
        try {
            WriteDocument(*m_logFile, partial);
        } catch (const CLtException& e) {
            if (!e.IsIoFailure()) throw;
            return fail();
        }
        return platform::RenameOver(partial, fileName) ? XL_OK : fail();
    }

    try {
        WriteTemporaryLog(*m_logFile, BuildTemporaryLogFileName());
    } catch (const CLtException& e) {
        if (!e.IsIoFailure()) throw;
        return XL_ERR_WRITE;
    }

    platform::File documentFile, finalFile;
    if (documentFile.Open(BuildTemporaryLogFileName(), platform::OpenMode::Read) !=
        platform::OpenStatus::Ok)
        return XL_ERR_WRITE;
    if (finalFile.Open(partial, platform::OpenMode::CreateTruncate) != platform::OpenStatus::Ok)
        return fail();

    bool merged;
    {
        if (!m_mergeBuffers) m_mergeBuffers = std::make_unique<MergeBuffers>();
        const MergeBuffers& buffers = *m_mergeBuffers;
        LineReader document(documentFile, buffers.Document(), MergeBuffers::kDocument);
        PointSplicer points(buffers.Points(), MergeBuffers::kPoints);
        OutputBuffer out(finalFile, buffers.Output(), MergeBuffers::kOutput);
        merged = mergeIntoFinalFile(document, points, out, extraText) && out.Flush();
    }
    merged = documentFile.Close() && merged;
    if (!finalFile.Close() || !merged) return fail();
    return platform::RenameOver(partial, fileName) ? XL_OK : fail();
}

}  // namespace qxl
