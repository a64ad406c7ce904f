// Padding, case folding, trimming, splitting and hexadecimal text.
#include "toolkit/tk_string.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "toolkit/tk_exception.h"

namespace {

using namespace std::string_literals;

// Both pads fill up to n characters with c, change the string in place, and return the result. A
// string already at or over n is left as it is. "a\0b" has length 3, so padding to 5 adds two
// dots.
TEST(tk_string, pad_changes_the_string_and_returns_a_copy) {
    struct row {
        std::string text;
        std::size_t n;
        char c;
        std::string left, right;
    };
    const row rows[] = {
        {"7", 3, '0', "007", "700"},
        {"1234", 3, '0', "1234", "1234"},
        {"abc", 3, ' ', "abc", "abc"},
        {"", 2, '*', "**", "**"},
        {"a\0b"s, 5, '.', "..a\0b"s, "a\0b.."s},  // zero bytes count as characters
    };
    for (const auto& r : rows) {
        tk_string left(r.text);
        EXPECT_EQ(left.pad_left(r.n, r.c), r.left) << r.text;
        EXPECT_EQ(left, r.left) << "pad_left must change the string itself";
        tk_string right(r.text);
        EXPECT_EQ(right.pad_right(r.n, r.c), r.right) << r.text;
        EXPECT_EQ(right, r.right);
    }
}

// Case folding stops at the first zero byte: "AB\0CD" becomes "ab\0CD".
TEST(tk_string, to_lower_stops_at_the_first_zero_byte) {
    tk_string text("ORDERS.DBF");
    EXPECT_EQ(text.to_lower(), "orders.dbf");
    EXPECT_EQ(text, "orders.dbf");
    tk_string with_zero("AB\0CD"s);
    EXPECT_EQ(with_zero.to_lower(), "ab\0CD"s) << "bytes after the zero are kept, not converted";
}

TEST(tk_trim, only_blanks_go) {
    struct row {
        std::string text, left, right, both;
    };
    // Only spaces are trimmed. Tab, CR, LF and the zero byte all stay.
    const row rows[] = {
        {"  a b  ", "a b  ", "  a b", "a b"},
        {"\tx ", "\tx ", "\tx", "\tx"},
        {" x\r\n", "x\r\n", " x\r\n", "x\r\n"},
        {"   ", "", "", ""},
        {"", "", "", ""},
        {" \0 "s, "\0 "s, " \0"s, "\0"s},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(tk_trim_left(r.text), r.left) << '[' << r.text << ']';
        EXPECT_EQ(tk_trim_right(r.text), r.right) << '[' << r.text << ']';
        EXPECT_EQ(tk_trim(r.text), r.both) << '[' << r.text << ']';
    }
}

TEST(tk_split, keeps_empty_pieces) {
    struct row {
        std::string text;
        char separator;
        std::vector<std::string> pieces;
    };
    // n separators give n+1 pieces, so empty pieces are kept; "2005-06-" gives three pieces, the
    // last one empty. Empty input gives no pieces at all, and a zero byte can itself be the
    // separator.
    const row rows[] = {
        {"", '-', {}},
        {"abc", '-', {"abc"}},
        {"a--b", '-', {"a", "", "b"}},
        {"2005-06-", '-', {"2005", "06", ""}},
        {"-", '-', {"", ""}},
        {";a;", ';', {"", "a", ""}},
        {"x\0y"s, '\0', {"x", "y"}},
    };
    for (const auto& r : rows) EXPECT_EQ(tk_split(r.text, r.separator), r.pieces) << '[' << r.text << ']';
}

TEST(tk_to_hex, two_uppercase_digits_per_byte_and_a_zero) {
    const unsigned char bytes[] = {0x00, 0xFF, 0x1A, 0xC3};
    std::array<char, 12> out;
    // The buffer is prefilled with '#' to see exactly how far the function writes. For 2 bytes it
    // writes 4 digits and a terminator, and index 5 keeps its '#'.
    out.fill('#');
    tk_to_hex(2, bytes, out.data());
    EXPECT_EQ(std::string(out.data(), 6), "00FF\0#"s) << "writes 2 * count + 1 bytes and no more";
    tk_to_hex(4, bytes, out.data());
    EXPECT_STREQ(out.data(), "00FF1AC3");
    // With a count of zero, only the terminator is written, and a null source is accepted.
    tk_to_hex(0, nullptr, out.data());
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(tk_to_hex("\x01\xab"s), "01AB");
    EXPECT_EQ(tk_to_hex(""s), "");
}

TEST(tk_to_hex, null_buffers_are_internal_errors) {
    const unsigned char bytes[] = {1};
    char out[3];
    // A null destination or a null source with a non-zero count throws.
    EXPECT_THROW(tk_to_hex(1, bytes, nullptr), tk_mail_assertion);
    EXPECT_THROW(tk_to_hex(1, nullptr, out), tk_mail_assertion);
}

// The published FNV-1a test values: lock names made from digests must stay the same from one
// build to the next, or two builds would not keep each other out.
TEST(tk_fnv1a, gives_the_published_values) {
    // No byte is folded into the empty input, so the hash keeps its starting value.
    EXPECT_EQ(tk_fnv1a(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(tk_fnv1a("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(tk_fnv1a("foobar"), 0x85944171f73967e8ULL);
    // A single zero byte changes the value, so the input length is used and the hash does not stop
    // at a zero.
    EXPECT_EQ(tk_fnv1a(std::string_view("\0", 1)), 0xaf63bd4c8601b7dfULL);
}

}  // namespace
