#pragma once
// Scans over byte strings eight bytes at a time, for the loops that look at every byte of every
// record (zero bytes ending a field, blank padding, bytes a literal must escape). Each word test
// answers exactly whether a word holds such a byte and where the first one is; the bytes after
// the first may be misreported, so callers only ever use the first.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

constexpr std::uint64_t tk_bytes_of(std::uint8_t b) { return 0x0101010101010101ull * b; }

// High bit set in the byte lanes of `w` that are zero (exact up to and including the first).
constexpr std::uint64_t tk_zero_lanes(std::uint64_t w) {
    return (w - tk_bytes_of(0x01)) & ~w & tk_bytes_of(0x80);
}
// High bit set in the lanes holding a byte below `n` (n at most 128; exact up to the first).
constexpr std::uint64_t tk_lanes_below(std::uint64_t w, std::uint8_t n) {
    return (w - tk_bytes_of(n)) & ~w & tk_bytes_of(0x80);
}
// High bit set in the lanes equal to `b` (exact up to the first).
constexpr std::uint64_t tk_lanes_equal(std::uint64_t w, std::uint8_t b) { return tk_zero_lanes(w ^ tk_bytes_of(b)); }

inline std::uint64_t tk_load_word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Word scans need the first byte in memory to be the lowest lane, where borrows cannot reach;
// other hosts take the byte loops alone.
constexpr bool tk_word_scans = std::endian::native == std::endian::little;

// Index inside its word of the first lane a non-zero lane mask marks.
inline std::size_t tk_first_lane(std::uint64_t lanes) {
    return static_cast<std::size_t>(std::countr_zero(lanes)) / 8;
}

// The position of the first zero byte, or the size when there is none.
inline std::size_t tk_find_zero_byte(std::string_view s) {
    std::size_t i = 0;
    if constexpr (tk_word_scans) {
        for (; i + 8 <= s.size(); i += 8) {
            const std::uint64_t lanes = tk_zero_lanes(tk_load_word(s.data() + i));
            if (lanes != 0) return i + tk_first_lane(lanes);
        }
        // The rest as the last word of the text: its bytes before i hold no zero, so its first
        // marked lane is the first zero after them.
        if (i < s.size() && s.size() >= 8) {
            const std::uint64_t lanes = tk_zero_lanes(tk_load_word(s.data() + s.size() - 8));
            return lanes != 0 ? s.size() - 8 + tk_first_lane(lanes) : s.size();
        }
    }
    while (i < s.size() && s[i] != '\0') ++i;
    return i;
}

// The position of the first byte that is not a blank, or the size when all are blanks.
inline std::size_t tk_skip_blanks(std::string_view s) {
    std::size_t i = 0;
    if constexpr (tk_word_scans) {
        for (; i + 8 <= s.size(); i += 8) {
            const std::uint64_t other = tk_load_word(s.data() + i) ^ tk_bytes_of(' ');
            if (other != 0) return i + tk_first_lane(other);
        }
        if (i < s.size() && s.size() >= 8) {  // the rest as the text's last word, as above
            const std::uint64_t other = tk_load_word(s.data() + s.size() - 8) ^ tk_bytes_of(' ');
            return other != 0 ? s.size() - 8 + tk_first_lane(other) : s.size();
        }
    }
    while (i < s.size() && s[i] == ' ') ++i;
    return i;
}

// The length of the text without its trailing blanks.
inline std::size_t tk_trim_blanks_end(std::string_view s) {
    std::size_t n = s.size();
    if constexpr (tk_word_scans) {
        while (n >= 8) {
            const std::uint64_t other = tk_load_word(s.data() + n - 8) ^ tk_bytes_of(' ');
            // The last lane that is not a blank is the highest non-zero one.
            if (other != 0) return n - static_cast<std::size_t>(std::countl_zero(other)) / 8;
            n -= 8;
        }
    }
    while (n > 0 && s[n - 1] == ' ') --n;
    return n;
}
