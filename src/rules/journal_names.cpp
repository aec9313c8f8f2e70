/*
 * Builds the names a journal file can carry and recognises them again, so that a folder's listing
 * can be sorted by whose journal each name stands for. Recognition compares a name with one built
 * from the same stem and tag, so building and matching must change together. Choosing a journal
 * sorts by name alone first, and only then opens candidates through the caller's function, in
 * order of preference. Nothing here keeps state between calls.
 */
#include "rules/journal_names.h"

namespace qxl::journal_names {

namespace {

constexpr std::u16string_view kStem = u"TempXmlLogJournal";
constexpr std::u16string_view kEndedStem = u"TempXmlLogEnded";
constexpr std::u16string_view kXml = u".xml";
constexpr std::size_t kSpareDigits = 16;

// Folds only ASCII a to z, whatever the locale; other characters must match exactly. The length
// check lets one index serve both strings.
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

// Highest four bits first, leading zeros kept, so the length is fixed: 0x2a gives
// 000000000000002a. HasSpareForm relies on that length and on lowercase.
std::u16string Hex(std::uint64_t bits) {
    std::u16string digits;
    for (int i = static_cast<int>(kSpareDigits) - 1; i >= 0; --i)
        digits.append(1, u"0123456789abcdef"[(bits >> (4 * i)) & 15]);
    return digits;
}

// stem, the tag, '-', 16 lowercase hex digits, ".xml".
bool HasSpareForm(std::u16string_view name, std::u16string_view stemName, std::u16string_view userTag,
                  bool ignoreCase) {
    std::u16string stem(stemName);
    stem.append(userTag).append(1, u'-');
    // The length must be tested first: it keeps the substr calls in range and leaves exactly 16
    // characters between the stem and the suffix.
    if (name.size() != stem.size() + kSpareDigits + kXml.size() ||
        !Same(name.substr(0, stem.size()), stem, ignoreCase) ||
        !Same(name.substr(name.size() - kXml.size()), kXml, ignoreCase))
        return false;
    // The digits must be lowercase even where ignoreCase is set.
    for (char16_t c : name.substr(stem.size(), kSpareDigits))
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

}  // namespace

std::u16string UserTag(std::uint32_t uid) {
    std::u16string tag = u"-";
    const std::string digits = std::to_string(uid);
    return tag.append(digits.begin(), digits.end());
}

std::u16string Own(std::u16string_view userTag) {
    std::u16string name(kStem);
    return name.append(userTag).append(kXml);
}

std::u16string Spare(std::u16string_view userTag, std::uint64_t bits) {
    std::u16string name(kStem);
    return name.append(userTag).append(1, u'-').append(Hex(bits)).append(kXml);
}

Kind Classify(std::u16string_view name, std::u16string_view userTag, bool ignoreCase) {
    // With an empty tag Own builds the plain name itself, which is then classified as Own, not
    // Plain.
    if (Same(name, Own(userTag), ignoreCase)) return Kind::Own;
    if (Same(name, kPlain, ignoreCase)) return Kind::Plain;
    return HasSpareForm(name, kStem, userTag, ignoreCase) ? Kind::Spare : Kind::None;
}

bool NamedUser(std::u16string_view name, std::uint32_t& user) {
    if (name.size() < kStem.size() + 2 || name.substr(0, kStem.size()) != kStem || name[kStem.size()] != u'-')
        return false;
    std::size_t end = kStem.size() + 1;
    std::uint64_t value = 0;
    // Takes ten digits at most, so value cannot overflow 64 bits; an eleventh stays in the name
    // and makes Classify refuse it below.
    while (end < name.size() && name[end] >= u'0' && name[end] <= u'9' && end - kStem.size() <= 10)
        value = value * 10 + static_cast<std::uint64_t>(name[end++] - u'0');
    const std::size_t digits = end - kStem.size() - 1;
    // Each uid has one spelling: 0 passes, 007 does not, and 4294967296 is past 32 bits.
    if (digits == 0 || digits > 10 || value > 0xFFFFFFFFull || (digits > 1 && name[kStem.size() + 1] == u'0'))
        return false;
    std::u16string tag = u"-";
    tag.append(name.substr(kStem.size() + 1, digits));
    // The tag is made of the name's own digits, so what is really checked here is everything after
    // them.
    const Kind kind = Classify(name, tag, false);
    if (kind != Kind::Own && kind != Kind::Spare) return false;
    user = static_cast<std::uint32_t>(value);
    return true;
}

std::u16string Ended(std::u16string_view userTag, std::uint64_t bits) {
    std::u16string name(kEndedStem);
    return name.append(userTag).append(1, u'-').append(Hex(bits)).append(kXml);
}

bool IsEnded(std::u16string_view name, std::u16string_view userTag, bool ignoreCase) {
    return HasSpareForm(name, kEndedStem, userTag, ignoreCase);
}

bool EndedFor(std::u16string_view journalName, std::u16string_view name, bool ignoreCase) {
    std::uint32_t user = 0;
    // A tagged journal name decides the user by itself and is matched in exact case. An untagged
    // spare fails NamedUser, having 16 hex digits where the uid would be, and falls through to the
    // empty tag.
    if (NamedUser(journalName, user)) return IsEnded(name, UserTag(user), false);
    return Classify(journalName, u"", ignoreCase) != Kind::None && IsEnded(name, u"", ignoreCase);
}

std::u16string Choose(const std::vector<std::u16string>& names, std::u16string_view userTag, bool ignoreCase,
                      bool root, const std::function<Opening(const std::u16string&)>& open) {
    std::vector<std::u16string> own, spare, plain, theirs, theirSpares;
    for (const std::u16string& name : names) {
        std::uint32_t user = 0;
        switch (Classify(name, userTag, ignoreCase)) {
        case Kind::Own: own.push_back(name); break;
        case Kind::Spare: spare.push_back(name); break;
        case Kind::Plain: plain.push_back(name); break;
        case Kind::None:
            if (root && NamedUser(name, user))
                (Classify(name, UserTag(user), false) == Kind::Own ? theirs : theirSpares).push_back(name);
            break;
        }
    }
    std::vector<std::u16string> order = own;
    order.insert(order.end(), spare.begin(), spare.end());
    for (const std::u16string& name : order)
        if (open(name) == Opening::Mine) return name;
    for (const std::u16string& name : plain)
        if (open(name) == Opening::Mine) return name;
    // Nothing opened as the user's own. The own and spare names still head the list and are tried
    // again, this time accepting another user's file; theirs and theirSpares are empty unless root
    // is set.
    order.insert(order.end(), theirs.begin(), theirs.end());
    order.insert(order.end(), theirSpares.begin(), theirSpares.end());
    order.insert(order.end(), plain.begin(), plain.end());
    for (const std::u16string& name : order) {
        const Opening opening = open(name);
        if (opening == Opening::Mine || opening == Opening::Theirs) return name;
    }
    return order.empty() ? std::u16string(kPlain) : order.front();
}

}  // namespace qxl::journal_names
