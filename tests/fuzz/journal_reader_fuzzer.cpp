// Fuzzes the journal reader that decides what a restarted host keeps of a dead one (and what
// recover replays). The
// input is a journal; the first byte also chooses how it is cut into pieces. Checked:
//  - the verdict does not depend on how the bytes are cut;
//  - on whole lines it is the one of a plain line-by-line reader written from the format;
//  - a torn last line changes nothing of what the whole lines gave, it can only be bad;
//  - the good part of any journal with a header, marked unusable, reads whole and good.
#include "rules/journal_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Verdict {
    bool bad;
    std::uint64_t length, lines, channels;
    bool operator==(const Verdict& o) const {
        return bad == o.bad && length == o.length && lines == o.lines && channels == o.channels;
    }
};

Verdict Read(std::string_view bytes, std::uint32_t cuts) {
    qxl::JournalReader reader;
    while (!bytes.empty()) {
        std::size_t n = cuts == 0 ? bytes.size() : 1 + cuts % 7 * (cuts % 3 == 0 ? 97 : 1);
        cuts = cuts * 1103515245u + 12345u;
        if (n > bytes.size()) n = bytes.size();
        reader.Feed(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    return {reader.Bad(), reader.GoodLength(), reader.GoodLines(), reader.Channels()};
}

// ---- The plain reader: whole lines, as the format describes them.

struct Kind {
    const char* name;
    std::vector<const char*> attributes;
};
const Kind kKinds[] = {
    {"Log", {"Name", "Type", "Duration"}},
    {"Channel", {"Id", "Mnemo", "Label", "Type", "Unit"}},
    {"Legend", {"Channel", "Label", "Max", "Min"}},
    {"Zone", {"Channel", "Id", "Label", "Max", "Min"}},
    {"Duration", {"Value"}},
    {"Final", {"File"}},
    {"Unusable", {}},
    {"Unfinalisable", {}},
};

bool Entity(const std::string& e) {
    if (e == "amp" || e == "lt" || e == "gt" || e == "quot" || e == "apos") return true;
    if (e.size() < 2 || e[0] != '#') return false;
    bool hex = e[1] == 'x';
    std::string digits = e.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return false;
    for (char c : digits)
        if (!(c >= '0' && c <= '9') && !(hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))) return false;
    unsigned long code = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
    return code != 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
}

bool Text(const std::string& v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '<' || static_cast<unsigned char>(v[i]) < 0x20) return false;
        if (v[i] != '&') continue;
        std::size_t end = v.find(';', i);
        if (end == std::string::npos || !Entity(v.substr(i + 1, end - i - 1))) return false;
        i = end;
    }
    return true;
}

bool Number(const std::string& v, std::uint64_t& n) {
    if (v.empty() || v.size() > 10) return false;
    n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n <= 2147483647u;
}

// One line without its CR LF; channels is updated by a good Channel record.
bool Line(const std::string& line, std::uint64_t index, std::uint64_t& channels) {
    if (index == 0) return line == "<QuorXmlLogJournal Version=\"1\"/>";
    if (line.size() < 3 || line[0] != '<' || line.compare(line.size() - 2, 2, "/>") != 0) return false;
    std::size_t at = 1;
    while (at < line.size() && ((line[at] >= 'A' && line[at] <= 'Z') || (line[at] >= 'a' && line[at] <= 'z'))) ++at;
    const std::string name = line.substr(1, at - 1);
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (name == k.name) kind = &k;
    if (!kind || (name == "Log") != (index == 1)) return false;
    std::vector<std::string> values;
    for (const char* attribute : kind->attributes) {
        std::string head = std::string(" ") + attribute + "=\"";
        if (line.compare(at, head.size(), head) != 0) return false;
        at += head.size();
        std::size_t close = line.find('"', at);
        if (close == std::string::npos) return false;
        values.push_back(line.substr(at, close - at));
        at = close + 1;
    }
    if (at != line.size() - 2) return false;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const bool duration = (name == "Log" && i == 2) || name == "Duration";
        const bool id = name == "Channel" && i == 0;
        const bool ref = (name == "Legend" || name == "Zone") && i == 0;
        if (!duration && !id && !ref) {
            if (!Text(values[i])) return false;
            continue;
        }
        if (!Number(values[i], n)) return false;
        if ((duration && n == 0) || (id && n != channels) || (ref && n >= channels)) return false;
    }
    if (name == "Channel") ++channels;
    return true;
}

Verdict Plain(const std::string& bytes) {  // bytes end with CR LF, or are empty
    Verdict v{false, 0, 0, 0};
    for (std::size_t start = 0, end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
        if (!Line(bytes.substr(start, end - start), v.lines, v.channels)) {
            v.bad = true;
            return v;
        }
        ++v.lines;
        v.length = end + 2;
    }
    return v;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint32_t cuts = data[0];
    const std::string journal(reinterpret_cast<const char*>(data + 1), size - 1);

    const Verdict whole = Read(journal, 0);
    Check(Read(journal, cuts | 1) == whole);

    const std::size_t lastEnd = journal.rfind("\r\n");
    const std::string lines = lastEnd == std::string::npos ? std::string() : journal.substr(0, lastEnd + 2);
    const Verdict onLines = Read(lines, 0);
    Check(onLines == Plain(lines));
    Check(whole.length == onLines.length && whole.lines == onLines.lines && whole.channels == onLines.channels);
    Check(!onLines.bad || whole.bad);

    if (whole.lines >= 2) {
        const std::string kept = journal.substr(0, whole.length) + "<Unusable/>\r\n";
        const Verdict again = Read(kept, cuts);
        Check(!again.bad && again.lines == whole.lines + 1 && again.length == kept.size() &&
              again.channels == whole.channels);
    }
    return 0;
}
