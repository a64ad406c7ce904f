#pragma once
// dBase 7 tables: their 48-byte field descriptors with names of up to 31 characters, the type
// letters only they have (@ timestamp, O double, + autoincrement) and the big-endian,
// sign-flipped forms in which they store I, +, O and @ values. Free functions: the recordset
// turns the long descriptors into ordinary ones plus names, and its layouts carry a mark that
// sends a field's bytes to the decoders here.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_record.h"
#include "toolkit/tk_file.h"

// --- Version bytes (offset dbf_hdr_version) --------------------------------------------------
constexpr std::uint8_t dbf_ver_dbase7 = 0x04;       // dBase 7 without memo
constexpr std::uint8_t dbf_ver_dbase7_memo = 0x8C;  // dBase 7 with a dBase IV-style "dbt" memo file

// --- Table header after the common 32 bytes ----------------------------------------------------
constexpr std::uint32_t dbf7_hdr_driver_name = 32;  // 32 bytes: language driver name, zero padded
constexpr std::uint32_t dbf7_hdr_driver_name_size = 32;
constexpr std::uint32_t dbf7_first_descriptor = 68;  // after the driver name and 4 reserved bytes

// --- Field descriptors, 48 bytes each, from dbf7_first_descriptor --------------------------------
constexpr std::uint32_t dbf7_descriptor_size = 48;
constexpr std::uint32_t dbf7_fd_name = 0;       // 32 bytes: name, padded with zero bytes
constexpr std::uint32_t dbf7_fd_name_size = 32;
constexpr std::uint32_t dbf7_fd_type = 32;      // 1 byte: type letter
constexpr std::uint32_t dbf7_fd_length = 33;    // 1 byte: length
constexpr std::uint32_t dbf7_fd_decimals = 34;  // 1 byte: decimal count

// --- Type letters only dBase 7 has; I, B and G exist elsewhere with other storage -----------------
constexpr char dbf7_type_timestamp = '@';  // 8 bytes: big-endian double, milliseconds
constexpr char dbf7_type_double = 'O';     // 8 bytes: big-endian double, sign-flipped
constexpr char dbf7_type_autoinc = '+';    // 4 bytes: like I
constexpr char dbf7_type_binary = 'B';     // a memo block number; the memo holds bytes

// Storage sizes of the binary forms.
constexpr std::uint32_t dbf7_size_integer = 4;
constexpr std::uint32_t dbf7_size_double = 8;
constexpr std::uint32_t dbf7_size_timestamp = 8;

// Integers are stored big-endian with the sign bit flipped, so their bytes sort like their
// values. All-zero bytes would be -2^31, which dBase 7 integers never reach: they mean no value.
constexpr std::uint32_t dbf7_integer_sign = 0x80000000u;
// Doubles: the sign bit is set on positive values, and every bit is inverted on negative ones.
constexpr std::uint64_t dbf7_double_sign = 0x8000000000000000ull;
// Timestamps count milliseconds with 0001-01-01 as day 1; day 0 (all-zero bytes) means no value.
constexpr double dbf7_ms_per_day = 86400000.0;

// Whether a version byte says the table has the dBase 7 layout.
bool dbf7_is_dbase7(std::uint8_t version);

// The field list of a dBase 7 table: each 48-byte descriptor turned into an ordinary one (name
// cut to 11 bytes, type, length and decimal count at their usual places), with the full name.
struct dbf7_field_list {
    std::vector<dbf_descriptor> descriptors;
    std::vector<std::string> names;
    std::uint64_t terminator_at = 0;  // where the 0x0D byte sits, 0 when none was seen
};
// Reads the descriptors the header length makes room for, stopping early at the terminator.
dbf7_field_list dbf7_read_fields(tk_file& file, std::uint32_t header_length);

// The type map of dBase 7: its own letters, I and B by their dBase 7 storage, every other letter
// as in the other tables.
dbf_field_type dbf7_map_type(const dbf_descriptor& d);

// Gives layouts made from converted descriptors their full names and dBase 7 types, and marks
// them so their fields are decoded here.
void dbf7_adapt_layouts(std::vector<dbf_field_layout>& layouts, const std::vector<dbf_descriptor>& descriptors,
                        const std::vector<std::string>& names);

// Decodes a field of a dBase 7 letter with its own storage (I, +, O, @). False for every other
// letter, which the ordinary rules decode.
bool dbf7_decode(char letter, std::string_view bytes, ole_variant& out);

// Writes a value of a dBase 7 letter with its own storage (I, +, O, @) into the `room` bytes at
// `out`, in that storage; an absent value as zero bytes. False for every other letter.
bool dbf7_encode(char letter, const ole_variant& value, char* out, std::size_t room);

// The language driver name of the header, up to its first zero byte ("" when the file is too
// short to hold it).
std::string dbf7_read_driver_name(tk_file& file);
// The code page a language driver name such as "DBWINUS0" or "DB866RU0" stands for; "" when
// the name is empty or not of that form.
std::string dbf7_code_page_of_driver_name(std::string_view name);
