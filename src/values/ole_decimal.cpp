#include "values/ole_decimal.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace {

using u128 = unsigned __int128;

// A DECIMAL's magnitude is 96 bits wide.
constexpr u128 decimal_limit = static_cast<u128>(1) << 96;
// Significant digits kept while scanning: 10^36 times 10 still fits 128 bits, and 36 digits
// are more than either target keeps, so only a "something non-zero was dropped" bit is needed
// beyond them to round correctly.
constexpr int max_kept_digits = 36;
// Exponents are clamped here while scanning: far beyond anything either target can hold, yet
// the arithmetic on them cannot overflow.
constexpr long long exponent_clamp = 100000;
// 10^38 is the largest power of ten below 2^128.
constexpr int max_pow10 = 38;

u128 pow10(int k) {
    u128 p = 1;
    for (int i = 0; i < k; ++i) p *= 10;
    return p;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number a text denotes: (mantissa + a fraction below one when `sticky`) * 10^exp10.
struct scanned_number {
    u128 mantissa = 0;
    long long exp10 = 0;
    bool sticky = false;
    bool negative = false;
};

bool scan_number(std::string_view text, scanned_number& out) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && is_blank(text[i])) ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        out.negative = text[i] == '-';
        ++i;
    }
    int kept = 0;
    bool any_digit = false;
    auto take_digit = [&](char c, bool in_fraction) {
        any_digit = true;
        const int d = c - '0';
        if (kept == 0 && d == 0) {
            if (in_fraction) --out.exp10;  // leading zeros of a fraction only shift the point
            return;
        }
        if (kept < max_kept_digits) {
            out.mantissa = out.mantissa * 10 + static_cast<unsigned>(d);
            ++kept;
            if (in_fraction) --out.exp10;
        } else {
            if (d != 0) out.sticky = true;
            if (!in_fraction) ++out.exp10;  // a dropped integer digit still counts a place
        }
    };
    while (i < n && is_digit(text[i])) take_digit(text[i++], false);
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && is_digit(text[i])) take_digit(text[i++], true);
    }
    if (!any_digit) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            exp_negative = text[i] == '-';
            ++i;
        }
        if (i >= n || !is_digit(text[i])) return false;
        long long e = 0;
        while (i < n && is_digit(text[i])) {
            if (e < exponent_clamp) e = e * 10 + (text[i] - '0');
            ++i;
        }
        out.exp10 += exp_negative ? -e : e;
    }
    while (i < n && is_blank(text[i])) ++i;
    return i == n;
}

// mantissa / 10^k rounded half to even; `sticky` says the true mantissa is a little larger.
u128 round_div_pow10(u128 mantissa, long long k, bool sticky) {
    if (k == 0) return mantissa;
    if (k > max_pow10) return 0;  // the mantissa is below 10^36, far under half of 10^k
    const u128 p = pow10(static_cast<int>(k));
    const u128 q = mantissa / p;
    const u128 r = mantissa % p;
    const u128 half = p / 2;
    if (r > half || (r == half && (sticky || (q & 1) != 0))) return q + 1;
    return q;
}

// mantissa * 10^k when it stays below `limit`; false otherwise.
bool scale_up(u128 mantissa, long long k, u128 limit, u128& out) {
    for (long long i = 0; i < k; ++i) {
        if (mantissa > limit / 10) return false;
        mantissa *= 10;
    }
    if (mantissa > limit) return false;
    out = mantissa;
    return true;
}

// Room for the plain text of any valid value: sign, 29 digits or "0." and 28 fraction digits.
constexpr std::size_t plain_text_capacity = 64;

// Writes the plain decimal text of mag / 10^scale, trailing fraction zeros dropped, into
// `buf` and returns its length. The scale is at most 28.
std::size_t format_plain(u128 mag, unsigned scale, bool negative, char* buf) {
    char digits[plain_text_capacity];  // most significant first
    int n = 0;
    const bool zero = mag == 0;
    if (mag <= std::numeric_limits<std::uint64_t>::max()) {
        // The common case: the library's conversion writes two digits per division.
        n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(mag)).ptr - digits);
    } else {
        do {
            digits[n++] = static_cast<char>('0' + static_cast<unsigned>(mag % 10));
            mag /= 10;
        } while (mag != 0);
        std::reverse(digits, digits + n);
    }
    const int s = static_cast<int>(scale);
    if (n < s + 1) {
        // At least one integer digit: zeros before the first significant one.
        const int pad = s + 1 - n;
        std::memmove(digits + pad, digits, static_cast<std::size_t>(n));
        std::memset(digits, '0', static_cast<std::size_t>(pad));
        n = s + 1;
    }
    const int int_end = n - s;
    int end = n;  // after the last fraction digit kept
    while (end > int_end && digits[end - 1] == '0') --end;
    std::size_t len = 0;
    if (negative && !zero) buf[len++] = '-';
    std::memcpy(buf + len, digits, static_cast<std::size_t>(int_end));
    len += static_cast<std::size_t>(int_end);
    if (end > int_end) {
        buf[len++] = '.';
        std::memcpy(buf + len, digits + int_end, static_cast<std::size_t>(end - int_end));
        len += static_cast<std::size_t>(end - int_end);
    }
    return len;
}

std::uint64_t currency_magnitude(ole_currency cy) {
    // Negating in unsigned arithmetic keeps the most negative amount exact.
    return cy.amount < 0 ? 0 - static_cast<std::uint64_t>(cy.amount) : static_cast<std::uint64_t>(cy.amount);
}

double plain_to_double(const char* buf, std::size_t len) {
    double value = 0.0;
    std::from_chars(buf, buf + len, value);
    return value;
}

}  // namespace

bool ole_decimal::from_parts(unsigned __int128 magnitude, std::uint8_t scale, bool negative,
                             ole_decimal& out) noexcept {
    if (magnitude >= decimal_limit || scale > max_scale) return false;
    out = ole_decimal{};
    out.scale = scale;
    out.sign = negative ? sign_negative : 0;
    out.hi32 = static_cast<std::uint32_t>(magnitude >> 64);
    out.lo64 = static_cast<std::uint64_t>(magnitude);
    return true;
}

void ole_currency_append(ole_currency cy, std::string& out) {
    char buf[plain_text_capacity];
    out.append(buf, format_plain(currency_magnitude(cy), 4, cy.amount < 0, buf));
}

void ole_decimal_append(const ole_decimal& dec, std::string& out) {
    if (!dec.is_valid()) return;  // no text for a scale the form does not allow
    char buf[plain_text_capacity];
    out.append(buf, format_plain(dec.magnitude(), dec.scale, dec.is_negative(), buf));
}

std::string ole_currency_to_string(ole_currency cy) {
    std::string s;
    ole_currency_append(cy, s);
    return s;
}

std::string ole_decimal_to_string(const ole_decimal& dec) {
    std::string s;
    ole_decimal_append(dec, s);
    return s;
}

bool ole_currency_from_string(std::string_view text, ole_currency& out) noexcept {
    scanned_number num;
    if (!scan_number(text, num)) return false;
    // Units of 1/10 000: shift the decimal exponent by the four currency places.
    const long long e = num.exp10 + 4;
    const u128 limit = num.negative ? (static_cast<u128>(1) << 63) : (static_cast<u128>(1) << 63) - 1;
    u128 units = 0;
    if (num.mantissa == 0) {
        units = 0;
    } else if (e >= 0) {
        if (num.sticky || !scale_up(num.mantissa, e, limit, units)) return false;
    } else {
        units = round_div_pow10(num.mantissa, -e, num.sticky);
        if (units > limit) return false;
    }
    const std::uint64_t u = static_cast<std::uint64_t>(units);
    out.amount = num.negative ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
    return true;
}

bool ole_decimal_from_string(std::string_view text, ole_decimal& out) noexcept {
    scanned_number num;
    if (!scan_number(text, num)) return false;
    if (num.mantissa == 0) {
        // Zero keeps the scale it was written with, as far as the form allows; no sign.
        const long long s = num.exp10 < 0 ? -num.exp10 : 0;
        return ole_decimal::from_parts(0, static_cast<std::uint8_t>(s > ole_decimal::max_scale ? ole_decimal::max_scale : s),
                                       false, out);
    }
    if (num.exp10 >= 0) {
        u128 mag = 0;
        if (num.sticky || !scale_up(num.mantissa, num.exp10, decimal_limit - 1, mag)) return false;
        return ole_decimal::from_parts(mag, 0, num.negative, out);
    }
    const long long s0 = -num.exp10;
    // Drop the fewest trailing digits (rounding once, from the exact digits) so that the scale
    // is at most 28 and the magnitude fits 96 bits.
    for (long long k = s0 > ole_decimal::max_scale ? s0 - ole_decimal::max_scale : 0; k <= s0; ++k) {
        const u128 mag = round_div_pow10(num.mantissa, k, num.sticky);
        if (mag < decimal_limit) {
            return ole_decimal::from_parts(mag, static_cast<std::uint8_t>(s0 - k), mag != 0 && num.negative, out);
        }
    }
    return false;
}

bool ole_decimal_to_i4(const ole_decimal& dec, std::int32_t& out) noexcept {
    if (!dec.is_valid()) return false;
    const u128 q = round_div_pow10(dec.magnitude(), dec.scale, false);
    const u128 limit = dec.is_negative() ? static_cast<u128>(1) << 31 : (static_cast<u128>(1) << 31) - 1;
    if (q > limit) return false;
    const std::uint32_t u = static_cast<std::uint32_t>(q);
    out = dec.is_negative() ? static_cast<std::int32_t>(0 - u) : static_cast<std::int32_t>(u);
    return true;
}

// Both go through the exact decimal text: the parser rounds correctly, a division would not
// always (an amount beyond 2^53 loses digits before it is divided).
double ole_currency_to_double(ole_currency cy) noexcept {
    char buf[plain_text_capacity];
    return plain_to_double(buf, format_plain(currency_magnitude(cy), 4, cy.amount < 0, buf));
}

double ole_decimal_to_double(const ole_decimal& dec) noexcept {
    if (!dec.is_valid()) return 0.0;
    char buf[plain_text_capacity];
    return plain_to_double(buf, format_plain(dec.magnitude(), dec.scale, dec.is_negative(), buf));
}
