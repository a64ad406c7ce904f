/*
 * Implements the helpers declared in tk_string.h: in-place padding and lowercasing on tk_string,
 * blank-only trimming, splitting at one separator, uppercase hexadecimal encoding and a 64-bit
 * FNV-1a hash. Each function works only on its arguments and keeps no state between calls.
 */
#include "toolkit/tk_string.h"

#include <cctype>

#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"

namespace {
constexpr char blank = ' ';
constexpr char upper_hex_digits[] = "0123456789ABCDEF";
}  // namespace

tk_string tk_string::pad_left(std::size_t n, char c) {
    tk_trace(1, "tk_string::pad_left(%zu)", n);
    // insert(0, count, c) puts all the fill in front in one step; for example "7" padded to 3 with
    // '0' becomes "007".
    if (size() < n) insert(0, n - size(), c);
    return *this;
}

tk_string tk_string::pad_right(std::size_t n, char c) {
    tk_trace(1, "tk_string::pad_right(%zu)", n);
    if (size() < n) append(n - size(), c);
    return *this;
}

tk_string tk_string::to_lower() {
    tk_trace(1, "tk_string::to_lower(%s)", c_str());
    for (char& c : *this) {
        if (c == '\0') break;
        // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative
        // values.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return *this;
}

std::string tk_trim_left(std::string_view text) {
    const auto first = text.find_first_not_of(blank);
    // npos means the text is empty or all blanks, and either trims to an empty string.
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string tk_trim_right(std::string_view text) {
    const auto last = text.find_last_not_of(blank);
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string tk_trim(std::string_view text) { return tk_trim_left(tk_trim_right(text)); }

std::vector<std::string> tk_split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        if (end == std::string_view::npos) {
            // The last piece runs to the end of the text, so a trailing separator gives a final
            // empty piece: "a,,b," splits into "a", "", "b", "".
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

void tk_to_hex(std::size_t count, const void* bytes, char* out) {
    TK_ASSERT(out != nullptr);
    TK_ASSERT(bytes != nullptr || count == 0);
    // The high nibble comes first: the byte 0x3C becomes '3', then 'C'.
    const auto* in = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        *out++ = upper_hex_digits[in[i] >> 4];
        *out++ = upper_hex_digits[in[i] & 0x0F];
    }
    *out = '\0';
}

std::string tk_to_hex(std::string_view bytes) {
    // The extra byte holds the zero that the raw overload always writes; pop_back removes it
    // again.
    std::string hex(bytes.size() * 2 + 1, '\0');
    tk_to_hex(bytes.size(), bytes.data(), hex.data());
    hex.pop_back();
    return hex;
}

std::uint64_t tk_fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}
