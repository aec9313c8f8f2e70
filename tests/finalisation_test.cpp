// Finalisation through the C interface: the merged final file, byte for byte.
#include "test_support.h"

#include "manager/file_streams.h"

using namespace testing_support;

namespace {

// The sizes come from the merge itself, so the boundary cases below move with the buffers when
// these are resized.
constexpr std::size_t kReadBuffer = qxl::MergeBuffers::kPoints;
constexpr std::size_t kOutputBuffer = qxl::MergeBuffers::kOutput;
constexpr std::size_t kDocumentBuffer = qxl::MergeBuffers::kDocument;

// A stored record of exactly size bytes (at least 33), CR LF included.
std::string Record(std::size_t size) {
    // The head is 28 bytes and the tail 5, hence the minimum of 33, which gives an empty value. A
    // smaller size would wrap the unsigned subtraction. Record(60) holds 27 letters.
    const std::string head = "<Point Timestamp=\"7\" Value=\"", tail = "\"/>\r\n";
    return head + std::string(size - head.size() - tail.size(), 'v') + tail;
}

// Records of exactly size bytes in all (at least 100).
std::string Records(std::size_t size) {
    // The loop stops while at least 100 bytes are left, so the last record is never too short for
    // Record. For 2150 bytes it adds two records of 1000 and ends with one of 150.
    std::string bytes;
    while (size - bytes.size() >= 1100) bytes += Record(1000);
    return bytes + Record(size - bytes.size());
}

// What the merge makes of a point file, the slow way: each non-empty line ended by a line
// feed, a CR before it dropped, three tabs deep with CR LF; the text after the last LF left out.
std::string Spliced(const std::string& file) {
    std::string out;
    // The search for the next line feed ends the loop, so a tail without one is never copied. That
    // is how a torn record drops out of the expected text.
    for (std::size_t start = 0, lf; (lf = file.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::string line = file.substr(start, lf - start);
        // One CR at most is dropped. A line holding only a CR becomes empty here and is then
        // skipped like a bare line feed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Three tabs are added and the line end becomes CR LF, so a record of n bytes stored with
        // CR LF takes n + 3 bytes in the final file: 60 become 63.
        if (!line.empty()) out += "\t\t\t" + line + "\r\n";
    }
    return out;
}

// The first channel's points as the final file holds them.
std::string PointsOf(const std::string& xml) {
    const std::string open = "\t\t<Points>\r\n";
    // Only the first match is used, so tests comparing with this helper work with a single
    // channel. The text returned on a miss can't equal the result of Spliced, which is empty or
    // starts with tabs.
    std::size_t begin = xml.find(open);
    if (begin == std::string::npos) return "<no points>";
    begin += open.size();
    return xml.substr(begin, xml.find("\t\t</Points>\r\n", begin) - begin);
}

// Runs a test body with the merge's fast line search, then with its portable one.
class BothLineSearches {
public:
    // The choice of line search outlives this object, so it is put back here for later tests, also
    // when the body throws.
    ~BothLineSearches() { qxl::UsePortableLineSearch(false); }
    template <class Body>
    void Run(Body body) {
        // An ASSERT that fails inside the body returns from the body only, so the second search is
        // still tried. The trace names the search in each failure message.
        for (bool portable : {false, true}) {
            SCOPED_TRACE(portable ? "portable line search" : "fast line search");
            qxl::UsePortableLineSearch(portable);
            body();
        }
    }
};

class Finalisation : public LogTest {
protected:
    std::string Path(const std::string& name) const { return out.host(name); }
};

// The name is checked first, then the instance, then the document. Each call below breaks one more
// condition than the code it expects, which pins that order.
TEST_F(Finalisation, CheckOrder) {
    EXPECT_EQ(XL_ERR_FILE_NAME, FinalizeLog(""));
    EXPECT_EQ(XL_ERR_FILE_NAME, FinalizeLogEx("", "x"));
    EXPECT_EQ(XL_ERR_NO_INSTANCE, FinalizeLog("f.xml"));
    EXPECT_EQ(XL_ERR_NO_INSTANCE, FinalizeLogEx("f.xml", ""));
    // An unknown type fails the call but leaves an instance without a document, so the next result
    // is XL_ERR_NOT_INITIALIZED and no longer XL_ERR_NO_INSTANCE.
    ASSERT_EQ(XL_ERR_LOG_TYPE, InitializeLog("Run", "Nope", 5));
    EXPECT_EQ(XL_ERR_FILE_NAME, FinalizeLog(""));
    EXPECT_EQ(XL_ERR_NOT_INITIALIZED, FinalizeLog(Path("f.xml").c_str()));
    EXPECT_FALSE(fs::exists(out.path() / "f.xml"));
}

TEST_F(Finalisation, PointsAreSplicedThreeTabsDeepInOrder) {
    StartMeasurement("Run", 600);
    int c0 = AddFloatChannel("N0");
    int c1 = AddFloatChannel("N1");
    // Only the second channel gets points, so a splice into the wrong channel would show in the
    // empty block of the first.
    ASSERT_EQ(XL_OK, AddFloat(c1, 0, 2.5f));
    ASSERT_EQ(XL_OK, AddFloat(c1, 100, -0.25f));
    std::string xml = Finalize("spliced");
    const std::string channel0 = "\t\t\t<Mnemo>N0</Mnemo>";
    EXPECT_NE(std::string::npos, xml.find(channel0));
    // Both searches must stop at the same place: the first opening tag in the file is directly
    // followed by its closing tag.
    EXPECT_EQ(xml.find("<Points>\r\n\t\t</Points>"), xml.find("<Points>"));  // channel 0: empty
    EXPECT_NE(std::string::npos,
              xml.find("\t\t<Points>\r\n"
                       "\t\t\t<Point Timestamp=\"0\" Value=\"2.500000\"/>\r\n"
                       "\t\t\t<Point Timestamp=\"100\" Value=\"-0.250000\"/>\r\n"
                       "\t\t</Points>\r\n"));
    EXPECT_EQ(std::string::npos, xml.find("PointChannel_"));
    (void)c0;

    // Every line ends in CR LF, and the merge adds one empty line at the end.
    EXPECT_EQ(0u, CountOf(xml, "\n") - CountOf(xml, "\r\n"));
    // The closing tag has 17 characters and the two line ends 4, which makes the 21 bytes
    // compared.
    EXPECT_EQ("</ECUDataLogFile>\r\n\r\n", xml.substr(xml.size() - 21));

    // The temporary files stay until the log is reset.
    EXPECT_TRUE(fs::exists(temp.path() / "TempXmlLogFile.xml"));
    EXPECT_TRUE(fs::exists(PointFile(c1)));
    ResetLog();
    EXPECT_FALSE(fs::exists(temp.path() / "TempXmlLogFile.xml"));
    EXPECT_FALSE(fs::exists(PointFile(c1)));
}

TEST_F(Finalisation, ExtraTextFollowsTheSecondLine) {
    StartMeasurement();
    int c = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(c, 0, 1.0f));
    std::string plain = Finalize("plain");
    // An empty extra text must give the same bytes as none, without an additional line.
    EXPECT_EQ(plain, Finalize("empty-extra", ""));

    std::string joined = Finalize("joined", "<!-- extra -->");
    std::vector<std::string> lines = Lines(joined);
    EXPECT_EQ("<ECUDataLogFile>", lines[1]);
    // The extra text is inserted as given, with no line end added, so the header's line continues
    // right behind it.
    EXPECT_EQ("<!-- extra -->\t<Header>", lines[2]);

    // When the text brings its own line feeds, the header starts on a new line. The bare line
    // feeds come out as CR LF, which the count at the end confirms.
    std::string own = Finalize("own-line", "<!-- a -->\n<!-- b -->\n");
    lines = Lines(own);
    EXPECT_EQ("<!-- a -->", lines[2]);
    EXPECT_EQ("<!-- b -->", lines[3]);
    EXPECT_EQ("\t<Header>", lines[4]);
    EXPECT_EQ(0u, CountOf(own, "\n") - CountOf(own, "\r\n"));
}

TEST_F(Finalisation, WithoutChannelsTheDocumentIsWrittenAsIs) {
    StartMeasurement("Empty", 5);
    // With no points to merge, the extra text is ignored, no empty line is added at the end and no
    // temporary log is created, unlike in the tests with channels.
    std::string xml = Finalize("no-channels", "<!-- ignored -->");
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ECUDataLogFile>\r\n\t<Header>\r\n"
              "\t\t<LogName>Empty</LogName>\r\n\t\t<Type>Measurement</Type>\r\n"
              "\t\t<Duration>5</Duration>\r\n\t</Header>\r\n</ECUDataLogFile>\r\n",
              xml);
    EXPECT_FALSE(fs::exists(temp.path() / "TempXmlLogFile.xml"));
}

TEST_F(Finalisation, RepeatsGiveTheSameFileAndLaterPointsJoin) {
    StartMeasurement();
    int c = AddStringChannel();
    ASSERT_EQ(XL_OK, AddString(c, 0, "a"));
    std::string first = Finalize("first");
    // Finalising does not use up the point files: a repeat gives equal bytes, and points or
    // channels added afterwards appear in the next final file next to the old ones.
    EXPECT_EQ(first, Finalize("again"));
    ASSERT_EQ(XL_OK, AddString(c, 1, "b"));
    int late = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(late, 2, 3.0f));
    std::string second = Finalize("first");  // replaces the earlier file
    EXPECT_EQ(3u, CountOf(second, "<Point "));
    EXPECT_EQ("b", PointAttribute(second, 1, "Value"));
}

TEST_F(Finalisation, LongValuesAndSpecialDirectoriesSurvive) {
    // The directory's path ends up in the placeholder, so an ampersand and non-ASCII letters in it
    // must not keep the merge from finding the point file.
    ScratchDirectory special("R&D Mesures \xC3\xA9t\xC3\xA9");
    ASSERT_EQ(XL_OK, InitializeLog("Run", "Measurement", 600));
    ASSERT_EQ(XL_OK, SetTempDirectory(special.host().c_str()));
    int c = AddStringChannel();
    std::string value(10000, 'v');
    // The ampersand has to be escaped in the file and must read back as one character, in the
    // middle of a value of 10000.
    value[5000] = '&';
    ASSERT_EQ(XL_OK, AddString(c, 0, value.c_str()));
    ASSERT_EQ(XL_OK, AddString(c, 1, "short"));
    std::string xml = Finalize("special-dir");
    EXPECT_EQ(2u, CountOf(xml, "<Point "));
    EXPECT_EQ(value, PointAttribute(xml, 0, "Value"));
}

#ifndef _WIN32
TEST_F(Finalisation, ATemporaryDirectoryWithLineFeedsInItsPathGetsItsPoints) {
    // POSIX names may hold line feeds; the placeholder then spans lines of the document.
    ScratchDirectory odd("line\nfeed\n\nand\r\nmore");
    ASSERT_EQ(XL_OK, InitializeLog("Run", "Measurement", 600));
    ASSERT_EQ(XL_OK, SetTempDirectory(odd.host().c_str()));
    int a = AddFloatChannel("A");
    int b = AddStringChannel("B");
    ASSERT_EQ(XL_OK, AddFloat(a, 0, 1.5f));
    ASSERT_EQ(XL_OK, AddString(b, 1, "x"));
    std::string xml = Finalize("line-feed-dir");
    EXPECT_EQ(2u, CountOf(xml, "<Point "));
    EXPECT_EQ("1.500000", PointAttribute(xml, 0, "Value"));
    EXPECT_EQ("x", PointAttribute(xml, 1, "Value"));
    // A piece of the path left in the output would mean the placeholder was replaced only in part.
    EXPECT_EQ(std::string::npos, xml.find("PointChannel_"));
}
#endif

TEST_F(Finalisation, LinesLongerThanTheReadBufferSurvive) {
    StartMeasurement();
    // The label tests long lines of the document, and the value below tests long lines of a point
    // file. The short point after it shows that reading resumes at the right place.
    const std::string label(200000, 'L');  // one document line, several read buffers long
    int c = -1;
    ASSERT_EQ(XL_OK, AddChannel("N", label.c_str(), "String", "", &c));
    const std::string value(150000, 'V');
    ASSERT_EQ(XL_OK, AddString(c, 0, value.c_str()));
    ASSERT_EQ(XL_OK, AddString(c, 1, "after"));
    std::string xml = Finalize("long-lines");
    EXPECT_EQ(label, ElementText(xml, "Label"));
    EXPECT_EQ(value, PointAttribute(xml, 0, "Value"));
    EXPECT_EQ("after", PointAttribute(xml, 1, "Value"));
}

TEST_F(Finalisation, FilesThatCannotBeWrittenOrReadGiveWriteError) {
    StartMeasurement();
    int c = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(c, 0, 1.0f));
    EXPECT_EQ(XL_ERR_WRITE, FinalizeLog(out.host("missing/final.xml").c_str()));
    fs::create_directory(out.path() / "taken.xml");
    EXPECT_EQ(XL_ERR_WRITE, FinalizeLog(Path("taken.xml").c_str()));  // a directory's name
    // The failed call must leave the directory in place and not replace it with a file.
    EXPECT_TRUE(fs::is_directory(out.path() / "taken.xml"));

    // A missing temporary directory: the earlier final file is left as it was.
    std::string earlier = Finalize("kept");
    // The directory named here does not exist, so the merge fails before the earlier final file is
    // touched.
    ASSERT_EQ(XL_OK, SetTempDirectory(temp.host("gone").c_str()));
    EXPECT_EQ(XL_ERR_WRITE, FinalizeLog(Path("kept.xml").c_str()));
    EXPECT_EQ(earlier, ReadBytes(out.path() / "kept.xml"));

    // The placeholder names the old directory: its points could not be spliced in.
    ASSERT_EQ(XL_OK, SetTempDirectory(out.host().c_str()));
    EXPECT_EQ(XL_ERR_WRITE, FinalizeLog(Path("moved.xml").c_str()));
    EXPECT_FALSE(fs::exists(out.path() / "moved.xml"));
}

TEST_F(Finalisation, APointFileThatCannotBeReadGivesWriteError) {
    StartMeasurement();
    int c = AddFloatChannel();
    // No point has been added yet, so the name is still free, and a directory put there makes
    // reading the point file fail.
    fs::create_directory(PointFile(c));
    EXPECT_EQ(XL_ERR_WRITE, FinalizeLog(Path("unreadable.xml").c_str()));
    EXPECT_FALSE(fs::exists(out.path() / "unreadable.xml"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(out.path())) left.push_back(e.path().filename().string());
    // The message is evaluated only on failure, so left[0] is not read while the list is empty.
    EXPECT_TRUE(left.empty()) << left[0];  // no partial file stays behind
}

TEST_F(Finalisation, ATextHoldingAPlaceholderPathIsNotMistakenForIt) {
    StartMeasurement();
    // The first channel gets id 0, so its point file is known before the channel exists. The label
    // then holds that path alone on a line, just as the placeholder does.
    const std::string trap = "\n" + HostPath(PointFile(0)) + "\n";
    int c = -1;
    ASSERT_EQ(XL_OK, AddChannel("N", trap.c_str(), "Float", "", &c));
    ASSERT_EQ(XL_OK, AddFloat(c, 0, 1.0f));
    std::string xml = Finalize("trap");
    EXPECT_EQ("\r\n" + HostPath(PointFile(0)) + "\r\n", ElementText(xml, "Label"));  // as stored
    // The real placeholder is still replaced, while the same line in the label stays.
    EXPECT_NE(std::string::npos, xml.find("<Points>\r\n\t\t\t<Point Timestamp=\"0\""));
}

TEST_F(Finalisation, ARecordTornByACrashIsLeftOut) {
    StartMeasurement();
    int c = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(c, 0, 1.0f));
    std::string file = ReadBytes(PointFile(c));
    // The fragment has no line feed at its end, which is what marks it as incomplete to the merge.
    WriteBytes(PointFile(c), file + "<Point Timestamp=\"1\" Val");  // a write cut short
    std::string xml = Finalize("torn");
    EXPECT_EQ(1u, CountOf(xml, "<Point "));
    EXPECT_EQ(std::string::npos, xml.find("Val\r\n"));
}

TEST_F(Finalisation, PointFilesAreSplicedAcrossTheReadBufferEnds) {
    const std::string torn = "<Point Timestamp=\"9\" Val";
    // Sizes are chosen by offset in the point file. With kReadBuffer - 59 bytes ahead of a record
    // of 60, its CR is byte 59 and fills the last place of the buffer, so its LF opens the next
    // fill.
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"a record ends at the buffer's end", Records(kReadBuffer) + Record(60)},
        {"a record crosses the buffer's end", Records(kReadBuffer - 20) + Record(60)},
        {"a CR is the buffer's last byte", Records(kReadBuffer - 59) + Record(60)},
        {"an LF without CR starts the next fill",
         Records(kReadBuffer - 58) + Record(60).substr(0, 58) + "\n" + Record(60)},
        {"an empty line crosses the buffer's end", Records(kReadBuffer - 1) + "\r\n" + Record(60)},
        {"bare and empty lines around the end", Records(kReadBuffer - 3) + "\n\n\r\n\n" + Record(60)},
        {"a torn record crosses the buffer's end", Records(kReadBuffer - 10) + torn},
        {"a torn record ends at the buffer's end", Records(kReadBuffer - 10) + torn.substr(0, 10)},
        {"a torn CR ends at the buffer's end", Records(kReadBuffer - 1) + "\r"},
        {"a record longer than two buffers", Records(100) + Record(2 * kReadBuffer + 333) + Record(60)},
        {"a record crosses the second buffer's end", Records(2 * kReadBuffer - 7) + Record(60) + torn},
    };
    StartMeasurement();
    int c = AddFloatChannel();
    const fs::path final = out.path() / "boundaries.xml";
    BothLineSearches().Run([&] {
        for (const auto& test : cases) {
            SCOPED_TRACE(test.what);
            // The file is written directly, without AddFloat, to control each byte. The merge
            // reads it at finalisation, so one log serves for the whole table.
            WriteBytes(PointFile(c), test.file);
            ASSERT_EQ(XL_OK, FinalizeLog(HostPath(final).c_str()));
            std::string xml = ReadBytes(final);
            EXPECT_TRUE(PointsOf(xml) == Spliced(test.file));  // megabytes: no dump on failure
            EXPECT_EQ(0u, CountOf(xml, "\n") - CountOf(xml, "\r\n"));
        }
    });
}

TEST_F(Finalisation, PointsAreSplicedAcrossTheOutputBufferEnd) {
    StartMeasurement();
    int c = AddFloatChannel();
    WriteBytes(PointFile(c), "");
    const std::string empty = Finalize("no-points");
    // The opening line has 12 bytes: two tabs, eight for the tag and CR LF. An empty point file
    // leaves everything ahead of the points as it will be in the cases.
    const std::size_t before = empty.find("\t\t<Points>\r\n") + 12;  // final bytes before the first point
    // One long record, then a short one (63 bytes out) placed against the output buffer's end.
    const struct {
        const char* what;
        std::size_t shortRecordEnd;  // in the final file
    } cases[] = {
        {"a record ends at the output buffer's end", kOutputBuffer},
        {"a record crosses the output buffer's end", kOutputBuffer + 20},
        {"a record ends just short of the end", kOutputBuffer - 1},
        {"a record ends a copy piece short of the end", kOutputBuffer - 64},
    };
    const fs::path final = out.path() / "output-end.xml";
    BothLineSearches().Run([&] {
        for (const auto& test : cases) {
            SCOPED_TRACE(test.what);
            // The long record grows by 3 bytes and the short one takes 63. With before at 500 and
            // an end of 10000, the long one has 9434 bytes, fills up to 9937, and the short one
            // ends at 10000. The last record makes sure output continues past the boundary.
            std::string file = Record(test.shortRecordEnd - before - 63 - 3) + Record(60) + Record(40);
            WriteBytes(PointFile(c), file);
            ASSERT_EQ(XL_OK, FinalizeLog(HostPath(final).c_str()));
            std::string xml = ReadBytes(final);
            // This proves that the short record lies where the case wants it. Otherwise a change
            // in the document's layout could make the case pass without testing the boundary.
            ASSERT_EQ(std::string("\t\t\t") + Record(60), xml.substr(test.shortRecordEnd - 63, 63));
            EXPECT_TRUE(PointsOf(xml) == Spliced(file));
        }
    });
}

TEST_F(Finalisation, APlaceholderIsFoundAcrossTheDocumentBufferEnd) {
    // The document is read a buffer at a time; a long label moves the placeholder line
    // against the buffer's end. First find where it lands with a label of known length.
    auto record = [this](std::size_t labelLength) {
        // Each log starts from a reset, so its document differs from the probe's only in the
        // label's length.
        ResetLog();
        StartMeasurement();
        int c = -1;
        EXPECT_EQ(XL_OK, AddChannel("N", std::string(labelLength, 'L').c_str(), "Float", "", &c));
        EXPECT_EQ(XL_OK, AddFloat(c, 0, 1.0f));
        return c;
    };
    int c = record(1000);
    Finalize("probe");
    const std::string placeholder = HostPath(PointFile(c));
    // The path is searched with its line ends, and the 2 skips the CR LF in front of it, so this
    // is the offset of the placeholder's first byte.
    const std::size_t at = ReadBytes(temp.path() / "TempXmlLogFile.xml").find("\r\n" + placeholder + "\r\n") + 2;
    const struct {
        const char* what;
        std::size_t placeholderStart;  // in the temporary log
    } cases[] = {
        {"the buffer ends in the <Points> line", kDocumentBuffer + 3},
        {"the buffer ends in the placeholder", kDocumentBuffer - 5},
        {"the placeholder's CR is the buffer's last byte", kDocumentBuffer - 1 - placeholder.size()},
        {"the placeholder starts the next fill", kDocumentBuffer},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // Each letter of the label moves the placeholder by one byte. If it lay at 1500 with 1000
        // letters, a target of 5000 takes 4500 letters.
        record(1000 + test.placeholderStart - at);
        std::string log;
        std::string xml = Finalize("placeholder");
        // The temporary log is written during finalisation, so it is read only now, to confirm
        // that the placeholder started at the intended offset.
        log = ReadBytes(temp.path() / "TempXmlLogFile.xml");
        ASSERT_EQ(placeholder, log.substr(test.placeholderStart, placeholder.size()));
        EXPECT_EQ(std::string::npos, xml.find(placeholder));
        EXPECT_EQ(1u, CountOf(xml, "<Points>\r\n\t\t\t<Point Timestamp=\"0\" Value=\"1.000000\"/>\r\n\t\t</Points>"));
    }
}

TEST_F(Finalisation, TheTemporaryLogIsRewrittenToItsNewLength) {
    StartMeasurement("Run", 600000);
    int c = AddFloatChannel();
    ASSERT_EQ(XL_OK, AddFloat(c, 0, 1.0f));
    std::string longer = Finalize("longer");
    // The duration goes from six digits to one. Without cutting the file to its new length, the
    // end of the longer document would remain behind the closing tag.
    ASSERT_EQ(XL_OK, UpdateDuration(5));  // the document shrinks by five bytes
    std::string shorter = Finalize("shorter");
    EXPECT_EQ(longer.size() - 5, shorter.size());
    EXPECT_EQ("</ECUDataLogFile>\r\n\r\n", shorter.substr(shorter.size() - 21));
    std::string log = ReadBytes(temp.path() / "TempXmlLogFile.xml");
    // The temporary log ends with a single CR LF; the empty line at the end belongs to the final
    // file only.
    EXPECT_EQ("</ECUDataLogFile>\r\n", log.substr(log.size() - 19));
}

}  // namespace
