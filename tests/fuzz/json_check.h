#pragma once
// A strict JSON checker, independent of the writer of the run report: the grammar of RFC 8259
// (one value, objects, arrays, strings, numbers, true/false/null, blanks between tokens), valid
// UTF-8 throughout (shortest forms, no surrogates, nothing above U+10FFFF), no raw control
// character inside a string, escapes only of the forms the grammar names, and \u surrogates only
// in pairs. It hands back every string value decoded, in document order, so a caller can also
// see that the text it gave arrived. Header-only, shared by the fuzz target and its unit test.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tbm_json_check {

struct verdict {
    bool ok = true;
    std::string problem;
    std::size_t offset = 0;
};

// The length of the well-formed UTF-8 character at `at`, or 0 when none starts there.
inline std::size_t utf8_length_at(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // shorter forms
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // shorter forms
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    if (s.size() - at < length) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    return length;
}

// `text` with every byte that starts no well-formed character replaced by U+FFFD: what a
// writer that promises valid UTF-8 must make of text of unknown bytes.
inline std::string utf8_replaced(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_length_at(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

namespace detail {

class parser {
public:
    parser(std::string_view text, std::vector<std::string>* strings) : s_(text), strings_(strings) {}

    verdict run() {
        skip_blanks();
        value(0);
        if (result_.ok) {
            skip_blanks();
            if (i_ != s_.size()) fail("text after the document");
        }
        return result_;
    }

private:
    // Nesting deeper than this is no report; it would only exhaust the stack.
    static constexpr int max_depth = 256;

    bool fail(const char* problem) {
        if (result_.ok) {
            result_.ok = false;
            result_.problem = problem;
            result_.offset = i_;
        }
        return false;
    }

    void skip_blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }

    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return fail("an unknown word");
        i_ += word.size();
        return true;
    }

    bool value(int depth) {
        if (depth > max_depth) return fail("nesting too deep");
        if (i_ >= s_.size()) return fail("a value missing at the end");
        switch (s_[i_]) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': return string(false);
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default: return number();
        }
    }

    bool object(int depth) {
        ++i_;
        skip_blanks();
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
        for (;;) {
            skip_blanks();
            if (i_ >= s_.size() || s_[i_] != '"') return fail("an object member without a string name");
            if (!string(true)) return false;
            skip_blanks();
            if (i_ >= s_.size() || s_[i_] != ':') return fail("an object member without ':'");
            ++i_;
            skip_blanks();
            if (!value(depth + 1)) return false;
            skip_blanks();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
            return fail("an object that does not go on or close");
        }
    }

    bool array(int depth) {
        ++i_;
        skip_blanks();
        if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
        for (;;) {
            skip_blanks();
            if (!value(depth + 1)) return false;
            skip_blanks();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
            return fail("an array that does not go on or close");
        }
    }

    bool digits() {
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    bool number() {
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        if (i_ < s_.size() && s_[i_] == '0') {
            ++i_;
        } else if (i_ >= s_.size() || s_[i_] < '1' || s_[i_] > '9' || !digits()) {
            return fail("not a value");
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!digits()) return fail("a number without digits after its point");
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digits()) return fail("a number without digits in its exponent");
        }
        return true;
    }

    bool hex4(std::uint32_t& value) {
        if (s_.size() - i_ < 4) return fail("a \\u escape cut short");
        value = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return fail("a \\u escape with a character that is no hexadecimal digit");
        }
        return true;
    }

    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Printable ASCII other than the quote and the backslash: one look-up per byte.
    static constexpr std::array<bool, 256> plain_bytes = [] {
        std::array<bool, 256> plain{};
        for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
        return plain;
    }();
    static bool is_plain(unsigned char c) { return plain_bytes[c]; }

    bool string(bool b_name) {
        ++i_;  // the opening quote
        // Decoded only for a caller that wants the strings: the check alone copies nothing.
        const bool b_keep = !b_name && strings_ != nullptr;
        std::string decoded;
        for (;;) {
            // A run of printable ASCII other than the quote and the backslash needs no other look
            // and goes to the decoded text in one piece: a report's strings are mostly such runs,
            // and a test per byte is what the fuzzer's instrumentation makes expensive.
            const std::size_t run = i_;
            while (i_ < s_.size() && is_plain(static_cast<unsigned char>(s_[i_]))) ++i_;
            if (b_keep && i_ > run) decoded.append(s_.substr(run, i_ - run));
            if (i_ >= s_.size()) return fail("a string that is never closed");
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                break;
            }
            if (c < 0x20) return fail("a control character inside a string");
            if (c == '\\') {
                if (++i_ >= s_.size()) return fail("an escape cut short");
                const char e = s_[i_++];
                switch (e) {
                    case '"': decoded += '"'; break;
                    case '\\': decoded += '\\'; break;
                    case '/': decoded += '/'; break;
                    case 'b': decoded += '\b'; break;
                    case 'f': decoded += '\f'; break;
                    case 'n': decoded += '\n'; break;
                    case 'r': decoded += '\r'; break;
                    case 't': decoded += '\t'; break;
                    case 'u': {
                        std::uint32_t cp = 0;
                        if (!hex4(cp)) return false;
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("a low surrogate without its high one");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            std::uint32_t low = 0;
                            if (s_.substr(i_, 2) != "\\u") return fail("a high surrogate without its low one");
                            i_ += 2;
                            if (!hex4(low)) return false;
                            if (low < 0xDC00 || low > 0xDFFF) return fail("a high surrogate without its low one");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                        if (b_keep) append_utf8(decoded, cp);
                        break;
                    }
                    default: --i_; return fail("an escape the grammar does not name");
                }
                continue;
            }
            const std::size_t length = utf8_length_at(s_, i_);
            if (length == 0) return fail("bytes that are not UTF-8");
            if (b_keep) decoded.append(s_.substr(i_, length));
            i_ += length;
        }
        if (b_keep) strings_->push_back(std::move(decoded));
        return true;
    }

    std::string_view s_;
    std::vector<std::string>* strings_;
    std::size_t i_ = 0;
    verdict result_;
};

}  // namespace detail

// Checks that `text` is one JSON document; with `strings`, adds each string value (member names
// left out) decoded, in the order of the document.
inline verdict check_json(std::string_view text, std::vector<std::string>* strings = nullptr) {
    return detail::parser(text, strings).run();
}

}  // namespace tbm_json_check
