// The word-at-a-time byte scans against the plain byte loops they replace, for every position
// of the byte sought in texts longer than a word, and with the neighbours that trouble word
// tests: bytes just above the one sought (a borrow from a lower lane), the upper half, and
// several hits in one word.
#include "toolkit/tk_byte_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::size_t first_zero_by_bytes(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] != '\0') ++i;
    return i;
}

std::size_t length_without_end_blanks_by_bytes(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return n;
}

std::size_t first_non_blank_by_bytes(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return i;
}

// Texts of 0 to 24 bytes built from `fill`, with `hit` placed at each position in turn and, after
// it, `after` (the byte that would be misread if a borrow leaked into the next lane).
std::vector<std::string> texts_with(char fill, char hit, char after) {
    std::vector<std::string> out;
    for (std::size_t size = 0; size <= 24; ++size) {
        out.emplace_back(size, fill);
        for (std::size_t at = 0; at < size; ++at) {
            std::string s(size, fill);
            s[at] = hit;
            if (at + 1 < size) s[at + 1] = after;
            out.push_back(s);
            if (at + 3 < size) s[at + 3] = hit;  // a second hit in the same word
            out.push_back(s);
        }
    }
    return out;
}

TEST(tk_byte_scan, find_zero_byte_agrees_with_the_byte_loop) {
    for (const char fill : {'a', '\x01', '\x80', '\xFF', ' '}) {
        for (const char after : {'\x01', '\0', '\x80'}) {
            for (const std::string& s : texts_with(fill, '\0', after)) {
                EXPECT_EQ(tk_find_zero_byte(s), first_zero_by_bytes(s))
                    << "fill " << int(fill) << " size " << s.size();
            }
        }
    }
}

TEST(tk_byte_scan, blank_scans_agree_with_the_byte_loops) {
    for (const char hit : {'a', '\0', '\x21', '\x1F', '\xA0'}) {
        for (const std::string& s : texts_with(' ', hit, ' ')) {
            EXPECT_EQ(tk_skip_blanks(s), first_non_blank_by_bytes(s)) << "hit " << int(hit) << " size " << s.size();
            EXPECT_EQ(tk_trim_blanks_end(s), length_without_end_blanks_by_bytes(s))
                << "hit " << int(hit) << " size " << s.size();
        }
    }
}

}  // namespace
