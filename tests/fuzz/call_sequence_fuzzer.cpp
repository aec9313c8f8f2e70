// Turns its input into a sequence of export calls and checks, against a model of what
// the library promised, every result code and every final file: it parses as XML and
// holds each acknowledged point once, in its channel, in call order, with its value.
#include "QuorXmlLogger.h"
#include "trace/trace.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Aborting makes the fuzzer keep the input that led here. The do-while form turns the macro into
// one statement, which the if and else pair in Finalize depends on.
#define CHECK(cond, ...)                                                              \
    do {                                                                              \
        if (!(cond)) {                                                                \
            std::fprintf(stderr, "check failed at line %d: %s: ", __LINE__, #cond);   \
            std::fprintf(stderr, __VA_ARGS__);                                        \
            std::fprintf(stderr, "\n");                                               \
            std::abort();                                                             \
        }                                                                             \
    } while (0)

// Decodes the fuzzer's bytes into arguments. Reading past the end gives zeros instead of failing,
// so the same input leads to the same calls however short it is.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    bool Done() const { return m_p >= m_end; }
    uint8_t Byte() { return m_p < m_end ? *m_p++ : 0; }
    // Half of the selector values give edge cases or negatives, and one builds a number from four
    // bytes, highest first: 00 00 01 02 gives 258. The default keeps values within 0 to 255, where
    // valid ids and times are likely.
    int32_t Int() {
        switch (Byte() % 8) {
            case 0: return 0;
            case 1: return -1;
            case 2: return INT32_MIN;
            case 3: return INT32_MAX;
            case 4: return -static_cast<int32_t>(Byte());
            case 5: {
                uint32_t v = 0;
                for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
                return static_cast<int32_t>(v);
            }
            default: return Byte();
        }
    }
    // Besides the special values, case 3 copies raw bits and so reaches odd NaNs and denormals.
    // The default gives quarters from -32 to 31.75.
    float Float() {
        switch (Byte() % 6) {
            case 0: return NAN;
            case 1: return Byte() % 2 ? INFINITY : -INFINITY;
            case 2: return 3.4028235e38f;
            case 3: {
                uint32_t bits = 0;
                for (int i = 0; i < 4; ++i) bits = (bits << 8) | Byte();
                float f;
                std::memcpy(&f, &bits, sizeof f);
                return f;
            }
            default: return static_cast<float>(static_cast<int8_t>(Byte())) / 4.0f;
        }
    }
    // A text, or nullopt for a null pointer.
    std::optional<std::string> Text() {
        switch (Byte() % 10) {
            case 0: return std::nullopt;
            case 1: return std::string();
            case 2: return std::string("<&\"'>]]>");
            // XML can hold tab, LF, CR and 0x7F, but not 0x01 and 0x1F, which must come back as
            // U+FFFD.
            case 3: return std::string("\t\n\r\x01\x1f\x7f");
            // These 13 bytes hold stray bytes, a lead byte without its continuation, a surrogate,
            // a code point above U+10FFFF and a sequence cut off at the end. ExpectedText keeps
            // just the 0x28 and makes twelve U+FFFD of the others.
            case 4: return std::string("\xff\xfe\xc3\x28\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82");
            case 5: return std::string(20000 + Byte() * 100, static_cast<char>('a' + Byte() % 26));
            // The literal is split because C and b are hex digits and would otherwise be taken
            // into the escape before them.
            case 6: return std::string("\xc2\xb0" "C Drehzahl \xc3\xbc" "ber \xf0\x9f\x98\x80");
            default: {
                size_t n = Byte() % 24;
                std::string s;
                for (size_t i = 0; i < n && !Done(); ++i) {
                    char c = static_cast<char>(Byte());
                    // Zero bytes are dropped: the library gets a C string and would stop there,
                    // while the model would go on with the longer text.
                    if (c) s.push_back(c);
                }
                return s;
            }
        }
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

// The pointer belongs to the optional, which has to outlive the call it is passed to.
const char* CStr(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }
// Null and empty become the same here, because the expected codes treat them alike.
std::string Str(const std::optional<std::string>& s) { return s ? *s : std::string(); }

// Takes code points already checked by ExpectedText, so there is no test for surrogates or for
// values above U+10FFFF. U+00B0 becomes C2 B0.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The value an XML reader must give back for host bytes: invalid UTF-8 bytes and
// characters XML cannot carry each read as U+FFFD.
std::string ExpectedText(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        unsigned char b = bytes[i];
        uint32_t cp = 0xFFFD;
        // The length stays 1 unless a whole sequence is valid, so one bad byte gives one U+FFFD
        // and decoding resumes at the very next byte: C3 28 reads as U+FFFD and an opening
        // parenthesis.
        size_t len = 1;
        // The top bits of the first byte give the sequence length: C3 shifted by 5 is 6, so two
        // bytes. A continuation byte, or one from F8 up, gives 0 and counts as invalid.
        size_t need = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (need == 1) {
            cp = b;
        } else if (need > 1 && i + need <= bytes.size()) {
            // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or four
            // bytes. C3 BC gives 3, then 3 * 64 + 0x3C = 0xFC.
            uint32_t v = b & (0x7F >> need);
            bool ok = true;
            for (size_t k = 1; k < need; ++k) {
                unsigned char c = bytes[i + k];
                ok = ok && (c & 0xC0) == 0x80;
                v = (v << 6) | (c & 0x3F);
            }
            static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            // The minimum for each length rejects overlong forms, such as C0 80 for zero.
            // Surrogates and values past U+10FFFF are refused too.
            if (ok && v >= kMin[need] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
                cp = v;
                len = need;
            }
        }
        // Tab, LF and CR stay as they are. An XML reader turns raw ones in an attribute into
        // spaces, so the file must hold them as character references to pass.
        if ((cp < 0x20 && cp != 9 && cp != 10 && cp != 13) || cp == 0xFFFE || cp == 0xFFFF) cp = 0xFFFD;
        AppendUtf8(out, cp);
        i += len;
    }
    return out;
}

std::string FixedText(float f) {
    // The largest float has 39 digits before the point, so 400 bytes leave ample room for sign and
    // decimals.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(f));
    return buffer;
}

// A second net beside the exact expectations: it also catches a result that the harness took over
// as expected, as with a random log type.
bool IsTableCode(int rc) {
    static const int kCodes[] = {1, 0, -1, -2, -3, -10, -11, -12, -20, -21, -30, -40, -41, -42, -43, -50};
    for (int c : kCodes)
        if (c == rc) return true;
    return false;
}

// Both fields hold text as an XML reader returns it, so they compare directly with the parsed
// attributes.
struct Point {
    std::string time, value;
};

// Mirrors the library's state as far as result codes and final files depend on it. It changes only
// along with the calls it describes, and types and points grow together, indexed by channel id.
struct Model {
    // Two flags are needed because initialising with an unknown log type leaves an instance that
    // has no document.
    bool instance = false, document = false;
    bool verifiable = true;  // false once the point files were purged or moved under the log
    // While this is false, points cannot be stored and a log with channels cannot be finalised.
    bool tempExists = true;
    std::vector<int> types;
    std::vector<std::vector<Point>> points;

    // Leaves tempExists alone, since it follows the directory, which the callers set themselves.
    void NewInstance(bool withDocument) {
        instance = true;
        document = withDocument;
        verifiable = true;
        types.clear();
        points.clear();
    }
};

// Owns the directories of one process. The process id in the names keeps fuzzers running side by
// side out of each other's files.
struct Scratch {
    fs::path root, temp, other, missing, out, work;
    Scratch() {
        root = fs::temp_directory_path() / ("qxl-fuzz-" + std::to_string(getpid()));
        temp = root / "temp";
        other = root / "other";
        // This path is set but never created, as it stands for the directory that does not exist.
        missing = root / "missing";
        out = root / "out";
        // The trace log goes to the working directory: one of our own, kept across inputs.
        work = fs::temp_directory_path() / ("qxl-fuzz-work-" + std::to_string(getpid()));
        fs::create_directories(work);
        fs::current_path(work);
    }
    ~Scratch() {
        std::error_code ec;
        // The process leaves its working directory first, because some systems refuse to remove
        // the current one.
        fs::current_path(fs::temp_directory_path(), ec);
        fs::remove_all(root, ec);
        fs::remove_all(work, ec);
    }
    // Runs before each input so that no file from the last one can affect the checks. The working
    // directory lies outside root and is therefore kept.
    void Clean() {
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::create_directories(temp);
        fs::create_directories(other);
        fs::create_directories(out / "taken.xml");  // a final name that is a directory
    }
};

// Built on first use and shared by the whole run, so the working directory is changed only once.
Scratch& Dirs() {
    static Scratch scratch;
    return scratch;
}

// The final file: each channel's points, in document order, against the model.
void CheckFinalFile(const fs::path& file, const Model& model) {
    // The options forbid network access and lift the parser's built-in size limits.
    xmlDocPtr doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
    CHECK(doc != nullptr, "final file is not well-formed XML");
    xmlNodePtr root = xmlDocGetRootElement(doc);
    CHECK(root && xmlStrEqual(root->name, BAD_CAST "ECUDataLogFile"), "wrong root");
    // Channels are matched by their position in the document, which has to follow the order in
    // which ids were given out.
    size_t k = 0;
    for (xmlNodePtr ch = root->children; ch; ch = ch->next) {
        if (ch->type != XML_ELEMENT_NODE || !xmlStrEqual(ch->name, BAD_CAST "Channel")) continue;
        CHECK(k < model.types.size(), "more channels than declared");
        // When the point files may have been purged, only the XML's form and the number of
        // channels can still be checked.
        if (model.verifiable) {
            size_t i = 0;
            for (xmlNodePtr part = ch->children; part; part = part->next) {
                if (part->type != XML_ELEMENT_NODE || !xmlStrEqual(part->name, BAD_CAST "Points")) continue;
                for (xmlNodePtr p = part->children; p; p = p->next) {
                    if (p->type != XML_ELEMENT_NODE) continue;
                    // Comes before the indexing below and keeps it in range. It also catches
                    // duplicates and points whose call had failed, while the count after the loop
                    // catches lost ones.
                    CHECK(i < model.points[k].size(), "channel %zu: an unacknowledged point", k);
                    // The parser returns a copy with references resolved, which the caller must
                    // free.
                    xmlChar* value = xmlGetProp(p, BAD_CAST "Value");
                    xmlChar* time = xmlGetProp(p, BAD_CAST "Timestamp");
                    CHECK(value && model.points[k][i].value == reinterpret_cast<char*>(value),
                          "channel %zu point %zu: value differs", k, i);
                    CHECK(time && model.points[k][i].time == reinterpret_cast<char*>(time),
                          "channel %zu point %zu: time differs", k, i);
                    xmlFree(value);
                    xmlFree(time);
                    ++i;
                }
            }
            CHECK(i == model.points[k].size(), "channel %zu: %zu of %zu points", k, i, model.points[k].size());
        }
        ++k;
    }
    CHECK(k == model.types.size(), "%zu channels of %zu", k, model.types.size());
    xmlFreeDoc(doc);
}

// The order of these tests is the order the library must check in: a negative id together with a
// negative time gives XL_ERR_CHANNEL_ID. The id's sign is tested before the instance, its upper
// bound only once a document exists.
int ExpectedPointCode(const Model& m, int id, int time, bool emptyString, int type) {
    if (id < 0) return XL_ERR_CHANNEL_ID;
    if (time < 0) return XL_ERR_TIME;
    if (emptyString) return XL_ERR_VALUE;
    if (!m.instance) return XL_ERR_NO_INSTANCE;
    if (!m.document) return XL_ERR_NOT_INITIALIZED;
    if (static_cast<size_t>(id) >= m.types.size()) return XL_ERR_CHANNEL_ID;
    if (m.types[id] != type) return XL_ERR_TYPE_FOR_CHANNEL;
    return m.tempExists ? XL_OK : XL_ERR_STORE_POINT;
}

// Finalises into one of the prepared targets and checks the result against the model.
int Finalize(const Model& m, uint8_t which, bool extended, const char* extra) {
    Scratch& dirs = Dirs();
    const fs::path finals[] = {dirs.out / "final.xml", dirs.missing / "final.xml", dirs.out / "taken.xml"};
    // Targets 0 to 2 are a usable name, one in a missing directory and one taken by a directory; 3
    // is the empty name and 4 a null pointer.
    const char* name = which < 3 ? finals[which].c_str() : which == 3 ? "" : nullptr;
    std::error_code ec;
    // Removing the previous result makes the file's existence afterwards depend on this call
    // alone.
    fs::remove(finals[0], ec);
    int rc = extended ? FinalizeLogEx(name, extra) : FinalizeLog(name);
    // A missing temporary directory matters only when there are channels, because a document
    // without them is written without a temporary log.
    int expected = which >= 3 ? XL_ERR_FILE_NAME : !m.instance ? XL_ERR_NO_INSTANCE
                 : !m.document ? XL_ERR_NOT_INITIALIZED
                 : which != 0 || (!m.types.empty() && !m.tempExists) ? XL_ERR_WRITE : XL_OK;
    // After a directory change the point files may be gone or still in place, so success and a
    // write error are both accepted, but no other code.
    if (expected == XL_OK && !m.verifiable) CHECK(rc == XL_OK || rc == XL_ERR_WRITE, "Finalize gave %d", rc);
    else CHECK(rc == expected, "Finalize gave %d, expected %d", rc, expected);
    if (rc == XL_OK) CheckFinalFile(finals[0], m);
    else CHECK(!fs::exists(finals[0]), "a failed finalisation left a final file");
    // Only the final file and the prepared directory may remain, so a partial file under another
    // name is noticed.
    for (const auto& e : fs::directory_iterator(dirs.out))
        CHECK(e.path() == finals[0] || e.path() == finals[2], "left behind: %s", e.path().c_str());
    return rc;
}

void Run(Input& in) {
    Scratch& dirs = Dirs();
    Model m;
    uint8_t mode = in.Byte();
    // Some inputs run with the file trace on: its formatting sees every odd text and number.
    qxl::trace::TraceMode = mode & 4 ? qxl::trace::TRACE_FILE : qxl::trace::TRACE_OFF;
    if (mode % 2 == 0) {  // most inputs start from a log with a channel of each type
        CHECK(InitializeLog("Fuzz", "Measurement", 60) == XL_OK, "InitializeLog");
        CHECK(SetTempDirectory(dirs.temp.c_str()) == XL_OK, "SetTempDirectory");
        m.NewInstance(true);
        // Type 0 is Float and 1 is String, as in the model, so here the channel's id equals its
        // type.
        for (int type = 0; type < 2; ++type) {
            int id = -1;
            CHECK(AddChannel("m", "l", type ? "String" : "Float", "u", &id) == XL_OK, "AddChannel");
            m.types.push_back(type);
            m.points.emplace_back();
        }
    }
    // The limit of 64 calls bounds the time for one input. Its end is checked only between calls;
    // a call cut off in its arguments runs with zeros.
    for (int steps = 0; !in.Done() && steps < 64; ++steps) {
        uint8_t op = in.Byte() % 16;
        int rc = 0;
        if (op == 0) {  // InitializeLog, then a temporary directory (never none: "" is the drive root)
            static const char* kTypes[] = {"Measurement", "Calibration", "Diagnostic", "measurement", ""};
            auto name = in.Text();
            uint8_t t = in.Byte() % 6;
            std::optional<std::string> type = t < 5 ? std::optional<std::string>(kTypes[t]) : in.Text();
            int duration = in.Int();
            rc = InitializeLog(CStr(name), CStr(type), duration);
            bool argumentsOk = !Str(name).empty() && !Str(type).empty() && duration > 0;
            // Only the first three names are valid; the fourth differs from the first in case
            // alone and must be refused.
            bool known = t < 3;
            int expected = Str(name).empty() ? XL_ERR_LOG_NAME : Str(type).empty() ? XL_ERR_LOG_TYPE
                         : duration <= 0 ? XL_ERR_LOG_DURATION : known ? XL_OK : XL_ERR_LOG_TYPE;
            if (t == 5 && argumentsOk) expected = rc;  // a random type text may name a type
            CHECK(rc == expected, "InitializeLog gave %d, expected %d", rc, expected);
            // With valid arguments the old instance is replaced even if the type is unknown, so
            // the model starts afresh, with or without a document.
            if (argumentsOk) {
                m.NewInstance(rc == XL_OK);
                bool good = in.Byte() % 4 != 0;
                // Setting a missing directory still succeeds; the failure appears later, when a
                // point is stored or the log finalised.
                CHECK(SetTempDirectory((good ? dirs.temp : dirs.missing).c_str()) == XL_OK, "SetTempDirectory");
                m.tempExists = good;
            }
        } else if (op == 1) {
            int duration = in.Int();
            rc = UpdateDuration(duration);
            int expected = !m.instance ? XL_ERR_NO_INSTANCE : duration <= 0 ? XL_ERR_LOG_DURATION
                         : !m.document ? XL_ERR_NOT_INITIALIZED : XL_OK;
            CHECK(rc == expected, "UpdateDuration gave %d, expected %d", rc, expected);
        } else if (op == 2) {  // a new temporary directory: purges, so points may be gone
            uint8_t which = in.Byte() % 3;
            const fs::path& dir = which == 0 ? dirs.temp : which == 1 ? dirs.other : dirs.missing;
            rc = SetTempDirectory(dir.c_str());
            CHECK(rc == (m.instance ? XL_OK : XL_ERR_NO_INSTANCE), "SetTempDirectory gave %d", rc);
            if (m.instance) {
                // Even naming the same directory again counts as a change. Without channels there
                // are no points to lose, so the log stays verifiable.
                if (!m.types.empty()) m.verifiable = false;
                m.tempExists = which != 2;
            }
        } else if (op == 3) {
            static const char* kTypes[] = {"Float", "String", "float", ""};
            auto mnemo = in.Text(), label = in.Text(), unit = in.Text();
            uint8_t t = in.Byte() % 5;
            std::optional<std::string> type = t < 4 ? std::optional<std::string>(kTypes[t]) : in.Text();
            bool nullId = in.Byte() % 8 == 0;
            // No valid id is negative, so this value shows whether a failed call wrote to the
            // output.
            int id = -99;
            rc = AddChannel(CStr(mnemo), CStr(label), CStr(type), CStr(unit), nullId ? nullptr : &id);
            int parsed = Str(type) == "Float" ? 0 : Str(type) == "String" ? 1 : -1;
            // The null id comes last in the order. The model adds no channel then, so one left in
            // the document would show in the final file's count.
            int expected = !m.instance ? XL_ERR_NO_INSTANCE : parsed < 0 ? XL_ERR_CHANNEL_TYPE
                         : !m.document ? XL_ERR_NOT_INITIALIZED : nullId ? XL_ERR_CHANNEL_ID : XL_OK;
            CHECK(rc == expected, "AddChannel gave %d, expected %d", rc, expected);
            if (rc == XL_OK) {
                CHECK(id == static_cast<int>(m.types.size()), "channel id %d", id);
                m.types.push_back(parsed);
                m.points.emplace_back();
            } else {
                CHECK(id == -99, "a failed AddChannel wrote the id");
            }
        } else if (op >= 4 && op <= 7) {  // legend entries and zones
            // Half of the ids lie between 0 and two past the last channel, so valid ids and near
            // misses are both frequent.
            int id = in.Byte() % 2 ? static_cast<int>(in.Byte() % (m.types.size() + 2)) : in.Int();
            auto label = in.Text(), zone = in.Text(), max = in.Text(), min = in.Text();
            float fmax = in.Float(), fmin = in.Float();
            if (op == 4) rc = AddAxisDiscreteInterval(id, CStr(label), fmax, fmin);
            if (op == 5) rc = AddAxisDiscreteIntervalStr(id, CStr(label), CStr(max), CStr(min));
            if (op == 6) rc = AddSpecialZone(id, CStr(zone), CStr(label), fmax, fmin);
            if (op == 7) rc = AddSpecialZoneStr(id, CStr(zone), CStr(label), CStr(max), CStr(min));
            // Here the instance and document come before the id, even a negative one, unlike for
            // points.
            int expected = !m.instance ? XL_ERR_NO_INSTANCE : !m.document ? XL_ERR_NOT_INITIALIZED
                         : id < 0 || static_cast<size_t>(id) >= m.types.size() ? XL_ERR_CHANNEL_ID : XL_OK;
            CHECK(rc == expected, "legend/zone op %d gave %d, expected %d", op, rc, expected);
        } else if (op >= 8 && op <= 10) {  // points
            int id = in.Byte() % 4 ? static_cast<int>(in.Byte() % (m.types.size() + 1)) : in.Int();
            int time = in.Byte() % 4 ? in.Byte() : in.Int();
            // The cast changes nothing for points that count, as negative times are refused and
            // never reach the model.
            Point p{std::to_string(static_cast<uint32_t>(time)), ""};
            int type = op == 10 ? 1 : 0;
            bool emptyString = false;
            if (op == 8) {
                float v = in.Float();
                rc = AddFloat(id, time, v);
                p.value = FixedText(v);
            } else {
                auto text = in.Text();
                rc = op == 9 ? AddFloatStr(id, time, CStr(text)) : AddString(id, time, CStr(text));
                p.value = ExpectedText(Str(text));
                // Only AddString refuses an empty value; AddFloatStr is expected to store it.
                emptyString = op == 10 && Str(text).empty();
            }
            int expected = ExpectedPointCode(m, id, time, emptyString, type);
            CHECK(rc == expected, "point op %d gave %d, expected %d", op, rc, expected);
            // The point enters the model only after the library accepted it. XL_OK was expected
            // only for an id in range, so the index is valid.
            if (rc == XL_OK) m.points[id].push_back(p);
        } else if (op == 11 || op == 12) {
            uint8_t which = in.Byte() % 5;
            // The extra text is the host's own XML, written byte for byte: the harness
            // passes well-formed pieces only (none, empty, comments, plain text).
            static const char* kExtras[] = {nullptr, "", "<!-- extra -->", "<!-- a -->\n<!-- b -->\n",
                                            "plain words", "\n"};
            // The byte for the extra text is read for both calls, so FinalizeLog and FinalizeLogEx
            // use up the same amount of input.
            rc = Finalize(m, which, op == 12, kExtras[in.Byte() % 6]);
        } else if (op == 13) {
            CHECK((in.Byte() % 2 ? StartLog() : StopLog()) == XL_NOK, "StartLog/StopLog");
        } else if (op == 14) {
            ResetLog();
            // A reset leaves no instance, so the model returns to its defaults.
            m = Model();
        } else {
            int code = in.Int();
            // Negative numbers become huge sizes, which the call below cuts to 200, well inside
            // the buffer of 300.
            unsigned size = static_cast<unsigned>(in.Int());
            char buffer[300];
            // The fill pattern makes writes visible: the byte after the terminating zero must
            // still be 0x55.
            std::memset(buffer, 0x55, sizeof buffer);
            bool null = in.Byte() % 4 == 0;
            GetErrorMessage(code, null ? nullptr : buffer, size > 200 ? 200 : size);
            if (!null) CHECK(std::strlen(buffer) <= 200 && buffer[std::strlen(buffer) + 1] == 0x55,
                             "GetErrorMessage wrote past the message");
        }
        CHECK(IsTableCode(rc), "code %d is not in the table", rc);
    }
    // Ends with a finalisation to the usable name, so points accepted after the last one in the
    // sequence are checked as well.
    if (m.document) Finalize(m, 0, false, nullptr);  // whatever the calls left, it must hold
    // The library's state lives on in the process, so the log and the trace mode are put back
    // before the next input.
    ResetLog();
    qxl::trace::TraceMode = qxl::trace::TRACE_OFF;
    std::error_code ec;
    fs::remove("QuorXmlLogger.log", ec);
}

}  // namespace

// The fuzzer calls this many times in one process. Cleaning first gives each input fresh
// directories, even if the last run left files behind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Dirs().Clean();
    Input in(data, size);
    Run(in);
    return 0;
}
