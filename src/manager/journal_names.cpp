/*
 * Builds and recognises journal file names purely as text, without touching the disk. Recognition
 * goes through the builders where it can: Classify compares with what Own returns, and NamedUser
 * reads the number after the stem, then has Classify check the whole name against that number as a
 * tag.
 */
#include "manager/journal_names.h"

namespace qxl::journal_names {

namespace {

constexpr std::u16string_view kStem = u"TempXmlLogJournal";
constexpr std::u16string_view kXml = u".xml";
constexpr std::size_t kSpareDigits = 16;

bool Same(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (ignoreCase && x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (ignoreCase && y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::u16string Own(std::u16string_view userTag) {
    std::u16string name(kStem);
    return name.append(userTag).append(kXml);
}

std::u16string Spare(std::u16string_view userTag, std::uint64_t bits) {
    std::u16string name(kStem);
    name.append(userTag).append(1, u'-');
    // Highest digit first with zeros kept, so 0x1F gives fourteen zeros and then 1f.
    for (int i = static_cast<int>(kSpareDigits) - 1; i >= 0; --i)
        name.append(1, u"0123456789abcdef"[(bits >> (4 * i)) & 15]);
    return name.append(kXml);
}

Kind Classify(std::u16string_view name, std::u16string_view userTag, bool ignoreCase) {
    // Tested before the plain name: with an empty tag the two are equal, and the answer is Own.
    if (Same(name, Own(userTag), ignoreCase)) return Kind::Own;
    if (Same(name, kPlain, ignoreCase)) return Kind::Plain;
    std::u16string stem(kStem);
    stem.append(userTag).append(1, u'-');
    // The exact length comes first, so the substr calls below stay in range.
    if (name.size() != stem.size() + kSpareDigits + kXml.size() ||
        !Same(name.substr(0, stem.size()), stem, ignoreCase) ||
        !Same(name.substr(name.size() - kXml.size()), kXml, ignoreCase))
        return Kind::None;
    for (char16_t c : name.substr(stem.size(), kSpareDigits))
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return Kind::None;
    return Kind::Spare;
}

bool NamedUser(std::u16string_view name, std::uint32_t& user) {
    if (name.size() < kStem.size() + 2 || name.substr(0, kStem.size()) != kStem || name[kStem.size()] != u'-')
        return false;
    std::size_t end = kStem.size() + 1;
    std::uint64_t value = 0;
    // Stops after ten digits, so value is at most 9999999999 and cannot overflow 64 bits.
    while (end < name.size() && name[end] >= u'0' && name[end] <= u'9' && end - kStem.size() <= 10)
        value = value * 10 + static_cast<std::uint64_t>(name[end++] - u'0');
    const std::size_t digits = end - kStem.size() - 1;
    // A lone 0 passes, 07 does not, and 4294967296 is one too large.
    if (digits == 0 || digits > 10 || value > 0xFFFFFFFFull || (digits > 1 && name[kStem.size() + 1] == u'0'))
        return false;
    std::u16string tag = u"-";
    tag.append(name.substr(kStem.size() + 1, digits));
    const Kind kind = Classify(name, tag, false);
    if (kind != Kind::Own && kind != Kind::Spare) return false;
    user = static_cast<std::uint32_t>(value);
    return true;
}

}  // namespace qxl::journal_names
