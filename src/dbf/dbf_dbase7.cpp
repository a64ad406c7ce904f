#include "dbf/dbf_dbase7.h"

#include <cmath>
#include <cstring>

#include "toolkit/tk_code_page.h"
#include "toolkit/tk_coding.h"
#include "toolkit/tk_trace.h"

namespace {

constexpr std::uint16_t max_calendar_year = 9999;
constexpr std::int64_t ms_per_second = 1000;
constexpr std::int64_t seconds_per_day = 86400;

// A language driver name that names an OEM code page: "DB", three digits, then the country.
constexpr std::size_t driver_prefix_size = 2;
constexpr std::size_t driver_code_page_digits = 3;

double bits_to_double(std::uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

const std::uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// dBase 7 counts days with 0001-01-01 as day 1; the calendar is the Julian-day one of the
// other DBF date forms.
constexpr std::int64_t julian_day_of_day_0 = dbf_julian_day_0001_01_01 - 1;

// Big-endian bytes of `v`, as many as `room` holds.
void put_be(char* out, std::size_t room, std::uint64_t v, std::size_t size) {
    for (std::size_t i = 0; i < size && i < room; ++i) out[i] = char(v >> (8 * (size - 1 - i)));
}

std::uint64_t double_to_bits(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

void decode_integer(std::string_view bytes, ole_variant& out) {
    if (bytes.size() < dbf7_size_integer) {
        out.clear();
        return;
    }
    const std::uint32_t stored = tk_decode_be32(bytes_of(bytes));
    if (stored == 0) {
        out.clear();
        return;
    }
    out = ole_variant(int(std::int32_t(stored ^ dbf7_integer_sign)));
}

void decode_double(std::string_view bytes, ole_variant& out) {
    if (bytes.size() < dbf7_size_double) {
        out.clear();
        return;
    }
    const std::uint64_t stored = tk_decode_be64(bytes_of(bytes));
    const double v = bits_to_double((stored & dbf7_double_sign) ? stored ^ dbf7_double_sign : ~stored);
    // All-zero bytes turn into a NaN: no value. No column holds an infinity either.
    if (!std::isfinite(v)) out.clear();
    else out = ole_variant(v);
}

void decode_timestamp(std::string_view bytes, ole_variant& out) {
    out.clear();
    if (bytes.size() < dbf7_size_timestamp) return;
    const double ms = bits_to_double(tk_decode_be64(bytes_of(bytes)));
    // Day 0 (all-zero bytes) and anything outside the calendar years 1 to 9999 is no value.
    constexpr double last_ms = 3652060.0 * dbf7_ms_per_day;  // the end of 9999-12-31
    if (!(ms >= dbf7_ms_per_day && ms < last_ms)) return;
    const std::int64_t seconds = std::llround(ms) / ms_per_second;
    std::int64_t y, m, d;
    dbf_civil_from_julian_day(julian_day_of_day_0 + seconds / seconds_per_day, y, m, d);
    if (y < 1 || y > max_calendar_year) return;
    const std::int64_t tod = seconds % seconds_per_day;
    out = ole_variant(ole_make_systemtime(int(y), int(m), int(d), int(tod / 3600), int(tod % 3600 / 60), int(tod % 60)));
}

}  // namespace

bool dbf7_is_dbase7(std::uint8_t version) { return version == dbf_ver_dbase7 || version == dbf_ver_dbase7_memo; }

dbf7_field_list dbf7_read_fields(tk_file& file, std::uint32_t header_length) {
    dbf7_field_list list;
    const std::uint32_t n =
        header_length > dbf7_first_descriptor ? (header_length - dbf7_first_descriptor) / dbf7_descriptor_size : 0;
    tk_trace(2, "dBase 7 table has room for %d fields", int(n));
    const std::uint64_t file_size = file.get_length();
    for (std::uint32_t i = 0; i <= n; ++i) {
        const std::uint64_t at = dbf7_first_descriptor + std::uint64_t(dbf7_descriptor_size) * i;
        // One look past the room the header length gives, as for the other tables: a header
        // length that is too short still shows where the field list ends.
        if (at >= file_size) break;
        if (file.read_u8(at) == dbf_descriptor_terminator) {
            list.terminator_at = at;
            break;
        }
        if (i == n) break;
        std::uint8_t long_d[dbf7_descriptor_size];
        file.get_at(at, long_d, sizeof long_d);
        const char* name = reinterpret_cast<const char*>(long_d + dbf7_fd_name);
        list.names.emplace_back(name, strnlen(name, dbf7_fd_name_size));
        dbf_descriptor d{};
        std::memcpy(d.data() + dbf_fd_name, long_d + dbf7_fd_name, dbf_fd_name_size);
        d[dbf_fd_type] = long_d[dbf7_fd_type];
        d[dbf_fd_length] = long_d[dbf7_fd_length];
        d[dbf_fd_decimals] = long_d[dbf7_fd_decimals];
        list.descriptors.push_back(d);
    }
    return list;
}

dbf_field_type dbf7_map_type(const dbf_descriptor& d) {
    dbf_field_type t = dbf_map_type(d);
    switch (dbf_type_letter(d)) {
    case dbf7_type_autoinc:
    case dbf_type_integer:
        t.vartype = VT_I4;
        break;
    case dbf7_type_double:
        t.vartype = VT_R8;
        break;
    case dbf7_type_timestamp:
        t.vartype = VT_DATE;
        t.flags = ole_date::kind_date_time;
        break;
    case dbf7_type_binary:
        // Like G, a block number in the record; the bytes are in the memo file.
        t.vartype = VT_BLOB;
        t.size = 0;
        t.is_memo = true;
        return t;
    default:
        return t;
    }
    // The width stays what the ordinary map counts for the letter, so field positions do not
    // depend on the reading; the decoders use the leading bytes they need.
    t.size = t.width;
    if (t.vartype != VT_DATE) t.flags = 0;
    t.is_memo = false;
    return t;
}

void dbf7_adapt_layouts(std::vector<dbf_field_layout>& layouts, const std::vector<dbf_descriptor>& descriptors,
                        const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < layouts.size() && i < descriptors.size(); ++i) {
        dbf_field_layout& l = layouts[i];
        l.type = dbf7_map_type(descriptors[i]);  // the same width, so positions stay
        if (i < names.size()) l.name = names[i];
        l.dbase7 = true;
    }
}

bool dbf7_decode(char letter, std::string_view bytes, ole_variant& out) {
    switch (letter) {
    case dbf_type_integer:
    case dbf7_type_autoinc:
        decode_integer(bytes, out);
        return true;
    case dbf7_type_double:
        decode_double(bytes, out);
        return true;
    case dbf7_type_timestamp:
        decode_timestamp(bytes, out);
        return true;
    default:
        return false;
    }
}

bool dbf7_encode(char letter, const ole_variant& value, char* out, std::size_t room) {
    if (letter != dbf_type_integer && letter != dbf7_type_autoinc && letter != dbf7_type_double &&
        letter != dbf7_type_timestamp)
        return false;
    std::memset(out, 0, room);  // zero bytes: no value, in every one of these forms
    if (value.is_empty()) return true;
    switch (letter) {
    case dbf7_type_double: {
        const std::uint64_t bits = double_to_bits(value.to_double());
        put_be(out, room, (bits & dbf7_double_sign) ? ~bits : bits | dbf7_double_sign, dbf7_size_double);
        break;
    }
    case dbf7_type_timestamp: {
        if (value.get_vt() != VT_DATE) break;
        const ole_systemtime& st = value.get_systemtime();
        const std::int64_t seconds = (dbf_julian_day(st.year, st.month, st.day) - julian_day_of_day_0) * seconds_per_day +
                                     st.hour * 3600 + st.minute * 60 + st.second;
        put_be(out, room, double_to_bits(double(seconds * ms_per_second)), dbf7_size_timestamp);
        break;
    }
    default:
        put_be(out, room, std::uint32_t(std::int32_t(value.to_long())) ^ dbf7_integer_sign, dbf7_size_integer);
        break;
    }
    return true;
}

std::string dbf7_read_driver_name(tk_file& file) {
    if (file.get_length() < dbf7_hdr_driver_name + dbf7_hdr_driver_name_size) return std::string();
    char name[dbf7_hdr_driver_name_size];
    file.get_at(dbf7_hdr_driver_name, name, sizeof name);
    return std::string(name, strnlen(name, sizeof name));
}

std::string dbf7_code_page_of_driver_name(std::string_view name) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    if (name.size() < driver_prefix_size + driver_code_page_digits || upper(name[0]) != 'D' || upper(name[1]) != 'B')
        return std::string();
    const std::string_view digits = name.substr(driver_prefix_size, driver_code_page_digits);
    for (const char c : digits)
        if (c < '0' || c > '9') return std::string();
    return tk_code_page_name(digits).value_or(std::string());
}
