#include "mysql/sql_util.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mysql/sql_engine.h"
#include "toolkit/tk_byte_scan.h"
#include "toolkit/tk_exception.h"
#include "udb/udb_custom_conversion.h"
#include "values/ole_date.h"
#include "values/ole_guid_extractor.h"

namespace {

// Largest sizes of the text and blob column types; size 0 (memo fields) takes the longest type.
constexpr std::uint32_t tiny_type_max = 255;
constexpr std::uint32_t plain_type_max = 65535;
constexpr std::uint32_t medium_type_max = 16777215;

// The type detail of a DECIMAL column: precision in bits 8 to 15, scale in bits 0 to 7.
constexpr int decimal_precision(std::int32_t flags) { return (flags >> 8) & 0xFF; }
constexpr int decimal_scale(std::int32_t flags) { return flags & 0xFF; }

// The literal of an empty text, whatever the kind: an empty string in double quotes.
constexpr std::string_view empty_literal = "\"\"";

bool is_binary_kind(ole_vartype kind) {
    return kind == VT_BLOB || kind == VT_BLOB_OBJECT || kind == VT_UI1_ARRAY;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The escape sequence for a byte that cannot stand as itself inside a quoted literal, or null.
// The zero byte is refused by the command-line client and Ctrl-Z ends a file for Windows
// readers; the client also reads a dump line by line and drops the CR that ends a line, so a
// CR LF inside a memo would lose its CR. Each travels as an escape the server reads back as
// the same byte, and with LF escaped too every statement of a dump stays on one line.
const char* escape_of(char c) {
    switch (c) {
        case '\\': return "\\\\";
        case '\'': return "\\'";
        case '\0': return "\\0";
        case '\x1A': return "\\Z";
        case '\r': return "\\r";
        case '\n': return "\\n";
        default: return nullptr;
    }
}

// Which bytes escape_of rewrites: one table look-up per byte on the hot path of every text.
constexpr std::array<bool, 256> needs_escape = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {'\\', '\'', '\0', '\x1A', '\r', '\n'}) table[c] = true;
    return table;
}();

// The position of the first byte from `i` on that escape_of rewrites, or the size. Clean words
// are passed eight bytes at a time; the escaped bytes are the control bytes listed there, the
// quote and the backslash, so a word without any of those three kinds is clean.
std::size_t find_escape(std::string_view text, std::size_t i) {
    const std::size_t n = text.size();
    if constexpr (tk_word_scans) {
        constexpr std::uint8_t first_printable = 0x20;
        while (i + 8 <= n) {
            const std::uint64_t w = tk_load_word(text.data() + i);
            if ((tk_lanes_below(w, first_printable) | tk_lanes_equal(w, '\'') | tk_lanes_equal(w, '\\')) == 0) {
                i += 8;
                continue;
            }
            // A control byte such as a tab needs no escape: look at the word's bytes one by one.
            for (const std::size_t end = i + 8; i < end; ++i)
                if (needs_escape[static_cast<unsigned char>(text[i])]) return i;
        }
    }
    for (; i < n; ++i)
        if (needs_escape[static_cast<unsigned char>(text[i])]) return i;
    return n;
}

void append_escaped(std::string& out, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t p = find_escape(text, 0); p < text.size(); p = find_escape(text, p + 1)) {
        out.append(text.data() + run, p - run);
        out.append(escape_of(text[p]), 2);
        run = p + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

void append_quoted(std::string& out, std::string_view text) {
    out += '\'';
    append_escaped(out, text);
    out += '\'';
}

// Whether a binary value's text may be written bare: "0x" and hexadecimal digits (the text
// form of byte arrays), or decimal digits only, at least two characters either way.
bool is_bare_binary_number(std::string_view text) {
    if (text.size() < 2 || !is_digit(text[0]))
        return false;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        for (std::size_t i = 2; i < text.size(); ++i)
            if (!is_hex_digit(text[i]))
                return false;
        return true;
    }
    if (!is_digit(text[1]))
        return false;
    for (std::size_t i = 2; i < text.size(); ++i)
        if (!is_digit(text[i]))
            return false;
    return true;
}

void append_binary_literal(std::string& out, std::string_view text) {
    if (text.size() < 2) {
        append_quoted(out, text);
        return;
    }
    // A number cannot hold the word the GUID finder looks for, so numbers (all byte arrays)
    // skip the finder and its copy of the text.
    if (is_bare_binary_number(text)) {
        out += text;
        return;
    }
    const ole_guid_extractor guid(text);
    if (guid.is_found()) {
        // The finder copies whatever stands where the digits belong; only real digits may be
        // written bare, anything else would become part of the statement.
        const std::string digits = guid.get_guid();
        bool b_hex = true;
        for (char c : digits)
            b_hex = b_hex && is_hex_digit(c);
        if (b_hex) {
            out += "0x";
            out += digits;
            return;
        }
    }
    // Quoted text is escaped like any other: unescaped, a quote in it would end the literal.
    append_quoted(out, text);
}

// Kinds whose text form never needs escaping and is written bare: the numbers and logicals.
bool is_plain_number_kind(ole_vartype kind) {
    switch (kind) {
        case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8:
        case VT_UI8: case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_CY: case VT_DECIMAL:
        case VT_BOOL:
            return true;
        default:
            return false;
    }
}

bool is_integer_default_kind(ole_vartype kind) {
    switch (kind) {
        case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
        case VT_BOOL:
            return true;
        default:
            return false;
    }
}

// A zero written in some other way than "0": "0.0", "-0", "0e+000", "0,0".
bool is_spelled_zero(std::string_view text) {
    return text.find_first_not_of("eE-+.,0") == std::string_view::npos;
}

// Reused text buffer of the value-to-literal path, so that writing a value allocates nothing once
// the buffer has grown; one per thread because conversions may run on a worker thread.
std::string& scratch_text() {
    thread_local std::string buffer;
    buffer.clear();
    return buffer;
}

void append_null_rule(std::string& out, const t_ftd& ftd) {
    if (ftd.b_not_null)
        append_mysql_str(out, ftd.default_value.to_string(), ftd.vartype);
    else
        out += "NULL";
}

}  // namespace

std::string get_native_type(ole_vartype kind, std::uint32_t size, std::int32_t flags) {
    switch (kind) {
        case VT_I1: return "TINYINT";
        case VT_UI1: return "TINYINT UNSIGNED";
        case VT_I2: return "SMALLINT";
        case VT_UI2: return "SMALLINT UNSIGNED";
        case VT_I4: case VT_INT: return "INT";
        case VT_UI4: case VT_UINT: return "INT UNSIGNED";
        case VT_I8: return "BIGINT";
        case VT_UI8: return "BIGINT UNSIGNED";
        case VT_BOOL: return "BIT";
        case VT_R4: return "FLOAT";
        case VT_R8: return "DOUBLE";
        case VT_CY: return "DECIMAL(19,4)";
        case VT_DECIMAL: {
            if (decimal_precision(flags) == 0)
                return "DOUBLE";
            char buf[32];
            std::snprintf(buf, sizeof buf, "DECIMAL(%d,%d)", decimal_precision(flags), decimal_scale(flags));
            return buf;
        }
        case VT_DATE:
            switch (flags) {
                case ole_date::kind_invalid: return "CHAR(19)";  // stored as 19 characters of text
                case ole_date::kind_date_time: return "DATETIME";
                case ole_date::kind_date: return "DATE";
                case ole_date::kind_time: return "TIME";
                default: throw tk_mail_assertion(__FILE__, __LINE__);
            }
        case VT_BSTR:
            if (size >= 1 && size <= tiny_type_max) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "VARCHAR(%u)", static_cast<unsigned>(size));
                return buf;
            }
            if (size >= 1 && size <= plain_type_max) return "TEXT";
            if (size >= 1 && size <= medium_type_max) return "MEDIUMTEXT";
            return "LONGTEXT";
        case VT_BLOB:
            if (size >= 1 && size <= tiny_type_max) return "TINYBLOB";
            if (size >= 1 && size <= plain_type_max) return "BLOB";
            if (size >= 1 && size <= medium_type_max) return "MEDIUMBLOB";
            return "LONGBLOB";
        default:
            throw tk_mail_assertion(__FILE__, __LINE__);
    }
}

void append_mysql_str(std::string& out, std::string_view text, ole_vartype kind) {
    if (text.empty()) {
        out += empty_literal;
        return;
    }
    if (is_binary_kind(kind)) {
        append_binary_literal(out, text);
        return;
    }
    if (kind == VT_DATE) {
        // Every date leaves in the one canonical form; an unreadable one as an empty text.
        append_quoted(out, ole_date(text).to_string());
        return;
    }
    if (is_quoted_type(kind))
        append_quoted(out, text);
    else
        append_escaped(out, text);
}

std::string to_mysql_str(std::string_view text, ole_vartype kind) {
    std::string out;
    append_mysql_str(out, text, kind);
    return out;
}

void append_mysql_literal(std::string& out, const ole_variant& value) {
    const ole_vartype kind = value.get_vt();
    if (is_plain_number_kind(kind)) {
        // Numbers are printed straight into the output: their text has nothing to escape.
        const std::size_t at = out.size();
        value.append_to(out);
        if (out.size() == at)
            out += empty_literal;
        return;
    }
    if (kind == VT_BSTR) {
        // Text keeps every byte, zero bytes included: a dBase III memo may hold them, and the
        // literal writes them escaped (\0), so the server stores the value back unchanged.
        // Cutting at the first zero, as the printed form of a value does, would lose the rest.
        // The text rule of append_mysql_str without its dispatch: "" or the quoted text.
        const std::string_view text = value.get_string();
        if (text.empty())
            out += empty_literal;
        else
            append_quoted(out, text);
        return;
    }
    if (kind == VT_DATE) {
        // A date value prints in the canonical form already, which parsing and printing again
        // leaves unchanged, and its digits, dashes, blank and colons need no escaping: it goes
        // between the quotes as it prints.
        const std::size_t at = out.size();
        out += '\'';
        value.append_to(out);
        if (out.size() == at + 1) {
            out.resize(at);
            out += empty_literal;
        } else {
            out += '\'';
        }
        return;
    }
    std::string& text = scratch_text();
    value.append_to(text);
    append_mysql_str(out, text, kind);
}

std::string to_mysql_literal(const ole_variant& value) {
    std::string out;
    append_mysql_literal(out, value);
    return out;
}

void append_fld_str(std::string& out, const ole_variant& value, const t_ftd& ftd) {
    if (udb_custom_conversion::append_handled2(value, out))
        return;
    const ole_vartype kind = value.get_vt();
    // NaN and infinity (a B field may hold their bit patterns) have no SQL literal: printed
    // bare they would end the statement in an error, and no column type stores them.
    if (kind == VT_EMPTY || kind == VT_NULL ||
        ((kind == VT_R4 || kind == VT_R8) && !std::isfinite(value.to_double()))) {
        append_null_rule(out, ftd);
        return;
    }
    const std::size_t at = out.size();
    append_mysql_literal(out, value);
    // An empty string or byte array is a value: the source said so (a null bit, a stored
    // length of 0, an empty memo), and NULL would claim there was none.
    if (kind == VT_BSTR || kind == VT_BLOB || kind == VT_UI1_ARRAY)
        return;
    // Any other value without a text form (a number or date that prints as nothing) is absent.
    if (std::string_view(out).substr(at) == empty_literal) {
        out.resize(at);
        append_null_rule(out, ftd);
    }
}

std::string get_fld_append_str(const ole_variant& value, const t_ftd& ftd) {
    std::string out;
    append_fld_str(out, value, ftd);
    return out;
}

std::string make_mysql_def_val(const t_ftd& ftd) {
    const std::string text = ftd.default_value.to_string();
    if (text.empty())
        return {};
    const ole_vartype kind = ftd.vartype;
    if (is_integer_default_kind(kind)) {
        // Only a plain base-10 integer survives: "007", "+5", "1.0" and "abc" do not print back
        // as themselves.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%ld", std::atol(text.c_str()));
        return text == buf ? text : std::string();
    }
    switch (kind) {
        case VT_R4: case VT_R8: case VT_CY: case VT_DECIMAL:
            if (std::atof(text.c_str()) != 0.0 || text == "0" || is_spelled_zero(text))
                return text;
            return {};
        case VT_DATE: {
            const std::string date = ole_date(text).to_string();
            return date.empty() ? std::string() : "\"" + date + "\"";
        }
        case VT_BSTR:
            return to_mysql_str(text, VT_BSTR);
        default:
            return {};
    }
}

void sql_append_quoted_name(std::string& out, std::string_view name, std::uint32_t server_version) {
    if (server_version < sql_ver_quoted_names) {
        out += name;
        return;
    }
    out += '`';
    for (char c : name) {
        if (c == '`')
            out += '`';  // doubled, so the name cannot close the quoting early
        out += c;
    }
    out += '`';
}

std::string sql_quote_name(std::string_view name, std::uint32_t server_version) {
    std::string out;
    sql_append_quoted_name(out, name, server_version);
    return out;
}

ole_vartype vartype_from_mysql(unsigned int type_code, unsigned int flags) {
    const bool b_unsigned = (flags & sql_flag_unsigned) != 0;
    switch (type_code) {
        case sql_type_decimal: return VT_DECIMAL;
        case sql_type_tiny: return b_unsigned ? VT_UI1 : VT_I1;
        case sql_type_short: return b_unsigned ? VT_UI2 : VT_I2;
        case sql_type_long: return b_unsigned ? VT_UI4 : VT_I4;
        case sql_type_float: return VT_R4;
        case sql_type_double: return VT_R8;
        case sql_type_null: return VT_BSTR;
        case sql_type_timestamp: case sql_type_date: case sql_type_time: case sql_type_datetime: return VT_DATE;
        case sql_type_longlong: return b_unsigned ? VT_UI8 : VT_I8;
        case sql_type_int24: return VT_I4;
        case sql_type_year: return VT_UI2;
        default:
            if (type_code >= sql_type_tiny_blob && type_code <= sql_type_blob)
                return VT_BLOB;
            return VT_BSTR;  // NEWDATE, ENUM, SET, the string types and any code unknown here
    }
}

ole_variant get_variant(unsigned int type_code, unsigned long length, unsigned int flags, const char* cell) {
    if (cell == nullptr)
        return ole_variant::make_null();
    // A text cell is read up to its first zero byte, and never past its length.
    const std::string_view text(cell, strnlen(cell, length));
    const bool b_blob = type_code >= sql_type_tiny_blob && type_code <= sql_type_blob;
    ole_variant value;
    if (!b_blob)
        value.from_string(text, vartype_from_mysql(type_code, flags));
    else if ((flags & sql_flag_binary) != 0)
        value.attach_binary(cell, length);
    else
        value.attach_string(text);
    return value;
}

std::string get_safe_name_for_dump(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '"' || c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}
