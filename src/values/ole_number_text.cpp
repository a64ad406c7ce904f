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
