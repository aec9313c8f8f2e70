#include "manager/XmlLoggerManager.h"

#include "binding/byte_buffer.h"
#include "platform/platform.h"

namespace qxl {

using namespace binding;

ResultCode CXmlLoggerManager::addPoint(ChannelHeader_Type expectedType, std::u16string channelId,
                                       std::u16string time, std::u16string value) {
    if (!m_logFile) return XL_ERR_NOT_INITIALIZED;
    CChannel* channel = m_channelIndex.Find(channelId);
    if (channel == nullptr) return XL_ERR_CHANNEL_ID;
    if (channel->GetChannelHeader()->GetType() != expectedType) return XL_ERR_TYPE_FOR_CHANNEL;

    CSmartPtr<CPoint> point = CPoint::CreateInstance();
    point->SetTimestamp(std::move(time));
    point->SetValue(std::move(value));
    std::u16string fileName = BuildTemporaryPointFileName(channelId);

    CBinaryData record;
    point->ToXmlStream(record, false, false, XmlEncoding::UTF8, EOLType::LF,
                       CXmlSerializationContext::m_defaultContext, CompressionType::None);
    record.Bytes().Push('\n');
    return appendTextToFile(fileName, std::string_view(record.GetData(), record.GetLength()))
               ? XL_OK
               : XL_ERR_STORE_POINT;
}

bool CXmlLoggerManager::appendTextToFile(const std::u16string& fileName, std::string_view text) {
    ByteBuffer bytes;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        bytes.Append(text.data() + start, i - start);
        bytes.Append("\r\n", 2);
        start = i + 1;
    }
    bytes.Append(text.data() + start, text.size() - start);
    return platform::AppendToFile(fileName, bytes.data(), bytes.size());
}

}  // namespace qxl
