// Exact currency and DECIMAL arithmetic: parsing, plain printing, rounding half to even and
// the limits of both forms.
#include "values/ole_decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using u128 = unsigned __int128;

// Builds a decimal through the checked constructor, so a magnitude wider than 96 bits or a scale
// over the limit fails the test at the caller instead of passing silently.
ole_decimal make_decimal(u128 magnitude, std::uint8_t scale, bool negative) {
    ole_decimal d;
    EXPECT_TRUE(ole_decimal::from_parts(magnitude, scale, negative, d));
    return d;
}

// One parse row: the input text and its expected plain print. The print drops trailing fraction
// zeros ("1.50" gives "1.5") and shows a negative zero as "0".
struct parse_case {
    const char* text;
    const char* printed;  // nullptr: the parse must fail
};

// Whitespace before and after the number is accepted, but the rest is strict. "0x10", "1,5", "12
// 34" and "--1" fail because hex prefixes, commas, inner spaces and doubled signs are outside the
// grammar. "1e29" is a 30-digit integer above the maximum 79228162514264337593543950335.
TEST(ole_decimal, parses_to_the_exact_value_and_prints_plain_text) {
    // "12345678901234567890123456789.5" has 29 integer digits, so no fraction digit fits in 96
    // bits, and the .5 tie rounds the odd last digit up to ...790.
    // "7.92281625142643375935439503355" needs scale 29. Rounded to 28 it would carry past the
    // maximum magnitude, so it lands at scale 27: the dropped "55" turns ...033 into ...034.
    const parse_case cases[] = {
        {"123.45", "123.45"},
        {"  -0.5  ", "-0.5"},
        {"\t+5", "5"},
        {"1.50", "1.5"},
        {".5", "0.5"},
        {"5.", "5"},
        {"007", "7"},
        {"-0.000", "0"},
        {"1e3", "1000"},
        {"1.5E-3", "0.0015"},
        {"12345e-2", "123.45"},
        {"1e28", "10000000000000000000000000000"},
        {"79228162514264337593543950335", "79228162514264337593543950335"},
        {"-79228162514264337593543950335", "-79228162514264337593543950335"},
        {"0.0000000000000000000000000001", "0.0000000000000000000000000001"},
        {"1234567890123456789012345678.9", "1234567890123456789012345678.9"},
        // Beyond 28 fraction digits or 96 bits the value is rounded once, half to even.
        {"0.00000000000000000000000000005", "0"},
        {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
        {"0.00000000000000000000000000025", "0.0000000000000000000000000002"},
        {"12345678901234567890123456789.5", "12345678901234567890123456790"},
        {"7.92281625142643375935439503355", "7.922816251426433759354395034"},
        {"1000000000000000000000000000000000000000e-20", "10000000000000000000"},
        {"79228162514264337593543950336", nullptr},
        {"1e29", nullptr},
        {"1e99999999999999999999", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"abc", nullptr},
        {".", nullptr},
        {"-", nullptr},
        {"1e", nullptr},
        {"1e+", nullptr},
        {"1.2.3", nullptr},
        {"1,5", nullptr},
        {"12 34", nullptr},
        {"********", nullptr},
        {"0x10", nullptr},
        {"--1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Seeds a known value first, so the failing rows can show the output is left untouched.
        ole_decimal d = make_decimal(42, 0, false);
        const bool ok = ole_decimal_from_string(c.text, d);
        if (c.printed == nullptr) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(ole_decimal_to_string(d), "42");  // untouched on failure
        } else {
            ASSERT_TRUE(ok);
            EXPECT_EQ(ole_decimal_to_string(d), c.printed);
            // Every accepted value, rounded or not, must end with its scale within max_scale.
            EXPECT_LE(d.scale, ole_decimal::max_scale);
        }
    }
}

// A tie at the rounding place is broken by a non-zero digit far beyond it, past the digits
// the scanner keeps.
TEST(ole_decimal, long_tails_break_rounding_ties) {
    // The tail is 40 zeros and then a 1, long enough to reach past the digits the scanner keeps.
    const std::string tail = std::string(40, '0') + "1";
    ole_decimal d;
    // The 29th fraction digit is 5 and the 1 lies 41 digits later. The value is just above half a
    // unit of the 28th place, so it rounds up to 1e-28.
    ASSERT_TRUE(ole_decimal_from_string("0." + std::string(28, '0') + "5" + tail, d));
    EXPECT_EQ(ole_decimal_to_string(d), "0.0000000000000000000000000001");
    // Without the final 1 the same text is an exact tie. The kept digit 0 is even, so the value
    // rounds down to zero.
    ASSERT_TRUE(ole_decimal_from_string("0." + std::string(28, '0') + "5" + std::string(40, '0'), d));
    EXPECT_EQ(ole_decimal_to_string(d), "0");
    ole_currency cy;
    // Currency keeps four fraction digits. 0.00005 plus the tail is just over half of 0.0001, so
    // the amount rounds up to 1.
    ASSERT_TRUE(ole_currency_from_string("0.00005" + tail, cy));
    EXPECT_EQ(cy.amount, 1);
    // An exact tie at -1.5 units goes to the even -2, so the rule is symmetric for negatives.
    ASSERT_TRUE(ole_currency_from_string("-0.00015" + std::string(40, '0'), cy));
    EXPECT_EQ(cy.amount, -2);
}

// Trailing zeros that were written stay in the scale. Only printing drops them.
TEST(ole_decimal, keeps_the_written_scale_and_the_standard_layout) {
    ole_decimal d;
    ASSERT_TRUE(ole_decimal_from_string("-12.500", d));
    EXPECT_EQ(d.scale, 3);
    EXPECT_EQ(d.sign, ole_decimal::sign_negative);
    // -12.500 is stored as magnitude 12500 at scale 3, with the sign kept apart from the
    // magnitude.
    EXPECT_EQ(d.lo64, 12500u);
    EXPECT_EQ(d.hi32, 0u);
    ASSERT_TRUE(ole_decimal_from_string("79228162514264337593543950335", d));
    // The largest magnitude is 2^96 - 1, so hi32 and lo64 are both all ones.
    EXPECT_EQ(d.hi32, 0xFFFFFFFFu);
    EXPECT_EQ(d.lo64, 0xFFFFFFFFFFFFFFFFull);
    // A negative zero loses its sign: "-0" is no text anyone wants in a literal.
    ASSERT_TRUE(ole_decimal_from_string("-0.00", d));
    EXPECT_FALSE(d.is_negative());
}

TEST(ole_decimal, prints_values_built_from_parts) {
    // Magnitude 5 at scale 3 is 5 / 10^3, which prints with two leading fraction zeros as -0.005.
    EXPECT_EQ(ole_decimal_to_string(make_decimal(5, 3, true)), "-0.005");
    // A zero magnitude prints "0" whatever its scale or sign.
    EXPECT_EQ(ole_decimal_to_string(make_decimal(0, 5, true)), "0");
    // 1200 at scale 2 is 12.00, and the trailing zeros are dropped down to the integer.
    EXPECT_EQ(ole_decimal_to_string(make_decimal(1200, 2, false)), "12");
    EXPECT_EQ(ole_decimal_to_string(make_decimal(1, 28, false)), "0.0000000000000000000000000001");
    ole_decimal bad;
    // 2^96 is one past the largest magnitude and 29 is one past max_scale, so both are refused.
    EXPECT_FALSE(ole_decimal::from_parts(static_cast<u128>(1) << 96, 0, false, bad));
    EXPECT_FALSE(ole_decimal::from_parts(1, 29, false, bad));
    // A scale outside the form (as foreign bytes may hold) has no text and no number.
    ole_decimal raw = make_decimal(15, 2, false);
    // Writing the field directly skips the checks in from_parts.
    raw.scale = 29;
    EXPECT_FALSE(raw.is_valid());
    EXPECT_EQ(ole_decimal_to_string(raw), "");
    std::int32_t i = 7;
    EXPECT_FALSE(ole_decimal_to_i4(raw, i));
    EXPECT_EQ(ole_decimal_to_double(raw), 0.0);
}

TEST(ole_decimal, rounds_to_a_32_bit_integer_half_to_even) {
    // Ties go to the even integer: "2.5" gives 2 and "3.5" gives 4. "2147483647.5" rounds up to
    // 2147483648, one past the int32 maximum, so it fails. "-2147483648.5" rounds to the even
    // -2147483648, exactly the minimum.
    struct {
        const char* text;
        bool ok;
        std::int32_t value;
    } const cases[] = {
        {"2.5", true, 2},          {"3.5", true, 4},           {"-2.5", true, -2},
        {"2.51", true, 3},         {"-0.4", true, 0},          {"0", true, 0},
        {"2147483647.4", true, 2147483647}, {"-2147483648.5", true, std::numeric_limits<std::int32_t>::min()},
        {"2147483647.5", false, 0}, {"-2147483649", false, 0}, {"79228162514264337593543950335", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ole_decimal d;
        ASSERT_TRUE(ole_decimal_from_string(c.text, d));
        // The seed marks the output. On failure only the return value is compared.
        std::int32_t v = 12345;
        EXPECT_EQ(ole_decimal_to_i4(d, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(ole_decimal, converts_to_the_nearest_double) {
    ole_decimal d;
    // 0.1 and -123.456 must equal the double literals, which are the nearest doubles to those
    // texts. A merely close result would fail.
    ASSERT_TRUE(ole_decimal_from_string("0.1", d));
    EXPECT_EQ(ole_decimal_to_double(d), 0.1);
    ASSERT_TRUE(ole_decimal_from_string("-123.456", d));
    EXPECT_EQ(ole_decimal_to_double(d), -123.456);
    ASSERT_TRUE(ole_decimal_from_string("79228162514264337593543950335", d));
    // The 96-bit maximum has no exact double, so the expected value is the nearest one, 2^96.
    EXPECT_EQ(ole_decimal_to_double(d), 79228162514264337593543950335.0);
}

TEST(ole_currency, parses_to_four_fraction_digits_half_to_even) {
    // "922337203685477.58075" ties at the fifth fraction digit. The odd 7 rounds up to .5808, one
    // unit past the int64 maximum, so the parse fails. "1e15" would be 10^19 units, above the
    // int64 range. "1e-30" rounds to 0 instead of failing.
    struct {
        const char* text;
        bool ok;
        std::int64_t amount;
    } const cases[] = {
        {"12.5", true, 125000},
        {" -0.5 ", true, -5000},
        {"3", true, 30000},
        {"1E4", true, 100000000},
        {"0.00005", true, 0},
        {"0.00015", true, 2},
        {"0.00025", true, 2},
        {"0.000250001", true, 3},
        {"-0.00015", true, -2},
        {"1e-30", true, 0},
        {"922337203685477.5807", true, std::numeric_limits<std::int64_t>::max()},
        {"-922337203685477.5808", true, std::numeric_limits<std::int64_t>::min()},
        {"922337203685477.5808", false, 0},
        {"-922337203685477.5809", false, 0},
        {"922337203685477.58075", false, 0},
        {"1e15", false, 0},
        {"", false, 0},
        {"12,5", false, 0},
        {"$5", false, 0},
        {"(5)", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Seeded with 77 so the failing rows show the amount is left alone.
        ole_currency cy{77};
        EXPECT_EQ(ole_currency_from_string(c.text, cy), c.ok);
        EXPECT_EQ(cy.amount, c.ok ? c.amount : 77);
    }
}

TEST(ole_currency, prints_plain_text_and_converts_to_the_nearest_double) {
    // Amounts count units of 0.0001, so 123456789 prints 12345.6789 and 1000000 prints 100 with
    // the fraction zeros dropped. The int64 minimum has no positive counterpart and must still
    // print exactly.
    struct {
        std::int64_t amount;
        const char* text;
    } const cases[] = {
        {125000, "12.5"},
        {1000000, "100"},
        {-5000, "-0.5"},
        {0, "0"},
        {1, "0.0001"},
        {-1, "-0.0001"},
        {123456789, "12345.6789"},
        {std::numeric_limits<std::int64_t>::max(), "922337203685477.5807"},
        {std::numeric_limits<std::int64_t>::min(), "-922337203685477.5808"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ole_currency_to_string(ole_currency{c.amount}), c.text);
        // Appending must keep the existing prefix and add the same text that
        // ole_currency_to_string gives.
        std::string appended = "x=";
        ole_currency_append(ole_currency{c.amount}, appended);
        EXPECT_EQ(appended, std::string("x=") + c.text);
    }
    EXPECT_EQ(ole_currency_to_double(ole_currency{125000}), 12.5);
    // Dividing the amount as a double would give ...408.6: it is rounded before the division.
    EXPECT_EQ(ole_currency_to_double(ole_currency{4865782901354085936}), 486578290135408.56);
}

}  // namespace
