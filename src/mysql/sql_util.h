#pragma once
// The vocabulary shared by everything that writes or reads MySQL text: column types, value
// literals, defaults, identifier quoting and the reverse map from result columns to value kinds.
// Free functions without state; the "append" forms add to a caller's buffer so that writing
// millions of values makes no temporary strings.
#include <cstdint>
#include <string>
#include <string_view>

#include "udb/udb_schema.h"
#include "values/ole_variant.h"

// Client-protocol column flags read by the reverse map.
constexpr unsigned int sql_flag_unsigned = 32;  // UNSIGNED_FLAG
constexpr unsigned int sql_flag_binary = 128;   // BINARY_FLAG

// Client-protocol column type codes read by the reverse map (the library's enum values).
constexpr unsigned int sql_type_decimal = 0;
constexpr unsigned int sql_type_tiny = 1;
constexpr unsigned int sql_type_short = 2;
constexpr unsigned int sql_type_long = 3;
constexpr unsigned int sql_type_float = 4;
constexpr unsigned int sql_type_double = 5;
constexpr unsigned int sql_type_null = 6;
constexpr unsigned int sql_type_timestamp = 7;
constexpr unsigned int sql_type_longlong = 8;
constexpr unsigned int sql_type_int24 = 9;
constexpr unsigned int sql_type_date = 10;
constexpr unsigned int sql_type_time = 11;
constexpr unsigned int sql_type_datetime = 12;
constexpr unsigned int sql_type_year = 13;
constexpr unsigned int sql_type_tiny_blob = 249;  // first of the four blob codes
constexpr unsigned int sql_type_blob = 252;       // last of the four blob codes

// The column type text for a value kind, a size and the type detail. A kind without a
// column type, or a date whose detail is not 0 to 3, is an internal error.
std::string get_native_type(ole_vartype kind, std::uint32_t size, std::int32_t flags);

// The literal of a value of `kind` whose text form is `text`: `""` for an empty text; text and
// dates escaped in single quotes; other kinds bare; binary kinds as a GUID, a number or
// a quoted text. Escaping writes \\, \', and \0 and \Z for a zero byte and Ctrl-Z, which the
// command-line client and Windows readers of a dump would otherwise choke on.
std::string to_mysql_str(std::string_view text, ole_vartype kind);
void append_mysql_str(std::string& out, std::string_view text, ole_vartype kind);

// to_mysql_str of the value's text form and kind.
std::string to_mysql_literal(const ole_variant& value);
void append_mysql_literal(std::string& out, const ole_variant& value);

// The literal of one field value for an INSERT: a custom conversion's text when one accepts the
// value; NULL (or the column's default in a NOT NULL column) for absent values and for non-text
// values whose text form is empty; the value's literal otherwise.
std::string get_fld_append_str(const ole_variant& value, const t_ftd& ftd);
void append_fld_str(std::string& out, const ole_variant& value, const t_ftd& ftd);

// The text after " DEFAULT " in a column clause; empty when the column gets none.
std::string make_mysql_def_val(const t_ftd& ftd);

// The identifier as written in statements for a server of `server_version`: between backquotes
// from 3.23.6 on, a backquote inside the name doubled so the name cannot end the quoting early;
// bare before (old names pass the old validators, which admit no backquote).
std::string sql_quote_name(std::string_view name, std::uint32_t server_version);
void sql_append_quoted_name(std::string& out, std::string_view name, std::uint32_t server_version);

// The value kind of a result column from its type code and flags.
ole_vartype vartype_from_mysql(unsigned int type_code, unsigned int flags);
// The value of one result cell: VT_NULL for a null cell, the bytes of a binary blob as a
// byte array, otherwise the cell's text read as the column's kind.
ole_variant get_variant(unsigned int type_code, unsigned long length, unsigned int flags, const char* cell);

// The name with a backslash before every double quote, single quote and backslash, for use
// inside a quoted pattern.
std::string get_safe_name_for_dump(std::string_view name);
