// Date and time texts: the parsing steps, the kinds they give, the printed forms, the
// automation date form and the GUID extractor.
#include "values/ole_date.h"
#include "values/ole_guid_extractor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One parsing row: the input text, the kind expected from get_kind, and the expected to_string
// output, which is empty for an unreadable text.
struct parse_case {
    std::string text;
    std::int32_t kind;
    const char* printed;
};

// Spaces around the digits are ignored, and reading stops at a zero byte. A time of 000000 or
// 00:00:00 yields a plain date rather than a date with time. A time alone prints with a 0000-00-00
// date part. Text after a complete time, such as " Z@", is ignored.
TEST(ole_date, parses_the_forms_the_converter_meets) {
    const parse_case cases[] = {
        // Eight and fourteen digits: DBF dates and timestamps.
        {"20050615", ole_date::kind_date, "2005-06-15"},
        {"  20050615  ", ole_date::kind_date, "2005-06-15"},
        {"20050615143000", ole_date::kind_date_time, "2005-06-15 14:30:00"},
        {"20050615000000", ole_date::kind_date_time, "2005-06-15"},
        {"20051340", ole_date::kind_date, "2005-13-40"},  // no range checks on the digit forms
        {"99999999999999", ole_date::kind_date_time, "9999-99-99 99:99:99"},
        {std::string("20050615\0trailing", 17), ole_date::kind_date, "2005-06-15"},
        // Times.
        {"14:30:15.6", ole_date::kind_time, "0000-00-00 14:30:16"},
        {"1:2:3", ole_date::kind_time, "0000-00-00 01:02:03"},
        {"12:30", ole_date::kind_time, "0000-00-00 12:30:00"},
        // Separated dates, with and without a time.
        {"2005-06-15", ole_date::kind_date, "2005-06-15"},
        {"2005/06/15", ole_date::kind_date, "2005-06-15"},
        {"2005.06.15", ole_date::kind_date, "2005-06-15"},
        {"2005-6-1", ole_date::kind_date, "2005-06-01"},
        {"15.06.2005", ole_date::kind_date, "2005-06-15"},
        {"15-06-2005 10:20:30", ole_date::kind_date_time, "2005-06-15 10:20:30"},
        {"2005-13-40", ole_date::kind_date, "2005-13-40"},
        {"2005-06-15 00:00:00", ole_date::kind_date, "2005-06-15"},
        {"2005-06-15 14:30:15.6", ole_date::kind_date_time, "2005-06-15 14:30:16"},
        {"2005-06-15 14:30", ole_date::kind_date_time, "2005-06-15 14:30:00"},
        {"2005-06-15T14:30:00", ole_date::kind_date_time, "2005-06-15 14:30:00"},
        // AM and PM.
        {"2005-06-15 02:30:00 PM", ole_date::kind_date_time, "2005-06-15 14:30:00"},
        {"2005-06-15 02:30:00pm", ole_date::kind_date_time, "2005-06-15 14:30:00"},
        {"2005-06-15 12:15:00 AM", ole_date::kind_date_time, "2005-06-15 12:15:00"},
        {"2005-06-15 12:15:00 PM", ole_date::kind_date_time, "2005-06-15 12:15:00"},
        // The locale spellings (US English).
        {"6/15/2005", ole_date::kind_date, "2005-06-15"},
        {"1/2/2005", ole_date::kind_date, "2005-01-02"},
        {"15 June 2005", ole_date::kind_date, "2005-06-15"},
        {"15-Jun-2005", ole_date::kind_date, "2005-06-15"},
        {"Wednesday, June 15, 2005", ole_date::kind_date, "2005-06-15"},
        {"Jun 15, 2005 3:45 PM", ole_date::kind_date_time, "2005-06-15 15:45:00"},
        // Nothing readable.
        {"2005", ole_date::kind_invalid, ""},
        {"", ole_date::kind_invalid, ""},
        {"2005 AM", ole_date::kind_invalid, ""},
        {"hello world", ole_date::kind_invalid, ""},
        {"Feb 30, 2005", ole_date::kind_invalid, ""},
        {"2005-06-15 14:30:00 Z@", ole_date::kind_date_time, "2005-06-15 14:30:00"},
    };
    for (const auto& c : cases) {
        // Attaches the input text to any failure in this iteration, so the failing row can be
        // identified.
        SCOPED_TRACE(c.text);
        const ole_date d(c.text);
        EXPECT_EQ(d.get_kind(), c.kind);
        EXPECT_EQ(d.is_valid(), c.kind != ole_date::kind_invalid);
        EXPECT_EQ(d.to_string(), c.printed);
    }
}

TEST(ole_date, seconds_with_a_fraction_round_up_from_half_without_carrying) {
    const ole_date up("14:30:15.6");
    // .6 of a second raises the second from 15 to 16, while .4 leaves it at 15; the milliseconds
    // field is compared as shown.
    EXPECT_EQ(up.get_systemtime(), ole_make_systemtime(0, 0, 0, 14, 30, 16, 599));
    const ole_date down("14:30:15.4");
    EXPECT_EQ(down.get_systemtime(), ole_make_systemtime(0, 0, 0, 14, 30, 15, 400));
    // 59.5 seconds become second 60: the minute is never touched.
    const ole_date edge("2005-06-15 10:59:59.5");
    EXPECT_EQ(edge.get_systemtime(), ole_make_systemtime(2005, 6, 15, 10, 59, 60, 500));
    // A huge second saturates at the 32-bit limit; rounding it up must not overflow (found by
    // the fuzzer in a damaged date field). The record keeps the low 16 bits, as always.
    const ole_date huge("14:30:99999999999.7");
    // The saturated value 0x80000000 has all of its low 16 bits clear, so the second field becomes
    // 0; the milliseconds field holds 0xFFFF, that is 65535.
    EXPECT_EQ(huge.get_systemtime(), ole_make_systemtime(0, 0, 0, 14, 30, 0x80000000LL & 0xFFFF, 0xFFFF));
}

// The swap happens only when the year read is at most 99 and the day is large: 15.06.2005 first
// reads as year 15 and day 2005, and the two are then exchanged.
TEST(ole_date, swaps_a_day_first_date_only_when_the_numbers_say_so) {
    // Read as year 15, day 2005 by the separated form; the swap puts them right.
    EXPECT_EQ(ole_date("15.06.2005").get_systemtime(), ole_make_systemtime(2005, 6, 15));
    // A year above 99 is never swapped, even with a large day.
    EXPECT_EQ(ole_date("2005-06-150").get_systemtime(), ole_make_systemtime(2005, 6, 150));
}

TEST(ole_date, import_from_string_replaces_the_whole_record) {
    ole_date d("2005-06-15 14:30:00");
    d.import_from_string("20010203");
    EXPECT_EQ(d.get_kind(), ole_date::kind_date);
    EXPECT_EQ(d.get_systemtime(), ole_make_systemtime(2001, 2, 3));
    d.import_from_string("garbage!");
    EXPECT_EQ(d.get_kind(), ole_date::kind_invalid);
    // After a failed import the record is all zeros, so nothing of the earlier date remains.
    EXPECT_EQ(d.get_systemtime(), ole_systemtime{});
}

// A record with no date part is a time, even when all its fields are zero. A date with a non-zero
// hour, minute or second is a date-time, and so is month 0 with year 2005. Milliseconds alone, as
// 999, leave it a plain date. get_systemtime must return the record unchanged.
TEST(ole_date, kind_from_a_record) {
    struct {
        ole_systemtime st;
        std::int32_t kind;
        const char* printed;
    } const cases[] = {
        {ole_make_systemtime(0, 0, 0), ole_date::kind_time, "0000-00-00 00:00:00"},
        {ole_make_systemtime(0, 0, 0, 5, 6, 7), ole_date::kind_time, "0000-00-00 05:06:07"},
        {ole_make_systemtime(2005, 3, 1), ole_date::kind_date, "2005-03-01"},
        {ole_make_systemtime(2005, 3, 1, 14, 30, 0), ole_date::kind_date_time, "2005-03-01 14:30:00"},
        {ole_make_systemtime(2005, 0, 1), ole_date::kind_date_time, "2005-00-01"},
        {ole_make_systemtime(2005, 3, 1, 0, 0, 0, 999), ole_date::kind_date, "2005-03-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        const ole_date d(c.st);
        EXPECT_EQ(d.get_kind(), c.kind);
        EXPECT_EQ(d.to_string(), c.printed);
        EXPECT_EQ(d.get_systemtime(), c.st);
    }
}

// Automation dates count days from 1899-12-30, with the time as a fraction of a day: 1900-01-01 is
// 2.0, and noon on 2005-06-15 is 38518.5. For a day before the epoch the fraction adds to the
// magnitude, so 06:00 on the day before gives -1 - 0.25 = -1.25.
TEST(ole_date, automation_date_of_a_record) {
    struct {
        ole_systemtime st;
        bool ok;
        double date;
    } const cases[] = {
        {ole_make_systemtime(1899, 12, 30), true, 0.0},
        {ole_make_systemtime(1900, 1, 1), true, 2.0},
        {ole_make_systemtime(2005, 6, 15, 12, 0, 0), true, 38518.5},
        {ole_make_systemtime(1899, 12, 29, 6, 0, 0), true, -1.25},
        {ole_make_systemtime(100, 1, 1), true, -657434.0},
        {ole_make_systemtime(9999, 12, 31), true, 2958465.0},
        {ole_make_systemtime(2004, 2, 29), true, 38046.0},
        {ole_make_systemtime(99, 12, 31), false, 0.0},
        {ole_make_systemtime(10000, 1, 1), false, 0.0},
        {ole_make_systemtime(2005, 2, 29), false, 0.0},
        {ole_make_systemtime(2005, 13, 1), false, 0.0},
        {ole_make_systemtime(2005, 6, 0), false, 0.0},
        {ole_make_systemtime(2005, 6, 15, 24, 0, 0), false, 0.0},
        {ole_make_systemtime(2005, 6, 15, 0, 60, 0), false, 0.0},
        {ole_make_systemtime(0, 0, 0, 12, 0, 0), false, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ole_date(c.st).to_string());
        // 123.0 is a sentinel value: the test expects it to remain unchanged whenever the
        // conversion fails.
        double date = 123.0;
        EXPECT_EQ(ole_systemtime_to_variant_time(c.st, date), c.ok);
        EXPECT_EQ(date, c.ok ? c.date : 123.0);
        if (c.ok) {
            ole_systemtime back;
            // Each accepted value must convert back to exactly the record it came from.
            ASSERT_TRUE(ole_variant_time_to_systemtime(date, back));
            EXPECT_EQ(back, c.st);
        }
    }
    ole_systemtime st;
    // Values beyond the limits of 2958465 and -657434 are refused.
    EXPECT_FALSE(ole_variant_time_to_systemtime(3000000.0, st));
    EXPECT_FALSE(ole_variant_time_to_systemtime(-700000.0, st));
    // A fraction of 0.99999999 is within rounding of a full day, so the result is midnight of June
    // 16.
    ASSERT_TRUE(ole_variant_time_to_systemtime(38518.99999999, st));  // rounds into the next day
    EXPECT_EQ(st, ole_make_systemtime(2005, 6, 16));
}

// The extractor finds the word, preferring "guid" to "GUID", then takes the first "{" that follows
// it. It returns the 32 hex digits without braces or dashes, or an empty string when nothing is
// found.
TEST(ole_guid_extractor, finds_the_digits_after_the_word) {
    const std::string guid = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
    const std::string digits = "00112233445566778899AABBCCDDEEFF";
    struct {
        std::string text;
        const char* expected;
    } const cases[] = {
        {"binary value guid=" + guid, digits.c_str()},
        {"xxxxxxxxxxxxxxxxxxxxxx GUID " + guid, digits.c_str()},
        // "guid" wins over "GUID", and the brace is looked for only after the word.
        {guid + " GUID x guid=" + guid, digits.c_str()},
        {"{11111111-1111-1111-1111-111111111111} guid=" + guid, digits.c_str()},
        // Exactly 44 characters are never searched.
        {"guid=" + guid + "-", ""},
        {"no word here at all, just a brace: " + guid, ""},
        {"guid but no brace follows in this long text at all", ""},
        // A brace too close to the end cannot hold a GUID.
        {"guid=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx{0011", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ole_guid_extractor x(c.text);
        EXPECT_EQ(x.get_guid(), c.expected);
        // is_found must be true exactly when a non-empty result is expected.
        EXPECT_EQ(x.is_found(), *c.expected != '\0');
    }
    // 5 characters for "guid=", 38 for the braced GUID and 1 for the dash give 44, confirming the
    // length that the case above depends on.
    EXPECT_EQ(("guid=" + guid + "-").size(), 44u);
}

}  // namespace
