/*
 * Recognises the numbers of CSV cells and converts them to 32-bit floats or to exact decimals.
 * IsNumber sets the grammar, and ParseDecimal checks it first so that its own scan needs no error
 * handling. Normalise brings the results of ParseDecimal and Multiply into one form, which ToWhole
 * relies on to tell whole numbers from fractions. ToFloat uses ParseDecimal only when from_chars
 * reports a number out of range.
 */
#include "record/csv_numbers.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace quorxmllog {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Only text is folded to small letters, so word must be given in small letters.
bool EqualsNoCase(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// nan, inf or infinity after an optional sign: 'n' or 'i' for which, 0 for none.
char SpecialNumber(std::string_view text) {
    // Removes a single sign: "+-inf" is not a number.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    if (EqualsNoCase(text, "nan")) return 'n';
    if (EqualsNoCase(text, "inf") || EqualsNoCase(text, "infinity")) return 'i';
    return 0;
}

// Exponents beyond this are refused, not clamped: a product's sum of two then stays exact
// in 64 bits, whatever the number of digits.
constexpr long long kExponentLimit = 1000000000000000000;

// Strips zeros at both ends and moves those at the end into the exponent: "00120" with exponent 0
// becomes "12" with exponent 1. Zero in whatever spelling becomes the default Decimal, without
// sign or exponent, so "-0.00" equals "0".
void Normalise(Decimal& d) {
    std::size_t lead = d.digits.find_first_not_of('0');
    if (lead == std::string::npos) {
        d = Decimal();
        return;
    }
    d.digits.erase(0, lead);
    std::size_t last = d.digits.find_last_not_of('0');
    d.exponent += static_cast<long long>(d.digits.size() - 1 - last);
    d.digits.erase(last + 1);
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
    std::size_t begin = text.find_first_not_of(" \t");
    // Without this return, a text of blanks only would reach substr with begin at npos, which
    // throws.
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool IsNumber(std::string_view s, char decimal) {
    if (SpecialNumber(s)) return true;
    std::size_t i = 0, n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    // Counts digits on both sides of the separator together, so ".5" and "5." pass but "." alone
    // does not.
    std::size_t digits = 0;
    while (i < n && IsDigit(s[i])) ++i, ++digits;
    if (i < n && s[i] == decimal) {
        ++i;
        while (i < n && IsDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < n && IsDigit(s[i])) ++i, ++exponent;
        // An e needs at least one digit after it: "1e" and "1e+" are refused.
        if (exponent == 0) return false;
    }
    return i == n;
}

std::string WithDecimalPoint(std::string_view text, char decimal) {
    std::string out(text);
    if (decimal != '.')
        for (char& c : out)
            if (c == decimal) c = '.';
    return out;
}

// Expects a text that IsNumber accepts with the same separator; value is left alone on false.
bool ToFloat(std::string_view text, char decimal, float& value) {
    std::string plain = WithDecimalPoint(text, decimal);
    const char* first = plain.data();
    if (*first == '+') ++first;  // from_chars takes no plus sign
    auto [end, error] = std::from_chars(first, plain.data() + plain.size(), value);
    if (error == std::errc() && end == plain.data() + plain.size()) return true;
    // from_chars uses this one error for too large and too small alike and leaves value unset, so
    // the two are told apart below.
    if (error != std::errc::result_out_of_range) return false;
    // Out of range: too small rounds to a signed zero, too large is refused.
    Decimal d;
    DecimalFault fault;
    if (!ParseDecimal(text, decimal, d, &fault) && fault != DecimalFault::FarNegativeExponent) return false;
    // The digit count plus the exponent tells the size: above 0 the number is at least 1, hence
    // too large. "1e39" gives 1 + 39 = 40 and is refused; "1e-50" gives 1 - 50 = -49 and becomes
    // zero.
    if (fault == DecimalFault::None && static_cast<long long>(d.digits.size()) + d.exponent > 0) return false;
    value = text[0] == '-' ? -0.0f : 0.0f;
    return true;
}

std::string Decimal::Text() const {
    if (digits.empty()) return "0";
    std::string out = negative ? "-" : "";
    const long long n = static_cast<long long>(digits.size());
    // Plain notation stops at 40 places, since an exponent may be near 10^18 and writing out its
    // zeros would exhaust memory. The digits "125" give "12500" for exponent 2, "1.25" for -2,
    // "0.00125" for -5 and "125e50" for 50.
    if (exponent >= 0 && n + exponent <= 40) {
        out += digits + std::string(static_cast<std::size_t>(exponent), '0');
    } else if (exponent < 0 && -exponent <= 40) {
        if (-exponent >= n) {
            out += "0." + std::string(static_cast<std::size_t>(-exponent - n), '0') + digits;
        } else {
            out += digits.substr(0, static_cast<std::size_t>(n + exponent)) + "." +
                   digits.substr(static_cast<std::size_t>(n + exponent));
        }
    } else {
        out += digits + "e" + std::to_string(exponent);
    }
    return out;
}

// On false, value is unchanged. If fault is not null it is set on each way out, so ToFloat can
// read it without initialising it.
bool ParseDecimal(std::string_view s, char decimal, Decimal& value, DecimalFault* fault) {
    if (fault) *fault = DecimalFault::NotANumber;
    if (!IsNumber(s, decimal) || SpecialNumber(s)) return false;
    Decimal d;
    std::size_t i = 0, n = s.size();
    if (s[i] == '+' || s[i] == '-') d.negative = s[i++] == '-';
    for (; i < n && IsDigit(s[i]); ++i) d.digits.push_back(s[i]);
    if (i < n && s[i] == decimal) {
        std::size_t first = ++i;
        for (; i < n && IsDigit(s[i]); ++i) d.digits.push_back(s[i]);
        // Digits after the separator lower the exponent: "1.25e3" gives "125" with -2, and the
        // written exponent then makes it 1, which is 1250.
        d.exponent = -static_cast<long long>(i - first);
    }
    if (i < n) {  // the exponent
        // Steps past the e; IsNumber has made sure that a digit or a sign with a digit follows, so
        // s[i] exists.
        bool negative = s[++i] == '-';
        if (s[i] == '+' || s[i] == '-') ++i;
        long long e = 0;
        bool far = false;
        for (; i < n; ++i) {
            // Tests before multiplying whether e * 10 plus the digit would pass the limit, so e
            // cannot overflow. Once far is set, the remaining digits are only skipped.
            far = far || e > (kExponentLimit - (s[i] - '0')) / 10;
            if (!far) e = e * 10 + (s[i] - '0');
        }
        // A zero stays zero however large its exponent, so only a number with a nonzero digit is
        // refused.
        if (far && d.digits.find_first_not_of('0') != std::string::npos) {
            if (fault) *fault = negative ? DecimalFault::FarNegativeExponent : DecimalFault::FarExponent;
            return false;
        }
        if (!far) d.exponent += negative ? -e : e;  // else the number is zero
    }
    Normalise(d);
    value = d;
    if (fault) *fault = DecimalFault::None;
    return true;
}

// Long multiplication from the last digits. For 25 × 4, sum ends as 1, 0, 0, and Normalise makes
// that "1" with exponent 2.
Decimal Multiply(const Decimal& a, const Decimal& b) {
    Decimal out;
    if (a.digits.empty() || b.digits.empty()) return out;
    std::vector<int> sum(a.digits.size() + b.digits.size(), 0);
    for (std::size_t i = a.digits.size(); i-- > 0;) {
        int carry = 0;
        for (std::size_t j = b.digits.size(); j-- > 0;) {
            int v = sum[i + j + 1] + (a.digits[i] - '0') * (b.digits[j] - '0') + carry;
            sum[i + j + 1] = v % 10;
            carry = v / 10;
        }
        // No earlier row has reached sum[i], so it takes the carry alone and remains a single
        // digit.
        sum[i] += carry;
    }
    for (int v : sum) out.digits.push_back(static_cast<char>('0' + v));
    out.exponent = a.exponent + b.exponent;
    out.negative = a.negative != b.negative;
    Normalise(out);
    return out;
}

bool ToWhole(const Decimal& value, long long max, long long& result) {
    if (value.digits.empty()) {
        result = 0;
        return true;
    }
    // With trailing zeros stripped, a negative exponent always means a fraction: "5.0" arrives as
    // "5" with exponent 0 and passes. At most 18 digits keeps v below 10^18, so the loops cannot
    // overflow, whatever max is.
    if (value.negative || value.exponent < 0 || static_cast<long long>(value.digits.size()) + value.exponent > 18)
        return false;
    long long v = 0;
    for (char c : value.digits) v = v * 10 + (c - '0');
    for (long long e = 0; e < value.exponent; ++e) v *= 10;
    if (v > max) return false;
    result = v;
    return true;
}

}  // namespace quorxmllog
