/*
 * Stores each point as one XML record at the end of its channel's own file. addPoint validates the
 * channel, serializes the point to UTF-8 and passes the text to appendTextToFile, which converts
 * line ends and appends through the platform layer. The channel's index entry remembers the file
 * path and whether the file was already checked, both tied to the directory generation that
 * setTempDirectory raises.
 */
#include "manager/XmlLoggerManager.h"

#include "binding/byte_buffer.h"
#include "platform/platform.h"
#include "trace/trace.h"

namespace qxl {

using namespace binding;

namespace {

// The text as a text file stores it: each LF as CR LF.
void AppendWithCrLf(ByteBuffer& out, std::string_view text) {
    // start marks the first byte not yet copied. "a\nb" copies "a", adds CR LF, then copies "b"
    // after the loop. A CR already before an LF is kept, so the text should come with bare LFs.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        out.Append(text.data() + start, i - start);
        out.Append("\r\n", 2);
        start = i + 1;
    }
    out.Append(text.data() + start, text.size() - start);
}

}  // namespace

ResultCode CXmlLoggerManager::addPoint(ChannelHeader_Type expectedType, std::u16string channelId,
                                       std::u16string time, std::u16string value) {
    if (!m_logFile) return XL_ERR_NOT_INITIALIZED;
    ChannelIndex::Entry* entry = m_channelIndex.Find(channelId);
    if (entry == nullptr) return XL_ERR_CHANNEL_ID;
    if (entry->channel->GetChannelHeader()->GetType() != expectedType) return XL_ERR_TYPE_FOR_CHANNEL;
    // The dead run's point files may bear the same names, and appending would mix two logs in one
    // file.
    if (m_tempDirectoryHeld) return XL_ERR_STORE_POINT;

    CSmartPtr<CPoint> point = CPoint::CreateInstance();
    point->SetTimestamp(std::move(time));
    point->SetValue(std::move(value));
    // The name depends only on the temporary directory and the id: it is built anew when
    // the directory changed, and whenever the trace is on, which shows every building.
    if (trace::IsOn() || entry->pointFileGeneration != m_tempDirectoryGeneration) {
        entry->pointFile = platform::ToNativePath(BuildTemporaryPointFileName(channelId));
        // Compared before the next line updates the generation: a rebuild made only for the trace
        // keeps the earlier check valid.
        if (entry->pointFileGeneration != m_tempDirectoryGeneration) entry->pointFileChecked = false;
        entry->pointFileGeneration = m_tempDirectoryGeneration;
    }

    CBinaryData record;
    point->ToXmlStream(record, false, false, XmlEncoding::UTF8, EOLType::LF,
                       CXmlSerializationContext::m_defaultContext, CompressionType::None);
    record.Bytes().Push('\n');
    // The file check is skipped only where no other user could have swapped the file since the
    // last good append.
    const bool known = m_tempDirectoryPrivate && entry->pointFileChecked;
    const bool stored = appendTextToFile(
        entry->pointFile, std::string_view(record.GetData(), record.GetLength()), !known);
    // A failed append clears the mark, so the next point checks the file again.
    entry->pointFileChecked = stored && m_tempDirectoryPrivate;
    return stored ? XL_OK : XL_ERR_STORE_POINT;
}

bool CXmlLoggerManager::appendTextToFile(const platform::NativePath& fileName, std::string_view text,
                                         bool checkFile) {
    // The whole record goes out in one append, which the platform layer takes back entirely on
    // failure.
    ByteBuffer bytes;
    AppendWithCrLf(bytes, text);
    return platform::AppendToFile(fileName, bytes.data(), bytes.size(), checkFile);
}

}  // namespace qxl
