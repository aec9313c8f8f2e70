// The document model and its XML: exact bytes where bytes matter.
#include "test_support.h"

#include "binding/ecu_data_log_file.h"
#include "binding/xml_writer.h"

using namespace testing_support;
using namespace qxl::binding;

namespace {

// Builds document objects by hand and compares their serialized form byte for byte, from a single
// point record up to a complete file. PointRecord serializes one CPoint into memory, the layout
// test fills a tree from the root down to zones and legend values and writes it with ToXmlFile,
// and a direct AppendEscaped call covers element text. Collections and enumeration lookups are
// checked on their own, because they signal trouble differently: an iterator throws, a lookup
// returns an Invalid value.
std::string PointRecord(const std::u16string& time, const std::u16string& value) {
    CSmartPtr<CPoint> point = CPoint::CreateInstance();
    point->SetTimestamp(time);
    point->SetValue(value);
    CBinaryData data;
    point->ToXmlStream(data, false, false, 1, 1, CXmlSerializationContext::m_defaultContext, 0);
    return std::string(data.GetData(), data.GetLength());
}

TEST(Document, APointIsOneEscapedElementOnOneLine) {
    EXPECT_EQ("<Point Timestamp=\"0\" Value=\"2.500000\"/>", PointRecord(u"0", u"2.500000"));
    // Tab, line feed and carriage return become character references because an XML parser turns
    // the raw characters into spaces inside an attribute. The apostrophe can stay, as the value
    // stands in double quotes.
    EXPECT_EQ("<Point Timestamp=\"7\" Value=\"&quot;&lt;&amp;&gt;'&#9;&#10;&#13;\"/>",
              PointRecord(u"7", u"\"<&>'\t\n\r"));
    // Characters XML cannot carry become U+FFFD; others are UTF-8.
    EXPECT_EQ("<Point Timestamp=\"1\" Value=\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
              "\xC2\xB0" "C\xF0\x9F\x98\x80\"/>",
              PointRecord(u"1", std::u16string(u"\x01\xFFFE") + char16_t(0xD800) + u"°C😀"));
    std::string big = PointRecord(u"2", std::u16string(10000, u'x'));  // past the inline buffer
    // The 31 bytes are the markup around the value: 28 up to and including its opening quote, then
    // 3 for the closing quote and />.
    EXPECT_EQ(10000u + 31u, big.size());
}

TEST(Document, TextElementsEscapeMarkupButKeepTabsAndLineFeeds) {
    ByteBuffer out;
    // In element text the quote and tab stay as they are and a line feed becomes the line break
    // passed in. A carriage return is written as &#13; because a parser would read a raw one as a
    // line feed.
    AppendEscaped(out, u"a&b<c>d\"e\tf\ng\rh", EscapeContext::Text, "\r\n");
    EXPECT_EQ("a&amp;b&lt;c&gt;d\"e\tf\r\ng&#13;h", std::string(out.data(), out.size()));
}

TEST(Document, FileHasTheFixedLayout) {
    ScratchDirectory dir;
    CSmartPtr<CECUDataLogFile> root = CECUDataLogFile::CreateInstance();
    root->GetHeader()->SetLogName(u"R&D");
    root->GetHeader()->SetType(Header_Type_Calibration);
    root->GetHeader()->SetDuration(u"600");
    CSmartPtr<CChannel> channel = CChannel::CreateInstance();
    // A new channel already has its header. Changes made through this pointer appear in the
    // written channel, so nothing has to be set back.
    CSmartPtr<CChannelHeader> header = channel->GetChannelHeader();
    header->SetId(u"0");
    header->SetMnemo(u"N");
    header->SetType(ChannelHeader_Type_String);
    CSmartPtr<CDiscreteLegend> legend = CDiscreteLegend::CreateInstance();
    CSmartPtr<CDiscreteValue> value = CDiscreteValue::CreateInstance();
    value->SetLabel(u"High");
    // MinVal and MaxVal are plain texts here. Nothing formats them, so 5 and 10 appear without
    // decimals.
    value->SetMinVal(u"5");
    value->SetMaxVal(u"10");
    legend->GetDiscreteValue()->Add(value.get());
    header->SetDiscreteLegend(legend.get());
    CSmartPtr<CSpecialZones> zones = CSpecialZones::CreateInstance();
    CSmartPtr<CSpecialZone> zone = CSpecialZone::CreateInstance();
    // Only the id is set. The zone's other fields must still appear, as empty elements such as
    // <MinVal/>.
    zone->SetId(u"Z");
    zones->GetSpecialZone()->Add(zone.get());
    header->SetSpecialZones(zones.get());
    // The text brings its own line breaks and the two tabs before the closing tag, as the writer
    // adds no indentation inside Points. Each \n comes out as \r\n.
    channel->SetPoints(u"\n/t/PointChannel_0.xml\n\t\t");
    root->GetChannel()->Add(channel.get());

    fs::path file = dir.path() / "doc.xml";
    root->ToXmlFile(Utf8Path(file.u8string()).u16string(), true, true, 1, 0,
                    CXmlSerializationContext::m_defaultContext, 0);
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<ECUDataLogFile>\r\n"
              "\t<Header>\r\n\t\t<LogName>R&amp;D</LogName>\r\n\t\t<Type>Calibration</Type>\r\n"
              "\t\t<Duration>600</Duration>\r\n\t</Header>\r\n"
              "\t<Channel>\r\n\t\t<ChannelHeader>\r\n"
              "\t\t\t<Id>0</Id>\r\n\t\t\t<Mnemo>N</Mnemo>\r\n\t\t\t<Label/>\r\n"
              "\t\t\t<Type>String</Type>\r\n\t\t\t<Unit/>\r\n"
              "\t\t\t<DiscreteLegend>\r\n\t\t\t\t<DiscreteValue>\r\n"
              "\t\t\t\t\t<Label>High</Label>\r\n\t\t\t\t\t<MinVal>5</MinVal>\r\n"
              "\t\t\t\t\t<MaxVal>10</MaxVal>\r\n\t\t\t\t</DiscreteValue>\r\n"
              "\t\t\t</DiscreteLegend>\r\n"
              "\t\t\t<SpecialZones>\r\n\t\t\t\t<SpecialZone>\r\n\t\t\t\t\t<Id>Z</Id>\r\n"
              "\t\t\t\t\t<Label/>\r\n\t\t\t\t\t<MinVal/>\r\n\t\t\t\t\t<MaxVal/>\r\n"
              "\t\t\t\t</SpecialZone>\r\n\t\t\t</SpecialZones>\r\n"
              "\t\t</ChannelHeader>\r\n"
              "\t\t<Points>\r\n/t/PointChannel_0.xml\r\n\t\t</Points>\r\n"
              "\t</Channel>\r\n</ECUDataLogFile>\r\n",
              ReadBytes(file));

    // A missing parent directory is not created; the write ends in an exception.
    EXPECT_THROW(root->ToXmlFile(Utf8Path((dir.path() / "missing" / "x.xml").u8string()).u16string(),
                                 true, true, 1, 0, CXmlSerializationContext::m_defaultContext, 0),
                 CLtException);
}

TEST(Document, IteratorRaisesOnlyPastTheEnd) {
    CSmartPtr<CChannelCol> channels = CChannelCol::CreateInstance();
    EXPECT_TRUE(channels->begin() == channels->end());
    channels->Add(CChannel::CreateInstance().get());
    auto it = channels->begin();
    // Stepping from the last element onto the end is allowed, as any loop over the collection does
    // it. Only the next step throws.
    EXPECT_NO_THROW(++it);
    EXPECT_TRUE(it == channels->end());
    // Written as try and catch instead of EXPECT_THROW because the exception's text is checked
    // too.
    try {
        ++it;
        FAIL() << "no exception";
    } catch (const CLtException& e) {
        EXPECT_STREQ("No More Elements in the Collection", e.what());
    }
}

TEST(Document, EnumerationTextsAreExact) {
    EXPECT_EQ(Header_Type_Measurement, CEnumerations::Header_TypeFromString(u"Measurement"));
    EXPECT_EQ(Header_Type_Calibration, CEnumerations::Header_TypeFromString(u"Calibration"));
    EXPECT_EQ(Header_Type_Diagnostic, CEnumerations::Header_TypeFromString(u"Diagnostic"));
    // The match is exact: another case or a trailing blank gives the Invalid value, with no
    // trimming and no exception.
    EXPECT_EQ(Header_Type_Invalid, CEnumerations::Header_TypeFromString(u"measurement"));
    EXPECT_EQ(Header_Type_Invalid, CEnumerations::Header_TypeFromString(u"Measurement "));
    EXPECT_EQ(ChannelHeader_Type_Float, CEnumerations::ChannelHeader_TypeFromString(u"Float"));
    EXPECT_EQ(ChannelHeader_Type_String, CEnumerations::ChannelHeader_TypeFromString(u"String"));
    EXPECT_EQ(ChannelHeader_Type_Invalid, CEnumerations::ChannelHeader_TypeFromString(u"float"));
}

}  // namespace
