/*
 * Holds one automation value tagged by vt_. Small kinds live in the union u_, 64-bit integers in
 * i8_ and ui8_, dates as the record st_, and strings, byte arrays and decimal texts in bytes_.
 * Constructors and the builders write a kind and its payload; the get_ accessors demand the exact
 * kind and throw otherwise. to_long, to_double and to_bool convert between kinds, append_to prints
 * a value, and from_string parses text into a requested kind. Every change of kind goes through
 * set_kind before the payload is written, and copies carry bytes_ only for the kinds that read it.
 */
#include "values/ole_variant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "toolkit/tk_string.h"
#include "toolkit/tk_trace.h"
#include "values/ole_number_text.h"

namespace {

// Status codes of the automation conversions, as the trace has always shown them.
constexpr unsigned status_ok = 0x00000000;
// Both codes only reach the trace lines; no method returns them, and a failed conversion shows up
// as a zero or an empty value instead.
constexpr unsigned status_overflow = 0x8002000A;

// Only these two kinds keep their whole payload in bytes_.
bool holds_bytes(ole_vartype kind) { return kind == VT_BSTR || kind == VT_UI1_ARRAY; }
// Kinds whose copies must carry the byte string: a VT_DECIMAL may hold its number as text.
bool copies_bytes(ole_vartype kind) { return holds_bytes(kind) || kind == VT_DECIMAL; }

// A text up to its first zero byte: what every text operation of a value reads.
std::string_view up_to_zero(std::string_view text) { return text.substr(0, text.find('\0')); }

// The text with every decimal comma read as a point. `buffer` holds the changed copy when one
// is needed; texts without a comma (nearly all) are not copied.
std::string_view comma_as_point(std::string_view text, std::string& buffer) {
    // The returned view may point into `buffer`, so the caller keeps the buffer alive while it
    // reads the view. Every comma is replaced, so "1,5" reads as 1.5, and "1,234.5" becomes
    // "1.234.5", which ole_atof reads as 1.234.
    if (text.find(',') == std::string_view::npos) return text;
    buffer.assign(text);
    std::replace(buffer.begin(), buffer.end(), ',', '.');
    return buffer;
}

// 24 characters hold any 64-bit integer: at most 20 digits and a sign.
template <class T>
void append_integer(std::string& out, T value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

// For example 1.5 at precision 15 appends "1.500000000000000e+000", because ole_format_exponent
// pads the exponent to three digits.
void append_exponent(std::string& out, double value, int precision) {
    char buf[ole_exponent_text_capacity];
    out.append(buf, ole_format_exponent(value, precision, buf));
}

// ASCII letters of `a` compared without case against `b`, which is written in lower case.
bool equals_nocase(std::string_view a, std::string_view b) {
    // Only `a` is folded to lower case, so "TRUE" matches "true", but `b` must already be written
    // in lower case.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// Gives -1 for any character that is not a hexadecimal digit; the blob reader uses that to tell
// where a pair stops.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Truncation toward zero that stays inside the 32-bit range instead of being undefined.
std::int32_t truncate_to_i4(double x) {
    // The comparisons run before the cast, which would be undefined out of range: 3e9 gives
    // INT32_MAX, -2.7 gives -2, and NaN gives 0.
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (x <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(x);
}

}  // namespace

// Thrown by from_string for a kind it has no parser for; the error is raised at the fatal level.
ole_type_exception::ole_type_exception() : tk_exception("The operating type is not supported yet", tk_level_fatal) {}

ole_cast_exception::ole_cast_exception() : tk_exception("The value cannot be converted to the requested type", tk_level_fatal) {}

// ---- Construction -------------------------------------------------------------------------

ole_variant::ole_variant() noexcept { TK_TRACE(1, "ole_variant::ctor"); }

// True is stored as -1 (all bits set), the pattern that to_bool and append_to alone treat as true.
ole_variant::ole_variant(bool value) : vt_(VT_BOOL) {
    TK_TRACE(1, "ole_variant::ctor from bool(%d)", value ? 1 : 0);
    u_.boolean = value ? -1 : 0;
}

// A plain char always becomes VT_I1, whether or not char is signed on the platform.
ole_variant::ole_variant(char value) : vt_(VT_I1) {
    TK_TRACE(1, "ole_variant::ctor from char(%d)", static_cast<int>(value));
    u_.i1 = static_cast<std::int8_t>(value);
}

ole_variant::ole_variant(signed char value) : vt_(VT_I1) {
    TK_TRACE(1, "ole_variant::ctor from char(%d)", static_cast<int>(value));
    u_.i1 = value;
}

ole_variant::ole_variant(unsigned char value) : vt_(VT_UI1) {
    TK_TRACE(1, "ole_variant::ctor from byte(%u)", static_cast<unsigned>(value));
    u_.ui1 = value;
}

ole_variant::ole_variant(short value) : vt_(VT_I2) {
    TK_TRACE(1, "ole_variant::ctor from short(%d)", static_cast<int>(value));
    u_.i2 = value;
}

ole_variant::ole_variant(unsigned short value) : vt_(VT_UI2) {
    TK_TRACE(1, "ole_variant::ctor from unsigned short(%u)", static_cast<unsigned>(value));
    u_.ui2 = value;
}

ole_variant::ole_variant(int value) : vt_(VT_I4) {
    TK_TRACE(1, "ole_variant::ctor from int(%d)", value);
    u_.i4 = value;
}

ole_variant::ole_variant(unsigned int value) : vt_(VT_UI4) {
    TK_TRACE(1, "ole_variant::ctor from unsigned int(%u)", value);
    u_.ui4 = value;
}

// The 64-bit kinds keep their value in i8_ and ui8_, outside the union, so every accessor and
// conversion for them reads those fields.
ole_variant::ole_variant(long value) : i8_(value), vt_(VT_I8) {
    TK_TRACE(1, "ole_variant::ctor from hyper(%lld)", static_cast<long long>(value));
}

ole_variant::ole_variant(unsigned long value) : ui8_(value), vt_(VT_UI8) {
    TK_TRACE(1, "ole_variant::ctor from uhyper(%llu)", static_cast<unsigned long long>(value));
}

ole_variant::ole_variant(long long value) : i8_(value), vt_(VT_I8) {
    TK_TRACE(1, "ole_variant::ctor from hyper(%lld)", value);
}

ole_variant::ole_variant(unsigned long long value) : ui8_(value), vt_(VT_UI8) {
    TK_TRACE(1, "ole_variant::ctor from uhyper(%llu)", value);
}

ole_variant::ole_variant(float value) : vt_(VT_R4) {
    TK_TRACE(1, "ole_variant::ctor from float(%g)", static_cast<double>(value));
    u_.r4 = value;
}

ole_variant::ole_variant(double value) : vt_(VT_R8) {
    TK_TRACE(1, "ole_variant::ctor from double(%g)", value);
    u_.r8 = value;
}

// A null pointer gives an empty string value rather than a read through it.
ole_variant::ole_variant(const char* text) : ole_variant(std::string_view(text == nullptr ? "" : text)) {}

ole_variant::ole_variant(const char* data, std::size_t size) : ole_variant(std::string_view(data, size)) {}

// The bytes are copied as they are, zero bytes included; the text operations later read only up to
// the first zero byte.
ole_variant::ole_variant(std::string_view text) : vt_(VT_BSTR), bytes_(text) {
    TK_TRACE(1, "ole_variant::ctor from string(%zu bytes)", text.size());
}

ole_variant::ole_variant(const std::string& text) : ole_variant(std::string_view(text)) {}

ole_variant::ole_variant(std::string&& text) noexcept : vt_(VT_BSTR), bytes_(std::move(text)) {
    TK_TRACE(1, "ole_variant::ctor from string(%zu bytes)", bytes_.size());
}

// attach_binary sets the kind, so the value starts as the default and becomes VT_UI1_ARRAY there.
ole_variant::ole_variant(const std::vector<std::uint8_t>& bytes) {
    TK_TRACE(1, "ole_variant::ctor from binary(%zu bytes)", bytes.size());
    attach_binary(bytes.data(), bytes.size());
}

ole_variant::ole_variant(const ole_systemtime& st) {
    TK_TRACE(1, "ole_variant::ctor from SYSTEMTIME");
    set_date(st);
}

ole_variant::ole_variant(ole_currency cy) : vt_(VT_CY) {
    TK_TRACE(1, "ole_variant::ctor from CY(%lld)", static_cast<long long>(cy.amount));
    u_.cy = cy.amount;
}

ole_variant::ole_variant(const ole_decimal& dec) : vt_(VT_DECIMAL) {
    TK_TRACE(1, "ole_variant::ctor from DECIMAL");
    u_.dec = dec;
    u_.dec.reserved = VT_DECIMAL;  // the standard form keeps the kind in the reserved field
}

// bytes_ is copied only for kinds that read it, so a value of another kind carries no stale bytes
// into its copy.
ole_variant::ole_variant(const ole_variant& other)
    : i8_(other.i8_),
      ui8_(other.ui8_),
      st_(other.st_),
      vt_(other.vt_),
      u_(other.u_),
      bytes_(copies_bytes(other.vt_) ? other.bytes_ : std::string()) {
    TK_TRACE(1, "ole_variant::copy ctor");
}

// The source is left VT_EMPTY through clear(), so it never keeps a kind that points at bytes it no
// longer holds.
ole_variant::ole_variant(ole_variant&& other) noexcept
    : i8_(other.i8_), ui8_(other.ui8_), st_(other.st_), vt_(other.vt_), u_(other.u_), bytes_(std::move(other.bytes_)) {
    other.clear();
}

// The self-check keeps the copy of bytes_ from reading itself.
ole_variant& ole_variant::operator=(const ole_variant& other) {
    if (this == &other) return *this;
    if (copies_bytes(other.vt_)) {
        bytes_ = other.bytes_;  // first, so a failed copy leaves this value as it was
    } else {
        bytes_.clear();
    }
    i8_ = other.i8_;
    ui8_ = other.ui8_;
    st_ = other.st_;
    vt_ = other.vt_;
    u_ = other.u_;
    return *this;
}

// Like the move constructor, the source ends up cleared to VT_EMPTY.
ole_variant& ole_variant::operator=(ole_variant&& other) noexcept {
    if (this == &other) return *this;
    i8_ = other.i8_;
    ui8_ = other.ui8_;
    st_ = other.st_;
    vt_ = other.vt_;
    u_ = other.u_;
    bytes_ = std::move(other.bytes_);
    other.clear();
    return *this;
}

ole_variant::~ole_variant() = default;

// VT_NULL differs from the default VT_EMPTY only in its kind: both convert to zero or false and
// print nothing.
ole_variant ole_variant::make_null() noexcept {
    ole_variant v;
    v.vt_ = VT_NULL;
    return v;
}

// Any 16-bit pattern is kept. With raw 1, to_long gives 1 while to_bool gives false and append_to
// prints "0", because only -1 counts as true.
ole_variant ole_variant::make_bool_raw(std::int16_t raw) noexcept {
    ole_variant v;
    v.vt_ = VT_BOOL;
    v.u_.boolean = raw;
    return v;
}

// The number stays as text in bytes_; the conversions and append_to check is_decimal_text and read
// that text instead of the 96-bit fields.
ole_variant ole_variant::make_decimal_text(std::string text) {
    ole_variant v;
    v.set_kind(VT_DECIMAL);
    // An invalid scale keeps every 96-bit operation from taking the payload for a number.
    v.u_.dec.scale = ole_decimal::max_scale + 1;
    v.u_.dec.reserved = VT_DECIMAL;
    v.bytes_ = std::move(text);
    return v;
}

ole_variant ole_variant::make_from_string(std::string_view text, ole_vartype kind) {
    ole_variant v;
    v.from_string(text, kind);
    return v;
}

void ole_variant::clear() noexcept { set_kind(VT_EMPTY); }

// The kind is set first, so the moved bytes stay in place under the new kind.
void ole_variant::set_bytes(ole_vartype kind, std::string&& bytes) noexcept {
    set_kind(kind);
    bytes_ = std::move(bytes);
}

// Only the record is stored; the conversion result here is dropped and serves only to report a bad
// record in the trace.
void ole_variant::set_date(const ole_systemtime& st) {
    // The automation date is derived from the record when asked for (get_date): a conversion
    // prints the record and never needs it, and every date field of every record comes here.
    // A record it cannot be derived from is still noted in the trace at once.
    set_kind(VT_DATE);
    st_ = st;
    double date = 0.0;
    if (tk_trace_on() && !ole_systemtime_to_variant_time(st, date)) tk_trace(2, "Failed to convert SYSTEMTIME->VARIANT");
}

// ---- Payload access -----------------------------------------------------------------------

void ole_variant::require(ole_vartype kind, int line) const {
    // `line` is the caller's line, so the assertion points at the accessor that was used with the
    // wrong kind.
    if (vt_ != kind) throw tk_mail_assertion(__FILE__, line);
}

std::int8_t ole_variant::get_i1() const { require(VT_I1, __LINE__); return u_.i1; }
std::uint8_t ole_variant::get_ui1() const { require(VT_UI1, __LINE__); return u_.ui1; }
std::int16_t ole_variant::get_i2() const { require(VT_I2, __LINE__); return u_.i2; }
std::uint16_t ole_variant::get_ui2() const { require(VT_UI2, __LINE__); return u_.ui2; }
std::int32_t ole_variant::get_i4() const { require(VT_I4, __LINE__); return u_.i4; }
std::uint32_t ole_variant::get_ui4() const { require(VT_UI4, __LINE__); return u_.ui4; }
std::int64_t ole_variant::get_i8() const { require(VT_I8, __LINE__); return i8_; }
std::uint64_t ole_variant::get_ui8() const { require(VT_UI8, __LINE__); return ui8_; }
float ole_variant::get_r4() const { require(VT_R4, __LINE__); return u_.r4; }
double ole_variant::get_r8() const { require(VT_R8, __LINE__); return u_.r8; }
std::int16_t ole_variant::get_bool_raw() const { require(VT_BOOL, __LINE__); return u_.boolean; }
ole_currency ole_variant::get_cy() const { require(VT_CY, __LINE__); return ole_currency{u_.cy}; }
const ole_decimal& ole_variant::get_decimal() const { require(VT_DECIMAL, __LINE__); return u_.dec; }
const ole_systemtime& ole_variant::get_systemtime() const { require(VT_DATE, __LINE__); return st_; }
// The date is derived again on every call; the conversion's success flag is ignored, and `date`
// starts at 0.0.
double ole_variant::get_date() const {
    require(VT_DATE, __LINE__);
    double date = 0.0;
    ole_systemtime_to_variant_time(st_, date);  // set_date traced a record it cannot convert
    return date;
}
// Unlike append_to, the view includes any bytes after a zero byte. It points into bytes_ and
// becomes invalid once the value changes.
std::string_view ole_variant::get_string() const { require(VT_BSTR, __LINE__); return bytes_; }
std::string_view ole_variant::get_binary() const { require(VT_UI1_ARRAY, __LINE__); return bytes_; }

// The pointer allows writes into the array in place, for example after allocate_safe_array has
// sized it; the size cannot be changed through it.
std::uint8_t* ole_variant::binary_data() {
    require(VT_UI1_ARRAY, __LINE__);
    return reinterpret_cast<std::uint8_t*>(bytes_.data());
}

std::size_t ole_variant::binary_size() const {
    require(VT_UI1_ARRAY, __LINE__);
    return bytes_.size();
}

// ---- Conversions --------------------------------------------------------------------------

std::int32_t ole_variant::to_long() const {
    // VT_CY, VT_DATE, VT_BSTR and the byte array fall to the default case and throw.
    TK_TRACE(1, "ole_variant::to_long");
    switch (vt_) {
        case VT_EMPTY:
        case VT_NULL: return 0;
        case VT_I2: return u_.i2;
        case VT_BOOL: return u_.boolean;
        case VT_I4: return u_.i4;
        // Values above INT32_MAX wrap around: 3000000000 gives -1294967296.
        case VT_UI4: return static_cast<std::int32_t>(u_.ui4);
        case VT_R4: return truncate_to_i4(u_.r4);
        case VT_R8: return truncate_to_i4(u_.r8);
        case VT_DECIMAL: {
            std::int32_t result = 0;
            if (is_decimal_text()) {
                // Rounded half away from zero; outside the 32-bit range gives 0 like the 96-bit form.
                const double d = std::round(ole_atof(bytes_));
                const bool fits = d >= double(std::numeric_limits<std::int32_t>::min()) &&
                                  d <= double(std::numeric_limits<std::int32_t>::max());
                return fits ? static_cast<std::int32_t>(d) : 0;
            }
            // A value that does not fit gives 0, and the overflow code goes to the trace.
            const bool ok = ole_decimal_to_i4(u_.dec, result);
            TK_TRACE(1, "from DECIMAL, hr=%08X", ok ? status_ok : status_overflow);
            return ok ? result : 0;
        }
        case VT_I1: return u_.i1;
        case VT_UI1: return u_.ui1;
        case VT_UI2: return u_.ui2;
        // Only the low 32 bits are kept: 4294967297 (2^32 + 1) gives 1.
        case VT_I8: return static_cast<std::int32_t>(static_cast<std::uint32_t>(i8_));
        case VT_UI8: return static_cast<std::int32_t>(static_cast<std::uint32_t>(ui8_));
        default: throw tk_mail_assertion(__FILE__, __LINE__);
    }
}

double ole_variant::to_double() const {
    // VT_DATE, VT_BSTR and the byte array throw. 64-bit integers above 2^53 lose their low digits
    // in the double.
    TK_TRACE(1, "ole_variant::to_double");
    switch (vt_) {
        case VT_EMPTY:
        case VT_NULL: return 0.0;
        case VT_I1: return u_.i1;
        case VT_I2: return u_.i2;
        case VT_BOOL: return u_.boolean;
        case VT_I4: return u_.i4;
        case VT_UI1: return u_.ui1;
        case VT_UI2: return u_.ui2;
        case VT_UI4: return u_.ui4;
        case VT_R4: return u_.r4;
        case VT_R8: return u_.r8;
        case VT_I8: return static_cast<double>(i8_);
        case VT_UI8: return static_cast<double>(ui8_);
        case VT_CY: {
            const double result = ole_currency_to_double(ole_currency{u_.cy});
            TK_TRACE(1, "from CURRECY: res=%lg, hr=%08X", result, status_ok);
            return result;
        }
        case VT_DECIMAL: {
            if (is_decimal_text()) return ole_atof(bytes_);
            // A 96-bit decimal that fails is_valid gives 0.0 rather than a reading of its fields.
            const bool ok = u_.dec.is_valid();
            const double result = ok ? ole_decimal_to_double(u_.dec) : 0.0;
            TK_TRACE(1, "from DECIMAL: res=%lg, hr=%08X", result, ok ? status_ok : status_overflow);
            return result;
        }
        default: throw tk_mail_assertion(__FILE__, __LINE__);
    }
}

// VT_CY, VT_DATE and the byte kinds throw here.
bool ole_variant::to_bool() const {
    TK_TRACE(1, "ole_variant::to_bool");
    switch (vt_) {
        case VT_EMPTY:
        case VT_NULL: return false;
        case VT_I1: return u_.i1 != 0;
        case VT_UI1: return u_.ui1 != 0;
        case VT_I2: return u_.i2 != 0;
        case VT_UI2: return u_.ui2 != 0;
        case VT_I4: return u_.i4 != 0;
        case VT_UI4: return u_.ui4 != 0;
        case VT_R4: return u_.r4 != 0.0f;  // NaN compares unequal, so it counts as true
        case VT_R8: return u_.r8 != 0.0;
        case VT_BOOL: return u_.boolean == -1;  // other patterns are not the standard's true
        // This goes through to_long, so the decimal text "0.4" rounds to 0 and gives false, "0.5"
        // gives true, and an out-of-range "5e9" gives false.
        case VT_DECIMAL: return to_long() != 0;
        case VT_I8: return i8_ != 0;
        case VT_UI8: return ui8_ != 0;
        default: throw tk_mail_assertion(__FILE__, __LINE__);
    }
}

std::string ole_variant::to_string() const {
    std::string out;
    append_to(out);
    return out;
}

// The text is appended to `out` without clearing it, so fields can be joined into a single buffer.
void ole_variant::append_to(std::string& out) const {
    switch (vt_) {
        case VT_I1: append_integer(out, static_cast<int>(u_.i1)); break;
        case VT_I2: append_integer(out, static_cast<int>(u_.i2)); break;
        case VT_I4: append_integer(out, u_.i4); break;
        case VT_UI1: append_integer(out, static_cast<unsigned>(u_.ui1)); break;
        case VT_UI2: append_integer(out, static_cast<unsigned>(u_.ui2)); break;
        case VT_UI4: append_integer(out, u_.ui4); break;
        case VT_I8: append_integer(out, i8_); break;
        case VT_UI8: append_integer(out, ui8_); break;
        // A float prints with 6 digits after the point, so 1.5f appends "1.500000e+000".
        case VT_R4: append_exponent(out, static_cast<double>(u_.r4), 6); break;
        case VT_R8: append_exponent(out, u_.r8, 15); break;
        case VT_CY: ole_currency_append(ole_currency{u_.cy}, out); break;
        case VT_DECIMAL:
            if (is_decimal_text()) out += bytes_;
            else ole_decimal_append(u_.dec, out);
            break;
        case VT_DATE: ole_date(st_).append_to(out); break;
        case VT_BSTR: out += up_to_zero(bytes_); break;
        // Any pattern other than -1 prints as "0", matching to_bool.
        case VT_BOOL: out += u_.boolean == -1 ? '1' : '0'; break;
        case VT_UI1_ARRAY: {
            if (bytes_.empty()) break;
            // At most max_binary_text_bytes bytes are printed. tk_to_hex writes two digits per
            // byte plus a zero byte, which is why the resize counts one extra character and
            // pop_back drops it; two bytes append six characters.
            const std::size_t n = std::min(bytes_.size(), max_binary_text_bytes);
            const std::size_t at = out.size();
            out.resize(at + 2 + 2 * n + 1);
            out[at] = '0';
            out[at + 1] = 'x';
            tk_to_hex(n, bytes_.data(), out.data() + at + 2);
            out.pop_back();  // the zero byte the digits end with
            break;
        }
        default: break;  // the absent values and kinds without a text form print nothing
    }
}

// ---- Building from text -------------------------------------------------------------------

void ole_variant::from_string(std::string_view text, ole_vartype kind) {
    // A string target keeps the whole text, zero bytes included; every other kind parses only up
    // to the first zero byte.
    TK_TRACE(1, "ole_variant::from_string('%s', 0x%08X)", std::string(text).c_str(), static_cast<unsigned>(kind));
    if (kind == VT_BSTR) {
        attach_string(text);
        TK_TRACE(1, "VariantChangeType succeeded");
        return;
    }
    from_string_typed(up_to_zero(text), kind);
}

void ole_variant::from_string(std::string&& text, ole_vartype kind) {
    // Only the string target can take ownership of the text; the other kinds parse it through the
    // view.
    if (kind != VT_BSTR) {
        from_string(std::string_view(text), kind);
        return;
    }
    TK_TRACE(1, "ole_variant::from_string('%s', 0x%08X)", text.c_str(), static_cast<unsigned>(kind));
    attach_string(std::move(text));
    TK_TRACE(1, "VariantChangeType succeeded");
}

void ole_variant::from_string_typed(std::string_view text, ole_vartype kind) {
    // Empty text clears the value to VT_EMPTY whatever kind was asked for, even VT_NULL or a kind
    // that would otherwise throw.
    if (text.empty()) {
        clear();
        return;
    }
    switch (kind) {
        // Each case reads the text completely before the value changes: the text may be this
        // value's own string.
        case VT_I1: {
            // ole_atoi saturates to 32 bits, and then only the low 8 bits are kept: "300" gives 44
            // and "-1" gives -1.
            const auto v = static_cast<std::int8_t>(ole_atoi(text));  // the low 8 bits
            set_kind(VT_I1);
            u_.i1 = v;
            return;
        }
        case VT_UI1: {
            // "256" gives 0 and "-1" gives 255.
            const auto v = static_cast<std::uint8_t>(ole_atoi(text));
            set_kind(VT_UI1);
            u_.ui1 = v;
            return;
        }
        case VT_I2: {
            // "40000" keeps its low 16 bits and gives -25536.
            const auto v = static_cast<std::int16_t>(ole_atoi(text));
            set_kind(VT_I2);
            u_.i2 = v;
            return;
        }
        case VT_UI2: {
            const auto v = static_cast<std::uint16_t>(ole_atoi(text));
            set_kind(VT_UI2);
            u_.ui2 = v;
            return;
        }
        case VT_I4: {
            const std::int32_t v = ole_atoi(text);
            set_kind(VT_I4);
            u_.i4 = v;
            return;
        }
        case VT_UI4: {
            std::uint64_t v = 0;
            // Text without digits gives 0, "-1" gives 4294967295, and "5000000000" stops at
            // 4294967295.
            if (!ole_scan_unsigned(text, std::numeric_limits<std::uint32_t>::max(), v)) v = 0;
            set_kind(VT_UI4);
            u_.ui4 = static_cast<std::uint32_t>(v);
            return;
        }
        case VT_I8: {
            // ole_atoi64 saturates: "9999999999999999999" gives INT64_MAX.
            const std::int64_t v = ole_atoi64(text);
            set_kind(VT_I8);
            i8_ = v;
            return;
        }
        case VT_UI8: {
            std::uint64_t v = 0;
            if (!ole_scan_unsigned(text, std::numeric_limits<std::uint64_t>::max(), v)) v = 0;
            set_kind(VT_UI8);
            ui8_ = v;
            return;
        }
        case VT_R4:
        case VT_R8: {
            // A decimal comma reads as a point; the reader itself never looks at the locale.
            std::string buffer;
            const double v = ole_atof(comma_as_point(text, buffer));
            set_kind(kind);
            if (kind == VT_R4) {
                u_.r4 = static_cast<float>(v);
            } else {
                u_.r8 = v;
            }
            return;
        }
        case VT_CY:
        case VT_DECIMAL: {
            std::string buffer;
            const std::string_view dotted = comma_as_point(text, buffer);
            if (kind == VT_CY) {
                ole_currency cy;
                // Text that cannot be parsed leaves the value empty rather than throwing; the
                // decimal case below does the same.
                if (!ole_currency_from_string(dotted, cy)) {
                    TK_TRACE(3, "VarCyFromStr failed: %08X", status_overflow);
                    clear();
                    return;
                }
                set_kind(VT_CY);
                u_.cy = cy.amount;
            } else {
                ole_decimal dec;
                if (!ole_decimal_from_string(dotted, dec)) {
                    TK_TRACE(3, "VarDecFromStr failed: %08X", status_overflow);
                    clear();
                    return;
                }
                set_kind(VT_DECIMAL);
                u_.dec = dec;
                // As in the decimal constructor, the reserved field keeps the kind.
                u_.dec.reserved = VT_DECIMAL;
            }
            return;
        }
        case VT_DATE: {
            // An unreadable date also clears the value to VT_EMPTY.
            const ole_date date(text);
            if (date.is_valid()) {
                set_date(date.get_systemtime());
            } else {
                clear();
            }
            return;
        }
        case VT_BOOL: {
            bool value;
            // Only whole words match: " yes" with a leading blank fails here, and ole_atoi then
            // reads no digits, so it gives false. "2" gives true and "abc" gives false.
            if (equals_nocase(text, "yes") || equals_nocase(text, "true")) {
                value = true;
            } else if (equals_nocase(text, "no") || equals_nocase(text, "false")) {
                value = false;
            } else {
                value = ole_atoi(text) != 0;
            }
            set_kind(VT_BOOL);
            u_.boolean = value ? -1 : 0;
            return;
        }
        case VT_BLOB:
        case VT_UI1_ARRAY: {
            // The length is checked before any "0x" prefix is removed: "0x1" is rejected, and
            // "0x12" gives one byte.
            if (text.size() % 2 != 0) {
                TK_TRACE(2, "Incorrect BLOB (size is odd)");
                clear();
                return;
            }
            // VT_BLOB is stored as VT_UI1_ARRAY, like the byte-array kind.
            if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
            std::string bytes(text.size() / 2, '\0');
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                // As a two-digit hexadecimal scan: a pair that does not start with a digit
                // leaves its byte 0, a second character that is no digit ends the number.
                const int hi = hex_value(text[2 * i]);
                // For example the pair "G1" gives byte 0, and "1G" gives byte 1.
                if (hi < 0) continue;
                const int lo = hex_value(text[2 * i + 1]);
                bytes[i] = static_cast<char>(lo < 0 ? hi : hi * 16 + lo);
            }
            set_bytes(VT_UI1_ARRAY, std::move(bytes));
            return;
        }
        // VT_EMPTY and VT_NULL ignore the content of the text, which only has to be non-empty.
        case VT_EMPTY:
            clear();
            break;
        case VT_NULL:
            set_kind(VT_NULL);
            break;
        // Kinds without a parser throw before the value is touched, so it keeps its old content.
        default:
            throw ole_type_exception();
    }
    // Only the VT_EMPTY and VT_NULL cases reach this line; every other case returns earlier.
    TK_TRACE(1, "VariantChangeType succeeded");
}

// ---- Strings and byte arrays --------------------------------------------------------------

void ole_variant::allocate_safe_array(std::size_t n) {
    // The array is n zero bytes. If the allocation fails, set_bytes is never reached and the value
    // keeps its old content while the failure is rethrown as an assertion.
    TK_TRACE(1, "ole_variant::allocate_safe_array(%zu)", n);
    try {
        std::string bytes(n, '\0');
        set_bytes(VT_UI1_ARRAY, std::move(bytes));
    } catch (const std::bad_alloc&) {
        throw tk_mail_assertion(__FILE__, __LINE__);
    } catch (const std::length_error&) {
        throw tk_mail_assertion(__FILE__, __LINE__);
    }
}

void ole_variant::attach_binary(const void* data, std::size_t size) {
    TK_TRACE(1, "ole_variant::attach_binary(%zu)", size);
    // A null pointer is allowed only together with size 0.
    TK_ASSERT(data != nullptr || size == 0);
    assign_bytes(VT_UI1_ARRAY, static_cast<const char*>(data), size);
}

void ole_variant::attach_binary(std::string&& bytes) noexcept { set_bytes(VT_UI1_ARRAY, std::move(bytes)); }

void ole_variant::attach_string(std::string_view text) { assign_bytes(VT_BSTR, text.data(), text.size()); }

void ole_variant::assign_bytes(ole_vartype kind, const char* data, std::size_t size) {
    // The bytes may be this value's own: the kind change keeps them (both kinds hold bytes),
    // and the assignment copes with a source inside its own buffer, reusing its capacity.
    set_kind(kind);
    try {
        // This tells whether the source lies inside the current buffer, in which case the memcpy
        // path is not taken.
        const bool own = data >= bytes_.data() && data < bytes_.data() + bytes_.size();
        if (size == 0) {
            bytes_.clear();
        } else if (!own && size <= bytes_.capacity()) {
            // The usual case of a field refilled record after record: the buffer holds the new
            // bytes already, so a plain copy does (the general assignment checks for overlap).
            bytes_.resize(size);
            std::memcpy(bytes_.data(), data, size);
        } else {
            bytes_.assign(data, size);
        }
    } catch (const std::bad_alloc&) {
        // The value is cleared before the throw, so a failed copy leaves it empty rather than
        // tagged with bytes it does not hold.
        clear();
        throw tk_mail_assertion(__FILE__, __LINE__);
    } catch (const std::length_error&) {
        clear();
        throw tk_mail_assertion(__FILE__, __LINE__);
    }
}

// The string is moved in without copying and becomes the VT_BSTR payload as it is.
void ole_variant::attach_string(std::string&& text) noexcept { set_bytes(VT_BSTR, std::move(text)); }
