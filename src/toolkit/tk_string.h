#pragma once
// Small string helpers. Strings are byte strings: every function here works on explicit
// lengths and keeps zero bytes, except where a rule says otherwise (tk_string::to_lower).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A std::string with three in-place operations; it adds no fields.
class tk_string : public std::string {
public:
    using std::string::string;
    tk_string() = default;
    tk_string(const std::string& text) : std::string(text) {}
    tk_string(std::string&& text) : std::string(std::move(text)) {}

    // Fills in front (left) or at the end (right) with c up to length n; a string already n
    // long or longer is left alone. Changes this string and returns a copy of it.
    tk_string pad_left(std::size_t n, char c);
    tk_string pad_right(std::size_t n, char c);
    // Lowercases with the C library's locale-dependent conversion. The text counts as ending
    // at its first zero byte: bytes after it are kept but not converted.
    tk_string to_lower();
};

// Only the blank (code 32) is removed; tabs and line breaks stay.
std::string tk_trim_left(std::string_view text);
std::string tk_trim_right(std::string_view text);
std::string tk_trim(std::string_view text);

// The pieces between separators, empty pieces included; an empty text gives no pieces.
std::vector<std::string> tk_split(std::string_view text, char separator);

// Two uppercase hexadecimal digits per byte, then a zero byte: out must hold 2 * count + 1
// bytes. A null out (or null bytes with a non-zero count) is an internal error.
void tk_to_hex(std::size_t count, const void* bytes, char* out);
// The same digits as a string, without the zero byte.
std::string tk_to_hex(std::string_view bytes);

// 64-bit FNV-1a of the bytes: a short, stable name for a text too long to use as one (lock
// names). Not for anything an attacker may choose to collide.
std::uint64_t tk_fnv1a(std::string_view bytes);
