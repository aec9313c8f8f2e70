// The numbers of record's CSV cells: what counts as one, its 32-bit float, and times scaled
// exactly in decimal.
#pragma once

#include <string>
#include <string_view>

namespace quorxmllog {

// text without the spaces and tabs around it.
std::string_view TrimBlanks(std::string_view text);

// A decimal number, [+-]digits[.digits][e[+-]digits] (".5" and "5." too), or nan, inf,
// infinity in any case with an optional sign; decimal is '.' or ','. No blanks.
bool IsNumber(std::string_view text, char decimal);

// The text of IsNumber with its decimal separator as '.', as the file format writes it.
std::string WithDecimalPoint(std::string_view text, char decimal);

// The 32-bit float of an IsNumber text; false when a finite number is beyond its range.
bool ToFloat(std::string_view text, char decimal, float& value);

// An exact decimal, digits × 10^exponent; digits has no leading zero ("" is zero).
struct Decimal {
    bool negative = false;
    std::string digits;
    long long exponent = 0;
    std::string Text() const;  // plain decimal notation, or DIGITSeN for a far exponent
};

// Why a text is no Decimal: not a finite number, or one whose exponent is outside -10^18..10^18
// (FarNegativeExponent: below -10^18), which is refused rather than clamped.
enum class DecimalFault { None, NotANumber, FarExponent, FarNegativeExponent };

// Parses a finite decimal number of IsNumber's form; false for anything else.
bool ParseDecimal(std::string_view text, char decimal, Decimal& value, DecimalFault* fault = nullptr);

// a × b, exactly (their exponents within -10^18..10^18, as ParseDecimal gives them).
Decimal Multiply(const Decimal& a, const Decimal& b);

// The decimal as an integer from 0 to max; false when it is not a whole number in that range.
bool ToWhole(const Decimal& value, long long max, long long& result);

}  // namespace quorxmllog
