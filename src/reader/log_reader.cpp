/*
 * Reads a data log from plain or gzip-compressed XML and checks it against a fixed content model
 * as it goes. Bytes run from the InputFile through Decoder to XmlScanner, and the callback that
 * fetches them also shows them to DocumentTap and onBytes. The scanner's events reach LogHandler,
 * which fills LogInfo, hands points to the PointSink and, when facts are wanted, tells DocumentTap
 * what the library would have written at that place. The caller repeats Step until it gives false;
 * only then are the facts complete.
 */
#include "reader/log_reader.h"

#include "reader/fixed6.h"
#include "reader/sha256.h"
#include "reader/xml_check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#ifdef QXL_HAVE_ZLIB
#include <zlib.h>
#endif

namespace qxl::reader {


namespace {

// What an element may hold: elements with blanks between them, elements with any text between
// them, text alone, or nothing.
enum class Content { Elements, Mixed, Leaf, Empty };
enum class Leaf { None, String, LogType, ChannelType, UnsignedInt, Int };
// The values index the table in Model, so a new id needs its row at the same place there. Label,
// MinVal and MaxVal serve several parents; the frame below on the stack tells which one is meant.
enum Id {
    kRoot, kHeader, kLogName, kLogType, kDuration, kChannel, kChannelHeader, kChannelId, kMnemo, kLabel,
    kChannelType, kUnit, kLegend, kDiscreteValue, kMinVal, kMaxVal, kZones, kZone, kZoneId, kPoints, kPoint,
    kExtra  // markup a host spliced in before <Header> (FinalizeLogEx), where it is taken
};

// One step of an element's sequence. The id depends on the parent as well as on the name: "Type"
// is kLogType in <Header> and kChannelType in <ChannelHeader>.
struct Particle {
    const char* name;
    Id element;
    unsigned min, max;
};

struct Element {
    Content content;
    Leaf leaf;
    std::vector<Particle> children;
};

constexpr unsigned kMany = ~0u;

// The grammar as data. StartElement walks the children from left to right without going back, so
// their order here is the order a document must keep.
const Element& Model(Id id) {
    static const std::vector<Element> models = {
        /* kRoot */ {Content::Mixed, Leaf::None, {{"Header", kHeader, 1, 1}, {"Channel", kChannel, 0, kMany}}},
        /* kHeader */
        {Content::Elements, Leaf::None, {{"LogName", kLogName, 1, 1}, {"Type", kLogType, 1, 1}, {"Duration", kDuration, 1, 1}}},
        /* kLogName */ {Content::Leaf, Leaf::String, {}},
        /* kLogType */ {Content::Leaf, Leaf::LogType, {}},
        /* kDuration */ {Content::Leaf, Leaf::UnsignedInt, {}},
        /* kChannel */
        {Content::Elements, Leaf::None, {{"ChannelHeader", kChannelHeader, 1, 1}, {"Points", kPoints, 1, 1}}},
        /* kChannelHeader */
        {Content::Elements, Leaf::None,
         {{"Id", kChannelId, 1, 1}, {"Mnemo", kMnemo, 1, 1}, {"Label", kLabel, 1, 1}, {"Type", kChannelType, 1, 1},
          {"Unit", kUnit, 1, 1}, {"DiscreteLegend", kLegend, 0, 1}, {"SpecialZones", kZones, 0, 1}}},
        /* kChannelId */ {Content::Leaf, Leaf::Int, {}},
        /* kMnemo */ {Content::Leaf, Leaf::String, {}},
        /* kLabel */ {Content::Leaf, Leaf::String, {}},
        /* kChannelType */ {Content::Leaf, Leaf::ChannelType, {}},
        /* kUnit */ {Content::Leaf, Leaf::String, {}},
        /* kLegend */ {Content::Elements, Leaf::None, {{"DiscreteValue", kDiscreteValue, 1, kMany}}},
        /* kDiscreteValue */
        {Content::Elements, Leaf::None, {{"Label", kLabel, 1, 1}, {"MinVal", kMinVal, 1, 1}, {"MaxVal", kMaxVal, 1, 1}}},
        /* kMinVal */ {Content::Leaf, Leaf::String, {}},
        /* kMaxVal */ {Content::Leaf, Leaf::String, {}},
        /* kZones */ {Content::Elements, Leaf::None, {{"SpecialZone", kZone, 1, kMany}}},
        /* kZone */
        {Content::Elements, Leaf::None,
         {{"Id", kZoneId, 1, 1}, {"Label", kLabel, 1, 1}, {"MinVal", kMinVal, 1, 1}, {"MaxVal", kMaxVal, 1, 1}}},
        /* kZoneId */ {Content::Leaf, Leaf::String, {}},
        /* kPoints */ {Content::Mixed, Leaf::None, {{"Point", kPoint, 0, kMany}}},
        /* kPoint */ {Content::Empty, Leaf::None, {}},
        /* kExtra */ {Content::Mixed, Leaf::None, {}},
    };
    return models[id];
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// xs:unsignedInt and xs:int as xmllint reads them: digits, a '-' for an int, no blanks.
bool ParseXsInteger(std::string_view text, bool isSigned, long long& value) {
    std::size_t b = 0;
    const bool negative = isSigned && !text.empty() && text[0] == '-';
    if (negative) ++b;
    // An empty text and a lone "-" have no digit.
    if (b == text.size()) return false;
    long long v = 0;
    for (std::size_t i = b; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        // Stops long before v could overflow, however long the text is; the exact limits are
        // tested at the end.
        if (v > 4294967296LL) return false;
    }
    // Written before the range is tested, so value counts only when true is returned.
    value = negative ? -v : v;
    return isSigned ? value >= -2147483648LL && value <= 2147483647LL : value <= 4294967295LL;
}


// The bytes of the document beside its content: digest, size, prefix and suffix, and
// whether what stands from <Header> to </ECUDataLogFile> is byte for byte what the library
// writes for that content (compared as the reader goes, holding only what it has not yet
// compared).
class DocumentTap {
public:
    DocumentTap(DocumentFacts& facts, bool digest) : m_facts(facts), m_digest(digest) {}

    // Called before the scanner parses these bytes, so the window normally already holds what the
    // handler is about to expect.
    void Bytes(const char* data, std::size_t size) {
        if (m_digest) m_sha.Update(data, size);
        m_end += size;
        // Kept apart from the window, because Trim may have dropped the first bytes by the time
        // HeaderStart wants them.
        if (m_head.size() < DocumentFacts::kKept)
            m_head.append(data, std::min(size, DocumentFacts::kKept - m_head.size()));
        if (m_inSuffix) {
            Suffix(data, size);
            return;
        }
        m_window.append(data, size);
        // Comparing first moves m_matched on, which lets Trim drop more.
        if (m_checking) Compare();
        Trim();
    }

    void HeaderStart(std::uint64_t at) {
        m_facts.prefixSize = at;
        m_facts.prefix = m_head.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(at, DocumentFacts::kKept)));
        // If the window has already lost this place, nothing can be compared and the layout does
        // not count as exact. Both flags are set anew here, whatever Foreign did before <Header>.
        m_checking = at >= m_windowStart;
        m_facts.layoutExact = m_checking;
        m_matched = at;
    }

    // Takes the next bytes the library would write. If the window holds too few, they wait in
    // m_pending, and later ones queue behind them to keep the order: with 10 bytes there and 30
    // expected, 10 are matched now and 20 when Bytes brings more.
    void Expect(std::string_view bytes) {
        if (!m_checking) return;
        if (m_pending.empty()) {  // compared in place when the bytes are there
            const std::uint64_t at = m_matched - m_windowStart;
            if (m_window.size() - at >= bytes.size()) {
                if (std::memcmp(m_window.data() + at, bytes.data(), bytes.size()) != 0) Foreign();
                else m_matched += bytes.size();
                return;
            }
        }
        m_pending.append(bytes);
        Compare();
    }

    // Lets the handler skip building the line of a point once a difference is known.
    bool Checking() const { return m_checking; }

    // Something the library never writes inside the document.
    void Foreign() {
        // Once <Header> has begun nothing turns the comparison on again, so one difference
        // decides, and Trim need keep no more than the tail.
        m_checking = false;
        m_facts.layoutExact = false;
        m_pending.clear();
    }

    void RootEnd(std::uint64_t at) {
        if (m_checking) {
            Compare();
            // Nothing may be left over on either side: no expected byte still waiting, and no byte
            // of the document before at unmatched.
            m_facts.layoutExact = m_facts.layoutExact && m_checking && m_pending.empty() && m_matched == at;
        }
        m_checking = false;
        m_inSuffix = true;
        m_suffixStart = at;
        // The read that brought the closing tag may have brought bytes after it; these start the
        // suffix, and Bytes sends the later ones there directly.
        if (at >= m_windowStart && at - m_windowStart <= m_window.size()) {
            const std::size_t from = static_cast<std::size_t>(at - m_windowStart);
            Suffix(m_window.data() + from, m_window.size() - from);
        }
        m_window.clear();
        m_window.shrink_to_fit();
    }

    void End() {
        m_facts.xmlSize = m_end;
        if (m_digest) m_facts.sha256 = m_sha.HexDigest();
        // Without RootEnd the closing tag was not compared, so the layout cannot be called exact.
        if (!m_inSuffix) m_facts.layoutExact = false;
    }

private:
    // The size goes on counting past kKept, where the kept bytes stop.
    void Suffix(const char* data, std::size_t size) {
        m_facts.suffixSize += size;
        if (m_facts.suffix.size() < DocumentFacts::kKept)
            m_facts.suffix.append(data, std::min(size, DocumentFacts::kKept - m_facts.suffix.size()));
    }

    // Matches as much as both sides have. m_pendingAt marks how far m_pending is done, which saves
    // erasing its front at each call; the string is emptied once all of it has matched.
    void Compare() {
        const std::uint64_t available = m_windowStart + m_window.size() - m_matched;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(available, m_pending.size() - m_pendingAt));
        if (n == 0) return;
        if (std::memcmp(m_window.data() + (m_matched - m_windowStart), m_pending.data() + m_pendingAt, n) != 0) {
            Foreign();
            return;
        }
        m_matched += n;
        m_pendingAt += n;
        if (m_pendingAt == m_pending.size()) {
            m_pending.clear();
            m_pendingAt = 0;
        }
    }

    // Keeps what is yet to be compared, or else the last bytes, where the suffix begins.
    void Trim() {
        constexpr std::uint64_t kTail = 1 << 18;
        const std::uint64_t end = m_windowStart + m_window.size();
        const std::uint64_t keep = m_checking ? m_matched : end > kTail ? end - kTail : 0;
        // This wraps when keep lies before the window; the first test below then rejects it.
        const std::uint64_t drop = keep - m_windowStart;
        // Erasing moves the rest of the window, so it waits until the front is at least 256 KiB
        // and half of the window. Of 600000 bytes with 300000 already matched, those 300000 go;
        // with 200000 matched, all stay.
        if (keep > m_windowStart && drop >= kTail && drop * 2 >= m_window.size()) {
            m_window.erase(0, static_cast<std::size_t>(drop));
            m_windowStart = keep;
        }
    }

    DocumentFacts& m_facts;
    bool m_digest;
    Sha256 m_sha;
    std::uint64_t m_end = 0;
    // The document's first bytes, its latest bytes, and the expected bytes not yet matched.
    std::string m_head, m_window, m_pending;
    std::size_t m_pendingAt = 0;
    // Offsets in the decompressed document; m_windowStart is that of the window's first byte.
    // While checking, m_matched lies between it and the window's end, which the subtractions above
    // rely on.
    std::uint64_t m_windowStart = 0, m_matched = 0, m_suffixStart = 0;
    bool m_checking = false, m_inSuffix = false;
};

// The library's escaping: in text, a line feed is its CRLF; in an attribute TAB, LF and CR
// are references.
void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': attribute ? out += "&quot;" : out += c; break;
            // By XML's rules a CRLF in the file is read as one line feed, so a CR that reaches
            // this text must have come from a reference and goes back as one.
            case '\r': out += "&#13;"; break;
            case '\n': attribute ? out += "&#10;" : out += "\r\n"; break;
            case '\t': attribute ? out += "&#9;" : out += c; break;
            default: out += c;
        }
    }
}

// Keeps one Frame for each open element and checks each event against Model. The code after a call
// of Refuse counts on it not returning.
class LogHandler : public XmlHandler {
public:
    LogHandler(LogInfo& info, PointSink* sink, DocumentTap* tap, bool extra)
        : m_info(info), m_sink(sink), m_tap(tap), m_extra(extra) {}
    // Handler and scanner need each other, so this link is made once both exist. It must be set
    // before the first event, since refusals and tag positions come from the scanner.
    void SetScanner(XmlScanner* scanner) { m_scanner = scanner; }

    void StartElement(const std::string& name, const std::vector<XmlAttribute>& attributes) override {
        if (m_stack.empty()) {
            if (name != "ECUDataLogFile")
                m_scanner->Refuse("not a data-log file: its root element is <" + name + ">, not <ECUDataLogFile>");
            Push(kRoot, attributes, name);
            return;
        }
        Frame& top = m_stack.back();
        // With m_extra, an element other than <Header> that comes first in the root opens a
        // subtree taken without checks. Whatever stands inside is kExtra too, even an element
        // named Header.
        if (m_extra && (top.id == kExtra || (top.id == kRoot && top.particle == 0 && top.count == 0 && name != "Header"))) {
            constexpr std::size_t kExtraDepth = 10000;  // the root, then this many inside one another
            if (m_stack.size() > kExtraDepth) m_scanner->Refuse("more than 10000 elements inside one another");
            m_stack.push_back({kExtra, name, 0, 0, {}});
            return;
        }
        const Element& model = Model(top.id);
        if (model.content == Content::Leaf || model.content == Content::Empty)
            m_scanner->Refuse("<" + name + "> inside <" + top.name + ">, which holds no element");
        // Moves on from the current particle until one matches, and may pass a particle only when
        // its minimum is met. After <Unit>, <SpecialZones> passes the optional <DiscreteLegend>;
        // <Unit> straight after <Id> is refused, as <Mnemo> has 0 of 1.
        while (top.particle < model.children.size()) {
            const Particle& p = model.children[top.particle];
            if (name == p.name && top.count < p.max) {
                // Counted before the push, which may move the stack's memory and leave top
                // dangling.
                ++top.count;
                // Push refuses attributes, so a <Point> does not go through it. Its empty frame
                // gives EndElement something to pop and gets any content refused.
                if (p.element == kPoint) {
                    Point(attributes);
                    m_stack.push_back({kPoint, "Point", 0, 0, {}});
                } else {
                    Push(p.element, attributes, name);
                }
                return;
            }
            if (top.count < p.min)
                m_scanner->Refuse("<" + name + "> where <" + top.name + "> needs <" + p.name + ">");
            ++top.particle;
            top.count = 0;
        }
        // A second <Header> ends here: its particle is full, and the remaining one, <Channel>,
        // does not match.
        m_scanner->Refuse("<" + name + "> is not part of <" + top.name + "> here");
    }

    void EndElement(const std::string&) override {
        Frame& top = m_stack.back();
        // Such a frame left nothing in m_info or the tap, so there is nothing to finish.
        if (top.id == kExtra) {
            m_stack.pop_back();
            return;
        }
        const Element& model = Model(top.id);
        // The current particle has its count, those after it have 0. A <ChannelHeader> closed
        // after <Mnemo> passes that particle with 1 of 1 and is refused at <Label>.
        for (std::size_t i = top.particle; i < model.children.size(); ++i) {
            unsigned have = i == top.particle ? top.count : 0;
            if (have < model.children[i].min)
                m_scanner->Refuse("</" + top.name + "> without its <" + model.children[i].name + ">");
        }
        // Leaf looks at the parent's frame and Closed takes the depth from the stack, so the pop
        // comes last. Leaf goes first, so a bad value is refused before anything is told to the
        // tap.
        if (model.content == Content::Leaf) Leaf(top);
        if (m_tap) Closed(top);
        if (top.id == kHeader) m_info.headerRead = true;
        m_stack.pop_back();
    }

    void Text(const char* data, std::size_t size) override {
        if (m_stack.empty()) return;
        Frame& top = m_stack.back();
        Content content = Model(top.id).content;
        if (content == Content::Leaf) {
            // Pieces are joined here; the value is judged when the element closes.
            top.text.append(data, size);
        } else if (content != Content::Mixed) {
            // Text in a Mixed element passes without a refusal; with a tap it shows as a
            // difference in the bytes.
            for (std::size_t i = 0; i < size; ++i)
                if (!IsXmlSpace(data[i]))
                    m_scanner->Refuse("text inside <" + top.name + (content == Content::Empty ? ">, which holds none"
                                                                                            : ">, which holds elements only"));
        }
    }

    void Markup() override {
        // Markup outside the root does not count against the layout. Markup between the root's tag
        // and <Header> is forgotten again when HeaderStart sets the flags.
        if (m_tap && !m_stack.empty()) m_tap->Foreign();
    }

    bool TakesPoints() const override {
        // The Point below relies on <Points> being on top: it raises the count there and looks at
        // neither names nor particles.
        return !m_stack.empty() && m_stack.back().id == kPoints && (!m_sink || !m_sink->Full());
    }

    void Point(const char* time, std::size_t timeSize, const char* value, std::size_t valueSize) override {
        // No frame is pushed for a point that comes this way, so no EndElement may follow it: that
        // would pop <Points>.
        ++m_stack.back().count;
        PointValues(std::string_view(time, timeSize), std::string_view(value, valueSize));
    }

private:
    // particle is the place reached in the model's children, count how often the child there has
    // come; text is filled for leaves.
    struct Frame {
        Id id;
        std::string name;
        std::size_t particle = 0;
        unsigned count = 0;
        std::string text;
    };

    void Push(Id id, const std::vector<XmlAttribute>& attributes, const std::string& name) {
        if (!attributes.empty())
            m_scanner->Refuse("the attribute " + attributes[0].name + " is not part of <" + name + ">");
        // The entries are made at the start tag, so that the leaves and points inside find theirs
        // with back().
        if (id == kChannel) m_info.channels.emplace_back();
        if (id == kDiscreteValue) m_info.channels.back().legend.emplace_back();
        if (id == kZone) m_info.channels.back().zones.emplace_back();
        if (m_tap) {
            if (id == kHeader) m_tap->HeaderStart(m_scanner->TagStart());
            // A leaf waits for Closed, because its text decides between <Unit/> and
            // <Unit>...</Unit>. The root's start tag lies in the prefix and is not compared.
            if (id != kRoot && Model(id).content != Content::Leaf) {
                // The frames already open give the depth: one tab for a <Channel> in the root.
                // <Header> gets none, as comparing starts at its '<' and the blanks before it
                // belong to the prefix.
                Indented(id == kHeader ? 0 : m_stack.size());
                m_expect += '<';
                m_expect += name;
                m_expect += ">\r\n";
                m_tap->Expect(m_expect);
            }
        }
        m_stack.push_back({id, name, 0, 0, {}});
    }

    void Indented(std::size_t depth) {
        m_expect.assign(depth, '\t');
    }

    // What the library writes where an element ends.
    void Closed(const Frame& top) {
        // The element's own frame is still on the stack; without it the depth is the one Push
        // used.
        const std::size_t depth = m_stack.size() - 1;
        const Content content = Model(top.id).content;
        if (content == Content::Empty) return;  // a point, told when it began
        Indented(depth);
        if (content == Content::Leaf) {
            m_expect += '<';
            m_expect += top.name;
            if (top.text.empty()) {
                m_expect += "/>\r\n";
            } else {
                m_expect += '>';
                AppendEscaped(m_expect, top.text, false);
                m_expect += "</";
                m_expect += top.name;
                m_expect += ">\r\n";
            }
        } else {
            m_expect += "</";
            m_expect += top.name;
            // No line end is expected after the root, as whatever follows it is the suffix.
            m_expect += top.id == kRoot ? ">" : ">\r\n";
        }
        m_tap->Expect(m_expect);
        // Comes after the closing tag was expected, since RootEnd tests that everything up to this
        // place has matched.
        if (top.id == kRoot) m_tap->RootEnd(m_scanner->TagEnd());
    }

    void Point(const std::vector<XmlAttribute>& attributes) {
        const std::string* time = nullptr;
        const std::string* value = nullptr;
        // Either order of the two attributes is accepted; only the tap holds the document to the
        // library's order.
        for (const XmlAttribute& a : attributes) {
            if (a.name == "Timestamp") time = &a.value;
            else if (a.name == "Value") value = &a.value;
            else m_scanner->Refuse("the attribute " + a.name + " is not part of <Point>");
        }
        if (!time || !value) m_scanner->Refuse(std::string("a <Point> without its ") + (time ? "Value" : "Timestamp"));
        PointValues(*time, *value);
    }

    // Both ways of reading a point meet here: the time is checked, the channel's statistics are
    // updated, then the sink and the tap are told.
    void PointValues(std::string_view time, std::string_view value) {
        long long t = 0;
        if (!ParseXsInteger(time, false, t))
            m_scanner->Refuse("Timestamp \"" + Printable(std::string(time)) + "\" is not an integer from 0 to 4294967295");
        ChannelInfo& c = m_info.channels.back();
        const auto stamp = static_cast<std::uint32_t>(t);
        // points is raised further down, so 0 marks the first point, which has no earlier time to
        // be compared with.
        if (c.points == 0) c.firstTime = c.minTime = c.maxTime = stamp;
        // Equal times count as ordered. For 5, 9, 7 the flag falls at 7, while minTime is 5 and
        // maxTime 9.
        if (c.points != 0 && stamp < c.lastTime) c.timeOrdered = false;
        c.lastTime = stamp;
        if (stamp < c.minTime) c.minTime = stamp;
        if (stamp > c.maxTime) c.maxTime = stamp;
        ++c.points;
        double v = 0;
        bool number = false, given = false;  // given: "%f" of the number gives the text back
        if (c.isFloat) {
            const char* b = value.data();
            const char* e = b + value.size();
            // Without a sink the statistics are those of the doubles.
            const bool floats = m_sink && !m_sink->Doubles();
            std::uint64_t digits = 0;
            if (ReadFixed(b, value.size(), v, digits)) {
                number = true;
                if (floats) {
                    const float f = static_cast<float>(v);  // the nearest float: see ReadFixed
                    given = FloatGivesFixed(f, digits);
                    // The rounded value goes to the sink and into minValue and maxValue, so these
                    // agree with the floats handed on: "0.100000" counts as about 0.1000000015.
                    v = f;
                } else if (m_sink) {
                    given = DoubleGivesFixed(v, b, value.size());
                }
            } else if (floats) {
                // The float the batches hold, and the statistics of those floats.
                float f = 0;
                auto r = std::from_chars(b, e, f);
                // The whole text must be used up, so "12abc" is no number. A value out of a
                // float's range may still be one: "1e39" fits a double and is kept, "1e400" fits
                // neither and goes to notNumbers.
                number = r.ptr == e && (r.ec == std::errc() || r.ec == std::errc::result_out_of_range);
                if (number && r.ec != std::errc()) {  // beyond a float: its infinity, or zero
                    auto d = std::from_chars(b, e, v);
                    number = d.ptr == e && d.ec == std::errc();
                    f = static_cast<float>(v);
                }
                v = f;
                given = number && FloatGivesText(f, b, value.size());
            } else {
                auto r = std::from_chars(b, e, v);
                number = r.ec == std::errc() && r.ptr == e;
                given = number && m_sink && DoubleGivesText(v, b, value.size());
            }
            if (!number) ++c.notNumbers;
            // from_chars also reads "nan" and "inf"; they count as numbers but stay out of the
            // minimum and maximum.
            if (number && std::isfinite(v)) {
                if (!c.hasValue || v < c.minValue) c.minValue = v;
                if (!c.hasValue || v > c.maxValue) c.maxValue = v;
                c.hasValue = true;
            }
        }
        // Points of text channels and texts that are no number are passed on too, with number
        // false, so the sink must look at that before it uses v.
        if (m_sink)
            m_sink->Point(static_cast<std::uint32_t>(m_info.channels.size() - 1), stamp, value.data(), value.size(),
                          c.isFloat, number, v, given);
        if (m_tap && m_tap->Checking()) {
            // The line as the library writes it, in one piece where the value needs no escape.
            static constexpr char kHead[] = "\t\t\t<Point Timestamp=\"";
            static constexpr char kMiddle[] = "\" Value=\"";
            static constexpr char kTail[] = "\"/>\r\n";
            // The longest plain line is 21 + 10 + 9 + 40 + 5 = 85 bytes: head, time, middle, value
            // and tail.
            char line[96];
            char* p = line;
            std::memcpy(p, kHead, sizeof kHead - 1);
            // There are 19 places for at most 10 digits, so to_chars cannot run out of room.
            p = std::to_chars(p + sizeof kHead - 1, p + 40, stamp).ptr;
            std::memcpy(p, kMiddle, sizeof kMiddle - 1);
            p += sizeof kMiddle - 1;
            // The limit protects line: a longer value goes through m_expect even when nothing in
            // it needs an escape.
            bool plain = value.size() <= 40;
            for (std::size_t i = 0; plain && i < value.size(); ++i) {
                const char ch = value[i];
                plain = ch != '&' && ch != '<' && ch != '>' && ch != '"' && ch != '\r' && ch != '\n' && ch != '\t';
            }
            if (plain) {
                std::memcpy(p, value.data(), value.size());
                p += value.size();
                std::memcpy(p, kTail, sizeof kTail - 1);
                m_tap->Expect(std::string_view(line, static_cast<std::size_t>(p - line) + sizeof kTail - 1));
            } else {
                // line already holds everything up to the value's opening quote, so only the value
                // passes through the escaping.
                m_expect.assign(line, p);
                AppendEscaped(m_expect, value, true);
                m_expect += kTail;
                m_tap->Expect(m_expect);
            }
        }
    }

    void Leaf(Frame& top) {
        const Element& model = Model(top.id);
        // Serves the range check alone; LogInfo keeps the text as it was written.
        long long number = 0;
        const std::string& t = top.text;
        switch (model.leaf) {
            case Leaf::LogType:
                if (t != "Measurement" && t != "Calibration" && t != "Diagnostic")
                    m_scanner->Refuse("the log type \"" + Printable(t) + "\" is not Measurement, Calibration or Diagnostic");
                break;
            case Leaf::ChannelType:
                if (t != "Float" && t != "String")
                    m_scanner->Refuse("the channel type \"" + Printable(t) + "\" is not Float or String");
                break;
            case Leaf::UnsignedInt:
                if (!ParseXsInteger(t, false, number))
                    m_scanner->Refuse("<" + top.name + "> \"" + Printable(t) + "\" is not an integer from 0 to 4294967295");
                break;
            case Leaf::Int:
                if (!ParseXsInteger(t, true, number))
                    m_scanner->Refuse("<" + top.name + "> \"" + Printable(t) + "\" is not a 32-bit integer");
                break;
            default:
                break;
        }
        // The root is not a leaf, so a leaf has at least one frame below its own.
        const Id parent = m_stack[m_stack.size() - 2].id;
        if (parent == kHeader) {
            (top.id == kLogName ? m_info.name : top.id == kLogType ? m_info.type : m_info.duration) = t;
        } else if (parent == kChannelHeader) {
            ChannelInfo& c = m_info.channels.back();
            std::string* field = top.id == kChannelId ? &c.id : top.id == kMnemo ? &c.mnemo : top.id == kLabel ? &c.label
                                 : top.id == kChannelType ? &c.type : &c.unit;
            *field = t;
            // Settled before the channel's first point, since the model puts <ChannelHeader>
            // before <Points>.
            if (top.id == kChannelType) c.isFloat = t == "Float";
        } else if (parent == kDiscreteValue) {
            // The model fixes order and number, so a finished legend entry is Label, MinVal,
            // MaxVal, and a finished zone is Id, Label, MinVal, MaxVal.
            m_info.channels.back().legend.back().push_back(t);
        } else if (parent == kZone) {
            m_info.channels.back().zones.back().push_back(t);
        }
    }

    LogInfo& m_info;
    PointSink* m_sink;
    DocumentTap* m_tap;
    bool m_extra;
    XmlScanner* m_scanner = nullptr;
    std::vector<Frame> m_stack;
    // Scratch space for one expected line, a member so that its memory is used again for the next.
    std::string m_expect;
};

// The decompressed bytes of input: gzip when it starts with gzip's magic, else as they are.
class Decoder {
public:
    Decoder(InputFile& input, const std::string& name) : m_input(input), m_name(name), m_raw(1 << 16) {
        m_rawEnd = m_input.Read(m_raw.data(), m_raw.size());
        while (m_rawEnd < 2) {  // the magic may come in two reads from a pipe
            std::size_t n = m_input.Read(m_raw.data() + m_rawEnd, m_raw.size() - m_rawEnd);
            if (n == 0) break;
            m_rawEnd += n;
        }
        // An input of fewer than two bytes cannot hold the magic and is read as plain.
        m_compressed = m_rawEnd >= 2 && static_cast<unsigned char>(m_raw[0]) == 0x1f &&
                       static_cast<unsigned char>(m_raw[1]) == 0x8b;
#ifdef QXL_HAVE_ZLIB
        if (m_compressed) {
            m_zs = std::make_unique<z_stream>();
            std::memset(m_zs.get(), 0, sizeof(z_stream));
            // 15 asks zlib for its largest window, and the added 16 for a gzip wrapper and no
            // other.
            if (inflateInit2(m_zs.get(), 15 + 16) != Z_OK) throw Failure(kExitFailure, "zlib could not start");
            // The bytes read to find the magic are the stream's own first bytes; handing them over
            // spares a rewind, which a pipe could not do.
            m_zs->next_in = reinterpret_cast<Bytef*>(m_raw.data());
            m_zs->avail_in = static_cast<uInt>(m_rawEnd);
        }
#else
        if (m_compressed)
            throw Failure(kExitFailure, Printable(name) + " is gzip-compressed, and this quorxmllog was built without zlib");
#endif
    }
    ~Decoder() {
#ifdef QXL_HAVE_ZLIB
        if (m_zs) inflateEnd(m_zs.get());
#endif
    }
    bool Compressed() const { return m_compressed; }

    std::size_t Read(char* buffer, std::size_t size) {
        if (!m_compressed) {
            // The bytes read to find the magic go out first; after them the input is read straight
            // into buffer.
            if (m_rawAt < m_rawEnd) {
                std::size_t n = std::min(size, m_rawEnd - m_rawAt);
                std::memcpy(buffer, m_raw.data() + m_rawAt, n);
                m_rawAt += n;
                return n;
            }
            return m_input.Read(buffer, size);
        }
#ifdef QXL_HAVE_ZLIB
        if (!m_fault.empty()) throw FormatFailure(m_fault);
        z_stream& zs = *m_zs;
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = static_cast<uInt>(size);
        // Goes round until at least one byte has come out, because 0 tells the caller that the
        // data has ended, and a gzip header by itself yields nothing.
        while (zs.avail_out == size) {
            if (m_done) return 0;
            if (zs.avail_in == 0 && !m_inputEnded) {
                m_rawEnd = m_input.Read(m_raw.data(), m_raw.size());
                m_inputEnded = m_rawEnd == 0;
                zs.next_in = reinterpret_cast<Bytef*>(m_raw.data());
                zs.avail_in = static_cast<uInt>(m_rawEnd);
            }
            int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                // Another member may follow, as gzip itself allows.
                if (zs.avail_in == 0) {
                    m_rawEnd = m_input.Read(m_raw.data(), m_raw.size());
                    zs.next_in = reinterpret_cast<Bytef*>(m_raw.data());
                    zs.avail_in = static_cast<uInt>(m_rawEnd);
                }
                // inflateReset leaves next_in and avail_in alone, so the next member starts right
                // behind the last. Bytes there that do not begin a gzip member become a fault.
                if (zs.avail_in == 0) m_done = true;
                else inflateReset(&zs);
            } else if ((rc == Z_BUF_ERROR && m_inputEnded) || (rc != Z_OK && rc != Z_BUF_ERROR)) {
                m_fault = Printable(m_name) + (rc == Z_BUF_ERROR ? std::string(": the gzip stream is cut short")
                                                                 : std::string(": not a valid gzip stream (") +
                                                                       (zs.msg ? zs.msg : "zlib error") + ")");
                // The bytes it gave before are read first, so that the place of a fault in
                // them does not depend on how much zlib was given at once.
                if (zs.avail_out == size) throw FormatFailure(m_fault);
                break;
            }
        }
        return size - zs.avail_out;
#else
        return 0;
#endif
    }

private:
    InputFile& m_input;
    std::string m_name;
    std::vector<char> m_raw;
    std::size_t m_rawAt = 0, m_rawEnd = 0;
    bool m_compressed = false, m_inputEnded = false, m_done = false;
    std::string m_fault;  // the stream's fault, told once the bytes before it are read
#ifdef QXL_HAVE_ZLIB
    std::unique_ptr<z_stream> m_zs;
#endif
};

}  // namespace

// Members are built in the order of their declaration, and the constructor depends on it: facts
// comes before the tap that refers to it, info and tap before the handler, and all of them before
// the scanner. The callback holds this, so a State must stay where it was made.
struct LogReader::State {
    State(InputFile& input, const std::string& name, PointSink* sink, bool facts,
          std::function<void(const char*, std::size_t)> onBytes, bool digest, bool extra)
        : name(name), decoder(input, name),
          tap(facts ? std::make_unique<DocumentTap>(this->facts, digest) : nullptr),
          handler(info, sink, tap.get(), extra), onBytes(std::move(onBytes)),
          scanner(
              [this](char* buffer, std::size_t size) {
                  std::size_t n = decoder.Read(buffer, size);
                  // Taken after decompression, so the digest and the sizes are those of the XML
                  // and not of the gzip file.
                  if (n && tap) tap->Bytes(buffer, n);
                  // The constructor's parameter of the same name has been moved from; this-> picks
                  // the member.
                  if (n && this->onBytes) this->onBytes(buffer, n);
                  return n;
              },
              handler, false) {
        info.compressed = decoder.Compressed();
        handler.SetScanner(&scanner);
    }
    std::string name;
    LogInfo info;
    DocumentFacts facts;
    Decoder decoder;
    std::unique_ptr<DocumentTap> tap;
    LogHandler handler;
    std::function<void(const char*, std::size_t)> onBytes;
    XmlScanner scanner;
    bool ended = false;
};

// Already reads the first bytes to look for the magic, so a read error can be thrown from here.
// input is kept by reference and must outlive the reader.
LogReader::LogReader(InputFile& input, const std::string& name, PointSink* sink, bool facts,
                     std::function<void(const char*, std::size_t)> onBytes, bool digest, bool extra)
    : m_state(std::make_unique<State>(input, name, sink, facts, std::move(onBytes), digest, extra)) {}

// Defined here because State is a complete type only in this place, which the owning pointer needs
// to delete it.
LogReader::~LogReader() = default;

bool LogReader::Step() {
    State& s = *m_state;
    // Further calls after the end do nothing, so End runs once.
    if (s.ended) return false;
    try {
        if (s.scanner.Step()) return true;
    } catch (const XmlError& e) {
        // The scanner knows line and column but not the name, so the message gets its
        // name:line:column here.
        throw FormatFailure(Printable(s.name) + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) + ": " +
                            e.what());
    }
    s.ended = true;
    if (s.tap) s.tap->End();
    return false;
}

const LogInfo& LogReader::Info() const { return m_state->info; }
const DocumentFacts& LogReader::Facts() const { return m_state->facts; }

LogInfo ReadLog(InputFile& input, const std::string& name,
                const std::function<void(const char*, std::size_t)>& onBytes) {
    // With no sink and no facts, points are still checked and counted in the statistics but passed
    // to no one.
    LogReader reader(input, name, nullptr, false, onBytes);
    while (reader.Step()) {
    }
    // Returned as a copy, since Info refers into the reader, which ends with this function.
    return reader.Info();
}

}  // namespace qxl::reader
