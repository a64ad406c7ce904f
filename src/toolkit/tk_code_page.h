#pragma once
// Code pages by number or loose name, and the decoder that turns text of one code page into
// UTF-8. A decoder is a plain object owned by whoever converts a table's text with it.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The code page every DBF byte meant before any code page was read: Windows Western.
inline constexpr const char* tk_default_code_page = "CP1252";
// The name that asks for no decoding at all: the bytes go to the server as latin1.
inline constexpr std::string_view tk_raw_code_page = "raw";

// Whether `text` is "raw" in any letter case.
bool tk_is_raw_code_page(std::string_view text);

// The converter's (iconv) name of a code page written loosely: a number ("1251", "866"), a
// number with a prefix ("CP1251", "ANSI 1251", "windows-1251", "IBM866"), or a name in any
// letter case with or without punctuation ("UTF-8", "utf8", "KOI8-R", "koi8r", "ISO-8859-2",
// "latin2", "Big-5", "Shift_JIS", "EUC-KR"). Nothing when the system cannot convert from it.
// "raw" is no code page here; callers test for it first.
std::optional<std::string> tk_code_page_name(std::string_view text);

// Whether `text` is well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool tk_is_valid_utf8(std::string_view text);
// The number of characters of a UTF-8 text (every byte that does not continue a character).
std::size_t tk_utf8_length(std::string_view text);
// The byte length of the first `characters` characters of a UTF-8 text (all of it when shorter).
std::size_t tk_utf8_prefix_bytes(std::string_view text, std::size_t characters);

// Replaces every character above U+FFFF of a UTF-8 text by U+FFFD; true when there was one.
// Server identifiers hold none, whatever the character set of the text.
bool tk_replace_beyond_bmp(std::string& text);

// What a decode did to the text.
enum class tk_decode_result {
    unchanged,     // the text is its own UTF-8 form (plain ASCII): `out` was not touched
    decoded,       // `out` holds the UTF-8 text
    replaced,      // `out` holds the UTF-8 text, with U+FFFD for bytes that could not be read
                   // or characters the target cannot hold
};

// Decodes text of one code page to UTF-8. Single-byte code pages go through a 256-entry table
// built once, when the decoder is made; multi-byte ones through the system converter, opened
// once. A byte a single-byte code page leaves undefined becomes the character of the same
// number; an invalid multi-byte sequence becomes U+FFFD.
class tk_text_decoder {
public:
    // Nothing when the system cannot convert from `code_page` (an iconv name, see
    // tk_code_page_name). With `b_bmp_only` characters above U+FFFF (which a 3-byte UTF-8
    // column cannot hold) become U+FFFD as well.
    static std::unique_ptr<tk_text_decoder> create(const std::string& code_page, bool b_bmp_only);
    ~tk_text_decoder();
    tk_text_decoder(const tk_text_decoder&) = delete;
    tk_text_decoder& operator=(const tk_text_decoder&) = delete;

    // The UTF-8 form of `in`, into `out` (replaced) unless the text is unchanged.
    tk_decode_result decode(std::string_view in, std::string& out);

    const std::string& code_page() const { return code_page_; }
    bool is_single_byte() const { return b_single_byte_; }

private:
    // One byte's UTF-8 form: at most 3 bytes, because single-byte code pages stay in the BMP.
    struct t_entry {
        std::array<char, 3> bytes;
        std::uint8_t length;
    };

    tk_text_decoder(std::string code_page, bool b_bmp_only);
    bool open();
    // `start`: the first byte that is not plain ASCII (0 when ASCII is not the code page's).
    tk_decode_result decode_with_table(std::string_view in, std::size_t start, std::string& out) const;
    tk_decode_result decode_with_converter(std::string_view in, std::string& out);

    std::string code_page_;
    bool b_bmp_only_;
    bool b_single_byte_ = true;
    // Bytes below 0x80 stand for themselves, so plain ASCII text needs no work at all.
    bool b_ascii_compatible_ = true;
    std::array<t_entry, 256> table_{};
    // The system converter (iconv_t) for multi-byte code pages; owned, null for single-byte.
    void* converter_ = nullptr;
};
