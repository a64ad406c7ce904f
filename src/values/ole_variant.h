#pragma once
// The tagged value that carries every field value through the converter, with the automation
// VARTYPE numbers as its kind codes. A plain value: it owns its text or byte array and copies
// them deeply; field classes derive from it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/tk_exception.h"
#include "values/ole_date.h"
#include "values/ole_decimal.h"

// Kind codes. They are the automation standard's VARTYPE numbers because schemas, stored
// settings and the type mapping all speak in these numbers.
using ole_vartype = std::uint16_t;
constexpr ole_vartype VT_EMPTY = 0;        // the absent value, written as SQL NULL
constexpr ole_vartype VT_NULL = 1;         // treated like VT_EMPTY by every conversion
constexpr ole_vartype VT_I2 = 2;
constexpr ole_vartype VT_I4 = 3;
constexpr ole_vartype VT_R4 = 4;
constexpr ole_vartype VT_R8 = 5;
constexpr ole_vartype VT_CY = 6;           // currency, see ole_currency
constexpr ole_vartype VT_DATE = 7;         // calendar record plus automation date
constexpr ole_vartype VT_BSTR = 8;         // byte string in the system code page
constexpr ole_vartype VT_BOOL = 11;        // 16-bit: true is -1, false is 0
constexpr ole_vartype VT_DECIMAL = 14;     // see ole_decimal
constexpr ole_vartype VT_I1 = 16;
constexpr ole_vartype VT_UI1 = 17;
constexpr ole_vartype VT_UI2 = 18;
constexpr ole_vartype VT_UI4 = 19;
constexpr ole_vartype VT_I8 = 20;
constexpr ole_vartype VT_UI8 = 21;
constexpr ole_vartype VT_INT = 22;         // named by column rules only; no value holds it
constexpr ole_vartype VT_UINT = 23;        // named by column rules only; no value holds it
constexpr ole_vartype VT_BLOB = 65;        // requested kind only: values come out as byte arrays
constexpr ole_vartype VT_BLOB_OBJECT = 70; // named by column rules only
constexpr ole_vartype VT_ARRAY = 0x2000;   // flag combined with an element kind
constexpr ole_vartype VT_UI1_ARRAY = VT_ARRAY | VT_UI1;  // 8209: one-dimensional byte array

// from_string was asked for a kind it has no conversion for.
class ole_type_exception : public tk_exception {
public:
    ole_type_exception();
};

// A failed cast; nothing raises it, callers that read counts catch it around to_long.
class ole_cast_exception : public tk_exception {
public:
    ole_cast_exception();
};

// One value of any kind. Whoever holds it owns it, text and byte arrays included.
class ole_variant {
public:
    // Byte arrays longer than this are rendered as text from their first this-many bytes only.
    static constexpr std::size_t max_binary_text_bytes = 0x50000;

    ole_variant() noexcept;
    ole_variant(bool value);
    ole_variant(char value);                 // VT_I1
    ole_variant(signed char value);          // VT_I1
    ole_variant(unsigned char value);        // VT_UI1
    ole_variant(short value);                // VT_I2
    ole_variant(unsigned short value);       // VT_UI2
    ole_variant(int value);                  // VT_I4
    ole_variant(unsigned int value);         // VT_UI4
    ole_variant(long value);                 // VT_I8 (64-bit here)
    ole_variant(unsigned long value);        // VT_UI8
    ole_variant(long long value);            // VT_I8
    ole_variant(unsigned long long value);   // VT_UI8
    ole_variant(float value);                // VT_R4
    ole_variant(double value);               // VT_R8
    // VT_BSTR. The C-string form takes the text up to its terminating zero; every other form
    // keeps every byte, zero bytes included.
    ole_variant(const char* text);
    ole_variant(char* text) : ole_variant(static_cast<const char*>(text)) {}
    // Any other pointer would quietly become a boolean.
    template <class T>
    ole_variant(T*) = delete;
    ole_variant(const char* data, std::size_t size);
    ole_variant(std::string_view text);
    ole_variant(const std::string& text);
    ole_variant(std::string&& text) noexcept;
    // Byte array (8209) holding a copy of the bytes.
    explicit ole_variant(const std::vector<std::uint8_t>& bytes);
    // VT_DATE from a calendar record; get_date derives the automation date from it (for a
    // valid date of years 100 to 9999).
    ole_variant(const ole_systemtime& st);
    ole_variant(ole_currency cy);            // VT_CY
    ole_variant(const ole_decimal& dec);     // VT_DECIMAL
    // VT_DECIMAL wider than the 96-bit form holds (DECIMAL columns reach 65 digits): the plain
    // number text itself ("-", digits, optionally "." and digits), printed as it is.
    static ole_variant make_decimal_text(std::string text);
    // Whether a VT_DECIMAL carries its number as text (make_decimal_text) instead of the
    // 96-bit form; get_decimal then holds no value.
    bool is_decimal_text() const noexcept { return vt_ == VT_DECIMAL && !bytes_.empty(); }

    ole_variant(const ole_variant& other);
    ole_variant(ole_variant&& other) noexcept;  // leaves `other` VT_EMPTY
    ole_variant& operator=(const ole_variant& other);
    ole_variant& operator=(ole_variant&& other) noexcept;
    virtual ~ole_variant();

    // VT_NULL, as a database reports a null cell.
    static ole_variant make_null() noexcept;
    // VT_BOOL with an arbitrary stored 16-bit pattern, as values from other producers may hold.
    static ole_variant make_bool_raw(std::int16_t raw) noexcept;
    // A value built by from_string (below).
    static ole_variant make_from_string(std::string_view text, ole_vartype kind);

    // Back to VT_EMPTY, releasing any text or array.
    void clear() noexcept;

    ole_vartype get_vt() const noexcept { return vt_; }
    // VT_EMPTY or VT_NULL: the absent value.
    bool is_empty() const noexcept { return vt_ == VT_EMPTY || vt_ == VT_NULL; }

    // Raw payloads. Asking for a kind the value does not hold is an internal error.
    std::int8_t get_i1() const;
    std::uint8_t get_ui1() const;
    std::int16_t get_i2() const;
    std::uint16_t get_ui2() const;
    std::int32_t get_i4() const;
    std::uint32_t get_ui4() const;
    std::int64_t get_i8() const;
    std::uint64_t get_ui8() const;
    float get_r4() const;
    double get_r8() const;
    std::int16_t get_bool_raw() const;
    ole_currency get_cy() const;
    const ole_decimal& get_decimal() const;
    const ole_systemtime& get_systemtime() const;
    // The automation date; 0.0 when the record was outside what that form covers.
    double get_date() const;
    // The full stored bytes of a VT_BSTR (zero bytes included), or of a byte array.
    std::string_view get_string() const;
    std::string_view get_binary() const;
    // Writable bytes of a byte array, e.g. after allocate_safe_array.
    std::uint8_t* binary_data();
    std::size_t binary_size() const;

    // Conversions. A kind without the conversion is an internal error (tk_mail_assertion).
    // Integers, booleans, floats (truncated toward zero, saturated at the 32-bit limits, NaN
    // gives 0) and DECIMAL (half to even; 0 when out of range); 64-bit kinds give their low 32
    // bits.
    std::int32_t to_long() const;
    // Numeric kinds, currency and DECIMAL as the nearest double; absent values give 0.0.
    double to_double() const;
    // Integers and floats: not zero; VT_BOOL: only the stored -1 is true; DECIMAL: to_long.
    bool to_bool() const;

    // The text that goes into SQL literals: "%d"-style integers, "%.6e"/"%.15e" floats with a
    // signed three-digit exponent (1.500000000000000e+000), plain decimal text for currency
    // and DECIMAL, the date text of ole_date, a string up to its first zero byte, "1"/"0" for
    // booleans and "0x" plus upper-case hexadecimal for byte arrays. "." is always the point.
    virtual std::string to_string() const;
    // The same text as ole_variant::to_string, appended to `out` without a temporary.
    void append_to(std::string& out) const;

    // Replaces the value by the one the text gives for the requested kind:
    // - empty text gives VT_EMPTY whatever the kind, except VT_BSTR (an empty string);
    // - VT_BSTR keeps every byte; every other kind reads the text up to its first zero byte;
    // - integer kinds: the C atoi rules, then the kind's width (300 as VT_UI1 is 44);
    //   VT_UI4 and VT_UI8 as the "%u" scan; unreadable text gives 0;
    // - VT_R4, VT_R8: "," reads as ".", then the C atof rules; unreadable text gives 0;
    // - VT_CY, VT_DECIMAL: "," reads as ".", then the exact parse; unreadable or out of
    //   range gives VT_EMPTY;
    // - VT_DATE: the ole_date parse; nothing readable gives VT_EMPTY;
    // - VT_BOOL: "yes"/"true" and "no"/"false" in any case, else the atoi value is not 0;
    // - VT_BLOB and VT_UI1_ARRAY: a byte array of hexadecimal pairs after an optional "0x";
    //   an odd length gives VT_EMPTY;
    // - VT_EMPTY, VT_NULL: that kind; any other kind raises ole_type_exception.
    void from_string(std::string_view text, ole_vartype kind);
    void from_string(std::string&& text, ole_vartype kind);
    void from_string(const char* text, ole_vartype kind) { from_string(std::string_view(text), kind); }

    // Replace the value in place, without a temporary value: table decoders refill the same
    // values record after record. set_integer takes VT_I1, VT_I2, VT_I4 or VT_I8 and a number
    // the caller has checked to be inside that kind's range.
    void set_integer(std::int64_t value, ole_vartype kind) {
        switch (kind) {
            case VT_I1: set_kind(VT_I1); u_.i1 = static_cast<std::int8_t>(value); return;
            case VT_I2: set_kind(VT_I2); u_.i2 = static_cast<std::int16_t>(value); return;
            case VT_I4: set_kind(VT_I4); u_.i4 = static_cast<std::int32_t>(value); return;
            case VT_I8: set_kind(VT_I8); i8_ = value; return;
            default: throw tk_mail_assertion(__FILE__, __LINE__);
        }
    }
    void set_date(const ole_systemtime& st);
    void set_decimal(const ole_decimal& dec) noexcept {
        set_kind(VT_DECIMAL);
        u_.dec = dec;
        u_.dec.reserved = VT_DECIMAL;  // the standard form keeps the kind in the reserved field
    }
    void set_bool(bool value) noexcept {
        set_kind(VT_BOOL);
        u_.boolean = value ? -1 : 0;
    }

    // Makes the value a byte array of n zero bytes.
    void allocate_safe_array(std::size_t n);
    // Makes the value a byte array holding a copy of the bytes.
    void attach_binary(const void* data, std::size_t size);
    void attach_binary(std::string&& bytes) noexcept;
    void attach_binary(const std::vector<std::uint8_t>& bytes) { attach_binary(bytes.data(), bytes.size()); }
    // Makes the value a VT_BSTR holding all the bytes of the text, zero bytes included.
    void attach_string(std::string_view text);
    void attach_string(std::string&& text) noexcept;
    void attach_string(const char* text) { attach_string(std::string_view(text)); }

private:
    void require(ole_vartype kind, int line) const;
    // Inline: every decoded value of every record passes here.
    void set_kind(ole_vartype kind) noexcept {
        i8_ = 0;
        ui8_ = 0;
        st_ = ole_systemtime{};
        u_ = payload{};
        vt_ = kind;
        if (kind != VT_BSTR && kind != VT_UI1_ARRAY) bytes_.clear();  // the kinds that hold bytes
    }
    void set_bytes(ole_vartype kind, std::string&& bytes) noexcept;
    void assign_bytes(ole_vartype kind, const char* data, std::size_t size);
    void from_string_typed(std::string_view text, ole_vartype kind);

    // The 64-bit kinds keep their number outside the payload union, as the stored form does.
    std::int64_t i8_ = 0;
    std::uint64_t ui8_ = 0;
    // Authoritative content of VT_DATE: what is printed and what copies carry.
    ole_systemtime st_{};
    ole_vartype vt_ = VT_EMPTY;
    // The DECIMAL comes first so that brace-initialisation zeroes the whole payload.
    union payload {
        ole_decimal dec;
        std::int8_t i1;
        std::uint8_t ui1;
        std::int16_t i2;
        std::uint16_t ui2;
        std::int32_t i4;
        std::uint32_t ui4;
        float r4;
        double r8;
        std::int16_t boolean;
        std::int64_t cy;
    } u_{};
    // The bytes of a VT_BSTR or of a byte array, or the text of a wide VT_DECIMAL; empty (and
    // never allocated) for other kinds.
    std::string bytes_;
};
