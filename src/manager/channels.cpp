/*
 * Adds channels, discrete intervals and special zones to the log document held in memory. A new
 * channel takes the next id, joins both the index and the document's collection, and carries its
 * point file's name as a placeholder for the merge. Intervals and zones find their channel through
 * that index and are stored under its header. A call that succeeds ends by handing the finished
 * object to the journal; one that returns an error has changed nothing.
 */
#include "manager/XmlLoggerManager.h"

namespace qxl {

using namespace binding;

ResultCode CXmlLoggerManager::addChannel(std::u16string mnemo, std::u16string label,
                                         std::u16string type, std::u16string unit,
                                         std::int32_t* channelId) {
    // The type is checked before the document, so an unknown type gives XL_ERR_CHANNEL_TYPE even
    // when no log is initialised.
    ChannelHeader_Type parsedType = CEnumerations::ChannelHeader_TypeFromString(type);
    if (parsedType == ChannelHeader_Type_Invalid) return XL_ERR_CHANNEL_TYPE;
    if (!m_logFile) return XL_ERR_NOT_INITIALIZED;
    // Without a place for the id the host could never use the channel: create none.
    if (channelId == nullptr) return XL_ERR_CHANNEL_ID;

    CSmartPtr<CChannel> channel = CChannel::CreateInstance();
    CSmartPtr<CChannelHeader> header = channel->GetChannelHeader();
    std::int32_t id = m_lastChannelId + 1;
    header->SetMnemo(std::move(mnemo));
    header->SetLabel(std::move(label));
    header->SetType(parsedType);
    header->SetUnit(std::move(unit));
    header->SetId(convertIntToWideString(id));

    // The line breaks put the path alone on the line after the opening Points tag, where
    // mergeIntoFinalFile expects it, and leave the closing tag two tabs deep. The merge rebuilds
    // the same path from the id's decimal text, so both sides must change together.
    std::u16string placeholder = u"\n";
    placeholder.append(BuildTemporaryPointFileName(header->GetId())).append(u"\n\t\t");
    channel->SetPoints(std::move(placeholder));

    // Everything that can fail is done: only now does the channel take its id and join.
    m_channelIndex.Add(header->GetId(), channel.get());
    try {
        m_logFile->GetChannel()->Add(channel.get());
    } catch (...) {
        m_channelIndex.Remove(header->GetId());  // the index never names a stray channel
        throw;
    }
    // The merge needs a placeholder for every id up to this counter: with only channels 0 and 1 in
    // the document, a counter of 2 would make finalisation fail.
    m_lastChannelId = id;
    *channelId = id;
    m_journal.Channel(*header);
    return XL_OK;
}

ResultCode CXmlLoggerManager::addAxisDiscreteInterval(std::u16string channelId,
                                                      std::u16string label,
                                                      std::u16string maxValue,
                                                      std::u16string minValue) {
    if (!m_logFile) return XL_ERR_NOT_INITIALIZED;
    // The id is matched as exact text: "07" does not find channel 7.
    CSmartPtr<CChannel> channel = FindChannelById(channelId);
    if (!channel) return XL_ERR_CHANNEL_ID;

    CSmartPtr<CDiscreteValue> entry = CDiscreteValue::CreateInstance();
    entry->SetLabel(std::move(label));
    entry->SetMaxVal(std::move(maxValue));
    entry->SetMinVal(std::move(minValue));

    CSmartPtr<CChannelHeader> header = channel->GetChannelHeader();
    CSmartPtr<CDiscreteLegend> legend = header->GetDiscreteLegend();
    if (!legend) {
        legend = CDiscreteLegend::CreateInstance();
        header->SetDiscreteLegend(legend.get());
    }
    legend->GetDiscreteValue()->Add(entry.get());
    // The arguments were moved into entry, so the journal has to read them from there.
    m_journal.Legend(header->GetId(), *entry);
    return XL_OK;
}

ResultCode CXmlLoggerManager::addSpecialZone(std::u16string channelId, std::u16string zoneId,
                                             std::u16string label, std::u16string maxValue,
                                             std::u16string minValue) {
    if (!m_logFile) return XL_ERR_NOT_INITIALIZED;
    CSmartPtr<CChannel> channel = FindChannelById(channelId);
    if (!channel) return XL_ERR_CHANNEL_ID;

    CSmartPtr<CSpecialZone> zone = CSpecialZone::CreateInstance();
    zone->SetId(std::move(zoneId));
    zone->SetLabel(std::move(label));
    zone->SetMaxVal(std::move(maxValue));
    zone->SetMinVal(std::move(minValue));

    CSmartPtr<CChannelHeader> header = channel->GetChannelHeader();
    CSmartPtr<CSpecialZones> zones = header->GetSpecialZones();
    if (!zones) {
        zones = CSpecialZones::CreateInstance();
        header->SetSpecialZones(zones.get());
    }
    zones->GetSpecialZone()->Add(zone.get());
    m_journal.Zone(header->GetId(), *zone);
    return XL_OK;
}

CSmartPtr<CChannel> CXmlLoggerManager::FindChannelById(const std::u16string& channelId) const {
    const ChannelIndex::Entry* entry = m_channelIndex.Find(channelId);
    return CSmartPtr<CChannel>(entry ? entry->channel : nullptr);
}

}  // namespace qxl
