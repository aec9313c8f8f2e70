// record's numbers: what counts as one, its 32-bit float, exact decimals and their products.
#include "record/csv_numbers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorxmllog {
namespace {

// An exponent needs a digit after its e, so 1e and 1e+ fail, while a point needs a digit on just
// one side: +.5 and 5. pass, a lone point does not. The decimal mark is the caller's: 1,5 is a
// number with a comma as the mark and none with a point. Blanks are refused here, so a cell has to
// be trimmed first.
TEST(CsvNumbers, WhatCountsAsANumber) {
    struct Case {
        const char* text;
        char decimal;
        bool number;
    };
    const Case cases[] = {
        {"1", '.', true},        {"-1.5", '.', true},     {"+.5", '.', true},       {"5.", '.', true},
        {"1e5", '.', true},      {"2.5E-3", '.', true},   {"nan", '.', true},       {"-Inf", '.', true},
        {"INFINITY", '.', true}, {"1,5", ',', true},      {".", '.', false},        {"", '.', false},
        {"1e", '.', false},      {"1e+", '.', false},     {"infinit", '.', false},  {" 1", '.', false},
        {"1 ", '.', false},      {"1,5", '.', false},     {"1.5", ',', false},      {"0x10", '.', false},
        {"1.2.3", '.', false},   {"+-1", '.', false},     {"e5", '.', false},       {"--", '.', false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.number, IsNumber(c.text, c.decimal)) << c.text;
}

TEST(CsvNumbers, BlanksAndDecimalPoint) {
    // Blanks are spaces and tabs at the two ends; the one between 1 and 2 stays.
    EXPECT_EQ("1 2", TrimBlanks(" \t1 2\t "));
    EXPECT_EQ("", TrimBlanks(" \t "));
    EXPECT_EQ("1.5", WithDecimalPoint("1,5", ','));
    // With a point as the decimal mark the comma is left alone, so the text still fails as a
    // number afterwards.
    EXPECT_EQ("1,5", WithDecimalPoint("1,5", '.'));
}

TEST(CsvNumbers, ToFloat) {
    struct Case {
        const char* text;
        char decimal;
        bool ok;
        float value;
    };
    // 3.4e38 lies just under the largest 32-bit float, about 3.4028e38, and passes; 1e39 lies
    // above it and is refused rather than turned into infinity. 1e-50 is below the smallest float
    // and is accepted as zero.
    const Case cases[] = {
        {"1.5", '.', true, 1.5f},   {"+2", '.', true, 2.0f},      {"1,25", ',', true, 1.25f},
        {"-0.5", '.', true, -0.5f}, {"1e-50", '.', true, 0.0f},    {"3.4e38", '.', true, 3.4e38f},
        {"1e39", '.', false, 0},    {"-1e39", '.', false, 0},     {"abc", '.', false, 0},
    };
    for (const Case& c : cases) {
        // 99 is no expected result, so a success that leaves value unwritten shows up.
        float value = 99;
        EXPECT_EQ(c.ok, ToFloat(c.text, c.decimal, value)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }
    float value = 1;
    ASSERT_TRUE(ToFloat("-1e-50", '.', value));  // too small: a zero of its sign
    // -0.0 equals 0 in a comparison, so the sign needs signbit.
    EXPECT_TRUE(value == 0 && std::signbit(value));
    ASSERT_TRUE(ToFloat("nan", '.', value));
    EXPECT_TRUE(std::isnan(value));
    ASSERT_TRUE(ToFloat("-inf", '.', value));
    EXPECT_TRUE(std::isinf(value) && value < 0);
}

TEST(CsvNumbers, ExactDecimals) {
    struct Case {
        const char* text;
        bool ok;
        const char* shown;  // Decimal::Text()
        DecimalFault fault;
    };
    // Text() drops needless zeros and the sign of a zero. An exponent of 10^18 is kept and one of
    // 10^19 refused, with separate faults for the two directions; a zero has no such limit, as
    // 0e99999999999999999999 shows.
    const Case cases[] = {
        {"0012.3400", true, "12.34", DecimalFault::None},
        {"-0.0", true, "0", DecimalFault::None},
        {"1e3", true, "1000", DecimalFault::None},
        {"1.5e-3", true, "0.0015", DecimalFault::None},
        {"-25", true, "-25", DecimalFault::None},
        {"1e50", true, "1e50", DecimalFault::None},
        {"1e-41", true, "1e-41", DecimalFault::None},
        {"1e1000000000000000000", true, "1e1000000000000000000", DecimalFault::None},
        {"0e99999999999999999999", true, "0", DecimalFault::None},
        {"1e10000000000000000000", false, "", DecimalFault::FarExponent},
        {"1e-10000000000000000000", false, "", DecimalFault::FarNegativeExponent},
        {"nan", false, "", DecimalFault::NotANumber},
        {"1x", false, "", DecimalFault::NotANumber},
    };
    for (const Case& c : cases) {
        Decimal d;
        // The start value is a fault, so a successful parse must itself write None to pass.
        DecimalFault fault = DecimalFault::NotANumber;
        EXPECT_EQ(c.ok, ParseDecimal(c.text, '.', d, &fault)) << c.text;
        EXPECT_EQ(c.fault, fault) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.shown, d.Text()) << c.text;
        }
    }
}

TEST(CsvNumbers, ProductsAndWholeNumbers) {
    struct Case {
        const char *a, *b, *product;
        bool whole;
        long long value;  // the product as a whole number up to 2147483647
    };
    // ToWhole takes 0 up to the limit: -1 is refused although it has no fraction, and so is
    // 2147483648, one over. 1e20 times 1e-20 must give exactly 1, and 0.1 times 0.1 exactly 0.01,
    // which binary floating point would miss.
    const Case cases[] = {
        {"1.5", "2", "3", true, 3},
        {"-0.25", "4", "-1", false, 0},
        {"0.1", "0.1", "0.01", false, 0},
        {"0", "12.5", "0", true, 0},
        {"2.5", "1000", "2500", true, 2500},
        {"2147483647", "1", "2147483647", true, 2147483647},
        {"2147483648", "1", "2147483648", false, 0},
        {"1e20", "1e-20", "1", true, 1},
    };
    for (const Case& c : cases) {
        Decimal a, b;
        ASSERT_TRUE(ParseDecimal(c.a, '.', a));
        ASSERT_TRUE(ParseDecimal(c.b, '.', b));
        const Decimal product = Multiply(a, b);
        EXPECT_EQ(c.product, product.Text()) << c.a << " x " << c.b;
        // -1 lies outside the accepted range, so a value left unwritten is told from a real 0.
        long long value = -1;
        EXPECT_EQ(c.whole, ToWhole(product, 2147483647, value)) << c.a << " x " << c.b;
        if (c.whole) {
            EXPECT_EQ(c.value, value);
        }
    }
}

}  // namespace
}  // namespace quorxmllog
