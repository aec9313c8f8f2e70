/*
 * Serialises the log document by walking down the object tree. Each object opens its element at
 * the depth it is given, writes its own texts as leaves one level deeper, passes that deeper level
 * to the objects it holds and then closes its element. The order of the calls is therefore the
 * order of the elements in the output. Points are not reached from the root: a channel writes them
 * as one text leaf, and a point is serialised only when called directly.
 */
#include "binding/ecu_data_log_file.h"

#include "binding/xml_writer.h"

namespace qxl::binding {

void CHeader::WriteXml(XmlWriter& w, int depth) const {
    w.Open("Header", depth);
    w.Leaf("LogName", m_LogName, depth + 1);
    w.Leaf("Type", CEnumerations::ToString(m_type), depth + 1);
    w.Leaf("Duration", m_Duration, depth + 1);
    w.Close("Header", depth);
}

void CDiscreteValue::WriteXml(XmlWriter& w, int depth) const {
    w.Open("DiscreteValue", depth);
    // The lower bound is written before the upper one, the reverse of the parameter order in the C
    // interface.
    w.Leaf("Label", m_Label, depth + 1);
    w.Leaf("MinVal", m_MinVal, depth + 1);
    w.Leaf("MaxVal", m_MaxVal, depth + 1);
    w.Close("DiscreteValue", depth);
}

void CDiscreteLegend::WriteXml(XmlWriter& w, int depth) const {
    w.Open("DiscreteLegend", depth);
    m_values->WriteXml(w, depth + 1);
    w.Close("DiscreteLegend", depth);
}

void CSpecialZone::WriteXml(XmlWriter& w, int depth) const {
    w.Open("SpecialZone", depth);
    w.Leaf("Id", m_Id, depth + 1);
    w.Leaf("Label", m_Label, depth + 1);
    w.Leaf("MinVal", m_MinVal, depth + 1);
    w.Leaf("MaxVal", m_MaxVal, depth + 1);
    w.Close("SpecialZone", depth);
}

void CSpecialZones::WriteXml(XmlWriter& w, int depth) const {
    w.Open("SpecialZones", depth);
    m_zones->WriteXml(w, depth + 1);
    w.Close("SpecialZones", depth);
}

void CChannelHeader::WriteXml(XmlWriter& w, int depth) const {
    w.Open("ChannelHeader", depth);
    w.Leaf("Id", m_Id, depth + 1);
    w.Leaf("Mnemo", m_Mnemo, depth + 1);
    w.Leaf("Label", m_Label, depth + 1);
    w.Leaf("Type", CEnumerations::ToString(m_type), depth + 1);
    w.Leaf("Unit", m_Unit, depth + 1);
    // A legend or zones object that was never set is null and leaves no element behind, not even
    // an empty one.
    if (m_legend) m_legend->WriteXml(w, depth + 1);
    if (m_zones) m_zones->WriteXml(w, depth + 1);
    w.Close("ChannelHeader", depth);
}

void CChannel::WriteXml(XmlWriter& w, int depth) const {
    w.Open("Channel", depth);
    m_header->WriteXml(w, depth + 1);
    w.Leaf("Points", m_Points, depth + 1);
    w.Close("Channel", depth);
}

void CPoint::WriteXml(XmlWriter& w, int depth) const {
    // A point has no child elements: both of its texts are attributes of a single empty tag.
    w.BeginTag("Point", depth);
    w.Attribute("Timestamp", m_Timestamp);
    w.Attribute("Value", m_Value);
    w.EndEmptyTag();
}

void CECUDataLogFile::WriteXml(XmlWriter& w, int depth) const {
    w.Open("ECUDataLogFile", depth);
    m_header->WriteXml(w, depth + 1);
    m_channels->WriteXml(w, depth + 1);
    w.Close("ECUDataLogFile", depth);
}

}  // namespace qxl::binding
