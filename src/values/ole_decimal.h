#pragma once
// Exact decimal numbers in the two binary forms of the automation value standard: currency
// (a 64-bit amount of ten-thousandths) and DECIMAL (a 96-bit magnitude, a power-of-ten scale
// and a sign). Parsing, plain-text printing and the conversions to integers and doubles are
// done here exactly, independent of the process locale. Plain values.
#include <cstdint>
#include <string>
#include <string_view>

// Currency: the amount times 10 000 in a signed 64-bit integer.
struct ole_currency {
    static constexpr std::int64_t scale = 10000;  // fixed four fraction digits

    std::int64_t amount = 0;

    bool operator==(const ole_currency&) const = default;
};

// DECIMAL, laid out as the standard's 16-byte form: reserved 16 bits (the variant keeps its
// kind code there), scale byte, sign byte, then the 96-bit magnitude as high 32 and low 64 bits.
struct ole_decimal {
    static constexpr std::uint8_t max_scale = 28;      // largest power-of-ten divisor
    static constexpr std::uint8_t sign_negative = 0x80; // the sign byte of a negative value

    std::uint16_t reserved = 0;
    std::uint8_t scale = 0;
    std::uint8_t sign = 0;
    std::uint32_t hi32 = 0;
    std::uint64_t lo64 = 0;

    bool operator==(const ole_decimal&) const = default;

    // The 96-bit magnitude; the caller keeps it below 2^96.
    unsigned __int128 magnitude() const noexcept {
        return (static_cast<unsigned __int128>(hi32) << 64) | lo64;
    }
    bool is_negative() const noexcept { return (sign & sign_negative) != 0; }
    // A scale above 28 is outside the form: such a value has no text and no number.
    bool is_valid() const noexcept { return scale <= max_scale; }

    // Builds a value from its parts; false when the magnitude needs more than 96 bits or the
    // scale exceeds 28.
    static bool from_parts(unsigned __int128 magnitude, std::uint8_t scale, bool negative,
                           ole_decimal& out) noexcept;
};

// Plain decimal text: "-" for negative amounts, at least one integer digit, and "." with the
// fraction digits only when a non-zero fraction remains after trailing zeros are dropped.
// No grouping, no exponent, "." whatever the locale. Zero prints as "0" whatever its sign;
// an invalid DECIMAL prints nothing.
std::string ole_currency_to_string(ole_currency cy);
std::string ole_decimal_to_string(const ole_decimal& dec);
// The same text appended to `out`, for writers that build long statements.
void ole_currency_append(ole_currency cy, std::string& out);
void ole_decimal_append(const ole_decimal& dec, std::string& out);

// Parses optional surrounding blanks, an optional sign, digits with an optional "." fraction
// (digits on at least one side) and an optional exponent ("e" or "E", optional sign, digits).
// The value is exact; currency is rounded to four fraction digits and a DECIMAL to what fits
// 28 fraction digits and 96 bits, both half to even. Anything else, or a value out of range,
// gives false and leaves `out` untouched.
bool ole_currency_from_string(std::string_view text, ole_currency& out) noexcept;
bool ole_decimal_from_string(std::string_view text, ole_decimal& out) noexcept;

// The DECIMAL rounded to the nearest integer, halves to even; false when that lies outside
// the signed 32-bit range.
bool ole_decimal_to_i4(const ole_decimal& dec, std::int32_t& out) noexcept;
// The nearest double (correctly rounded); 0.0 for an invalid DECIMAL.
double ole_currency_to_double(ole_currency cy) noexcept;
double ole_decimal_to_double(const ole_decimal& dec) noexcept;
