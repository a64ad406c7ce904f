#include "toolkit/tk_code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "toolkit/tk_trace.h"

namespace {

// What every decoder produces.
constexpr const char* utf8_name = "UTF-8";
// U+FFFD REPLACEMENT CHARACTER in UTF-8: what an unreadable byte or sequence becomes.
constexpr char replacement[] = {'\xEF', '\xBF', '\xBD'};
constexpr std::size_t replacement_size = sizeof replacement;
// A UTF-8 lead byte from here on starts a 4-byte sequence: a character above U+FFFF.
constexpr unsigned char utf8_four_byte_lead = 0xF0;
// One code page byte becomes at most this many UTF-8 bytes (a BMP character or U+FFFD).
constexpr std::size_t max_utf8_per_byte = 3;

// iconv_t is a pointer type; (iconv_t)-1 marks a converter that could not be opened.
const iconv_t no_converter = reinterpret_cast<iconv_t>(-1);

// Code page numbers whose converter name is not simply "CP" followed by the number.
struct t_numbered_page {
    unsigned number;
    const char* name;
};
constexpr t_numbered_page numbered_pages[] = {
    {437, "IBM437"},    {775, "IBM775"},    {850, "IBM850"},         {852, "IBM852"},
    {855, "IBM855"},    {857, "IBM857"},    {860, "IBM860"},         {861, "IBM861"},
    {862, "IBM862"},    {863, "IBM863"},    {864, "IBM864"},         {865, "IBM865"},
    {866, "IBM866"},    {869, "IBM869"},    {1200, "UTF-16LE"},      {1201, "UTF-16BE"},
    {10000, "MACINTOSH"}, {10007, "MAC-CYRILLIC"}, {10029, "MAC-CENTRALEUROPE"},
    {20866, "KOI8-R"},  {20932, "EUC-JP"},  {21866, "KOI8-U"},       {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"}, {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"}, {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"}, {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {51949, "EUC-KR"}, {54936, "GB18030"},
    {65001, "UTF-8"},
};

// Names as they appear in sidecar files and on command lines, after folding (upper case,
// letters and digits only), with the converter name they stand for. Shift-JIS and EUC-KR
// files written on Windows use the code pages' Windows supersets.
struct t_named_page {
    const char* folded;
    const char* name;
};
constexpr t_named_page named_pages[] = {
    {"UTF8", "UTF-8"},        {"UTF16", "UTF-16"},      {"UTF16LE", "UTF-16LE"},  {"UTF16BE", "UTF-16BE"},
    {"LATIN1", "ISO-8859-1"}, {"LATIN2", "ISO-8859-2"}, {"LATIN3", "ISO-8859-3"}, {"LATIN4", "ISO-8859-4"},
    {"LATIN5", "ISO-8859-9"}, {"LATIN6", "ISO-8859-10"}, {"LATIN7", "ISO-8859-13"}, {"LATIN9", "ISO-8859-15"},
    {"CYRILLIC", "ISO-8859-5"}, {"GREEK", "ISO-8859-7"}, {"KOI8R", "KOI8-R"},    {"KOI8U", "KOI8-U"},
    {"BIG5", "CP950"},        {"BIG5HKSCS", "BIG5-HKSCS"}, {"GBK", "CP936"},      {"GB2312", "CP936"},
    {"EUCCN", "CP936"},       {"GB18030", "GB18030"},   {"EUCKR", "CP949"},       {"UHC", "CP949"},
    {"KSC5601", "CP949"},     {"SHIFTJIS", "CP932"},    {"SJIS", "CP932"},        {"MSKANJI", "CP932"},
    {"EUCJP", "EUC-JP"},      {"TIS620", "TIS-620"},    {"THAI", "CP874"},        {"MACINTOSH", "MACINTOSH"},
    {"MACROMAN", "MACINTOSH"}, {"MAC", "MACINTOSH"},    {"ASCII", "CP1252"},
};

// Prefixes that may stand before a code page number ("ANSI 1251", "CP866", "windows-1250").
constexpr const char* number_prefixes[] = {"WINDOWS", "ANSI", "OEM", "IBM", "DOS", "WIN", "CP", "MS"};

std::string fold_name(std::string_view text) {
    std::string folded;
    for (char c : text) {
        if (c >= 'a' && c <= 'z') folded += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) folded += c;
    }
    return folded;
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string name_of_number(std::string_view digits) {
    // Longer runs of digits name no code page; they would only overflow below.
    if (digits.size() > 5) return std::string();
    unsigned number = 0;
    for (char c : digits) number = number * 10 + static_cast<unsigned>(c - '0');
    for (const t_numbered_page& page : numbered_pages)
        if (page.number == number) return page.name;
    return "CP" + std::to_string(number);
}

bool can_convert_from(const std::string& name) {
    const iconv_t converter = iconv_open(utf8_name, name.c_str());
    if (converter == no_converter) return false;
    iconv_close(converter);
    return true;
}

// The number of bytes of the UTF-8 character starting at `p`, 0 when it is malformed.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t available) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return 1;
    std::size_t length;
    std::uint32_t min_code;
    std::uint32_t code;
    if ((lead & 0xE0) == 0xC0) { length = 2; min_code = 0x80; code = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; min_code = 0x800; code = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; min_code = 0x10000; code = lead & 0x07; }
    else return 0;
    if (available < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < min_code || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// Position of the first byte at or above 0x80, or the text's size. Eight bytes at a time:
// most DBF text is plain ASCII, and this scan is all it costs then.
std::size_t first_non_ascii(std::string_view text) {
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & high_bits) != 0) break;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return i;
    return text.size();
}

}  // namespace

bool tk_replace_beyond_bmp(std::string& text) {
    bool b_replaced = false;
    std::string result;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < utf8_four_byte_lead) {
            ++i;
            continue;
        }
        // The text came out of the converter, so the sequence is whole.
        result.append(text, copied, i - copied);
        result.append(replacement, replacement_size);
        i += 4;
        copied = i;
        b_replaced = true;
    }
    if (b_replaced) {
        result.append(text, copied, std::string::npos);
        text = std::move(result);
    }
    return b_replaced;
}

bool tk_is_raw_code_page(std::string_view text) {
    if (text.size() != tk_raw_code_page.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != tk_raw_code_page[i]) return false;
    }
    return true;
}

std::optional<std::string> tk_code_page_name(std::string_view text) {
    const std::string folded = fold_name(text);
    if (folded.empty()) return std::nullopt;
    std::string name;
    if (all_digits(folded)) name = name_of_number(folded);
    for (const char* prefix : number_prefixes) {
        if (!name.empty()) break;
        const std::size_t length = std::strlen(prefix);
        if (folded.compare(0, length, prefix) == 0 && all_digits(std::string_view(folded).substr(length)))
            name = name_of_number(std::string_view(folded).substr(length));
    }
    if (name.empty()) {
        for (const t_named_page& page : named_pages)
            if (folded == page.folded) name = page.name;
    }
    if (name.empty() && folded.compare(0, 7, "ISO8859") == 0 && all_digits(std::string_view(folded).substr(7)))
        name = "ISO-8859-" + folded.substr(7);
    if (name.empty()) {
        // Any other name the system converter knows, as written ("EUC-TW", "ARMSCII-8").
        std::string trimmed(text);
        while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= ' ') trimmed.pop_back();
        std::size_t start = 0;
        while (start < trimmed.size() && static_cast<unsigned char>(trimmed[start]) <= ' ') ++start;
        name = trimmed.substr(start);
        // An iconv name with "//" would ask for transliteration or skipping, not a code page.
        if (name.find('/') != std::string::npos) return std::nullopt;
    }
    if (name.empty() || !can_convert_from(name)) return std::nullopt;
    return name;
}

bool tk_is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = first_non_ascii(text);
    while (i < text.size()) {
        const std::size_t length = utf8_sequence_length(p + i, text.size() - i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::size_t tk_utf8_length(std::string_view text) {
    std::size_t characters = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    return characters;
}

std::size_t tk_utf8_prefix_bytes(std::string_view text, std::size_t characters) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == characters) return i;
            ++seen;
        }
    }
    return text.size();
}

// ---- tk_text_decoder ----

std::unique_ptr<tk_text_decoder> tk_text_decoder::create(const std::string& code_page, bool b_bmp_only) {
    std::unique_ptr<tk_text_decoder> decoder(new tk_text_decoder(code_page, b_bmp_only));
    if (!decoder->open()) return nullptr;
    return decoder;
}

tk_text_decoder::tk_text_decoder(std::string code_page, bool b_bmp_only)
    : code_page_(std::move(code_page)), b_bmp_only_(b_bmp_only) {}

tk_text_decoder::~tk_text_decoder() {
    if (converter_ != nullptr) iconv_close(static_cast<iconv_t>(converter_));
}

bool tk_text_decoder::open() {
    const iconv_t converter = iconv_open(utf8_name, code_page_.c_str());
    if (converter == no_converter) return false;
    // Each byte on its own tells the kind of code page: a byte that starts a longer sequence
    // (EINVAL, the input ends inside a character) makes it a multi-byte one; a byte the code
    // page leaves undefined (EILSEQ) keeps the character of its own number.
    for (unsigned b = 0; b < table_.size(); ++b) {
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        char in_byte = static_cast<char>(b);
        char out_bytes[8];
        char* in = &in_byte;
        std::size_t in_left = 1;
        char* out = out_bytes;
        std::size_t out_left = sizeof out_bytes;
        const std::size_t result = iconv(converter, &in, &in_left, &out, &out_left);
        t_entry& entry = table_[b];
        const std::size_t produced = sizeof out_bytes - out_left;
        if (result != static_cast<std::size_t>(-1) && in_left == 0 && produced >= 1 && produced <= 3) {
            std::memcpy(entry.bytes.data(), out_bytes, produced);
            entry.length = static_cast<std::uint8_t>(produced);
        } else if (result == static_cast<std::size_t>(-1) && errno == EILSEQ) {
            // U+0000..U+00FF: one byte below 0x80, two above.
            if (b < 0x80) {
                entry.bytes[0] = static_cast<char>(b);
                entry.length = 1;
            } else {
                entry.bytes[0] = static_cast<char>(0xC0 | (b >> 6));
                entry.bytes[1] = static_cast<char>(0x80 | (b & 0x3F));
                entry.length = 2;
            }
        } else {
            b_single_byte_ = false;
        }
        if (b < 0x80 && !(entry.length == 1 && static_cast<unsigned char>(entry.bytes[0]) == b))
            b_ascii_compatible_ = false;
    }
    if (b_single_byte_) {
        iconv_close(converter);
    } else {
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        converter_ = converter;
    }
    tk_trace(2, "tk_text_decoder::open(%s): %s", code_page_.c_str(), b_single_byte_ ? "single-byte" : "multi-byte");
    return true;
}

tk_decode_result tk_text_decoder::decode(std::string_view in, std::string& out) {
    const std::size_t start = b_ascii_compatible_ ? first_non_ascii(in) : 0;
    if (b_ascii_compatible_ && start == in.size()) return tk_decode_result::unchanged;
    return b_single_byte_ ? decode_with_table(in, start, out) : decode_with_converter(in, out);
}

tk_decode_result tk_text_decoder::decode_with_table(std::string_view in, std::size_t start, std::string& out) const {
    out.resize(start + (in.size() - start) * max_utf8_per_byte);
    char* write = out.data();
    std::memcpy(write, in.data(), start);
    write += start;
    for (std::size_t i = start; i < in.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(in[i]);
        // Most text mixes a few letters above 0x80 into ASCII, which needs no table.
        if (byte < 0x80 && b_ascii_compatible_) {
            *write++ = static_cast<char>(byte);
            continue;
        }
        const t_entry& entry = table_[byte];
        std::memcpy(write, entry.bytes.data(), max_utf8_per_byte);
        write += entry.length;
    }
    out.resize(static_cast<std::size_t>(write - out.data()));
    return tk_decode_result::decoded;
}

tk_decode_result tk_text_decoder::decode_with_converter(std::string_view in, std::string& out) {
    const auto converter = static_cast<iconv_t>(converter_);
    // Text that is already well-formed UTF-8 needs no converter when UTF-8 is the code page.
    const bool b_utf8_source = code_page_ == utf8_name;
    if (b_utf8_source && tk_is_valid_utf8(in)) {
        if (!b_bmp_only_) return tk_decode_result::unchanged;
        out.assign(in);
        return tk_replace_beyond_bmp(out) ? tk_decode_result::replaced : tk_decode_result::decoded;
    }
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    bool b_replaced = false;
    out.resize(in.size() * max_utf8_per_byte + 8);
    std::size_t written = 0;
    // iconv's input pointer is not const in its declaration; it never writes through it.
    char* read = const_cast<char*>(in.data());
    std::size_t in_left = in.size();
    while (in_left > 0) {
        char* write = out.data() + written;
        std::size_t out_left = out.size() - written;
        const std::size_t result = iconv(converter, &read, &in_left, &write, &out_left);
        written = out.size() - out_left;
        if (result != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ: a byte that starts no character here; EINVAL: the text ends inside one. Either
        // way one byte becomes U+FFFD and reading resumes after it, from a clean state.
        if (out.size() - written < replacement_size) out.resize(out.size() + in_left * max_utf8_per_byte + 8);
        std::memcpy(out.data() + written, replacement, replacement_size);
        written += replacement_size;
        ++read;
        --in_left;
        b_replaced = true;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    // A stateful code page may owe a closing sequence.
    for (;;) {
        char* write = out.data() + written;
        std::size_t out_left = out.size() - written;
        if (iconv(converter, nullptr, nullptr, &write, &out_left) != static_cast<std::size_t>(-1)) {
            written = out.size() - out_left;
            break;
        }
        if (errno != E2BIG) break;
        out.resize(out.size() * 2);
    }
    out.resize(written);
    if (b_bmp_only_ && tk_replace_beyond_bmp(out)) b_replaced = true;
    return b_replaced ? tk_decode_result::replaced : tk_decode_result::decoded;
}
