/*
 * Checks how written code-page names are read, then how decoders built from them turn bytes into
 * UTF-8. Each decode case goes through expect_decodes. It creates a decoder, decodes into a string
 * preset to "untouched", and compares both the result code and the output; an unchanged result
 * must leave the preset as it was. Later tests cover the BMP-only flag, the survival of every byte
 * of single-byte pages, and the UTF-8 helpers.
 */
#include "toolkit/tk_code_page.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct name_case {
    const char* written;
    const char* name;  // null: not a code page
};

// Matching is loose: surrounding blanks, line ends, letter case, separators and bare numbers are
// all accepted, and several spellings map to one name. For example, Big-5 and BIG5 both give
// CP950, while "raw" and a suffixed form like //IGNORE give nothing.
TEST(tk_code_page_name, reads_numbers_and_names_loosely) {
    const name_case cases[] = {
        {"1251", "CP1251"},           {"ANSI 1251", "CP1251"},      {"cp1251\r\n", "CP1251"},
        {"  CP1251  ", "CP1251"},     {"windows-1250", "CP1250"},   {"866", "IBM866"},
        {"IBM866", "IBM866"},         {"OEM 437", "IBM437"},        {"UTF-8", "UTF-8"},
        {"utf8", "UTF-8"},            {"65001", "UTF-8"},           {"koi8r", "KOI8-R"},
        {"KOI8-R", "KOI8-R"},         {"ISO-8859-2", "ISO-8859-2"}, {"iso8859_5", "ISO-8859-5"},
        {"latin2", "ISO-8859-2"},     {"Big-5", "CP950"},           {"BIG5", "CP950"},
        {"shiftjis", "CP932"},        {"Shift_JIS", "CP932"},       {"EUC-KR", "CP949"},
        {"936", "CP936"},             {"GB2312", "CP936"},          {"874", "CP874"},
        {"20866", "KOI8-R"},          {"EUC-JP", "EUC-JP"},         {"10000", "MACINTOSH"},
        {"", nullptr},                {"   ", nullptr},             {"klingon", nullptr},
        {"99999", nullptr},           {"1234567890123", nullptr},   {"UTF-8//IGNORE", nullptr},
        {"raw", nullptr},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.written);
        const auto name = tk_code_page_name(c.written);
        if (c.name == nullptr) {
            // gtest only evaluates the streamed *name when the expectation fails, that is when a
            // value is present, so it shows the unexpected name.
            EXPECT_FALSE(name.has_value()) << *name;
        } else {
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(*name, c.name);
        }
    }
}

// Only the exact word counts, in any letter case; a trailing blank or a shorter word does not.
TEST(tk_code_page_name, raw_is_its_own_word_in_any_case) {
    EXPECT_TRUE(tk_is_raw_code_page("raw"));
    EXPECT_TRUE(tk_is_raw_code_page("RAW"));
    EXPECT_FALSE(tk_is_raw_code_page("raw "));
    EXPECT_FALSE(tk_is_raw_code_page("ra"));
    EXPECT_FALSE(tk_is_raw_code_page(""));
}

struct decode_case {
    const char* code_page;
    std::string in;
    std::string out;  // empty: the text comes back unchanged
    tk_decode_result result;
};

// b_bmp_only is handed to create; when it is true, characters above U+FFFF come back as U+FFFD.
void expect_decodes(const decode_case& c, bool b_bmp_only = false) {
    SCOPED_TRACE(std::string(c.code_page) + ": " + c.in);
    const std::unique_ptr<tk_text_decoder> decoder = tk_text_decoder::create(c.code_page, b_bmp_only);
    ASSERT_NE(decoder, nullptr);
    std::string out = "untouched";
    EXPECT_EQ(decoder->decode(c.in, out), c.result);
    EXPECT_EQ(out, c.result == tk_decode_result::unchanged ? std::string("untouched") : c.out);
}

using std::string_literals::operator""s;

// Each single-byte page maps bytes through its own table, and pure ASCII input reports unchanged
// rather than decoded. The s suffix keeps embedded zero bytes, which a plain char pointer would
// cut at.
TEST(tk_text_decoder, single_byte_code_pages_decode_through_their_table) {
    const decode_case cases[] = {
        {"CP1252", "plain ASCII", "", tk_decode_result::unchanged},
        {"CP1252", "caf\xE9 \x80", "café €", tk_decode_result::decoded},
        // Undefined in 1252: the character of the same number, as the servers' latin1 has it.
        {"CP1252", "\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D", tk_decode_result::decoded},
        {"CP1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет", tk_decode_result::decoded},
        {"IBM866", "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет", tk_decode_result::decoded},
        {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет", tk_decode_result::decoded},
        {"IBM437", "\x9A\xC9\xCD", "Ü╔═", tk_decode_result::decoded},
        {"IBM852", "\xA5\x86", "ąć", tk_decode_result::decoded},
        {"ISO-8859-2", "\xB1\xE6", "ąć", tk_decode_result::decoded},
        {"CP874", "\xA1\xD2", "กา", tk_decode_result::decoded},
        {"CP1253", "\xE1\xE2", "αβ", tk_decode_result::decoded},
        // Zero bytes are text like any other byte.
        {"CP1252", "a\0\xE9"s, "a\0é"s, tk_decode_result::decoded},
    };
    for (const decode_case& c : cases) expect_decodes(c);
}

// decoded means the text changed and read cleanly, while replaced means at least one U+FFFD was
// put in. Input that is already valid UTF-8, or ASCII in a multi-byte page, reports unchanged.
TEST(tk_text_decoder, multi_byte_code_pages_decode_and_replace_what_is_invalid) {
    const decode_case cases[] = {
        {"CP936", "\xC4\xE3\xBA\xC3", "你好", tk_decode_result::decoded},
        {"CP950", "\xA7\x41\xA6\x6E", "你好", tk_decode_result::decoded},
        {"CP932", "\x82\xB1\x82\xF1\xB1", "こんｱ", tk_decode_result::decoded},
        {"CP949", "\xBE\xC8\xB3\xE7", "안녕", tk_decode_result::decoded},
        {"CP936", "ASCII only", "", tk_decode_result::unchanged},
        {"UTF-8", "Привет", "", tk_decode_result::unchanged},
        // Every byte that starts no character becomes one U+FFFD; reading resumes after it.
        {"UTF-8", "a\xFF" "b", "a\uFFFDb", tk_decode_result::replaced},
        {"UTF-8", "\xC0\xAF", "\uFFFD\uFFFD", tk_decode_result::replaced},
        // A field cut inside its last character.
        {"CP936", "\xC4\xE3\xBA", "你\uFFFD", tk_decode_result::replaced},
        {"CP932", "\x82", "\uFFFD", tk_decode_result::replaced},
        {"UTF-16LE", "A\0B\0"s, "AB", tk_decode_result::decoded},
    };
    for (const decode_case& c : cases) expect_decodes(c);
}

// Without the flag, the four-byte emoji passes through UTF-8 unchanged; with it, the emoji becomes
// one U+FFFD and the result is replaced. The GB18030 sequence likewise becomes a four-byte UTF-8
// character, or U+FFFD when the flag is set.
TEST(tk_text_decoder, characters_beyond_the_bmp_are_replaced_only_when_asked) {
    const std::string emoji = "x\xF0\x9F\x98\x80y";
    expect_decodes({"UTF-8", emoji, "", tk_decode_result::unchanged}, false);
    expect_decodes({"UTF-8", emoji, "x\uFFFDy", tk_decode_result::replaced}, true);
    // GB18030 reaches them through four-byte sequences.
    expect_decodes({"GB18030", "\x90\x30\x81\x30", "\xF0\x90\x80\x80", tk_decode_result::decoded}, false);
    expect_decodes({"GB18030", "\x90\x30\x81\x30", "\uFFFD", tk_decode_result::replaced}, true);
    // Single-byte code pages have none, so nothing changes for them.
    expect_decodes({"CP1251", "\xE0", "а", tk_decode_result::decoded}, true);
}

// The decoders are created with the BMP-only flag on, which must not touch single-byte pages. All
// 256 bytes must give 256 characters of valid UTF-8 with no U+FFFD.
TEST(tk_text_decoder, no_byte_of_a_single_byte_code_page_is_lost) {
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    for (const char* page : {"CP1252", "CP1250", "CP1251", "CP1253", "CP1257", "IBM437", "IBM850", "IBM852",
                             "IBM866", "CP874", "KOI8-R", "ISO-8859-2", "MACINTOSH"}) {
        SCOPED_TRACE(page);
        const std::unique_ptr<tk_text_decoder> decoder = tk_text_decoder::create(page, true);
        ASSERT_NE(decoder, nullptr);
        EXPECT_TRUE(decoder->is_single_byte());
        std::string out;
        EXPECT_EQ(decoder->decode(every_byte, out), tk_decode_result::decoded);
        EXPECT_TRUE(tk_is_valid_utf8(out));
        EXPECT_EQ(tk_utf8_length(out), 256u);
        EXPECT_EQ(out.find("\uFFFD"), std::string::npos);
    }
    // An unknown name gives no decoder at all rather than throwing.
    EXPECT_FALSE(tk_text_decoder::create("CP936", false)->is_single_byte());
    EXPECT_EQ(tk_text_decoder::create("NO-SUCH-PAGE", false), nullptr);
}

TEST(tk_utf8, validity_length_and_cutting) {
    struct validity_case {
        std::string text;
        bool b_valid;
    };
    const validity_case cases[] = {
        {"", true},
        {"abc", true},
        {"é€😀", true},
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},              // a lone continuation byte
        {"abcdefgh\xFF", false},      // found after the eight-byte scan
    };
    for (const validity_case& c : cases) EXPECT_EQ(tk_is_valid_utf8(c.text), c.b_valid) << c.text;

    // Each Cyrillic letter takes two bytes. The length counts 6 characters, and prefix_bytes gives
    // the bytes of the first n characters, so 2 characters give 4 bytes and asking for 10 of 6
    // stops at the whole 12.
    EXPECT_EQ(tk_utf8_length("Привет"), 6u);
    EXPECT_EQ(tk_utf8_prefix_bytes("Привет", 2), 4u);
    EXPECT_EQ(tk_utf8_prefix_bytes("Привет", 0), 0u);
    EXPECT_EQ(tk_utf8_prefix_bytes("Привет", 10), 12u);
    EXPECT_EQ(tk_utf8_prefix_bytes("ab", 1), 1u);
}

}  // namespace
