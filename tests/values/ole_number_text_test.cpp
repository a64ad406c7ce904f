// The locale-free number readers and the exponent print form, including a process locale
// whose decimal point is a comma.
#include "values/ole_number_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "support/test_folder.h"
#include "values/ole_date.h"
#include "values/ole_decimal.h"
#include "values/ole_variant.h"

namespace {

// Formats into a stack buffer of ole_exponent_text_capacity bytes. The returned count is used as
// the text length, so the helper depends on the count and not on a terminating zero.
std::string exponent_text(double value, int precision) {
    char buf[ole_exponent_text_capacity];
    return std::string(buf, ole_format_exponent(value, precision, buf));
}

TEST(ole_number_text, exponent_form_has_a_sign_and_three_digits) {
    // Precision counts the digits after the point, so 123456789.0 at precision 2 gives 1.23e+008.
    // Even the smallest subnormal gets a three-digit exponent, and -0.0 keeps its sign.
    struct {
        double value;
        int precision;
        const char* text;
    } const cases[] = {
        {1.5, 15, "1.500000000000000e+000"},
        {0.25, 6, "2.500000e-001"},
        {-0.0, 15, "-0.000000000000000e+000"},
        {1e100, 6, "1.000000e+100"},
        {1.7976931348623157e308, 15, "1.797693134862316e+308"},
        {4.9406564584124654e-324, 6, "4.940656e-324"},
        {9.9999996, 6, "1.000000e+001"},  // rounding carries into the exponent
        {123456789.0, 2, "1.23e+008"},
        {-std::numeric_limits<double>::infinity(), 6, "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(exponent_text(c.value, c.precision), c.text);
    }
    // NaN prints as a bare "nan", with no digits or exponent.
    EXPECT_EQ(exponent_text(std::nan(""), 6), "nan");
}

TEST(ole_number_text, readers_follow_the_c_library) {
    // Leading whitespace is skipped and reading stops at the first non-digit. "- 4" gives 0
    // because a sign must be followed directly by a digit.
    EXPECT_EQ(ole_atoi(" \t\n-42x"), -42);
    EXPECT_EQ(ole_atoi("- 4"), 0);
    // Out-of-range texts clamp to the type's limit instead of wrapping.
    EXPECT_EQ(ole_atoi("-99999999999"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(ole_atoi64("-99999999999999999999"), std::numeric_limits<std::int64_t>::min());
    std::uint64_t u = 5;
    // A sign with no digits fails and leaves the output at its old value.
    EXPECT_FALSE(ole_scan_unsigned("  +", 0xFFFFFFFF, u));
    EXPECT_EQ(u, 5u);
    // A magnitude past the limit clamps to the limit even with a minus sign. A small negative such
    // as "-2" wraps modulo 2^32 to 0xFFFFFFFE.
    EXPECT_TRUE(ole_scan_unsigned("-99999999999", 0xFFFFFFFF, u));
    EXPECT_EQ(u, 0xFFFFFFFFu);
    EXPECT_TRUE(ole_scan_unsigned("-2", 0xFFFFFFFF, u));
    EXPECT_EQ(u, 0xFFFFFFFEu);

    // "1e" and "12abc" keep the number read before the unusable tail. "0x1p4" is the hexadecimal
    // float 1 × 2^4 = 16, and "0x" reads only the 0. "1,5" stops at the comma and gives 1, because
    // these readers ignore the locale.
    struct {
        const char* text;
        double value;
    } const cases[] = {
        {"  1.5e3", 1500.0},   {"+.5", 0.5},     {"-2.", -2.0},     {"1e", 1.0},
        {"0x1p4", 16.0},       {"0x", 0.0},      {"--1", 0.0},      {"e5", 0.0},
        {"1,5", 1.0},          {"1e-320", 1e-320}, {"-1e-400", -0.0}, {"12abc", 12.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ole_atof(c.text), c.value);
    }
    // Overflow gives infinity, and "-1e-400" underflows to a zero. EXPECT_EQ cannot tell -0.0 from
    // 0.0, so the sign is checked separately below.
    EXPECT_EQ(ole_atof("1e999"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ole_atof("-inf"), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(ole_atof("nan")));
    EXPECT_TRUE(std::signbit(ole_atof("-1e-400")));
    // The reader stops at the end it is given, not at a zero byte further on.
    EXPECT_EQ(ole_atof(std::string_view("1.25", 3)), 1.2);
}

// Switches the process to a locale whose decimal point is a comma for the test's duration.
// Installed locales are tried first; failing those, one is compiled into a temporary folder.
class comma_locale : public ::testing::Test {
protected:
    // A name is accepted only if its decimal point really is a comma, and the first match ends the
    // search.
    void SetUp() override {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
            if (try_locale(name)) return;
        }
        // As a fallback, de_DE is compiled into the temporary folder, with the command's output
        // discarded.
        const std::string target = folder_.file("de_DE.UTF-8");
        const std::string command = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
        // A locale file that exists is still tried when the command reports failure.
        if (std::system(command.c_str()) == 0 || std::filesystem::exists(target)) {
            // The earlier LOCPATH is saved before LOCPATH is pointed at the folder, so TearDown
            // can put it back.
            const char* old = std::getenv("LOCPATH");
            had_locpath_ = old != nullptr;
            if (had_locpath_) old_locpath_ = old;
            setenv("LOCPATH", folder_.path().c_str(), 1);
            if (try_locale("de_DE.UTF-8")) return;
        }
        // Without any comma locale the test is skipped, not failed, because the checks need one in
        // force.
        GTEST_SKIP() << "comma_locale: no locale with a decimal comma is available";
    }
    // Returns the process to the C locale and restores or removes LOCPATH. Later tests then see
    // neither the locale nor the changed search path.
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        if (had_locpath_) {
            setenv("LOCPATH", old_locpath_.c_str(), 1);
        } else {
            unsetenv("LOCPATH");
        }
    }

private:
    // setlocale returns null for an unknown name. A locale that loads but keeps "." is undone at
    // once, so it does not stay in force.
    static bool try_locale(const char* name) {
        if (std::setlocale(LC_ALL, name) == nullptr) return false;
        if (std::string(std::localeconv()->decimal_point) == ",") return true;
        std::setlocale(LC_ALL, "C");
        return false;
    }

    // Holds the compiled locale, so it must live as long as the fixture that may load from it.
    tbm_test::temp_folder folder_;
    bool had_locpath_ = false;
    std::string old_locpath_;
};

TEST_F(comma_locale, numbers_keep_the_point_whatever_the_locale) {
    char check[32];
    // Proves the C library now formats with a comma, so the checks below really run under it.
    std::snprintf(check, sizeof check, "%.1f", 1.5);
    ASSERT_STREQ(check, "1,5");  // the locale is really in force

    // Floating values still print in exponent form with a point, and currency uses its plain form.
    EXPECT_EQ(ole_variant(1.5).to_string(), "1.500000000000000e+000");
    EXPECT_EQ(ole_variant(0.25f).to_string(), "2.500000e-001");
    EXPECT_EQ(ole_variant(ole_currency{125000}).to_string(), "12.5");
    EXPECT_EQ(ole_variant::make_from_string("1.5", VT_R8).get_r8(), 1.5);
    // "12,5" reads as 12.5 because the R8 rule turns "," into the point before reading, not
    // because of the locale.
    EXPECT_EQ(ole_variant::make_from_string("12,5", VT_R8).get_r8(), 12.5);
    EXPECT_EQ(ole_variant::make_from_string("1e999", VT_R8).get_r8(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ole_variant::make_from_string("12,5", VT_CY).to_string(), "12.5");
    EXPECT_EQ(ole_variant::make_from_string("-0,125", VT_DECIMAL).to_string(), "-0.125");
    // Converting the currency amount gives the same nearest double under this locale.
    EXPECT_EQ(ole_variant(ole_currency{4865782901354085936}).to_double(), 486578290135408.56);
    // Fractional seconds are rounded, so 15.6 becomes 16.
    EXPECT_EQ(ole_date("14:30:15.6").to_string(), "0000-00-00 14:30:16");
}

// Number texts written out exactly, without exponent: what DECIMAL columns receive.
TEST(ole_plain_number, writes_every_digit_without_exponent) {
    // int_digits and frac_digits count the digits on each side of the point in the plain text. A
    // lone leading zero counts as none, so "-0.0012" has 0 and 4.
    struct plain_case {
        const char* text;
        ole_plain_status status;
        const char* plain;
        std::size_t int_digits;
        std::size_t frac_digits;
    };
    // "1.3945052E+02" moves the point two places, giving 139.45052. "0e999999999" is zero whatever
    // the exponent. "1E+999" would need about a thousand digits, so it is too wide. With trailing
    // junk, "1e99999999999999999999x" is not_a_number and not too_wide.
    const plain_case cases[] = {
        {"  123.450 ", ole_plain_status::ok, "123.45", 3, 2},
        {"-0.0012", ole_plain_status::ok, "-0.0012", 0, 4},
        {"+007", ole_plain_status::ok, "7", 1, 0},
        {"1.3945052E+02", ole_plain_status::ok, "139.45052", 3, 5},
        {"1.5e-3", ole_plain_status::ok, "0.0015", 0, 4},
        {"12E3", ole_plain_status::ok, "12000", 5, 0},
        {".5", ole_plain_status::ok, "0.5", 0, 1},
        {"5.", ole_plain_status::ok, "5", 1, 0},
        {"-0.000", ole_plain_status::ok, "0", 0, 0},
        {"0e999999999", ole_plain_status::ok, "0", 0, 0},
        {"123456789012345678901234567890.123456789", ole_plain_status::ok, "123456789012345678901234567890.123456789",
         30, 9},
        {"1E+999", ole_plain_status::too_wide, "", 0, 0},
        {"1e-99999999999999999999", ole_plain_status::too_wide, "", 0, 0},
        {"1e99999999999999999999x", ole_plain_status::not_a_number, "", 0, 0},
        {"", ole_plain_status::not_a_number, "", 0, 0},
        {".", ole_plain_status::not_a_number, "", 0, 0},
        {"-", ole_plain_status::not_a_number, "", 0, 0},
        {"***", ole_plain_status::not_a_number, "", 0, 0},
        {"12abc", ole_plain_status::not_a_number, "", 0, 0},
        {"1e", ole_plain_status::not_a_number, "", 0, 0},
        {"1.2.3", ole_plain_status::not_a_number, "", 0, 0},
        {"1 2", ole_plain_status::not_a_number, "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ole_plain_number out;
        ASSERT_EQ(ole_to_plain_number(c.text, out), c.status);
        // The output fields are compared only for successful rows.
        if (c.status != ole_plain_status::ok) continue;
        EXPECT_EQ(out.text, c.plain);
        EXPECT_EQ(out.int_digits, c.int_digits);
        EXPECT_EQ(out.frac_digits, c.frac_digits);
    }
}

// A DECIMAL too wide for the 96-bit form carries its text: printed as is, copied with the
// value, and read as a number by the conversions.
TEST(ole_plain_number, wide_decimal_values_keep_their_text) {
    // 35 integer digits, more than the 29 that fit in 96 bits, so the value can only be kept as
    // text.
    const std::string digits = "-12345678901234567890123456789012345.5";
    const ole_variant v = ole_variant::make_decimal_text(digits);
    EXPECT_EQ(v.get_vt(), VT_DECIMAL);
    EXPECT_TRUE(v.is_decimal_text());
    EXPECT_EQ(v.to_string(), digits);
    // The conversion gives the nearest double, compared within a few ulps.
    EXPECT_DOUBLE_EQ(v.to_double(), -1.2345678901234568e34);
    EXPECT_EQ(v.to_long(), 0);  // outside the 32-bit range, as the 96-bit form gives
    // The text route also rounds half to even: 41.5 gives the even 42.
    EXPECT_EQ(ole_variant::make_decimal_text("41.5").to_long(), 42);
    ole_variant copy = v;
    EXPECT_EQ(copy.to_string(), digits);
    // Reused for a short DECIMAL, the value forgets the text.
    copy.from_string("1.25", VT_DECIMAL);
    EXPECT_FALSE(copy.is_decimal_text());
    EXPECT_EQ(copy.to_string(), "1.25");
    ole_variant assigned;
    assigned = v;
    EXPECT_EQ(assigned.to_string(), digits);
}

}  // namespace
