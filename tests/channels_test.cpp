// Channels, discrete legends and special zones through the C interface.
#include "test_support.h"

using namespace testing_support;

namespace {

// Adds channels, discrete intervals and special zones through the C calls, then reads the finished
// XML back by element name and position. Tests open a log, add entries by the ids they got back,
// and check the text that Finalize returns. ElementText counts same-named elements through the
// whole document, so the order in which channels, intervals and zones are written decides which
// index an assertion needs. The log lives behind the C calls, so each result depends on the calls
// made before it.
class Channels : public LogTest {};

TEST_F(Channels, IdsAreConsecutiveAcrossFailedCalls) {
    StartMeasurement();
    int id = -7;
    ASSERT_EQ(XL_OK, AddChannel("a", "", "Float", "", &id));
    EXPECT_EQ(0, id);
    EXPECT_EQ(XL_ERR_CHANNEL_TYPE, AddChannel("b", "", "Integer", "", &id));
    EXPECT_EQ(XL_ERR_CHANNEL_TYPE, AddChannel("b", "", "", "", &id));
    // Without a place for the id the call fails and adds no channel: "c" below still gets 1, the
    // next id after "a".
    EXPECT_EQ(XL_ERR_CHANNEL_ID, AddChannel("b", "", "Float", "", nullptr));
    EXPECT_EQ(0, id);  // a failed call does not write the id
    ASSERT_EQ(XL_OK, AddChannel("c", "", "String", "", &id));
    EXPECT_EQ(1, id);
    ASSERT_EQ(XL_OK, AddChannel("d", "", "Float", "", &id));
    EXPECT_EQ(2, id);
    std::string xml = Finalize("ids");
    EXPECT_EQ("a", ElementText(xml, "Mnemo", 0));
    EXPECT_EQ("c", ElementText(xml, "Mnemo", 1));
    EXPECT_EQ("2", ElementText(xml, "Id", 2));
}

TEST_F(Channels, CheckOrder) {
    int id = -7;
    EXPECT_EQ(XL_ERR_NO_INSTANCE, AddAxisDiscreteInterval(-1, "l", 1, 0));  // -1 before -50
    EXPECT_EQ(XL_ERR_NO_INSTANCE, AddSpecialZoneStr(-1, "z", "l", "1", "0"));
    // A rejected log type still leaves an instance behind, only uninitialized. That is why the
    // calls below return XL_ERR_NOT_INITIALIZED where the ones above returned XL_ERR_NO_INSTANCE.
    ASSERT_EQ(XL_ERR_LOG_TYPE, InitializeLog("Run", "Bogus", 5));
    EXPECT_EQ(XL_ERR_CHANNEL_TYPE, AddChannel("m", "", "Bogus", "", &id));  // -30 before -3
    EXPECT_EQ(XL_ERR_NOT_INITIALIZED, AddChannel("m", "", "Float", "", &id));
    EXPECT_EQ(XL_ERR_NOT_INITIALIZED, AddAxisDiscreteInterval(0, "l", 1, 0));
    EXPECT_EQ(XL_ERR_NOT_INITIALIZED, AddSpecialZone(0, "z", "l", 1, 0));
    EXPECT_EQ(-7, id);
}

TEST_F(Channels, UnknownIdsAreRefusedAndCreateNothing) {
    StartMeasurement();
    AddFloatChannel();
    AddFloatChannel();
    ASSERT_EQ(XL_OK, InitializeLog("Second", "Measurement", 5));  // ids 0 and 1 were the old log's
    ASSERT_EQ(XL_OK, SetTempDirectory(temp.host().c_str()));
    EXPECT_EQ(0, AddFloatChannel());
    // Only id 0 exists in the second log, so 1, valid in the first, must now fail. The last value
    // is the smallest int, written as a subtraction because 2147483648 does not fit an int.
    for (int bad : {-1, 1, 2, 1000, -2147483647 - 1}) {
        EXPECT_EQ(XL_ERR_CHANNEL_ID, AddAxisDiscreteInterval(bad, "l", 1, 0)) << bad;
        EXPECT_EQ(XL_ERR_CHANNEL_ID, AddAxisDiscreteIntervalStr(bad, "l", "1", "0")) << bad;
        EXPECT_EQ(XL_ERR_CHANNEL_ID, AddSpecialZone(bad, "z", "l", 1, 0)) << bad;
        EXPECT_EQ(XL_ERR_CHANNEL_ID, AddSpecialZoneStr(bad, "z", "l", "1", "0")) << bad;
    }
    std::string xml = Finalize("unknown");
    // The name is searched without angle brackets, so an empty element such as <DiscreteLegend/>
    // would be counted too.
    EXPECT_EQ(0u, CountOf(xml, "DiscreteLegend"));
    EXPECT_EQ(0u, CountOf(xml, "SpecialZones"));
}

TEST_F(Channels, BoundsUpperFirstFloatsAsFixedTextsAsGiven) {
    StartMeasurement();
    int f = AddFloatChannel();
    int s = AddStringChannel();
    ASSERT_EQ(XL_OK, AddAxisDiscreteInterval(f, "High", 10.0f, 5.0f));
    ASSERT_EQ(XL_OK, AddAxisDiscreteIntervalStr(f, "Text", "abc", "5"));
    ASSERT_EQ(XL_OK, AddSpecialZone(s, "Z1", "Zone", -1.0f, 2.5f));  // bounds in either order
    // A repeated zone id adds a second zone instead of replacing the first, and an empty lower
    // bound is accepted.
    ASSERT_EQ(XL_OK, AddSpecialZoneStr(s, "Z1", "Same id", "1e3", ""));
    std::string xml = Finalize("bounds");
    EXPECT_EQ(1u, CountOf(xml, "<DiscreteLegend>"));
    EXPECT_EQ(1u, CountOf(xml, "<SpecialZones>"));
    // Label 0 is the Float channel's own label. Its two intervals follow as 1 and 2, inside one
    // shared legend.
    EXPECT_EQ("High", ElementText(xml, "Label", 1));
    EXPECT_EQ("10.000000", ElementText(xml, "MaxVal", 0));
    EXPECT_EQ("5.000000", ElementText(xml, "MinVal", 0));
    EXPECT_EQ("Text", ElementText(xml, "Label", 2));
    EXPECT_EQ("abc", ElementText(xml, "MaxVal", 1));
    EXPECT_EQ("5", ElementText(xml, "MinVal", 1));
    EXPECT_EQ("-1.000000", ElementText(xml, "MaxVal", 2));
    EXPECT_EQ("2.500000", ElementText(xml, "MinVal", 2));
    EXPECT_EQ("1e3", ElementText(xml, "MaxVal", 3));
    EXPECT_EQ("", ElementText(xml, "MinVal", 3));
    EXPECT_EQ(2u, CountOf(xml, "<Id>Z1</Id>"));
}

TEST_F(Channels, TextsSurviveEscapingAndEncoding) {
    StartMeasurement();
    const std::string markup = "& < > \" ' \ttab";
    // The literal is split because C is a hex digit and would otherwise be read as part of the
    // \xB0 escape.
    const std::string degrees = "\xC2\xB0" "C";             // °C
    const std::string label = "Drehzahl \xC3\xBC" "ber";    // Drehzahl über
    int a = -1, b = -1, c = -1;
    ASSERT_EQ(XL_OK, AddChannel("M&1", markup.c_str(), "Float", HostText(degrees).c_str(), &a));
    ASSERT_EQ(XL_OK, AddChannel("M<2>", HostText(label).c_str(), "String", markup.c_str(), &b));
    ASSERT_EQ(XL_OK, AddChannel("", "", "Float", "", &c));
    ASSERT_EQ(XL_OK, AddAxisDiscreteIntervalStr(a, markup.c_str(), "<", "&"));
    ASSERT_EQ(XL_OK, AddSpecialZoneStr(b, "\"z\"", HostText(degrees).c_str(), "'", ">"));
    std::string xml = Finalize("texts");
    EXPECT_EQ("M&1", ElementText(xml, "Mnemo", 0));
    EXPECT_EQ(markup, ElementText(xml, "Label", 0));
    EXPECT_EQ(degrees, ElementText(xml, "Unit", 0));
    EXPECT_EQ("M<2>", ElementText(xml, "Mnemo", 1));
    // Labels follow document order: channel a is 0, its legend entry 1, channel b 2 and b's zone
    // 3.
    EXPECT_EQ(label, ElementText(xml, "Label", 2));
    EXPECT_EQ(markup, ElementText(xml, "Unit", 1));
    EXPECT_EQ(markup, ElementText(xml, "Label", 1));  // the legend entry
    EXPECT_EQ("<", ElementText(xml, "MaxVal", 0));
    EXPECT_EQ("\"z\"", ElementText(xml, "Id", 2));
    EXPECT_EQ(degrees, ElementText(xml, "Label", 3));  // the zone
    EXPECT_EQ("", ElementText(xml, "Mnemo", 2));
}

}  // namespace
