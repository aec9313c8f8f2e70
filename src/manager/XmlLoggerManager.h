// The one object that holds a log while the host builds it: the document, the temporary
// directory where each channel's points collect in a file of their own, and the counter
// that gives channels their ids.
#pragma once

#include "QuorXmlLogger.h"
#include "binding/ecu_data_log_file.h"
#include "manager/channel_index.h"
#include "manager/journal.h"
#include "platform/platform.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qxl {

class LineReader;
class MergeBuffers;
class OutputBuffer;
class PointSplicer;

class CXmlLoggerManager {
public:
    CXmlLoggerManager();
    // Purges the temporary directory and drops the document unwritten.
    virtual ~CXmlLoggerManager();
    CXmlLoggerManager(const CXmlLoggerManager&) = delete;
    CXmlLoggerManager& operator=(const CXmlLoggerManager&) = delete;

    // Text conversions shared by every export.
    static std::u16string convertCharToWideString(const char* text);
    static std::string convertWideToCharString(const std::u16string& text);
    static std::u16string convertIntToWideString(std::int32_t value);
    static std::u16string convertUIntToWideString(std::uint32_t value);
    static std::u16string convertDoubleToWideString(double value);
    static std::u16string convertFloatToWideString(float value);

    // Log header.
    ResultCode initializeLog(std::u16string logName, std::u16string logType,
                             std::int32_t duration);
    ResultCode updateDuration(std::int32_t duration);

    // Temporary directory. XL_ERR_WRITE when a dead host's log found there could not be
    // kept: then nothing in it is purged, and no point is stored there.
    ResultCode setTempDirectory(std::u16string directory);
    std::u16string BuildTemporaryPointFileName(const std::u16string& channelId) const;
    std::u16string BuildTemporaryLogFileName() const;
    static void PurgeDirectory(const std::u16string& directory);

    // Channels.
    ResultCode addChannel(std::u16string mnemo, std::u16string label, std::u16string type,
                          std::u16string unit, std::int32_t* channelId);
    ResultCode addAxisDiscreteInterval(std::u16string channelId, std::u16string label,
                                       std::u16string maxValue, std::u16string minValue);
    ResultCode addSpecialZone(std::u16string channelId, std::u16string zoneId,
                              std::u16string label, std::u16string maxValue,
                              std::u16string minValue);
    // The first channel whose id text equals channelId, or null. Needs the document.
    binding::CSmartPtr<binding::CChannel> FindChannelById(const std::u16string& channelId) const;

    // Points.
    ResultCode addPoint(binding::ChannelHeader_Type expectedType, std::u16string channelId,
                        std::u16string time, std::u16string value);
    // Appends text to fileName (in OS form, converted once per channel) as a text file:
    // LF stored as CR LF. False when the file cannot be opened or fully written; it is then
    // left as it was.
    // checkFile as platform::AppendToFile takes it.
    static bool appendTextToFile(const platform::NativePath& fileName, std::string_view text,
                                 bool checkFile = true);

    // Finalisation.
    ResultCode finalizeLog(std::u16string fileName);
    ResultCode finalizeLogEx(std::u16string fileName, std::string extraText);
    ResultCode writeFinalLogFile(std::u16string fileName, std::string extraText);

private:
    // Copies the temporary log into out with the point files spliced in; false on any
    // read failure or a placeholder that is never met.
    bool mergeIntoFinalFile(LineReader& document, PointSplicer& points, OutputBuffer& out,
                            const std::string& extraText) const;

    std::int32_t m_lastChannelId;
    std::u16string m_tempDirectory;
    // Changes with every setTempDirectory, so that cached point-file names are rebuilt.
    std::uint64_t m_tempDirectoryGeneration = 1;
    // No other user can plant or swap files in it: a point file once checked stays ours.
    bool m_tempDirectoryPrivate = false;
    // A dead host's files that could not be kept stand in it under the names of ours.
    bool m_tempDirectoryHeld = false;
    binding::CSmartPtr<binding::CECUDataLogFile> m_logFile;
    // Mirrors m_logFile's channel collection; cleared whenever the document is replaced.
    ChannelIndex m_channelIndex;
    // Every declaration since the temporary directory was set, for recovery after a crash.
    Journal m_journal;
    // The merge's buffers, from the first finalisation to the end of the log: fresh memory
    // for each finalisation would cost a page fault every 4 KiB of it.
    std::unique_ptr<MergeBuffers> m_mergeBuffers;
};

}  // namespace qxl
