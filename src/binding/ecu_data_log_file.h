// The ECUDataLogFile object model: a root with a header and an ordered channel collection;
// each channel a header (with an optional discrete legend and special zones) and the text
// of its points element. Points are serialised alone and never attached.
#pragma once

#include "binding/enumerations.h"
#include "binding/xml_runtime.h"

#include <string>

namespace qxl::binding {

// Gives a class one private UTF-16 text with its getter and setter: QXL_TEXT_FIELD(Label) makes
// m_Label, GetLabel and SetLabel. The expansion ends in a private section, so members that follow
// it need their own access specifier. The getter returns a reference to the member itself, which
// shows later changes and must not outlive the object. The setter takes its text by value and
// moves it in, so a temporary is handed over without a copy.
#define QXL_TEXT_FIELD(Name)                                            \
public:                                                                 \
    const std::u16string& Get##Name() const { return m_##Name; }        \
    void Set##Name(std::u16string value) { m_##Name = std::move(value); } \
                                                                        \
private:                                                                \
    std::u16string m_##Name;

template <class T>
CSmartPtr<T> MakeInstance() {
    return CSmartPtr<T>(new T());
}

class CHeader : public CXmlObjectBase {
    QXL_TEXT_FIELD(LogName)
    QXL_TEXT_FIELD(Duration)
public:
    static CSmartPtr<CHeader> CreateInstance() { return MakeInstance<CHeader>(); }
    Header_Type GetType() const { return m_type; }
    // Stores the value unchecked. Header_Type_Invalid would be written as an empty Type text, so a
    // parsed type has to be tested before it is set.
    void SetType(Header_Type type) { m_type = type; }
    void WriteXml(XmlWriter& writer, int depth) const override;

private:
    Header_Type m_type = Header_Type_Measurement;
};

// Both bounds are held as text, so numeric and textual limits share this class; a number must be
// formatted before it is stored.
class CDiscreteValue : public CXmlObjectBase {
    QXL_TEXT_FIELD(Label)
    QXL_TEXT_FIELD(MinVal)
    QXL_TEXT_FIELD(MaxVal)
public:
    static CSmartPtr<CDiscreteValue> CreateInstance() { return MakeInstance<CDiscreteValue>(); }
    void WriteXml(XmlWriter& writer, int depth) const override;
};

// Adds nothing of its own; the WriteXml that the legend calls on it is inherited.
class CDiscreteValueCol : public CCollection<CDiscreteValue> {};

class CDiscreteLegend : public CXmlObjectBase {
public:
    static CSmartPtr<CDiscreteLegend> CreateInstance() { return MakeInstance<CDiscreteLegend>(); }
    // Hands out the legend's own collection, so values added through the result are part of what
    // the legend writes.
    CSmartPtr<CDiscreteValueCol> GetDiscreteValue() const { return m_values; }
    void WriteXml(XmlWriter& writer, int depth) const override;

private:
    // Created together with the legend and never replaced, which is why WriteXml uses it without a
    // null test.
    CSmartPtr<CDiscreteValueCol> m_values = MakeInstance<CDiscreteValueCol>();
};

class CSpecialZone : public CXmlObjectBase {
    QXL_TEXT_FIELD(Id)
    QXL_TEXT_FIELD(Label)
    QXL_TEXT_FIELD(MinVal)
    QXL_TEXT_FIELD(MaxVal)
public:
    static CSmartPtr<CSpecialZone> CreateInstance() { return MakeInstance<CSpecialZone>(); }
    void WriteXml(XmlWriter& writer, int depth) const override;
};

class CSpecialZoneCol : public CCollection<CSpecialZone> {};

// Wraps the zone collection in an element of its own; once attached to a channel header, that
// element is written even with no zones in it.
class CSpecialZones : public CXmlObjectBase {
public:
    static CSmartPtr<CSpecialZones> CreateInstance() { return MakeInstance<CSpecialZones>(); }
    CSmartPtr<CSpecialZoneCol> GetSpecialZone() const { return m_zones; }
    void WriteXml(XmlWriter& writer, int depth) const override;

private:
    CSmartPtr<CSpecialZoneCol> m_zones = MakeInstance<CSpecialZoneCol>();
};

class CChannelHeader : public CXmlObjectBase {
    QXL_TEXT_FIELD(Id)
    QXL_TEXT_FIELD(Mnemo)
    QXL_TEXT_FIELD(Label)
    QXL_TEXT_FIELD(Unit)
public:
    static CSmartPtr<CChannelHeader> CreateInstance() { return MakeInstance<CChannelHeader>(); }
    ChannelHeader_Type GetType() const { return m_type; }
    void SetType(ChannelHeader_Type type) { m_type = type; }
    // Null until set; the header keeps its own reference.
    CSmartPtr<CDiscreteLegend> GetDiscreteLegend() const { return m_legend; }
    // Takes a raw pointer and replaces any legend set before. Until the first call the pointer is
    // null and the header is written without a legend.
    void SetDiscreteLegend(CDiscreteLegend* legend) { m_legend = legend; }
    CSmartPtr<CSpecialZones> GetSpecialZones() const { return m_zones; }
    void SetSpecialZones(CSpecialZones* zones) { m_zones = zones; }
    void WriteXml(XmlWriter& writer, int depth) const override;

private:
    // A header whose type is never set is written as Float.
    ChannelHeader_Type m_type = ChannelHeader_Type_Float;
    CSmartPtr<CDiscreteLegend> m_legend;
    CSmartPtr<CSpecialZones> m_zones;
};

// The points are one ready-made text, not a list of CPoint objects, so this class neither parses
// nor counts them.
class CChannel : public CXmlObjectBase {
    QXL_TEXT_FIELD(Points)
public:
    static CSmartPtr<CChannel> CreateInstance() { return MakeInstance<CChannel>(); }
    CSmartPtr<CChannelHeader> GetChannelHeader() const { return m_header; }
    void WriteXml(XmlWriter& writer, int depth) const override;

private:
    // Exists from construction and has no setter: callers fill in this header instead of supplying
    // one.
    CSmartPtr<CChannelHeader> m_header = MakeInstance<CChannelHeader>();
};

class CChannelCol : public CCollection<CChannel> {
public:
    static CSmartPtr<CChannelCol> CreateInstance() { return MakeInstance<CChannelCol>(); }
};

class CPoint : public CXmlObjectBase {
    QXL_TEXT_FIELD(Timestamp)
    QXL_TEXT_FIELD(Value)
public:
    static CSmartPtr<CPoint> CreateInstance() { return MakeInstance<CPoint>(); }
    void WriteXml(XmlWriter& writer, int depth) const override;
};

class CECUDataLogFile : public CXmlObjectBase {
public:
    static CSmartPtr<CECUDataLogFile> CreateInstance() { return MakeInstance<CECUDataLogFile>(); }
    CSmartPtr<CHeader> GetHeader() const { return m_header; }
    CSmartPtr<CChannelCol> GetChannel() const { return m_channels; }
    void WriteXml(XmlWriter& writer, int depth) const override;

private:
    // Header and channel collection are both made with the root, so a fresh root can be serialised
    // straight away, with empty texts and the type Measurement.
    CSmartPtr<CHeader> m_header = MakeInstance<CHeader>();
    CSmartPtr<CChannelCol> m_channels = MakeInstance<CChannelCol>();
};

#undef QXL_TEXT_FIELD

}  // namespace qxl::binding
