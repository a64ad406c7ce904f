#include "values/ole_number_text.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>
#include <system_error>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_spaces(std::string_view text, std::size_t i) {
    while (i < text.size() && ole_is_c_space(text[i])) ++i;
    return i;
}

// Reads blanks, a sign and digits; the magnitude saturates at `limit` (and `overflow` is set).
// False without digits.
bool read_integer(std::string_view text, std::uint64_t limit, bool& negative, std::uint64_t& magnitude,
                  bool& overflow) {
    overflow = false;
    std::size_t i = skip_spaces(text, 0);
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    magnitude = 0;
    bool any = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        any = true;
        const unsigned d = static_cast<unsigned>(text[i] - '0');
        if (magnitude > (limit - d) / 10) {
            magnitude = limit;  // keep consuming digits; the value stays at the limit
            overflow = true;
        } else {
            magnitude = magnitude * 10 + d;
        }
    }
    return any;
}

template <class T>
T signed_atoi(std::string_view text) {
    using U = std::make_unsigned_t<T>;
    const std::uint64_t max_positive = static_cast<U>(std::numeric_limits<T>::max());
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (!read_integer(text, max_positive + 1, negative, magnitude, overflow)) return 0;
    if (!negative) return magnitude > max_positive ? std::numeric_limits<T>::max() : static_cast<T>(magnitude);
    return static_cast<T>(static_cast<U>(0 - static_cast<U>(magnitude)));
}

// The rare spellings (overflow, underflow) go to the C library under an explicit "C" locale,
// so the result is atof's to the last bit whatever locale the process has set.
double c_locale_strtod(std::string_view text) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c_locale == static_cast<locale_t>(nullptr)) return 0.0;
    const std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, c_locale);
}

}  // namespace

std::int32_t ole_atoi(std::string_view text) noexcept { return signed_atoi<std::int32_t>(text); }

std::int64_t ole_atoi64(std::string_view text) noexcept { return signed_atoi<std::int64_t>(text); }

bool ole_scan_unsigned(std::string_view text, std::uint64_t max, std::uint64_t& out) noexcept {
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (!read_integer(text, max, negative, magnitude, overflow)) return false;
    // Like strtoul: an overflow gives the largest value even after a minus sign.
    out = overflow ? max : negative ? (0 - magnitude) & max : magnitude;
    return true;
}

double ole_atof(std::string_view text) noexcept {
    std::size_t i = skip_spaces(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size()) return 0.0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    double value = 0.0;
    const char c = text[i];
    if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        // Hexadecimal: from_chars wants the digits without the prefix; "0x" alone reads as 0.
        const auto r = std::from_chars(first + 2, last, value, std::chars_format::hex);
        if (r.ec == std::errc::result_out_of_range) {
            try {
                return c_locale_strtod(text);
            } catch (...) {
                return 0.0;
            }
        }
        if (r.ec != std::errc()) value = 0.0;
    } else if (is_digit(c) || c == '.' || c == 'i' || c == 'I' || c == 'n' || c == 'N') {
        const auto r = std::from_chars(first, last, value, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) {
            try {
                return c_locale_strtod(text);
            } catch (...) {
                return 0.0;
            }
        }
        if (r.ec != std::errc()) value = 0.0;
    } else {
        return 0.0;
    }
    return negative ? -value : value;
}

std::size_t ole_format_exponent(double value, int precision, char* buf) noexcept {
    char tmp[ole_exponent_text_capacity];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, value, std::chars_format::scientific, precision);
    const std::size_t len = r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - tmp) : 0;
    const char* e = static_cast<const char*>(std::memchr(tmp, 'e', len));
    if (e == nullptr) {  // infinities and NaN have no exponent to widen
        std::memcpy(buf, tmp, len);
        return len;
    }
    // Copy up to and including the exponent sign, then pad the exponent digits to three.
    const std::size_t head = static_cast<std::size_t>(e - tmp) + 2;
    const std::size_t digits = len - head;
    std::memcpy(buf, tmp, head);
    std::size_t out = head;
    for (std::size_t k = digits; k < 3; ++k) buf[out++] = '0';
    std::memcpy(buf + out, tmp + head, digits);
    return out + digits;
}

ole_plain_status ole_to_plain_number(std::string_view text, ole_plain_number& out) {
    std::size_t i = skip_spaces(text, 0);
    std::size_t end = text.size();
    while (end > i && ole_is_c_space(text[end - 1])) --end;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // All digits in one run, and where the point sits among them.
    std::string digits;
    std::size_t point = std::string::npos;
    for (; i < end; ++i) {
        const char c = text[i];
        if (is_digit(c)) {
            digits += c;
        } else if (c == '.' && point == std::string::npos) {
            point = digits.size();
        } else {
            break;
        }
    }
    if (digits.empty()) return ole_plain_status::not_a_number;
    if (point == std::string::npos) point = digits.size();
    long long exponent = 0;
    bool too_wide = false;
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < end && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
        if (i == end || !is_digit(text[i])) return ole_plain_status::not_a_number;
        for (; i < end && is_digit(text[i]); ++i) {
            if (!too_wide) exponent = exponent * 10 + (text[i] - '0');
            if (exponent > 100000) too_wide = true;  // keep reading: the text may still be no number
        }
        if (exp_negative) exponent = -exponent;
    }
    if (i != end) return ole_plain_status::not_a_number;

    // Leading and trailing zeros carry no digit of the value.
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        out.text.assign(1, '0');
        out.int_digits = out.frac_digits = 0;
        return ole_plain_status::ok;
    }
    const std::size_t last = digits.find_last_not_of('0') + 1;
    // The value is 0.<digits[first, last)> × 10^shift.
    const long long shift = static_cast<long long>(point) - static_cast<long long>(first) + exponent;
    const long long significant = static_cast<long long>(last - first);
    const long long int_digits = shift > 0 ? shift : 0;
    const long long frac_digits = significant - shift > 0 ? significant - shift : 0;
    if (too_wide || int_digits + frac_digits > static_cast<long long>(ole_plain_number_max_digits))
        return ole_plain_status::too_wide;

    std::string& s = out.text;
    s.clear();
    if (negative) s += '-';
    if (int_digits == 0) {
        s += '0';
    } else {
        for (long long k = 0; k < int_digits; ++k) {
            const long long at = static_cast<long long>(first) + k;
            s += at < static_cast<long long>(last) ? digits[static_cast<std::size_t>(at)] : '0';
        }
    }
    if (frac_digits > 0) {
        s += '.';
        for (long long k = 0; k < frac_digits; ++k) {
            // Fraction position k is digit shift + k of the significant run.
            const long long at = shift + k;
            s += at < 0 ? '0' : digits[static_cast<std::size_t>(static_cast<long long>(first) + at)];
        }
    }
    out.int_digits = static_cast<std::size_t>(int_digits);
    out.frac_digits = static_cast<std::size_t>(frac_digits);
    return ole_plain_status::ok;
}
