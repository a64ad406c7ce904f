#include "dbf/dbf_record.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dbf/dbf_dbase7.h"
#include "dbf/dbf_memo.h"
#include "toolkit/tk_byte_scan.h"
#include "toolkit/tk_trace.h"
#include "values/ole_number_text.h"

namespace {

// Precision and scale packed into the flags of a DECIMAL column.
constexpr std::int32_t decimal_flags(std::uint32_t precision, std::uint32_t scale) {
    return std::int32_t(precision * 256 + scale);
}

// N fields without decimals: the integer kind wide enough for the digits.
constexpr std::uint32_t n_max_i1_digits = 2;
constexpr std::uint32_t n_max_i2_digits = 4;
constexpr std::uint32_t n_max_i4_digits = 9;
// 18, not 19: nineteen digits reach past the largest BIGINT, and a saturated value would be a
// wrong one.
constexpr std::uint32_t n_max_i8_digits = 18;

// The widest DECIMAL column the servers accept: 65 digits, 30 of them after the point.
constexpr std::uint32_t max_decimal_precision = 65;
constexpr std::uint32_t max_decimal_scale = 30;

// The column of an N field: its decimal count as the scale, and room for every integer digit
// its text can hold (all of them when the decimal count is not below the length: writers put
// integers in such fields). Clamped to what servers accept; a value beyond it is reported
// where it is read.
std::int32_t numeric_decimal_flags(std::uint32_t length, std::uint32_t decimals) {
    const std::uint32_t scale = std::min(decimals, max_decimal_scale);
    const std::uint32_t wanted = decimals >= length ? length + scale : std::max(length, scale);
    return decimal_flags(std::max(std::min(wanted, max_decimal_precision), scale), scale);
}

// The column of an F field. Float fields are written freely (more decimals than declared,
// exponent forms), so the declared decimal count is no promise: the column holds any plain
// number the field's characters can spell, as many integer digits as the field is wide and
// one fewer after the point.
std::int32_t float_decimal_flags(std::uint32_t length) {
    // Wider than a DECIMAL column can hold: a DOUBLE (precision 0) takes every such value.
    if (length == 0) return 0;
    const std::uint32_t scale = std::min(length - 1, max_decimal_scale);
    if (length + scale > max_decimal_precision) return 0;
    return decimal_flags(length + scale, scale);
}

// A DECIMAL of up to this many digits always fits the 96-bit form exactly.
constexpr std::size_t max_short_decimal_chars = 28;
// Significant digits of a double written as text: enough to give back the same double.
constexpr int double_round_trip_digits = 17;

constexpr std::uint16_t max_calendar_year = 9999;
constexpr std::int64_t seconds_per_day = 86400;

template <class T>
T load_le(const char* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);  // the format is little-endian, as is every supported host
    return v;
}

std::string_view trim_left_blanks(std::string_view s) { return s.substr(tk_skip_blanks(s)); }
std::string_view trim_right_blanks(std::string_view s) { return s.substr(0, tk_trim_blanks_end(s)); }

// Text fields end at their first zero byte: writers pad with zeros as often as with blanks.
inline std::string_view cut_at_zero(std::string_view s) { return s.substr(0, tk_find_zero_byte(s)); }


// T fields: Julian day and milliseconds since midnight. Days before 0001-01-01 mean no value;
// so do dates past 9999-12-31, which no SQL date column can hold.
void decode_datetime(ole_variant& out, std::int32_t jday, std::int32_t ms) {
    if (jday < dbf_julian_day_0001_01_01) {
        out.clear();
        return;
    }
    const std::int64_t s = (std::int64_t(ms) + 1) / 1000;
    const std::int64_t hours = s / 3600;
    const std::int64_t minutes = (s - 3600 * hours) / 60;
    const std::int64_t seconds = s - 3600 * hours - 60 * minutes;
    if (tk_trace_on())
        tk_trace(1, "lDay=%d, lHour=%d, lMin=%d, lSec=%d", int(jday - dbf_julian_day_0001_01_01), int(hours),
                 int(minutes), int(seconds));
    // The time is added to midnight of the day, so 24 hours or more carry into the next days
    // (and a negative time goes back).
    std::int64_t total = std::int64_t(jday - dbf_julian_day_0001_01_01) * seconds_per_day + s;
    if (total < 0) {
        out.clear();
        return;
    }
    std::int64_t y, m, d;
    dbf_civil_from_julian_day(dbf_julian_day_0001_01_01 + total / seconds_per_day, y, m, d);
    if (y > max_calendar_year) {
        out.clear();
        return;
    }
    const std::int64_t tod = total % seconds_per_day;
    out = ole_variant(ole_make_systemtime(int(y), int(m), int(d), int(tod / 3600), int(tod % 3600 / 60), int(tod % 60)));
}

// Fast paths for the two most common stored forms. Each takes only text whose value is beyond
// doubt and leaves everything else (signs in odd places, overflow, odd dates) to from_string,
// whose rules they reproduce for the forms they take.

// N without decimals: an optional "-" and up to 18 digits, nothing else.
bool decode_plain_integer(ole_variant& out, std::string_view text, ole_vartype kind, bool traced) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
    if (i == text.size() || text.size() - i > 18) return false;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    switch (kind) {
    case VT_I1:
        if (v < SCHAR_MIN || v > SCHAR_MAX) return false;
        break;
    case VT_I2:
        if (v < SHRT_MIN || v > SHRT_MAX) return false;
        break;
    case VT_I4:
        if (v < INT_MIN || v > INT_MAX) return false;
        break;
    case VT_I8:
        break;
    default:
        return false;
    }
    if (!traced) {
        out.set_integer(v, kind);
    } else if (kind == VT_I8) {
        out = ole_variant(static_cast<long long>(v));  // constructed, so the trace shows the value
    } else {
        out = kind == VT_I4 ? ole_variant(static_cast<int>(v))
              : kind == VT_I2 ? ole_variant(static_cast<short>(v))
                              : ole_variant(static_cast<signed char>(v));
    }
    return true;
}

// Decimal digits a 64-bit magnitude always holds.
constexpr int max_exact_digits = 18;

// N with decimals and F: an optional "-", then digits with at most one "." among them, at
// least one digit and at most 18, so the number is exact in 64 bits, and no more integer digits
// than the column holds (`max_int_digits`, -1 for no limit). The DECIMAL is the one the exact
// parse gives: the magnitude of all digits, the fraction digits as the scale, zero unsigned.
bool decode_plain_decimal(ole_variant& out, std::string_view text, int max_int_digits) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
    std::uint64_t magnitude = 0;
    int int_digits = 0;
    int scale = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            magnitude = magnitude * 10 + std::uint64_t(c - '0');
            (point ? scale : int_digits) += 1;
            if (int_digits + scale > max_exact_digits) return false;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (int_digits + scale == 0) return false;
    if (max_int_digits >= 0 && int_digits > max_int_digits) return false;  // the general path reports it
    ole_decimal dec;
    if (!ole_decimal::from_parts(magnitude, std::uint8_t(scale), negative && magnitude != 0, dec)) return false;
    out.set_decimal(dec);
    return true;
}

// Text that holds no digit is no number, whatever the field's width: the asterisks of an
// overflowed field, a lone sign, dBase IV's " ." for an empty value.
bool has_digit(std::string_view text) {
    for (const char c : text)
        if (c >= '0' && c <= '9') return true;
    return false;
}

// N fields with decimals or of 20 digits and more, and F fields: the exact value of the text,
// "," read as "."; text that is not a number is the absent value.
void decode_exact_number(ole_variant& out, std::string_view text) {
    if (text.size() <= max_short_decimal_chars && text.find_first_of("eE") == std::string_view::npos) {
        out.from_string(text, VT_DECIMAL);  // exact in the 96-bit form; not a number gives VT_EMPTY
        return;
    }
    std::string dotted(text);
    std::replace(dotted.begin(), dotted.end(), ',', '.');
    ole_plain_number plain;
    switch (ole_to_plain_number(dotted, plain)) {
    case ole_plain_status::not_a_number:
        out.clear();
        return;
    case ole_plain_status::too_wide: {
        // No DECIMAL spans such an exponent: the nearest double, written so it reads back the same.
        const double x = ole_atof(dotted);
        if (!std::isfinite(x)) {
            out.clear();  // beyond every number column
            return;
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*e", double_round_trip_digits - 1, x);
        out = ole_variant::make_decimal_text(buf);
        return;
    }
    case ole_plain_status::ok:
        break;
    }
    if (plain.int_digits + plain.frac_digits <= max_short_decimal_chars) out.from_string(plain.text, VT_DECIMAL);
    else out = ole_variant::make_decimal_text(std::move(plain.text));
}

// Whether the number `text` spells has at most `room` significant integer digits. Most texts
// hold fewer digits than that in all; only the others are read exactly.
bool fits_integer_digits(std::string_view text, int room) {
    if (std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) <= room) return true;
    std::string dotted(text);
    std::replace(dotted.begin(), dotted.end(), ',', '.');
    ole_plain_number plain;
    // A text no plain number spells was read as a double, which only a DOUBLE column holds.
    return ole_to_plain_number(dotted, plain) == ole_plain_status::ok && plain.int_digits <= std::size_t(room);
}

// Whether a calendar record names a day that exists: a server stores any other as 0000-00-00
// or refuses it.
bool is_real_date(const ole_systemtime& st) {
    static constexpr std::uint8_t month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (st.year < 1 || st.year > max_calendar_year || st.month < 1 || st.month > 12 || st.day < 1) return false;
    const bool leap = (st.year % 4 == 0 && st.year % 100 != 0) || st.year % 400 == 0;
    return st.day <= (st.month == 2 && !leap ? 28 : month_days[st.month - 1]);
}

// Writers that store no date as eight zeros mean what others mean by eight blanks.
constexpr std::string_view zero_date_text = "00000000";

// D: eight digits of a real calendar date.
bool decode_plain_date(ole_variant& out, std::string_view text, bool traced) {
    if (text.size() != dbf_size_date_text) return false;
    int d[8];
    for (int i = 0; i < 8; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        d[i] = text[i] - '0';
    }
    const ole_systemtime st =
        ole_make_systemtime(d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3], d[4] * 10 + d[5], d[6] * 10 + d[7]);
    if (!is_real_date(st)) return false;
    if (traced) out = ole_variant(st);  // constructed, so the trace shows it
    else out.set_date(st);
    return true;
}

}  // namespace

std::string dbf_descriptor_name(const dbf_descriptor& d) {
    const char* p = reinterpret_cast<const char*>(d.data()) + dbf_fd_name;
    return std::string(cut_at_zero(std::string_view(p, dbf_fd_name_size)));
}

bool dbf_is_all_zero(std::string_view bytes) noexcept {
    // Each byte against its neighbour: one library call instead of a loop.
    return !bytes.empty() && bytes[0] == '\0' && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0;
}

char dbf_type_letter(const dbf_descriptor& d) {
    const std::uint8_t letter = d[dbf_fd_type];
    // ASCII only: the locale must not decide what a byte of the file means.
    return char(letter >= 'a' && letter <= 'z' ? letter - ('a' - 'A') : letter);
}

// Richards' algorithm; day numbers from 0 on.
void dbf_civil_from_julian_day(std::int64_t j, std::int64_t& year, std::int64_t& month, std::int64_t& day) {
    const std::int64_t f = j + 1401 + (((4 * j + 274277) / 146097) * 3) / 4 - 38;
    const std::int64_t e = 4 * f + 3;
    const std::int64_t g = (e % 1461) / 4;
    const std::int64_t h = 5 * g + 2;
    day = (h % 153) / 5 + 1;
    month = ((h / 153 + 2) % 12) + 1;
    year = e / 1461 - 4716 + (12 + 2 - month) / 12;
}

std::int64_t dbf_julian_day(std::int64_t y, std::int64_t m, std::int64_t d) {
    const std::int64_t a = (14 - m) / 12;
    const std::int64_t yy = y + 4800 - a;
    const std::int64_t mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

std::uint32_t dbf_wide_length(const dbf_descriptor& d) {
    return std::uint32_t(d[dbf_fd_length]) + 256u * d[dbf_fd_decimals];
}

dbf_field_type dbf_map_type(const dbf_descriptor& d) {
    const char letter = dbf_type_letter(d);
    const std::uint32_t length = d[dbf_fd_length];
    const std::uint32_t decimals = d[dbf_fd_decimals];
    dbf_field_type t;
    t.size = length;
    t.width = length;
    switch (letter) {
    case dbf_type_numeric:
        if (decimals > 0 || length > n_max_i8_digits) {
            // Every digit of the text kept: DECIMAL, not a double.
            t.vartype = VT_DECIMAL;
            t.flags = numeric_decimal_flags(length, decimals);
        } else if (length <= n_max_i1_digits) {
            t.vartype = VT_I1;
        } else if (length <= n_max_i2_digits) {
            t.vartype = VT_I2;
        } else if (length <= n_max_i4_digits) {
            t.vartype = VT_I4;
        } else {
            t.vartype = VT_I8;
        }
        break;
    case dbf_type_float:
        t.vartype = VT_DECIMAL;
        t.flags = float_decimal_flags(length);
        break;
    case dbf_type_date: t.vartype = VT_DATE; t.flags = ole_date::kind_date; break;
    case dbf_type_datetime: t.vartype = VT_DATE; t.flags = ole_date::kind_date_time; break;
    case dbf_type_logical: t.vartype = VT_BOOL; t.flags = 1; break;
    case dbf_type_double: t.vartype = VT_R8; break;
    case dbf_type_integer: t.vartype = VT_I4; break;
    case dbf_type_currency: t.vartype = VT_CY; break;
    case dbf_type_memo:
        t.vartype = VT_BSTR;
        t.size = 0;
        t.width = dbf_wide_length(d);
        break;
    case dbf_type_blob:
        // A blob field is a memo block number in Visual FoxPro's four bytes; some writers use
        // the letter for bytes kept in the record itself.
        t.vartype = VT_BLOB;
        t.width = dbf_wide_length(d);
        t.size = t.width == dbf_memo_binary_field_width ? 0 : t.width;
        break;
    case dbf_type_general:
    case dbf_type_picture:
        // The record holds a memo block number; the object's bytes are in the memo file.
        t.vartype = VT_BLOB;
        t.size = 0;
        t.width = dbf_wide_length(d);
        break;
    case dbf_type_varbinary:
        t.vartype = VT_BLOB;
        t.size = t.width = dbf_wide_length(d);
        break;
    default:  // C and every letter the map does not name: text of the 16-bit length
        t.vartype = VT_BSTR;
        t.size = t.width = dbf_wide_length(d);
        break;
    }
    // Text and binary kinds of size 0 hold a memo block number; only M gives that in a sound
    // file, but a C or G field of length 0 takes the same road, as the format's readers do.
    t.is_memo = (t.vartype == VT_BSTR || t.vartype == VT_BLOB) && t.size == 0;
    return t;
}

std::vector<dbf_field_layout> dbf_layout_fields(const std::vector<dbf_descriptor>& descriptors,
                                                std::uint32_t record_length, bool null_flags) {
    std::vector<dbf_field_layout> out;
    out.reserve(descriptors.size());
    int next_bit = 0;
    std::uint64_t pos = dbf_rec_first_field;  // 64-bit: 255 fields of 65535 bytes exceed 32 bits
    for (const auto& d : descriptors) {
        dbf_field_layout l;
        l.name = dbf_descriptor_name(d);
        l.letter = dbf_type_letter(d);
        l.type = dbf_map_type(d);
        if (pos >= record_length) {
            l.offset = record_length;
            l.available = 0;
        } else {
            l.offset = std::uint32_t(pos);
            l.available = std::uint32_t(std::min<std::uint64_t>(l.type.width, record_length - pos));
        }
        pos += l.type.width;
        if (null_flags) {
            // A V or Q field's length bit comes before its null bit.
            if (l.letter == dbf_type_varchar || l.letter == dbf_type_varbinary) l.length_bit = next_bit++;
            if (d[dbf_fd_flags] & dbf_field_flag_nullable) l.null_bit = next_bit++;
            l.hidden = l.letter == dbf_type_null_flags && l.name == dbf_null_flags_name;
        }
        out.push_back(std::move(l));
    }
    return out;
}

int dbf_null_flags_index(const std::vector<dbf_field_layout>& layouts) {
    for (std::size_t i = 0; i < layouts.size(); ++i)
        if (layouts[i].hidden) return int(i);
    return -1;
}

dbf_field::dbf_field(std::string_view bytes, const dbf_descriptor& descriptor)
    : udb_field(dbf_descriptor_name(descriptor), dbf_map_type(descriptor).size),
      letter_(dbf_type_letter(descriptor)),
      kind_(dbf_map_type(descriptor).vartype) {
    set_decimal_room(dbf_map_type(descriptor).flags);
    get_variant(bytes);
}

dbf_field::dbf_field(std::string_view bytes, const dbf_field_layout& layout)
    : udb_field(layout.name, layout.type.size), letter_(layout.letter), kind_(layout.type.vartype),
      dbase7_(layout.dbase7) {
    set_decimal_room(layout.type.flags);
    get_variant(bytes);
}

void dbf_field::set_decimal_room(std::int32_t flags) {
    const int precision = (flags >> 8) & 0xFF;
    if (kind_ == VT_DECIMAL && precision > 0) max_int_digits_ = precision - (flags & 0xFF);
}

void dbf_field::get_variant(std::string_view bytes) {
    const bool traced = tk_trace_on();
    if (traced) tk_trace(1, "dbf_field::get_variant(%s)", name.c_str());
    ole_variant& value = *this;
    overflowed_ = false;
    not_a_date_ = false;
    if (dbase7_ && dbf7_decode(letter_, bytes, value)) return;
    switch (letter_) {
    case dbf_type_double:
        if (traced) tk_trace(1, "Processing as DOUBLE");
        if (bytes.size() < dbf_size_double) value.clear();
        else value = ole_variant(load_le<double>(bytes.data()));
        return;
    case dbf_type_integer:
        if (traced) tk_trace(1, "Processing as INTEGER");
        if (bytes.size() < dbf_size_integer) value.clear();
        else value = ole_variant(int(load_le<std::int32_t>(bytes.data())));
        return;
    case dbf_type_logical:
        if (traced) tk_trace(1, "Processing as BOOLEAN");
        if (bytes.empty()) {
            value.clear();
        } else {
            const char c = bytes[0];
            const bool truth = c == 'T' || c == 't' || c == 'Y' || c == 'y';
            if (traced) value = ole_variant(truth);
            else value.set_bool(truth);
        }
        return;
    case dbf_type_datetime:
        if (traced) tk_trace(1, "Processing as DATETIME");
        if (bytes.size() < dbf_size_datetime) value.clear();
        else decode_datetime(value, load_le<std::int32_t>(bytes.data()), load_le<std::int32_t>(bytes.data() + 4));
        return;
    case dbf_type_blob:
    case dbf_type_varbinary:
        // Bytes kept in the record: every one of them, never read as text.
        if (bytes.empty()) value.clear();
        else value.attach_binary(bytes.data(), bytes.size());
        return;
    case dbf_type_currency:
        if (traced) tk_trace(1, "Processing as CURRENCY");
        if (bytes.size() < dbf_size_currency) value.clear();
        else value = ole_variant(ole_currency{load_le<std::int64_t>(bytes.data())});
        return;
    default:
        break;
    }
    // The text rule: C keeps leading blanks and loses trailing ones; every other letter the
    // reverse, so that right-aligned numbers and dates read cleanly.
    if (kind_ == VT_BLOB && (letter_ == dbf_type_char || letter_ == dbf_type_varchar)) {
        // Binary character fields: every byte, padding included, as it is stored.
        if (bytes.empty()) value.clear();
        else value.attach_binary(bytes.data(), bytes.size());
        return;
    }
    std::string_view text = cut_at_zero(bytes);
    if (letter_ == dbf_type_char) {
        value.attach_string(trim_right_blanks(text));
        return;
    }
    text = trim_left_blanks(text);
    // Plain numbers and dates are set in place, which writes no trace line; with the trace on
    // they are constructed or parsed as before, so the trace shows every value as it always did.
    if (text.empty()) {
        value.clear();  // a blank field of any letter but C is the absent value
    } else if (kind_ == VT_BSTR) {
        value.attach_string(text);
    } else if ((kind_ == VT_DATE && letter_ == dbf_type_date && decode_plain_date(value, text, traced)) ||
               (letter_ == dbf_type_numeric && decode_plain_integer(value, text, kind_, traced)) ||
               (kind_ == VT_DECIMAL && (letter_ == dbf_type_numeric || letter_ == dbf_type_float) &&
                !traced && decode_plain_decimal(value, text, max_int_digits_))) {
        return;
    } else if (letter_ == dbf_type_numeric || letter_ == dbf_type_float) {
        if (kind_ == VT_DECIMAL) {
            decode_exact_number(value, text);
            overflowed_ = max_int_digits_ >= 0 && !value.is_empty() && !fits_integer_digits(text, max_int_digits_);
            if (overflowed_) value.clear();
        }
        else if (!has_digit(text)) value.clear();
        else value.from_string(text, kind_);
    } else if (letter_ == dbf_type_date && kind_ == VT_DATE) {
        // Other spellings of a date are taken when they name a real day; what names none is
        // left empty and, unless it is the zero date, reported.
        value.from_string(text, kind_);
        if (value.get_vt() != VT_DATE || !is_real_date(value.get_systemtime())) {
            value.clear();
            not_a_date_ = trim_right_blanks(text) != zero_date_text;
        }
    } else {
        value.from_string(text, kind_);
    }
}

dbf_record::dbf_record(const std::vector<dbf_descriptor>& descriptors, std::string_view data, dbf_memo_file* memo)
    : layouts_(std::make_shared<const std::vector<dbf_field_layout>>(
          dbf_layout_fields(descriptors, std::uint32_t(std::min<std::size_t>(data.size(), UINT32_MAX))))),
      memo_(memo) {
    build_fields(data);
}

dbf_record::dbf_record(std::shared_ptr<const std::vector<dbf_field_layout>> layouts, std::string_view data,
                       dbf_memo_file* memo)
    : layouts_(std::move(layouts)), memo_(memo) {
    build_fields(data);
}

dbf_record::~dbf_record() = default;

void dbf_record::build_fields(std::string_view data) {
    fields().reserve(layouts_->size());
    null_flags_ = dbf_null_flags_index(*layouts_);
    for (const auto& l : *layouts_) {
        if (l.hidden) continue;
        if (l.type.is_memo)
            add_field(std::make_unique<udb_field>(l.name, 0u));
        else
            add_field(std::make_unique<dbf_field>(std::string_view(), l));
    }
    decode(data);
}

inline void dbf_record::decode_field(dbf_field& field, std::string_view bytes) {
    field.get_variant(bytes);
    if (field.overflowed()) note_overflow(field, bytes);
    if (field.not_a_date()) note_not_a_date(field, bytes);
}

void dbf_record::decode(std::string_view data) {
    const bool traced = tk_trace_on();
    if (traced) {
        tk_trace(1, "dbf_record::ctor");
        char b[20];
        for (std::size_t i = 0; i < sizeof b; ++i) b[i] = i < data.size() ? data[i] : ' ';
        tk_trace(1, "data=%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c", b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                 b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15], b[16], b[17], b[18], b[19]);
    }
    memo_failures_.clear();
    set_deleted(!data.empty() && data[dbf_rec_deleted_flag] == dbf_deleted_mark);
    if (traced) tk_trace(1, "Got deleted flag: %d", int(is_deleted()));
    auto& list = fields();
    const std::size_t n = layouts_->size();
    for (std::size_t i = 0, f = 0; i < n; ++i) {
        const dbf_field_layout& l = (*layouts_)[i];
        if (l.hidden) continue;
        // The layout was made for the recordset's record length; a shorter buffer (only a
        // record built by hand) is clipped again so nothing outside `data` is touched.
        std::string_view bytes;
        if (l.offset < data.size()) bytes = data.substr(l.offset, l.available);
        if (l.type.is_memo)
            get_memo_field(*list[f], bytes, l.type.vartype == VT_BLOB);
        else
            decode_field(static_cast<dbf_field&>(*list[f]), bytes);
        ++f;
    }
    if (null_flags_ >= 0) apply_null_flags(data);
}

void dbf_record::note_overflow(const dbf_field& field, std::string_view bytes) {
    memo_failures_.push_back({field.name, "The value " + std::string(trim_left_blanks(cut_at_zero(bytes))) +
                                              " has more integer digits than its column holds; it is left empty"});
}

void dbf_record::note_not_a_date(const dbf_field& field, std::string_view bytes) {
    const std::string_view text = trim_right_blanks(trim_left_blanks(cut_at_zero(bytes)));
    memo_failures_.push_back({field.name, "The value " + std::string(text) + " is no real date; it is left empty"});
}

void dbf_record::apply_null_flags(std::string_view data) {
    const dbf_field_layout& flags = (*layouts_)[std::size_t(null_flags_)];
    const std::string_view bitmap = flags.offset < data.size() ? data.substr(flags.offset, flags.available) : "";
    const auto bit = [&](int b) {
        const std::size_t byte = std::size_t(b) / 8;
        if (b < 0 || byte >= bitmap.size()) return false;
        const auto v = std::uint8_t(bitmap[byte]);
        if (v == dbf_blank && flags.blank_is_padding) return false;
        return (v >> (b % 8) & 1) != 0;
    };
    auto& list = fields();
    for (std::size_t i = 0, f = 0; i < layouts_->size(); ++i) {
        const dbf_field_layout& l = (*layouts_)[i];
        if (l.hidden) continue;
        udb_field& value = *list[f++];
        if (bit(l.null_bit)) {
            value.clear();
        } else if (l.letter == dbf_type_varchar && !bit(l.length_bit)) {
            const std::string_view bytes = data.substr(std::min<std::size_t>(l.offset, data.size()), l.available);
            if (l.type.vartype == VT_BLOB) value.attach_binary(bytes.data(), bytes.size());
            else value.attach_string(bytes);  // full width
        } else if (bit(l.length_bit) && l.available > 0) {
            // Shorter than the field: the length sits in the field's last byte.
            const std::string_view bytes = data.substr(l.offset, l.available);
            const std::size_t length = std::min<std::size_t>(std::uint8_t(bytes.back()), bytes.size() - 1);
            // A length of 0 is an empty value, not an absent one: only the null bit says absent.
            if (l.letter == dbf_type_varbinary || l.type.vartype == VT_BLOB) {
                value.attach_binary(bytes.data(), length);
            } else {
                value.attach_string(bytes.substr(0, length));
            }
        }
    }
}

void dbf_record::get_memo_field(udb_field& field, std::string_view bytes, bool field_is_binary) {
    const bool traced = tk_trace_on();
    if (traced) tk_trace(1, "dbf_record::get_memo_field");
    if (memo_ == nullptr) {
        if (traced) tk_trace(1, "No MEMO file!");
        field.clear();
        return;
    }
    const bool binary = field_is_binary;
    const std::uint64_t block = memo_->get_block_number(bytes);
    if (traced) tk_trace(1, "Got memo block number: %llu", static_cast<unsigned long long>(block));
    if (block == 0) {
        field.clear();
        return;
    }
    try {
        memo_->read_memo(block, memo_text_);
    } catch (const tk_exception& e) {
        if (e.level >= tk_level_internal) throw;
        field.clear();
        memo_failures_.push_back({field.name, e.message});
        return;
    }
    if (binary) {
        field.attach_binary(memo_text_.data(), memo_text_.size());
        return;
    }
    // Text memos lose the zero bytes writers pad the last block with (and, in dBase III memos,
    // put before the terminator); zero bytes inside the text stay.
    std::size_t n = memo_text_.size();
    while (n > 0 && memo_text_[n - 1] == '\0') --n;
    if (traced) tk_trace(1, "Got MEMO: %.*s", int(n), memo_text_.c_str());
    field.attach_string(std::string_view(memo_text_.data(), n));
}
