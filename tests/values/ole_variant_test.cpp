// The variant value: building from text kind by kind, the text forms that go into SQL, the
// numeric conversions, copying, byte arrays, and the internal errors for unsupported requests.
#include "values/ole_variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/test_folder.h"
#include "toolkit/tk_trace.h"

namespace {

// Uses EXPECT because a gtest ASSERT cannot appear in a function that returns a value. A bad text
// is reported together with the text, and a value is built anyway.
ole_variant decimal_of(const char* text) {
    ole_decimal d;
    EXPECT_TRUE(ole_decimal_from_string(text, d)) << text;
    return ole_variant(d);
}

// result_kind differs from kind when the rule maps the request elsewhere. VT_BLOB yields
// VT_UI1_ARRAY. Unreadable CY, DECIMAL or DATE text, or binary text of odd length, yields
// VT_EMPTY.
struct from_string_case {
    std::string text;
    ole_vartype kind;
    ole_vartype result_kind;
    const char* printed;
};

TEST(ole_variant, from_string_follows_the_rule_of_each_kind) {
    // Integers are narrowed by wrapping after the reader clamps. "300" as UI1 is 300 - 256 = 44,
    // "70000" as I2 or UI2 is 70000 - 65536 = 4464, and "-129" as I1 is -129 + 256 = 127.
    // "99999999999" as I4 stays at the clamped 2147483647.
    const from_string_case cases[] = {
        // Empty text is the absent value for every kind but text.
        {"", VT_I4, VT_EMPTY, ""},
        {"", VT_DATE, VT_EMPTY, ""},
        {"", VT_BLOB, VT_EMPTY, ""},
        {"", VT_INT, VT_EMPTY, ""},
        {"", VT_BSTR, VT_BSTR, ""},
        // Integers: the C integer reader, then the kind's width.
        {"abc", VT_I4, VT_I4, "0"},
        {"  -12", VT_I4, VT_I4, "-12"},
        {"-12abc", VT_I4, VT_I4, "-12"},
        {"+7", VT_I4, VT_I4, "7"},
        {"99999999999", VT_I4, VT_I4, "2147483647"},
        {"300", VT_UI1, VT_UI1, "44"},
        {"-1", VT_UI1, VT_UI1, "255"},
        {"-129", VT_I1, VT_I1, "127"},
        {"70000", VT_I2, VT_I2, "4464"},
        {"70000", VT_UI2, VT_UI2, "4464"},
        {" 42", VT_UI4, VT_UI4, "42"},
        {"-1", VT_UI4, VT_UI4, "4294967295"},
        {"99999999999", VT_UI4, VT_UI4, "4294967295"},
        {"x", VT_UI4, VT_UI4, "0"},
        {"9223372036854775807", VT_I8, VT_I8, "9223372036854775807"},
        {"-9223372036854775808", VT_I8, VT_I8, "-9223372036854775808"},
        {"9999999999999999999", VT_I8, VT_I8, "9223372036854775807"},
        {"18446744073709551615", VT_UI8, VT_UI8, "18446744073709551615"},
        {"x", VT_UI8, VT_UI8, "0"},
        // Floats: "," reads as the point, then the C float reader.
        {"12,5", VT_R8, VT_R8, "1.250000000000000e+001"},
        {"1.5", VT_R4, VT_R4, "1.500000e+000"},
        {"0,25", VT_R4, VT_R4, "2.500000e-001"},
        {"  .5xyz", VT_R8, VT_R8, "5.000000000000000e-001"},
        {"-1.5e3", VT_R8, VT_R8, "-1.500000000000000e+003"},
        {"0x10", VT_R8, VT_R8, "1.600000000000000e+001"},
        {"abc", VT_R8, VT_R8, "0.000000000000000e+000"},
        {"1e400", VT_R8, VT_R8, "inf"},
        {"-1e-400", VT_R8, VT_R8, "-0.000000000000000e+000"},
        // Currency and DECIMAL: exact, or absent when unreadable.
        {"12,5", VT_CY, VT_CY, "12.5"},
        {" -0.5 ", VT_CY, VT_CY, "-0.5"},
        {"abc", VT_CY, VT_EMPTY, ""},
        {"1e20", VT_CY, VT_EMPTY, ""},
        {"123.45", VT_DECIMAL, VT_DECIMAL, "123.45"},
        {"12,50", VT_DECIMAL, VT_DECIMAL, "12.5"},
        {"********", VT_DECIMAL, VT_EMPTY, ""},
        // Dates.
        {"20050615", VT_DATE, VT_DATE, "2005-06-15"},
        {"2005-06-15 02:30:00 PM", VT_DATE, VT_DATE, "2005-06-15 14:30:00"},
        {"14:30:15.6", VT_DATE, VT_DATE, "0000-00-00 14:30:16"},
        {"garbage", VT_DATE, VT_EMPTY, ""},
        // Booleans: the words, else the integer reader.
        {"YES", VT_BOOL, VT_BOOL, "1"},
        {"True", VT_BOOL, VT_BOOL, "1"},
        {"2", VT_BOOL, VT_BOOL, "1"},
        {"maybe", VT_BOOL, VT_BOOL, "0"},
        {"No", VT_BOOL, VT_BOOL, "0"},
        {"FALSE", VT_BOOL, VT_BOOL, "0"},
        {" 0", VT_BOOL, VT_BOOL, "0"},
        // Binary: hexadecimal pairs, an optional 0x, odd lengths absent.
        {"0x4142", VT_BLOB, VT_UI1_ARRAY, "0x4142"},
        {"4142", VT_BLOB, VT_UI1_ARRAY, "0x4142"},
        {"0X4a4B", VT_UI1_ARRAY, VT_UI1_ARRAY, "0x4A4B"},
        {"G141", VT_BLOB, VT_UI1_ARRAY, "0x0041"},
        {"4G", VT_BLOB, VT_UI1_ARRAY, "0x04"},
        {"0x", VT_BLOB, VT_UI1_ARRAY, ""},
        {"414", VT_BLOB, VT_EMPTY, ""},
        {"0x414", VT_BLOB, VT_EMPTY, ""},
        // Text and the other general targets.
        {"hello", VT_BSTR, VT_BSTR, "hello"},
        {"x", VT_EMPTY, VT_EMPTY, ""},
        {"x", VT_NULL, VT_NULL, ""},
    };
    // Each binary pair is read as a hexadecimal number that stops at the first non-hex character,
    // so "G1" gives 0x00 and "4G" gives 0x04. Booleans fall back to the integer reader, so "2" is
    // true and "maybe" is false.
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "' as kind " + std::to_string(c.kind));
        // Starting from an R8 means every row must replace both the old kind and its payload,
        // including the rows that end as VT_EMPTY.
        ole_variant v(3.25);  // whatever it held before is replaced
        v.from_string(c.text, c.kind);
        EXPECT_EQ(v.get_vt(), c.result_kind);
        EXPECT_EQ(v.to_string(), c.printed);
        // The static builder must agree with from_string on every row.
        const ole_variant made = ole_variant::make_from_string(c.text, c.kind);
        EXPECT_EQ(made.get_vt(), c.result_kind);
        EXPECT_EQ(made.to_string(), c.printed);
    }
}

TEST(ole_variant, from_string_keeps_typed_payloads_exact) {
    ole_variant v;
    v.from_string("300", VT_UI1);
    // The wrap to 44 is in the stored byte, not only in the printed text.
    EXPECT_EQ(v.get_ui1(), 44);
    v.from_string("12,5", VT_CY);
    // 12.5 is stored as 125000 units of 0.0001.
    EXPECT_EQ(v.get_cy().amount, 125000);
    v.from_string("0x00FF", VT_BLOB);
    EXPECT_EQ(v.get_binary(), std::string_view("\x00\xFF", 2));
    v.from_string("YES", VT_BOOL);
    // A true boolean is stored as the raw value -1.
    EXPECT_EQ(v.get_bool_raw(), -1);
    EXPECT_TRUE(v.to_bool());
    v.from_string("20050615", VT_DATE);
    EXPECT_EQ(v.get_systemtime(), ole_make_systemtime(2005, 6, 15));
    // The date also carries its automation date value beside the record.
    EXPECT_EQ(v.get_date(), 38518.0);
    // Text keeps every byte, zero bytes included; only its text form stops at the first one.
    v.from_string(std::string("ab\0cd", 5), VT_BSTR);
    EXPECT_EQ(v.get_string(), std::string_view("ab\0cd", 5));
    // get_string keeps all five bytes, while the text form stops at the zero byte.
    EXPECT_EQ(v.to_string(), "ab");
    // Other kinds read the text up to its first zero byte.
    v.from_string(std::string("12\0" "34", 5), VT_I4);
    EXPECT_EQ(v.get_i4(), 12);
    // Only "0x41" is read, one pair, giving the single byte 'A'.
    v.from_string(std::string("0x41\0" "42", 7), VT_BLOB);
    EXPECT_EQ(v.get_binary(), "A");
}

// Each argument views the buffer that from_string replaces, so the text must be read before the
// old payload goes. The rows cover an integer, a date and text itself.
TEST(ole_variant, from_string_may_read_the_value_own_text) {
    ole_variant v("12345");
    v.from_string(v.get_string(), VT_I4);
    EXPECT_EQ(v.get_i4(), 12345);
    ole_variant w("20050615");
    w.from_string(w.get_string(), VT_DATE);
    EXPECT_EQ(w.to_string(), "2005-06-15");
    ole_variant x("abc");
    x.from_string(x.get_string(), VT_BSTR);
    EXPECT_EQ(x.get_string(), "abc");
}

TEST(ole_variant, from_string_moves_text_in) {
    std::string text(100, 'x');
    const char* bytes = text.data();
    ole_variant v;
    v.from_string(std::move(text), VT_BSTR);
    // Equal pointers prove the moved string's buffer was adopted, not copied.
    EXPECT_EQ(v.get_string().data(), bytes);  // the buffer itself, not a copy
    std::string number = "77";
    // A moved-in text for a non-text kind is simply read as a number.
    v.from_string(std::move(number), VT_I4);
    EXPECT_EQ(v.get_i4(), 77);
}

TEST(ole_variant, from_string_rejects_kinds_without_a_conversion) {
    // Empty text gives VT_EMPTY even for VT_INT in the table above, so the kind is refused only
    // for non-empty text. ole_vartype{12} and an I4 array cover raw kind values.
    for (ole_vartype kind : {VT_INT, VT_UINT, VT_BLOB_OBJECT, ole_vartype{12}, ole_vartype{VT_ARRAY | VT_I4}}) {
        SCOPED_TRACE(kind);
        ole_variant v(5);
        try {
            v.from_string("1", kind);
            // Reaching this line means the call returned normally, which counts as a failure.
            ADD_FAILURE() << "no exception";
        } catch (const ole_type_exception& e) {
            EXPECT_STREQ(e.what(), "The operating type is not supported yet");
            // Besides its message, the exception carries the fatal level and error number 0.
            EXPECT_EQ(e.level, tk_level_fatal);
            EXPECT_EQ(e.error_number, 0);
        }
    }
}

TEST(ole_variant, text_forms_of_every_kind) {
    ole_variant big_array;
    // The array is one byte over max_binary_text_bytes. The text holds "0x" plus two hex digits
    // for each of the first max_binary_text_bytes bytes, so its size is 2 + 2 × max and the extra
    // byte is left out.
    big_array.allocate_safe_array(ole_variant::max_binary_text_bytes + 1);
    big_array.binary_data()[0] = 0xAB;
    const std::string big_text = big_array.to_string();
    EXPECT_EQ(big_text.size(), 2 + 2 * ole_variant::max_binary_text_bytes);
    // allocate_safe_array fills with zeros, so zeros follow the first byte 0xAB.
    EXPECT_EQ(big_text.substr(0, 6), "0xAB00");

    // make_bool_raw(1) prints "0" because 1 is not the stored true value -1. 2005-13-40 prints as
    // stored, with no range check. A record with zero date parts prints 0000-00-00 plus its time,
    // while a real date at midnight drops the time. An empty byte array prints nothing, not "0x".
    struct {
        ole_variant value;
        ole_vartype kind;
        const char* text;
    } const cases[] = {
        {ole_variant(), VT_EMPTY, ""},
        {ole_variant::make_null(), VT_NULL, ""},
        {ole_variant(static_cast<signed char>(-5)), VT_I1, "-5"},
        {ole_variant(static_cast<unsigned char>(200)), VT_UI1, "200"},
        {ole_variant(static_cast<short>(-32768)), VT_I2, "-32768"},
        {ole_variant(static_cast<unsigned short>(65535)), VT_UI2, "65535"},
        {ole_variant(std::numeric_limits<int>::min()), VT_I4, "-2147483648"},
        {ole_variant(4294967295u), VT_UI4, "4294967295"},
        {ole_variant(std::numeric_limits<long long>::min()), VT_I8, "-9223372036854775808"},
        {ole_variant(std::numeric_limits<unsigned long long>::max()), VT_UI8, "18446744073709551615"},
        {ole_variant(std::int64_t{1} << 40), VT_I8, "1099511627776"},
        {ole_variant(1.5), VT_R8, "1.500000000000000e+000"},
        {ole_variant(0.25f), VT_R4, "2.500000e-001"},
        {ole_variant(0.0), VT_R8, "0.000000000000000e+000"},
        {ole_variant(-1e-300), VT_R8, "-1.000000000000000e-300"},
        {ole_variant(1e300), VT_R8, "1.000000000000000e+300"},
        {ole_variant(1.0 / 3.0), VT_R8, "3.333333333333333e-001"},
        {ole_variant(std::numeric_limits<double>::infinity()), VT_R8, "inf"},
        {ole_variant(ole_currency{-5000}), VT_CY, "-0.5"},
        {ole_variant(ole_currency{30000}), VT_CY, "3"},
        {decimal_of("-0.00500"), VT_DECIMAL, "-0.005"},
        {ole_variant(ole_make_systemtime(2005, 3, 1)), VT_DATE, "2005-03-01"},
        {ole_variant(ole_make_systemtime(2005, 3, 1, 14, 30, 0)), VT_DATE, "2005-03-01 14:30:00"},
        {ole_variant(ole_make_systemtime(0, 0, 0, 9, 5, 7)), VT_DATE, "0000-00-00 09:05:07"},
        {ole_variant(ole_make_systemtime(0, 0, 0)), VT_DATE, "0000-00-00 00:00:00"},
        {ole_variant(ole_make_systemtime(2005, 13, 40)), VT_DATE, "2005-13-40"},
        {ole_variant(true), VT_BOOL, "1"},
        {ole_variant(false), VT_BOOL, "0"},
        {ole_variant::make_bool_raw(1), VT_BOOL, "0"},
        {ole_variant("plain"), VT_BSTR, "plain"},
        {ole_variant(std::string("ab\0cd", 5)), VT_BSTR, "ab"},
        {ole_variant(std::vector<std::uint8_t>{0x00, 0xAB}), VT_UI1_ARRAY, "0x00AB"},
        {ole_variant(std::vector<std::uint8_t>{}), VT_UI1_ARRAY, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value.get_vt(), c.kind);
        EXPECT_EQ(c.value.to_string(), c.text);
        // append_to must add after the existing contents, not replace them.
        std::string appended = "<";
        c.value.append_to(appended);
        EXPECT_EQ(appended, std::string("<") + c.text);
    }
}

TEST(ole_variant, to_long_by_kind) {
    // true gives its raw -1, and 4294967295u reinterprets as -1. Doubles truncate toward zero and
    // clamp, and NaN gives 0. DECIMAL rounds half to even but gives 0 when out of range instead of
    // clamping. 64-bit integers keep their low 32 bits, so 2^40 + 5 gives 5 and 0xFFFFFFFF gives
    // -1.
    struct {
        ole_variant value;
        std::int32_t expected;
    } const cases[] = {
        {ole_variant(), 0},
        {ole_variant::make_null(), 0},
        {ole_variant(static_cast<short>(-5)), -5},
        {ole_variant(true), -1},
        {ole_variant(4294967295u), -1},
        {ole_variant(-2.9), -2},
        {ole_variant(2.9f), 2},
        {ole_variant(1e20), std::numeric_limits<std::int32_t>::max()},
        {ole_variant(-1e20), std::numeric_limits<std::int32_t>::min()},
        {ole_variant(std::nan("")), 0},
        {decimal_of("2.5"), 2},
        {decimal_of("3.5"), 4},
        {decimal_of("-2.5"), -2},
        {decimal_of("2147483648"), 0},
        {ole_variant(static_cast<signed char>(-3)), -3},
        {ole_variant(static_cast<unsigned char>(200)), 200},
        {ole_variant(static_cast<unsigned short>(65535)), 65535},
        {ole_variant(std::int64_t{1} << 40), 0},
        {ole_variant((std::int64_t{1} << 40) + 5), 5},
        {ole_variant(std::uint64_t{0xFFFFFFFF}), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.to_string() + " kind " + std::to_string(c.value.get_vt()));
        EXPECT_EQ(c.value.to_long(), c.expected);
    }
}

TEST(ole_variant, to_double_by_kind) {
    // true converts to -1.0. The uint64 maximum becomes 2^64, its nearest double.
    // 4865782901354085936 currency units must give the double nearest their exact value.
    struct {
        ole_variant value;
        double expected;
    } const cases[] = {
        {ole_variant(), 0.0},
        {ole_variant::make_null(), 0.0},
        {ole_variant(static_cast<signed char>(-3)), -3.0},
        {ole_variant(true), -1.0},
        {ole_variant(4294967295u), 4294967295.0},
        {ole_variant(0.25f), 0.25},
        {ole_variant(-7.5), -7.5},
        {ole_variant(std::int64_t{-1} << 40), -1099511627776.0},
        {ole_variant(std::numeric_limits<std::uint64_t>::max()), 18446744073709551615.0},
        {ole_variant(ole_currency{125000}), 12.5},
        {ole_variant(ole_currency{4865782901354085936}), 486578290135408.56},
        {decimal_of("123.45"), 123.45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.to_string());
        EXPECT_EQ(c.value.to_double(), c.expected);
    }
}

TEST(ole_variant, to_bool_by_kind) {
    // NaN counts as true because it is non-zero. A raw 1 is false because the boolean is judged by
    // its stored value. DECIMAL 0.4 is false although non-zero, so a DECIMAL is judged after
    // rounding.
    struct {
        ole_variant value;
        bool expected;
    } const cases[] = {
        {ole_variant(), false},
        {ole_variant::make_null(), false},
        {ole_variant(0), false},
        {ole_variant(5), true},
        {ole_variant(static_cast<unsigned char>(0)), false},
        {ole_variant(0.0), false},
        {ole_variant(std::nan("")), true},
        {ole_variant(0.5f), true},
        {ole_variant(true), true},
        {ole_variant(false), false},
        {ole_variant::make_bool_raw(1), false},
        {decimal_of("0.4"), false},
        {decimal_of("0.6"), true},
        {ole_variant(std::int64_t{1} << 40), true},
        {ole_variant(std::uint64_t{0}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.to_string() + " kind " + std::to_string(c.value.get_vt()));
        EXPECT_EQ(c.value.to_bool(), c.expected);
    }
}

TEST(ole_variant, unsupported_conversions_are_internal_errors) {
    // Currency converts to double, as the table above shows, but not to long or bool. Dates, text
    // and byte arrays convert to none of the three.
    const ole_variant cy(ole_currency{10000});
    const ole_variant date(ole_make_systemtime(2005, 3, 1));
    const ole_variant text("1");
    const ole_variant bytes(std::vector<std::uint8_t>{1});
    EXPECT_THROW(cy.to_long(), tk_mail_assertion);
    EXPECT_THROW(date.to_long(), tk_mail_assertion);
    EXPECT_THROW(text.to_long(), tk_mail_assertion);
    EXPECT_THROW(bytes.to_long(), tk_mail_assertion);
    EXPECT_THROW(date.to_double(), tk_mail_assertion);
    EXPECT_THROW(text.to_double(), tk_mail_assertion);
    EXPECT_THROW(bytes.to_double(), tk_mail_assertion);
    EXPECT_THROW(cy.to_bool(), tk_mail_assertion);
    EXPECT_THROW(date.to_bool(), tk_mail_assertion);
    EXPECT_THROW(text.to_bool(), tk_mail_assertion);
    EXPECT_THROW(bytes.to_bool(), tk_mail_assertion);
    try {
        text.to_long();
    } catch (const tk_mail_assertion& e) {
        EXPECT_EQ(e.level, tk_level_internal);
        // rfind starting at position 0 checks that the message begins with the prefix.
        EXPECT_EQ(std::string(e.what()).rfind("Internal error: \ncode=", 0), 0u);
    }
    // Payload accessors check the kind too.
    EXPECT_THROW(text.get_i4(), tk_mail_assertion);
    // Accessors of the wrong kind throw the same internal error, even get_i8 on an I4.
    EXPECT_THROW(cy.get_string(), tk_mail_assertion);
    EXPECT_THROW(text.get_binary(), tk_mail_assertion);
    EXPECT_THROW(ole_variant(1).get_i8(), tk_mail_assertion);
}

TEST(ole_variant, copies_are_deep_and_keep_every_member) {
    const ole_variant big(std::int64_t{1} << 40);
    const ole_variant copy(big);
    EXPECT_EQ(copy.get_i8(), std::int64_t{1} << 40);
    // The copy keeps all 64 bits. to_long keeps only the low 32, and those are zero for 2^40.
    EXPECT_EQ(copy.to_long(), 0);

    // A record outside the automation date range still travels with the value.
    const ole_variant odd_date(ole_make_systemtime(2005, 13, 40, 1, 2, 3));
    ole_variant date_copy;
    date_copy = odd_date;
    EXPECT_EQ(date_copy.get_systemtime(), ole_make_systemtime(2005, 13, 40, 1, 2, 3));
    // The automation date is 0.0 because month 13 and day 40 are outside its range, yet the record
    // and its text are still copied.
    EXPECT_EQ(date_copy.get_date(), 0.0);
    EXPECT_EQ(date_copy.to_string(), "2005-13-40 01:02:03");

    ole_variant text(std::string(64, 'a'));
    const ole_variant text_copy(text);
    // Changing the source after the copy shows the copy owns its bytes. The byte array below is
    // checked the same way.
    text.attach_string("changed");
    EXPECT_EQ(text_copy.get_string(), std::string(64, 'a'));

    ole_variant bytes(std::vector<std::uint8_t>{1, 2, 3});
    ole_variant bytes_copy;
    bytes_copy = bytes;
    bytes.binary_data()[0] = 9;
    EXPECT_EQ(bytes_copy.to_string(), "0x010203");

    // Self-assignment changes nothing; assigning a number over text drops the text.
    ole_variant& same = text;
    // Assigning the value to itself through a reference must leave its text intact.
    text = same;
    EXPECT_EQ(text.get_string(), "changed");
    text = ole_variant(7);
    EXPECT_EQ(text.get_vt(), VT_I4);
    EXPECT_EQ(text.to_string(), "7");
    text = ole_variant(std::vector<std::uint8_t>{});
    // Assigning an empty byte array gives an array of size 0.
    EXPECT_EQ(text.binary_size(), 0u);
}

TEST(ole_variant, moves_hand_over_the_bytes_and_leave_the_source_empty) {
    ole_variant source(std::string(100, 'z'));
    const char* bytes = source.get_string().data();
    ole_variant target(std::move(source));
    EXPECT_EQ(target.get_string().data(), bytes);
    // The moved-from value is left as VT_EMPTY and prints nothing.
    EXPECT_EQ(source.get_vt(), VT_EMPTY);  // NOLINT(bugprone-use-after-move): the state is specified
    EXPECT_EQ(source.to_string(), "");

    ole_variant other(ole_currency{125000});
    // Move-assigning over a currency value adopts the text buffer and empties the source.
    other = std::move(target);
    EXPECT_EQ(other.get_string().data(), bytes);
    EXPECT_EQ(target.get_vt(), VT_EMPTY);  // NOLINT(bugprone-use-after-move)

    std::string moved_in(100, 'q');
    const char* q = moved_in.data();
    // Constructing from an rvalue string adopts its buffer as well.
    const ole_variant from_rvalue(std::move(moved_in));
    EXPECT_EQ(from_rvalue.get_string().data(), q);
}

TEST(ole_variant, byte_arrays_and_strings_replace_what_the_value_held) {
    ole_variant v(std::string("text"));
    // The text is discarded and replaced by three zero bytes.
    v.allocate_safe_array(3);
    EXPECT_EQ(v.get_vt(), VT_UI1_ARRAY);
    EXPECT_EQ(v.binary_size(), 3u);
    EXPECT_EQ(v.to_string(), "0x000000");
    v.binary_data()[2] = 0x7F;
    EXPECT_EQ(v.to_string(), "0x00007F");

    v.attach_binary("\x01\x00\x02", 3);
    EXPECT_EQ(v.to_string(), "0x010002");
    // A null pointer with size 0 is accepted and gives an empty array. A null pointer with a
    // non-zero size throws.
    v.attach_binary(nullptr, 0);
    EXPECT_EQ(v.get_vt(), VT_UI1_ARRAY);
    EXPECT_EQ(v.binary_size(), 0u);
    EXPECT_THROW(v.attach_binary(nullptr, 4), tk_mail_assertion);

    v = ole_variant(ole_make_systemtime(2005, 3, 1));
    // The text keeps its embedded zero byte and replaces the date.
    v.attach_string(std::string_view("a\0b", 3));
    EXPECT_EQ(v.get_vt(), VT_BSTR);
    EXPECT_EQ(v.get_string(), std::string_view("a\0b", 3));
    // The view points into the value's own buffer, so those bytes must be taken before the old
    // ones are dropped.
    v.attach_string(v.get_string().substr(2));  // from its own bytes
    EXPECT_EQ(v.get_string(), "b");

    // A date replaced by a number no longer carries the old record.
    v = ole_variant(ole_make_systemtime(2005, 3, 1));
    v.from_string("5", VT_I4);
    v.from_string("12:30:00", VT_DATE);
    // Zero date fields show that nothing of 2005-03-01 survived the I4 step.
    EXPECT_EQ(v.get_systemtime(), ole_make_systemtime(0, 0, 0, 12, 30, 0));
}

TEST(ole_variant, invalid_decimal_bytes_give_no_text_and_no_number) {
    ole_decimal raw;
    ASSERT_TRUE(ole_decimal::from_parts(15, 2, false, raw));
    // Scale 40 is beyond max_scale. The value is wrapped anyway, as foreign bytes could arrive.
    raw.scale = 40;
    const ole_variant v(raw);
    EXPECT_EQ(v.to_string(), "");
    EXPECT_EQ(v.to_long(), 0);
    EXPECT_EQ(v.to_double(), 0.0);
    // reserved equals VT_DECIMAL, as in the standard layout where a DECIMAL's reserved word shares
    // its place with the variant's kind tag.
    EXPECT_EQ(v.get_decimal().reserved, VT_DECIMAL);
}

TEST(ole_variant, exceptions_of_the_values) {
    const ole_cast_exception cast;
    EXPECT_EQ(cast.level, tk_level_fatal);
    EXPECT_STRNE(cast.what(), "");
    // Read through the base class, the message is the one from_string raises for unsupported
    // kinds.
    const tk_exception& base = ole_type_exception();
    EXPECT_STREQ(base.what(), "The operating type is not supported yet");
}

}  // namespace

namespace {

// The failures that never raise are still visible in the trace, at their levels.
TEST(ole_variant, silent_failures_are_traced) {
    tbm_test::temp_folder folder;
    const std::string file = folder.file("trace.txt");
    {
        // The tracer exists only inside this block, so it is gone before the file is read back.
        tk_tracer tracer(file, 2, true, false);
        ole_variant v;
        // Each call here causes one failure that raises nothing: unreadable currency, unreadable
        // decimal, binary text of odd length, a bad date and an out-of-range record.
        v.from_string("abc", VT_CY);
        v.from_string("abc", VT_DECIMAL);
        v.from_string("414", VT_BLOB);
        v.from_string("nonsense", VT_DATE);
        v = ole_variant(ole_make_systemtime(2005, 13, 40));
        v = ole_variant(42);  // its level-1 line stays below the threshold
    }
    const auto bytes = tbm_test::read_file(file);
    const std::string trace(bytes.begin(), bytes.end());
    // Each expected line ends with CR LF. Both text readers report the same code.
    for (const char* line : {"VarCyFromStr failed: 8002000A\r\n", "VarDecFromStr failed: 8002000A\r\n",
                             "Incorrect BLOB (size is odd)\r\n", "Invalid date/time format: 'nonsense'\r\n",
                             "Failed to convert SYSTEMTIME->VARIANT\r\n"}) {
        EXPECT_NE(trace.find(line), std::string::npos) << line;
    }
    // The constructor's line is missing from the file, so lines below the threshold are not
    // written.
    EXPECT_EQ(trace.find("ctor from int"), std::string::npos);
}

}  // namespace
