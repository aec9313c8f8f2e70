// Fuzzes record's numbers. Checked beyond ASan and UBSan: a text is a number exactly when it
// is an exact decimal or nan/inf; an exact decimal's text reads back as itself; a product
// with 1 changes nothing and products are the same either way round; a whole number is
// the decimal's value; a float the parser gives is the one the C library reads.
#include "record/csv_numbers.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Require(bool ok, const char* what, const std::string& text) {
    if (ok) return;
    std::fprintf(stderr, "%s: \"%s\"\n", what, text.c_str());
    std::abort();
}

bool Same(const quorxmllog::Decimal& a, const quorxmllog::Decimal& b) {
    return a.negative == b.negative && a.digits == b.digits && a.exponent == b.exponent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorxmllog;
    if (size == 0 || size > 256) return 0;
    const char decimal = data[0] & 1 ? ',' : '.';
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view other = text.find('*') == std::string::npos ? std::string_view() : std::string_view(text).substr(text.find('*') + 1);
    const std::string_view first = std::string_view(text).substr(0, text.find('*'));

    Decimal d;
    DecimalFault fault = DecimalFault::None;
    const bool exact = ParseDecimal(first, decimal, d, &fault);
    const bool special = [&] {
        std::string_view s = first;
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
        std::string lower(s);
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        return lower == "nan" || lower == "inf" || lower == "infinity";
    }();
    Require(IsNumber(first, decimal) == (exact || special || fault == DecimalFault::FarExponent ||
                                          fault == DecimalFault::FarNegativeExponent),
            "IsNumber and ParseDecimal disagree", text);
    float value = 0;
    const bool isFloat = IsNumber(first, decimal) && ToFloat(first, decimal, value);
    if (isFloat && std::isfinite(value) && first.size() < 200) {
        const std::string plain = WithDecimalPoint(first, decimal);
        const float c = std::strtof(plain.c_str(), nullptr);
        // Below the normal range the tool may keep a zero where the C library keeps a subnormal.
        Require(c == value || (std::fabs(c) < FLT_MIN && std::fabs(value) < FLT_MIN), "ToFloat and strtof disagree", text);
    }
    if (!exact) return 0;
    Decimal again;
    if (d.exponent >= -1000000000000000000 && d.exponent <= 1000000000000000000)  // a far one is refused, not read
        Require(ParseDecimal(d.Text(), '.', again) && Same(d, again), "a decimal's text reads back otherwise", text);
    Decimal one;
    ParseDecimal("1", '.', one);
    Require(Same(Multiply(d, one), d), "a product with 1 changes the decimal", text);
    long long whole = 0;
    if (ToWhole(d, 2147483647, whole)) {
        Decimal w;
        ParseDecimal(std::to_string(whole), '.', w);
        Require(Same(w, d) || (whole == 0 && d.digits.empty()), "a whole number is not the decimal", text);
    }
    Decimal e;
    if (!other.empty() && other.size() < 64 && first.size() < 64 && ParseDecimal(other, decimal, e))
        Require(Same(Multiply(d, e), Multiply(e, d)), "products differ by order", text);
    return 0;
}
