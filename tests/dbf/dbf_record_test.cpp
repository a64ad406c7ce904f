// Field decoding: the type map from descriptors to column types, and the values that each
// storage form yields. Records are decoded from exact-size buffers so that the sanitizer build
// catches any read outside a record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_exception.h"
#include "dbf/dbf_record.h"
#include "support/dbf_builder.h"
#include "support/test_folder.h"
#include "toolkit/tk_trace.h"

namespace {

using tbm_test::le32;
using tbm_test::le64;
using tbm_test::le_double;

dbf_descriptor make_descriptor(const std::string& name, char letter, std::uint8_t length,
                               std::uint8_t decimals = 0) {
    dbf_descriptor d{};
    std::memcpy(d.data() + dbf_fd_name, name.data(), std::min<std::size_t>(name.size(), dbf_fd_name_size));
    d[dbf_fd_type] = std::uint8_t(letter);
    d[dbf_fd_length] = length;
    d[dbf_fd_decimals] = decimals;
    return d;
}

// A record held in a heap block of exactly its size (no slack a stray read could hide in).
class exact_record {
public:
    explicit exact_record(const std::string& bytes) : size_(bytes.size()), data_(new char[bytes.size()]) {
        std::memcpy(data_.get(), bytes.data(), size_);
    }
    std::string_view view() const { return {data_.get(), size_}; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> data_;
};

// Julian day numbers of a few dates.
constexpr std::int32_t jd_1999_12_31 = 2451544;
constexpr std::int32_t jd_2000_01_01 = 2451545;
constexpr std::int32_t jd_2005_06_15 = 2453537;
constexpr std::int32_t ms_per_day = 86400000;

struct type_case {
    char letter;
    std::uint8_t length;
    std::uint8_t decimals;
    ole_vartype vartype;
    std::uint32_t size;
    std::int32_t flags;
};

TEST(dbf_type_map, maps_each_letter_to_kind_size_and_flags) {
    const type_case cases[] = {
        {'C', 10, 0, VT_BSTR, 10, 0},
        {'C', 44, 1, VT_BSTR, 300, 0},  // decimal byte is the high length byte
        {'N', 2, 0, VT_I1, 2, 0},
        {'N', 3, 0, VT_I2, 3, 0},
        {'N', 4, 0, VT_I2, 4, 0},
        {'N', 5, 0, VT_I4, 5, 0},
        {'N', 9, 0, VT_I4, 9, 0},
        {'N', 10, 0, VT_I8, 10, 0},
        {'N', 18, 0, VT_I8, 18, 0},
        {'N', 19, 0, VT_DECIMAL, 19, 19 * 256},       // 19 digits pass the largest BIGINT
        {'N', 20, 0, VT_DECIMAL, 20, 20 * 256},       // every digit kept, no double
        {'N', 65, 0, VT_DECIMAL, 65, 65 * 256},
        {'N', 66, 0, VT_DECIMAL, 66, 65 * 256},       // clamped to the widest DECIMAL
        {'N', 40, 31, VT_DECIMAL, 40, 40 * 256 + 30}, // at most 30 decimals
        {'N', 12, 2, VT_DECIMAL, 12, 3074},
        {'N', 2, 3, VT_DECIMAL, 2, 5 * 256 + 3},      // room for the integers such fields hold
        {'n', 12, 2, VT_DECIMAL, 12, 3074},           // letters in lower case
        {'c', 44, 1, VT_BSTR, 300, 0},
        {'m', 10, 0, VT_BSTR, 0, 0},
        {'F', 10, 2, VT_DECIMAL, 10, 19 * 256 + 9},   // any plain number of 10 characters
        {'F', 20, 18, VT_DECIMAL, 20, 39 * 256 + 19},
        {'F', 35, 0, VT_DECIMAL, 35, 65 * 256 + 30},
        {'F', 36, 0, VT_DECIMAL, 36, 0},
        {'F', 0, 0, VT_DECIMAL, 0, 0},
        {'D', 8, 0, VT_DATE, 8, 2},
        {'T', 8, 0, VT_DATE, 8, 1},
        {'L', 1, 0, VT_BOOL, 1, 1},
        {'B', 8, 0, VT_R8, 8, 0},
        {'I', 4, 0, VT_I4, 4, 0},
        {'Y', 8, 0, VT_CY, 8, 0},
        {'M', 10, 0, VT_BSTR, 0, 0},
        {'G', 10, 0, VT_BLOB, 0, 0},                  // memo block numbers: the object's bytes
        {'P', 4, 1, VT_BLOB, 0, 0},
        {'W', 4, 0, VT_BLOB, 0, 0},
        {'W', 64, 0, VT_BLOB, 64, 0},                 // bytes held in the record
        {'Q', 10, 0, VT_BLOB, 10, 0},
        {'V', 20, 0, VT_BSTR, 20, 0},
        {'0', 1, 0, VT_BSTR, 1, 0},
        {'@', 8, 0, VT_BSTR, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter) + "(" + std::to_string(c.length) + "," + std::to_string(c.decimals) + ")");
        const dbf_field_type t = dbf_map_type(make_descriptor("F", c.letter, c.length, c.decimals));
        EXPECT_EQ(t.vartype, c.vartype);
        EXPECT_EQ(t.size, c.size);
        EXPECT_EQ(t.flags, c.flags);
        EXPECT_EQ(t.is_memo, c.size == 0 && c.letter != 'F');
    }
    // An M field occupies its 16-bit length in the record though its schema size is 0.
    EXPECT_EQ(dbf_map_type(make_descriptor("M", 'M', 4, 1)).width, 260u);
}

TEST(dbf_type_map, descriptor_name_ends_at_first_zero_or_after_eleven_bytes) {
    EXPECT_EQ(dbf_descriptor_name(make_descriptor("PRICE", 'N', 5)), "PRICE");
    EXPECT_EQ(dbf_descriptor_name(make_descriptor("ABCDEFGHIJK", 'C', 5)), "ABCDEFGHIJK");
    dbf_descriptor d = make_descriptor("AB", 'C', 5);
    d[4] = 'Z';  // bytes after the first zero are not part of the name
    EXPECT_EQ(dbf_descriptor_name(d), "AB");
}

struct value_case {
    const char* what;
    char letter;
    std::uint8_t length;
    std::uint8_t decimals;
    std::string bytes;  // the field's bytes in the record
    ole_vartype kind;   // of the decoded value
    std::string text;   // its to_string
};

TEST(dbf_field_decoding, each_storage_form_gives_its_value) {
    const value_case cases[] = {
        {"C cut right", 'C', 10, 0, "abc       ", VT_BSTR, "abc"},
        {"C keeps leading blanks", 'C', 10, 0, "  abc     ", VT_BSTR, "  abc"},
        {"C all blank is empty text", 'C', 10, 0, "          ", VT_BSTR, ""},
        {"C ends at zero byte", 'C', 6, 0, std::string("ab\0cd ", 6), VT_BSTR, "ab"},
        {"C long padding", 'C', 30, 0, "abc" + std::string(27, ' '), VT_BSTR, "abc"},
        {"C inner blank run", 'C', 30, 0, "x        y" + std::string(20, ' '), VT_BSTR, "x        y"},
        {"C long field ends at zero byte", 'C', 20, 0, std::string("ab\0", 3) + std::string(17, 'z'), VT_BSTR, "ab"},
        {"N5 negative", 'N', 5, 0, "  -12", VT_I4, "-12"},
        {"N5 blank", 'N', 5, 0, "     ", VT_EMPTY, ""},
        // Text without a number is absent for every width and decimal count, never an
        // invented 0: overflow asterisks, a lone sign, dBase IV's empty " .".
        {"N5 overflow stars", 'N', 5, 0, "*****", VT_EMPTY, ""},
        {"N5 blank and point", 'N', 5, 0, "    .", VT_EMPTY, ""},
        {"N20 stars", 'N', 20, 0, std::string(20, '*'), VT_EMPTY, ""},
        {"F stars", 'F', 3, 0, "***", VT_EMPTY, ""},
        {"F blank and point", 'F', 10, 2, "         .", VT_EMPTY, ""},
        {"N8.2 blank and point", 'N', 8, 2, "       .", VT_EMPTY, ""},
        {"F text after digits is no number", 'F', 6, 0, "12abc ", VT_EMPTY, ""},
        {"N5 plus sign", 'N', 5, 0, "   +5", VT_I4, "5"},
        {"N5 digits then text", 'N', 5, 0, "12abc", VT_I4, "12"},
        {"N5 trailing blanks", 'N', 5, 0, " 12  ", VT_I4, "12"},
        {"N5 lone minus", 'N', 5, 0, "    -", VT_EMPTY, ""},
        {"N2", 'N', 2, 0, "99", VT_I1, "99"},
        {"N9 widest I4", 'N', 9, 0, "-99999999", VT_I4, "-99999999"},
        {"N18", 'N', 18, 0, "-12345678901234567", VT_I8, "-12345678901234567"},
        {"N19 beyond BIGINT", 'N', 19, 0, "9999999999999999999", VT_DECIMAL, "9999999999999999999"},
        {"N4", 'N', 4, 0, "-123", VT_I2, "-123"},
        {"N10", 'N', 10, 0, "1234567890", VT_I8, "1234567890"},
        {"N20 fraction kept", 'N', 20, 0, "                 1.5", VT_DECIMAL, "1.5"},
        {"N20 every digit", 'N', 20, 0, "12345678901234567890", VT_DECIMAL, "12345678901234567890"},
        {"N40.10 beyond 96 bits", 'N', 40, 10, " -123456789012345678901234567.1234567890", VT_DECIMAL,
         "-123456789012345678901234567.123456789"},
        {"N50 padded with zero bytes", 'N', 50, 0, "1234." + std::string(41, ' ') + std::string(4, '\0'), VT_DECIMAL,
         "1234"},
        {"N8.2", 'N', 8, 2, "  123.45", VT_DECIMAL, "123.45"},
        {"N8.2 comma", 'N', 8, 2, "  123,45", VT_DECIMAL, "123.45"},
        {"N8.2 stars", 'N', 8, 2, "********", VT_EMPTY, ""},
        {"N8.2 blank", 'N', 8, 2, "        ", VT_EMPTY, ""},
        {"F", 'F', 10, 2, "      0.25", VT_DECIMAL, "0.25"},
        {"F more decimals than declared", 'F', 10, 2, "4.44444444", VT_DECIMAL, "4.44444444"},
        {"F 19 digits", 'F', 20, 0, " 1234567890123450000", VT_DECIMAL, "1234567890123450000"},
        {"F exponent written out", 'F', 13, 3, "1.3945052E+02", VT_DECIMAL, "139.45052"},
        {"F small exponent", 'F', 10, 0, "  -1.5e-03", VT_DECIMAL, "-0.0015"},
        {"F comma", 'F', 6, 2, "  1,25", VT_DECIMAL, "1.25"},
        {"F negative zero", 'F', 6, 2, " -0.00", VT_DECIMAL, "0"},
        {"F exponent beyond any DECIMAL", 'F', 10, 0, "  1.5E+300", VT_DECIMAL, "1.5000000000000001e+300"},
        {"F exponent beyond a double", 'F', 10, 0, "    1E+999", VT_EMPTY, ""},
        {"D", 'D', 8, 0, "20050615", VT_DATE, "2005-06-15"},
        {"D blank", 'D', 8, 0, "        ", VT_EMPTY, ""},
        {"D digits of no real day", 'D', 8, 0, "20051340", VT_EMPTY, ""},
        {"D zero bytes", 'D', 8, 0, std::string(8, '\0'), VT_EMPTY, ""},
        {"L T", 'L', 1, 0, "T", VT_BOOL, "1"},
        {"L y", 'L', 1, 0, "y", VT_BOOL, "1"},
        {"L question mark", 'L', 1, 0, "?", VT_BOOL, "0"},
        {"L blank", 'L', 1, 0, " ", VT_BOOL, "0"},
        {"L N", 'L', 1, 0, "N", VT_BOOL, "0"},
        {"I", 'I', 4, 0, le32(std::uint32_t(-5)), VT_I4, "-5"},
        {"B", 'B', 8, 0, le_double(1.5), VT_R8, "1.500000000000000e+000"},
        {"Y", 'Y', 8, 0, le64(125000), VT_CY, "12.5"},
        {"Y negative", 'Y', 8, 0, le64(std::uint64_t(-5000)), VT_CY, "-0.5"},
        {"T noon less 1 ms", 'T', 8, 0, le32(jd_2005_06_15) + le32(12 * 3600000 - 1), VT_DATE, "2005-06-15 12:00:00"},
        {"T midnight", 'T', 8, 0, le32(jd_1999_12_31) + le32(0), VT_DATE, "1999-12-31"},
        {"T day 0", 'T', 8, 0, le32(0) + le32(0), VT_EMPTY, ""},
        {"T one day less 1 ms carries", 'T', 8, 0, le32(jd_2005_06_15) + le32(ms_per_day - 1), VT_DATE, "2005-06-16"},
        {"T 2000-01-01", 'T', 8, 0, le32(jd_2000_01_01) + le32(3723000), VT_DATE, "2000-01-01 01:02:03"},
        {"T 0001-01-01", 'T', 8, 0, le32(dbf_julian_day_0001_01_01) + le32(0), VT_DATE, "0001-01-01"},
        {"T day before 0001", 'T', 8, 0, le32(dbf_julian_day_0001_01_01 - 1) + le32(0), VT_EMPTY, ""},
        {"T after 9999 is absent", 'T', 8, 0, le32(0x7FFFFFFF) + le32(0), VT_EMPTY, ""},
        {"W in the record keeps every byte", 'W', 4 + 2, 0, std::string("A\0B \0\0", 6), VT_UI1_ARRAY, "0x410042200000"},
        {"Q keeps every byte", 'Q', 3, 0, std::string("\0\x01 ", 3), VT_UI1_ARRAY, "0x000120"},
        {"unknown letter keeps trailing blanks", 'V', 6, 0, "  ab  ", VT_BSTR, "ab  "},
        {"unknown letter blank", 'V', 4, 0, "    ", VT_EMPTY, ""},
        {"null flags byte", '0', 1, 0, "\x01", VT_BSTR, "\x01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<dbf_descriptor> d = {make_descriptor("F", c.letter, c.length, c.decimals)};
        ASSERT_EQ(c.bytes.size(), dbf_map_type(d[0]).width);
        const exact_record rec(" " + c.bytes);
        dbf_record r(d, rec.view(), nullptr);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].name, "F");
        EXPECT_EQ(r[0].get_vt(), c.kind);
        EXPECT_EQ(r[0].to_string(), c.text);
    }
}

// Plain numbers and dates are decoded without the general text parser; whatever the stored
// text, the value must be the one the general rule gives: the text without leading blanks, up to
// its first zero byte, read by from_string for the column's kind. Every case holds a digit and
// fits its column, so neither of the decoder's own absent-value rules applies.
TEST(dbf_field_decoding, plain_numbers_and_dates_equal_the_general_text_rule) {
    struct fast_case {
        char letter;
        std::uint8_t length;
        std::uint8_t decimals;
        std::string bytes;
    };
    const std::string nul(1, '\0');
    const fast_case cases[] = {
        // Integers of every width: signs, leading blanks and zeros, odd characters.
        {'N', 1, 0, "7"}, {'N', 1, 0, "0"}, {'N', 2, 0, "-9"}, {'N', 2, 0, "99"}, {'N', 3, 0, "127"},
        {'N', 3, 0, "128"}, {'N', 4, 0, "-128"}, {'N', 4, 0, "-129"}, {'N', 4, 0, "9999"},
        {'N', 4, 0, "-999"}, {'N', 5, 0, "32767"}, {'N', 5, 0, "32768"}, {'N', 5, 0, "  -12"},
        {'N', 5, 0, "   -0"}, {'N', 5, 0, "00012"}, {'N', 5, 0, "   +5"}, {'N', 5, 0, " 1-2 "},
        {'N', 5, 0, "12abc"}, {'N', 5, 0, "1 2  "}, {'N', 5, 0, "12,5 "}, {'N', 5, 0, "12" + nul + "34"},
        {'N', 9, 0, "999999999"}, {'N', 9, 0, "-99999999"}, {'N', 10, 0, "2147483647"},
        {'N', 10, 0, "2147483648"}, {'N', 10, 0, "9999999999"}, {'N', 10, 0, "-999999999"},
        {'N', 18, 0, "999999999999999999"}, {'N', 18, 0, "-99999999999999999"},
        {'N', 19, 0, "-999999999999999999"}, {'N', 19, 0, "9223372036854775807"},
        {'N', 20, 0, "                 1.5"}, {'N', 20, 0, "12345678901234567890"},
        {'N', 24, 0, "   -123456789012345678.5"},
        // Decimals: signs, points at either end, zeros, commas, exponents, odd blanks.
        {'N', 8, 2, "  123.45"}, {'N', 8, 2, " -123.45"}, {'N', 8, 2, "    0.00"}, {'N', 8, 2, "   -0.00"},
        {'N', 8, 2, "   -0.50"}, {'N', 8, 2, "    -.50"}, {'N', 8, 2, "     .50"}, {'N', 8, 2, "    123."},
        {'N', 8, 2, "  007.50"}, {'N', 8, 2, "  123,45"}, {'N', 8, 2, "  +12.50"}, {'N', 8, 2, " 12.5   "},
        {'N', 8, 2, " 1 2.5  "}, {'N', 8, 2, "  12.5" + nul + " "}, {'N', 8, 2, "  1.2.3 "},
        {'N', 8, 2, "12345.67"}, {'N', 6, 2, "001234"}, {'N', 6, 2, "  1234"}, {'N', 3, 3, "123"},
        {'N', 3, 3, ".12"}, {'N', 1, 1, "5"}, {'N', 12, 2, "      370.10"}, {'N', 12, 2, "        0.01"},
        {'N', 20, 2, "  123456789012345.67"}, {'N', 20, 2, "-1234567890123456.78"},
        {'N', 21, 2, " 12345678901234567.89"}, {'N', 20, 10, "        -.0000000001"},
        {'F', 10, 2, "      0.25"}, {'F', 10, 2, "4.44444444"}, {'F', 13, 3, "1.3945052E+02"},
        {'F', 6, 2, " -0.00"}, {'F', 6, 2, "  1,25"}, {'F', 8, 0, "     -12"}, {'F', 20, 4, " 9999999999999999.99"},
        // Dates: the edges of the calendar, leap days, digits the parser reads otherwise. Days
        // that do not exist are the decoder's own rule (dates_that_name_no_real_day_...).
        {'D', 8, 0, "20050615"}, {'D', 8, 0, "00010101"}, {'D', 8, 0, "99991231"}, {'D', 8, 0, "19000228"},
        {'D', 8, 0, "20000229"}, {'D', 8, 0, "20040229"}, {'D', 8, 0, "20051231"}, {'D', 8, 0, "20050430"},
        {'D', 8, 0, "2005-6-1"}, {'D', 8, 0, "20050615" },
    };
    // Once as a conversion runs, once with the trace on, where values are built the traced way.
    tbm_test::temp_folder folder;
    for (const bool traced : {false, true}) {
        std::unique_ptr<tk_tracer> tracer;
        if (traced) tracer = std::make_unique<tk_tracer>(folder.file("trace.txt"), 1, true, false);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(traced ? "traced " : "") + c.letter + std::to_string(c.length) + "." +
                         std::to_string(c.decimals) + " '" + c.bytes + "'");
            const dbf_descriptor d = make_descriptor("F", c.letter, c.length, c.decimals);
            ASSERT_EQ(c.bytes.size(), dbf_map_type(d).width);
            const exact_record rec(c.bytes);
            const dbf_field field(rec.view(), d);
            ASSERT_FALSE(field.overflowed());
            ASSERT_FALSE(field.not_a_date());

            std::string_view text = rec.view().substr(0, rec.view().find('\0'));
            text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
            const ole_variant general = ole_variant::make_from_string(text, dbf_map_type(d).vartype);

            ASSERT_EQ(field.get_vt(), general.get_vt());
            EXPECT_EQ(field.to_string(), general.to_string());
            if (general.get_vt() == VT_DECIMAL && !general.is_decimal_text()) {
                // The same 96-bit value, sign and scale included, not merely the same text.
                ASSERT_FALSE(field.is_decimal_text());
                EXPECT_EQ(field.get_decimal(), general.get_decimal());
            }
            if (general.get_vt() == VT_DATE) {
                const ole_systemtime& a = field.get_systemtime();
                const ole_systemtime& b = general.get_systemtime();
                EXPECT_EQ(std::vector<int>({a.year, a.month, a.day, a.hour, a.minute, a.second}),
                          std::vector<int>({b.year, b.month, b.day, b.hour, b.minute, b.second}));
                EXPECT_EQ(field.get_date(), general.get_date());
            }
        }
    }
}

// A number with more integer digits than its DECIMAL column holds is absent and reported,
// also when it looks plain; leading zeros do not count.
TEST(dbf_field_decoding, plain_decimals_wider_than_their_column_are_absent) {
    const struct {
        std::uint8_t length;
        std::uint8_t decimals;
        std::string bytes;
        bool overflows;
        const char* text;
    } cases[] = {
        {6, 2, "123456", true, ""},
        {6, 2, "-12345", true, ""},
        {6, 2, "001234", false, "1234"},
        {6, 2, "  1234", false, "1234"},
        {6, 2, "1234.5", false, "1234.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const exact_record rec(c.bytes);
        const dbf_field field(rec.view(), make_descriptor("F", 'N', c.length, c.decimals));
        EXPECT_EQ(field.overflowed(), c.overflows);
        EXPECT_EQ(field.get_vt(), c.overflows ? VT_EMPTY : VT_DECIMAL);
        EXPECT_EQ(field.to_string(), c.text);
    }
}

// A D field whose text names no day of the calendar would reach the server as that text, which
// stores 0000-00-00 or refuses the row: it is absent and reported with its field, and the rest of
// the record stays. Blanks and the zero date are the usual spellings of no date: absent, quietly.
TEST(dbf_field_decoding, dates_that_name_no_real_day_are_absent_and_reported) {
    const struct {
        std::string bytes;   // the field's eight bytes
        const char* text;    // the value's text; empty for an absent value
        const char* report;  // the text the report shows, as it was read; null when not reported
    } cases[] = {
        {"20170231", "", "20170231"}, {"01705021", "", "01705021"}, {"20051340", "", "20051340"},
        {"20050600", "", "20050600"}, {"20050015", "", "20050015"}, {"00000615", "", "00000615"},
        {"19000229", "", "19000229"}, {"20050431", "", "20050431"}, {"NotAYear", "", "NotAYear"},
        {"2005061 ", "", "2005061"},  {" 2005061", "", "2005061"},  {std::string("2005\0" "615", 8), "", "2005"},
        {"20000229", "2000-02-29", nullptr}, {"20050615", "2005-06-15", nullptr}, {"2005-6-1", "2005-06-01", nullptr},
        {"00000000", "", nullptr},    {"        ", "", nullptr},    {std::string(8, '\0'), "", nullptr},
    };
    const std::vector<dbf_descriptor> d = {make_descriptor("NAME", 'C', 3), make_descriptor("WHEN", 'D', 8)};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const exact_record rec(" Ann" + c.bytes);
        dbf_record r(d, rec.view(), nullptr);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].to_string(), "Ann");
        EXPECT_EQ(r[1].get_vt(), c.text[0] ? VT_DATE : VT_EMPTY);
        EXPECT_EQ(r[1].to_string(), c.text);
        if (c.report) {
            ASSERT_EQ(r.memo_failures().size(), 1u);
            EXPECT_EQ(r.memo_failures()[0].field, "WHEN");
            EXPECT_EQ(r.memo_failures()[0].message,
                      std::string("The value ") + c.report + " is no real date; it is left empty");
        } else {
            EXPECT_TRUE(r.memo_failures().empty());
        }
    }
}

TEST(dbf_field_decoding, deleted_flag_only_for_asterisk) {
    const std::vector<dbf_descriptor> d = {make_descriptor("A", 'C', 1)};
    const std::pair<char, bool> cases[] = {{'*', true}, {' ', false}, {'\0', false}, {'D', false}};
    for (const auto& [flag, deleted] : cases) {
        const exact_record rec(std::string(1, flag) + "x");
        EXPECT_EQ(dbf_record(d, rec.view(), nullptr).is_deleted(), deleted) << int(flag);
    }
}

TEST(dbf_field_decoding, fields_follow_each_other_by_running_size) {
    const std::vector<dbf_descriptor> d = {make_descriptor("NAME", 'C', 5), make_descriptor("QTY", 'N', 3),
                                           make_descriptor("NOTE", 'M', 10), make_descriptor("OK", 'L', 1)};
    const exact_record rec(std::string(" ") + "Anne " + "  7" + "         3" + "T");
    dbf_record r(d, rec.view(), nullptr);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].to_string(), "Anne");
    EXPECT_EQ(r[1].to_string(), "7");
    EXPECT_EQ(r[2].get_vt(), VT_EMPTY);  // no memo file
    EXPECT_EQ(r[2].size, 0u);
    EXPECT_EQ(r[3].to_string(), "1");
    // The same record object decodes the next record in place.
    const exact_record next(std::string("*") + "Bob  " + " 12" + std::string(10, ' ') + "F");
    r.decode(next.view());
    EXPECT_TRUE(r.is_deleted());
    EXPECT_EQ(r[0].to_string(), "Bob");
    EXPECT_EQ(r[1].to_string(), "12");
    EXPECT_EQ(r[3].to_string(), "0");
}

// Hostile descriptors: whatever they claim, nothing outside the record is read.
TEST(dbf_field_decoding, fields_past_the_record_read_only_what_is_inside) {
    const std::vector<dbf_descriptor> d = {make_descriptor("A", 'C', 4), make_descriptor("B", 'C', 10),
                                           make_descriptor("I", 'I', 4), make_descriptor("N", 'N', 200)};
    const exact_record rec(" abcdxy");  // A fully, B two bytes, I and N nothing
    dbf_record r(d, rec.view(), nullptr);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].to_string(), "abcd");
    EXPECT_EQ(r[1].to_string(), "xy");
    EXPECT_EQ(r[2].get_vt(), VT_EMPTY);
    EXPECT_EQ(r[3].get_vt(), VT_EMPTY);
}

TEST(dbf_field_decoding, oversized_length_bytes_of_binary_types_stay_inside_the_record) {
    // Length bytes of 128 and more for types of fixed storage; the record holds all of them.
    const std::vector<dbf_descriptor> d = {make_descriptor("I", 'I', 200), make_descriptor("B", 'B', 128),
                                           make_descriptor("T", 'T', 255), make_descriptor("L", 'L', 130)};
    std::string body = le32(7) + std::string(196, 'x');
    body += le_double(2.5) + std::string(120, 'x');
    body += le32(jd_2000_01_01) + le32(0) + std::string(247, 'x');
    body += "Y" + std::string(129, 'x');
    const exact_record rec(" " + body);
    dbf_record r(d, rec.view(), nullptr);
    EXPECT_EQ(r[0].to_string(), "7");
    EXPECT_EQ(r[1].to_string(), "2.500000000000000e+000");
    EXPECT_EQ(r[2].to_string(), "2000-01-01");
    EXPECT_EQ(r[3].to_string(), "1");
    // The same descriptors over a record that ends early: nothing beyond it is touched.
    const exact_record short_rec(" " + le32(7));
    dbf_record s(d, short_rec.view(), nullptr);
    EXPECT_EQ(s[0].to_string(), "7");
    EXPECT_EQ(s[1].get_vt(), VT_EMPTY);
    EXPECT_EQ(s[2].get_vt(), VT_EMPTY);
    EXPECT_EQ(s[3].get_vt(), VT_EMPTY);
}

TEST(dbf_field_decoding, binary_fields_narrower_than_their_storage_are_absent) {
    const std::vector<dbf_descriptor> d = {make_descriptor("I", 'I', 2), make_descriptor("B", 'B', 4),
                                           make_descriptor("Y", 'Y', 7), make_descriptor("T", 'T', 4)};
    const exact_record rec(" " + std::string(2 + 4 + 7 + 4, '\x01'));
    dbf_record r(d, rec.view(), nullptr);
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].get_vt(), VT_EMPTY) << r[i].name;
}

TEST(dbf_field_decoding, zero_length_fields_are_absent_and_do_not_stop_the_record) {
    // A zero-width column (seen in real files) holds nothing; the fields around it still read.
    const std::vector<dbf_descriptor> d = {make_descriptor("A", 'N', 3), make_descriptor("Z", 'N', 0),
                                           make_descriptor("C0", 'C', 0), make_descriptor("B", 'C', 2)};
    const exact_record rec(std::string(" ") + " 42" + "ok");
    dbf_record r(d, rec.view(), nullptr);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].to_string(), "42");
    EXPECT_EQ(r[1].get_vt(), VT_EMPTY);
    EXPECT_EQ(r[2].get_vt(), VT_EMPTY);
    EXPECT_EQ(r[3].to_string(), "ok");
}

}  // namespace
