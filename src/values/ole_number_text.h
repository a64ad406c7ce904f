#pragma once
// The C library's number readers and the exponent print form, rebuilt so that they never
// depend on the process locale ("." is always the decimal point) and never read past the text
// they are given. Used by the value and date modules; free functions without state.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Blank as the C library's isspace sees it in the "C" locale.
constexpr bool ole_is_c_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// atoi: leading blanks, an optional sign, digits up to the first non-digit; no digits give 0.
// Out-of-range values stop at the nearest limit of the result type.
std::int32_t ole_atoi(std::string_view text) noexcept;
std::int64_t ole_atoi64(std::string_view text) noexcept;

// The "%u" scan into an unsigned type whose largest value is `max`: leading blanks, an
// optional sign (a "-" negates modulo max + 1), digits; a value above `max` gives `max`.
// False when no digit was read.
bool ole_scan_unsigned(std::string_view text, std::uint64_t max, std::uint64_t& out) noexcept;

// atof in the "C" locale: leading blanks, optional sign, decimal digits with "." and an
// optional exponent, or the hexadecimal, infinity and NaN spellings; nothing readable gives 0.
double ole_atof(std::string_view text) noexcept;

// Room for any text ole_format_exponent writes.
constexpr std::size_t ole_exponent_text_capacity = 48;
// printf's "%.<precision>e" with the exponent written with a sign and at least three digits
// (1.500000000000000e+000). Returns the length written into `buf`; precision 0 to 17.
std::size_t ole_format_exponent(double value, int precision, char* buf) noexcept;

// A number text written out exactly as plain decimal digits, for columns that must keep every
// digit the source stored.
struct ole_plain_number {
    std::string text;            // "-" when negative, integer digits (at least "0"), then "."
                                 // and the fraction digits when a non-zero fraction remains
    std::size_t int_digits = 0;  // significant integer digits (0 for values below 1)
    std::size_t frac_digits = 0; // fraction digits after trailing zeros are dropped
};
// The largest number of digits an exponent may spread a value over; beyond that the text is
// no plain decimal any column could hold, and the reader falls back to a double.
constexpr std::size_t ole_plain_number_max_digits = 200;
// Reads optional surrounding blanks, an optional sign, digits with an optional "." (digits on
// at least one side) and an optional exponent, and writes the value exactly without exponent.
// not_a_number for anything else; too_wide for an exponent that would spread it over more
// than ole_plain_number_max_digits digits.
enum class ole_plain_status { ok, not_a_number, too_wide };
ole_plain_status ole_to_plain_number(std::string_view text, ole_plain_number& out);
