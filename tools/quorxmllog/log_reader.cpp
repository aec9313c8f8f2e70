/*
 * Turns a stream of bytes, gzip or plain, into a LogInfo while holding it to a fixed table of
 * allowed elements. Decoder supplies decompressed blocks, XmlScanner parses them and calls
 * LogHandler, and LogHandler keeps a stack of open elements that it compares with the table
 * returned by Model. Points are folded into their channel's counters as they come and are not
 * stored, so memory does not grow with their number. The handler reports faults through the
 * scanner, which must therefore be set before Run; ReadLog wires the parts together and turns an
 * XmlError into a Failure with its position.
 */
#include "log_reader.h"

#include "cli_support.h"
#include "xml_check.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#ifdef QXL_HAVE_ZLIB
#include <zlib.h>
#endif

namespace quorxmllog {

namespace {

// Decides what Text does with character data: Leaf collects it, Mixed accepts and drops it, while
// Elements and Empty let only white space pass.
enum class Content { Elements, Mixed, Leaf, Empty };
enum class Leaf { None, String, LogType, ChannelType, UnsignedInt, Int };
// Each value is also the index of its entry in Model's table, so a new element must be added at
// the same place in both. kLabel, kMinVal and kMaxVal occur under more than one parent, which is
// why storing a value looks at the parent too.
enum Id {
    kRoot, kHeader, kLogName, kLogType, kDuration, kChannel, kChannelHeader, kChannelId, kMnemo, kLabel,
    kChannelType, kUnit, kLegend, kDiscreteValue, kMinVal, kMaxVal, kZones, kZone, kZoneId, kPoints, kPoint
};

// One step in the ordered list of an element's children: the tag as written in the file, the table
// entry it leads to, and how often it may occur there. The same tag can lead to different entries:
// Id is kChannelId in a channel header but kZoneId in a zone.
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

// The table is built on the first call and then shared, so the returned reference stays good for
// the whole run. The order of children is binding, because LogHandler only ever moves forward
// through it.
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
    };
    return models[id];
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// xs:unsignedInt and xs:int as xmllint reads them: digits, a '-' for an int, no blanks.
bool ParseXsInteger(const std::string& text, bool isSigned, long long& value) {
    std::size_t b = 0;
    const bool negative = isSigned && !text.empty() && text[0] == '-';
    if (negative) ++b;
    // Refuses an empty text and a lone "-".
    if (b == text.size()) return false;
    long long v = 0;
    for (std::size_t i = b; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        // Stopping here keeps v from overflowing however long the text is: v is at most 4294967296
        // before a digit is added, so it never exceeds 42949672969. 4294967296 itself passes this
        // line and is refused by the range check at the end.
        if (v > 4294967296LL) return false;
    }
    value = negative ? -v : v;
    return isSigned ? value >= -2147483648LL && value <= 2147483647LL : value <= 4294967295LL;
}

// Checks and collects in one pass. The top of m_stack is the innermost open element, and its
// particle and count say how far its child list has been matched. Code after a Refuse relies on
// that call not returning.
class LogHandler : public XmlHandler {
public:
    explicit LogHandler(LogInfo& info) : m_info(info) {}
    // The scanner takes the handler in its constructor, so the handler can learn of the scanner
    // only afterwards.
    void SetScanner(XmlScanner* scanner) { m_scanner = scanner; }

    void StartElement(const std::string& name, const std::vector<XmlAttribute>& attributes) override {
        if (m_stack.empty()) {
            if (name != "ECUDataLogFile")
                m_scanner->Refuse("not a data-log file: its root element is <" + name + ">, not <ECUDataLogFile>");
            Push(kRoot, attributes, name);
            return;
        }
        Frame& top = m_stack.back();
        const Element& model = Model(top.id);
        if (model.content == Content::Leaf || model.content == Content::Empty)
            m_scanner->Refuse("<" + name + "> inside <" + top.name + ">, which holds no element");
        // Looks for name from the current step onwards, leaving a step only once its minimum is
        // met. After <Unit>, a <SpecialZones> skips the optional DiscreteLegend and matches. A
        // second <Mnemo> finds its step full, moves on to Label, which has count 0 of 1, and is
        // refused because <Label> is needed.
        while (top.particle < model.children.size()) {
            const Particle& p = model.children[top.particle];
            if (name == p.name && top.count < p.max) {
                // Counted before the push, since growing m_stack may move the frames and leave top
                // dangling.
                ++top.count;
                // Point is the one element that carries attributes, so it goes round Push, which
                // refuses them.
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
        m_scanner->Refuse("<" + name + "> is not part of <" + top.name + "> here");
    }

    void EndElement(const std::string&) override {
        Frame& top = m_stack.back();
        const Element& model = Model(top.id);
        // Steps after the current one have not been seen and count as 0. A <Header> closed after
        // <Type> stands at step 1 with count 1, which is enough, but Duration at step 2 has 0 of 1
        // and is refused.
        for (std::size_t i = top.particle; i < model.children.size(); ++i) {
            unsigned have = i == top.particle ? top.count : 0;
            if (have < model.children[i].min)
                m_scanner->Refuse("</" + top.name + "> without its <" + model.children[i].name + ">");
        }
        // Must run before the pop, because Leaf reads both this frame and its parent below it.
        if (model.content == Content::Leaf) Leaf(top);
        m_stack.pop_back();
    }

    void Text(const char* data, std::size_t size) override {
        if (m_stack.empty()) return;
        Frame& top = m_stack.back();
        Content content = Model(top.id).content;
        if (content == Content::Leaf) {
            // Appended, not assigned, so a value delivered in several pieces is whole when
            // EndElement checks it.
            top.text.append(data, size);
        } else if (content != Content::Mixed) {
            for (std::size_t i = 0; i < size; ++i)
                if (!IsXmlSpace(data[i]))
                    m_scanner->Refuse("text inside <" + top.name + (content == Content::Empty ? ">, which holds none"
                                                                                            : ">, which holds elements only"));
        }
    }

private:
    // particle is the index of the current step in the element's child list, and count the number
    // of matches at that step. text is filled for Leaf content only.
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
        // The empty record is created when its element opens, so that the values inside can be
        // written to back(). The table allows legends and zones only within a channel, so channels
        // is not empty in the two lines below.
        if (id == kChannel) m_info.channels.emplace_back();
        if (id == kDiscreteValue) m_info.channels.back().legend.emplace_back();
        if (id == kZone) m_info.channels.back().zones.emplace_back();
        m_stack.push_back({id, name, 0, 0, {}});
    }

    // The table puts ChannelHeader before Points, so the channel's type is already known and
    // checked when its first point arrives.
    void Point(const std::vector<XmlAttribute>& attributes) {
        const std::string* time = nullptr;
        const std::string* value = nullptr;
        for (const XmlAttribute& a : attributes) {
            if (a.name == "Timestamp") time = &a.value;
            else if (a.name == "Value") value = &a.value;
            else m_scanner->Refuse("the attribute " + a.name + " is not part of <Point>");
        }
        if (!time || !value) m_scanner->Refuse(std::string("a <Point> without its ") + (time ? "Value" : "Timestamp"));
        long long t = 0;
        if (!ParseXsInteger(*time, false, t))
            m_scanner->Refuse("Timestamp \"" + Printable(*time) + "\" is not an integer from 0 to 4294967295");
        ChannelInfo& c = m_info.channels.back();
        const auto stamp = static_cast<std::uint32_t>(t);
        // The first point sets both extremes; starting from 0 would make 0 the lowest time of
        // every channel. Timestamps need not ascend: 50, 20, 90 gives first 50, last 90, min 20
        // and max 90.
        if (c.points == 0) c.firstTime = c.minTime = c.maxTime = stamp;
        c.lastTime = stamp;
        if (stamp < c.minTime) c.minTime = stamp;
        if (stamp > c.maxTime) c.maxTime = stamp;
        ++c.points;
        if (c.type == "Float") {
            double v = 0;
            const char* b = value->data();
            auto r = std::from_chars(b, b + value->size(), v);
            // The whole text must be a number, so 1.5V does not count. from_chars also accepts inf
            // and nan, which isfinite keeps out of the extremes. Such a point is still counted and
            // does not stop the reading.
            if (r.ec == std::errc() && r.ptr == b + value->size() && std::isfinite(v)) {
                if (!c.hasValue || v < c.minValue) c.minValue = v;
                if (!c.hasValue || v > c.maxValue) c.maxValue = v;
                c.hasValue = true;
            }
        }
    }

    // Checks a closed element's text by its leaf kind, then stores it as text. Within the class
    // the plain name Leaf means this method, but before :: only types and namespaces are looked
    // up, so Leaf::LogType still finds the enum.
    void Leaf(Frame& top) {
        const Element& model = Model(top.id);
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
        // The root is not a leaf, so a leaf has at least one frame below it and the index cannot
        // wrap.
        const Id parent = m_stack[m_stack.size() - 2].id;
        if (parent == kHeader) {
            (top.id == kLogName ? m_info.name : top.id == kLogType ? m_info.type : m_info.duration) = t;
        } else if (parent == kChannelHeader) {
            ChannelInfo& c = m_info.channels.back();
            std::string* field = top.id == kChannelId ? &c.id : top.id == kMnemo ? &c.mnemo : top.id == kLabel ? &c.label
                                 : top.id == kChannelType ? &c.type : &c.unit;
            *field = t;
        } else if (parent == kDiscreteValue) {
            // The table fixes the children's order, so plain appending yields label, min, max
            // here, and id, label, min, max for a zone.
            m_info.channels.back().legend.back().push_back(t);
        } else if (parent == kZone) {
            m_info.channels.back().zones.back().push_back(t);
        }
    }

    LogInfo& m_info;
    XmlScanner* m_scanner = nullptr;
    std::vector<Frame> m_stack;
};

// The decompressed bytes of input: gzip when it starts with gzip's magic, else as they are.
class Decoder {
public:
    Decoder(InputFile& input, const std::string& name) : m_input(input), m_name(name), m_raw(1 << 16) {
        m_rawEnd = m_input.Read(m_raw.data(), m_raw.size());
        // A read of 0 bytes is the end of input. A file shorter than two bytes leaves the loop
        // that way and is treated as uncompressed.
        while (m_rawEnd < 2) {  // the magic may come in two reads from a pipe
            std::size_t n = m_input.Read(m_raw.data() + m_rawEnd, m_raw.size() - m_rawEnd);
            if (n == 0) break;
            m_rawEnd += n;
        }
        m_compressed = m_rawEnd >= 2 && static_cast<unsigned char>(m_raw[0]) == 0x1f &&
                       static_cast<unsigned char>(m_raw[1]) == 0x8b;
#ifdef QXL_HAVE_ZLIB
        if (m_compressed) {
            m_zs = std::make_unique<z_stream>();
            std::memset(m_zs.get(), 0, sizeof(z_stream));
            // 15 is zlib's largest window and the added 16 makes it expect a gzip header and
            // trailer instead of its own format.
            if (inflateInit2(m_zs.get(), 15 + 16) != Z_OK) throw Failure(kExitFailure, "zlib could not start");
            // The block read for the magic test is handed on to zlib, since a pipe cannot be
            // rewound.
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
        // Frees what zlib allocated for itself; the unique_ptr releases only the z_stream struct.
        if (m_zs) inflateEnd(m_zs.get());
#endif
    }
    bool Compressed() const { return m_compressed; }

    std::size_t Read(char* buffer, std::size_t size) {
        if (!m_compressed) {
            // The bytes read ahead by the constructor go out first, in several calls if the buffer
            // is small. After that, input is read straight into the caller's buffer.
            if (m_rawAt < m_rawEnd) {
                std::size_t n = std::min(size, m_rawEnd - m_rawAt);
                std::memcpy(buffer, m_raw.data() + m_rawAt, n);
                m_rawAt += n;
                return n;
            }
            return m_input.Read(buffer, size);
        }
#ifdef QXL_HAVE_ZLIB
        z_stream& zs = *m_zs;
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = static_cast<uInt>(size);
        // A result of 0 means the end to the caller, so the loop goes on until at least one byte
        // is produced. inflate may well use up input, such as a gzip header, without giving any
        // output.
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
                // inflateReset leaves next_in and avail_in alone, so decoding continues with the
                // bytes already read.
                if (zs.avail_in == 0) m_done = true;
                else inflateReset(&zs);
            } else if (rc == Z_BUF_ERROR && m_inputEnded) {
                throw Failure(kExitFailure, Printable(m_name) + ": the gzip stream is cut short");
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                throw Failure(kExitFailure, Printable(m_name) + ": not a valid gzip stream (" +
                                                (zs.msg ? zs.msg : "zlib error") + ")");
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
    // zlib's next_in points into this buffer, so it must not be resized. m_rawAt serves
    // uncompressed input only, as zlib keeps its own position.
    std::vector<char> m_raw;
    std::size_t m_rawAt = 0, m_rawEnd = 0;
    bool m_compressed = false, m_inputEnded = false, m_done = false;
#ifdef QXL_HAVE_ZLIB
    std::unique_ptr<z_stream> m_zs;
#endif
};

}  // namespace

LogInfo ReadLog(InputFile& input, const std::string& name,
                const std::function<void(const char*, std::size_t)>& onBytes) {
    LogInfo info;
    Decoder decoder(input, name);
    info.compressed = decoder.Compressed();
    LogHandler handler(info);
    XmlScanner scanner(
        [&](char* buffer, std::size_t size) {
            std::size_t n = decoder.Read(buffer, size);
            // onBytes gets each block before the scanner does, so when a fault is found it has
            // already received the block that holds it.
            if (n && onBytes) onBytes(buffer, n);
            return n;
        },
        handler, false);
    handler.SetScanner(&scanner);
    try {
        scanner.Run();
    } catch (const XmlError& e) {
        throw Failure(kExitFailure, Printable(name) + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) +
                                        ": " + e.what());
    }
    return info;
}

}  // namespace quorxmllog
