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

std::string exponent_text(double value, int precision) {
    char buf[ole_exponent_text_capacity];
    return std::string(buf, ole_format_exponent(value, precision, buf));
}

TEST(ole_number_text, exponent_form_has_a_sign_and_three_digits) {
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
    EXPECT_EQ(exponent_text(std::nan(""), 6), "nan");
}

TEST(ole_number_text, readers_follow_the_c_library) {
    EXPECT_EQ(ole_atoi(" \t\n-42x"), -42);
    EXPECT_EQ(ole_atoi("- 4"), 0);
    EXPECT_EQ(ole_atoi("-99999999999"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(ole_atoi64("-99999999999999999999"), std::numeric_limits<std::int64_t>::min());
    std::uint64_t u = 5;
    EXPECT_FALSE(ole_scan_unsigned("  +", 0xFFFFFFFF, u));
    EXPECT_EQ(u, 5u);
    EXPECT_TRUE(ole_scan_unsigned("-99999999999", 0xFFFFFFFF, u));
    EXPECT_EQ(u, 0xFFFFFFFFu);
    EXPECT_TRUE(ole_scan_unsigned("-2", 0xFFFFFFFF, u));
    EXPECT_EQ(u, 0xFFFFFFFEu);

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
    void SetUp() override {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
            if (try_locale(name)) return;
        }
        const std::string target = folder_.file("de_DE.UTF-8");
        const std::string command = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0 || std::filesystem::exists(target)) {
            const char* old = std::getenv("LOCPATH");
            had_locpath_ = old != nullptr;
            if (had_locpath_) old_locpath_ = old;
            setenv("LOCPATH", folder_.path().c_str(), 1);
            if (try_locale("de_DE.UTF-8")) return;
        }
        GTEST_SKIP() << "comma_locale: no locale with a decimal comma is available";
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        if (had_locpath_) {
            setenv("LOCPATH", old_locpath_.c_str(), 1);
        } else {
            unsetenv("LOCPATH");
        }
    }

private:
    static bool try_locale(const char* name) {
        if (std::setlocale(LC_ALL, name) == nullptr) return false;
        if (std::string(std::localeconv()->decimal_point) == ",") return true;
        std::setlocale(LC_ALL, "C");
        return false;
    }

    tbm_test::temp_folder folder_;
    bool had_locpath_ = false;
    std::string old_locpath_;
};

TEST_F(comma_locale, numbers_keep_the_point_whatever_the_locale) {
    char check[32];
    std::snprintf(check, sizeof check, "%.1f", 1.5);
    ASSERT_STREQ(check, "1,5");  // the locale is really in force

    EXPECT_EQ(ole_variant(1.5).to_string(), "1.500000000000000e+000");
    EXPECT_EQ(ole_variant(0.25f).to_string(), "2.500000e-001");
    EXPECT_EQ(ole_variant(ole_currency{125000}).to_string(), "12.5");
    EXPECT_EQ(ole_variant::make_from_string("1.5", VT_R8).get_r8(), 1.5);
    EXPECT_EQ(ole_variant::make_from_string("12,5", VT_R8).get_r8(), 12.5);
    EXPECT_EQ(ole_variant::make_from_string("1e999", VT_R8).get_r8(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ole_variant::make_from_string("12,5", VT_CY).to_string(), "12.5");
    EXPECT_EQ(ole_variant::make_from_string("-0,125", VT_DECIMAL).to_string(), "-0.125");
    EXPECT_EQ(ole_variant(ole_currency{4865782901354085936}).to_double(), 486578290135408.56);
    EXPECT_EQ(ole_date("14:30:15.6").to_string(), "0000-00-00 14:30:16");
}

}  // namespace
