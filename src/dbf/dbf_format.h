#pragma once
// Named constants of the DBF table file: the 32-byte header, the 32-byte field descriptors,
// the version bytes that select a memo format and the field type letters. All multi-byte
// numbers of the table file are little-endian.
#include <cstdint>

// --- Table header, at offset 0 of the file ---------------------------------------------------
constexpr std::uint32_t dbf_header_size = 32;           // the fixed header before the descriptors
constexpr std::uint32_t dbf_hdr_version = 0;            // 1 byte: version byte, selects the memo format
constexpr std::uint32_t dbf_hdr_update_date = 1;        // 3 bytes: year % 100, month, day of last update
constexpr std::uint32_t dbf_hdr_record_count = 4;       // 4 bytes: unsigned record count
constexpr std::uint32_t dbf_hdr_header_length = 8;      // 2 bytes: offset of the first record
constexpr std::uint32_t dbf_hdr_record_length = 10;     // 2 bytes: record length, deletion flag included
constexpr std::uint32_t dbf_hdr_table_flags = 28;       // 1 byte: table flags, meaningful for version 0x30

// Limits the header values must respect.
constexpr std::uint32_t dbf_min_record_length = 2;      // deletion flag plus at least one byte
constexpr std::uint32_t dbf_max_record_count = 0x80000000u;  // counts must stay below 2^31

// Table flag bits at dbf_hdr_table_flags (Visual FoxPro only).
constexpr std::uint8_t dbf_table_flag_has_memo = 0x02;
constexpr std::uint8_t dbf_table_flag_database_container = 0x04;

// --- Field descriptors, 32 bytes each, from offset dbf_header_size -------------------------
constexpr std::uint32_t dbf_descriptor_size = 32;
constexpr std::uint32_t dbf_fd_name = 0;                // 11 bytes: name, padded with zero bytes
constexpr std::uint32_t dbf_fd_name_size = 11;
constexpr std::uint32_t dbf_fd_type = 11;               // 1 byte: type letter
constexpr std::uint32_t dbf_fd_length = 16;             // 1 byte: length (low byte for text-like types)
constexpr std::uint32_t dbf_fd_decimals = 17;           // 1 byte: decimal count, or high length byte of text-like types
constexpr std::uint32_t dbf_fd_flags = 18;              // 1 byte: field flags (Visual FoxPro)

constexpr std::uint8_t dbf_field_flag_nullable = 0x02;  // bit of dbf_fd_flags
constexpr std::uint8_t dbf_field_flag_binary = 0x04;    // bit of dbf_fd_flags: C or M holds bytes, not text

// Visual FoxPro keeps this many bytes (the database container's path) after the descriptor
// terminator, before the first record.
constexpr std::uint32_t dbf_vfp_backlink_size = 263;

// The byte that ends the descriptor array (sits where the next descriptor's name would start).
constexpr std::uint8_t dbf_descriptor_terminator = 0x0D;
// The end-of-file mark some writers put after the last record; never required.
constexpr std::uint8_t dbf_end_of_file_mark = 0x1A;

// --- Records ------------------------------------------------------------------------------
constexpr std::uint32_t dbf_rec_deleted_flag = 0;       // 1 byte: '*' marks a deleted record
constexpr std::uint32_t dbf_rec_first_field = 1;        // fields follow in descriptor order
constexpr char dbf_deleted_mark = '*';
constexpr char dbf_not_deleted_mark = ' ';

// --- Version bytes (offset dbf_hdr_version) --------------------------------------------------
constexpr std::uint8_t dbf_ver_dbase3 = 0x03;           // dBase III / FoxBASE without memo
constexpr std::uint8_t dbf_ver_visual_foxpro = 0x30;    // Visual FoxPro; memo told by the table flags
constexpr std::uint8_t dbf_ver_visual_foxpro_autoinc = 0x31;  // the same with autoincrement fields
constexpr std::uint8_t dbf_ver_visual_foxpro_varchar = 0x32;  // the same with V, Q or W fields
constexpr std::uint8_t dbf_ver_dbase4_memo_a = 0x7B;    // dBase IV with memo
constexpr std::uint8_t dbf_ver_dbase3_memo = 0x83;      // dBase III / FoxBASE with memo
constexpr std::uint8_t dbf_ver_dbase4_memo_b = 0x8B;    // dBase IV with memo
constexpr std::uint8_t dbf_ver_dbase4_memo_c = 0xCB;    // dBase IV with memo and SQL table
constexpr std::uint8_t dbf_ver_smt = 0xE5;              // tables with SMT memo files
constexpr std::uint8_t dbf_ver_foxpro_memo = 0xF5;      // FoxPro 2 with memo

// --- Memo kinds (what the version byte selects; passed to the memo file) -------------------
constexpr int dbf_memo_none = 0;
constexpr int dbf_memo_dbase3 = 1;                      // "dbt", text ended by 0x1A, 512-byte blocks
constexpr int dbf_memo_dbase4 = 3;                      // "dbt" with block size and length header
constexpr int dbf_memo_foxpro = 4;                      // "fpt", big-endian block headers
constexpr int dbf_memo_visual_foxpro = 8;               // "fpt", binary block numbers in the record
constexpr int dbf_memo_database_container = 12;         // "dct"
constexpr int dbf_memo_smt = 16;                        // "smt"

// --- Field type letters (offset dbf_fd_type) ------------------------------------------------
constexpr char dbf_type_char = 'C';
constexpr char dbf_type_numeric = 'N';
constexpr char dbf_type_float = 'F';
constexpr char dbf_type_date = 'D';
constexpr char dbf_type_datetime = 'T';
constexpr char dbf_type_logical = 'L';
constexpr char dbf_type_double = 'B';
constexpr char dbf_type_integer = 'I';
constexpr char dbf_type_currency = 'Y';
constexpr char dbf_type_memo = 'M';
constexpr char dbf_type_general = 'G';
constexpr char dbf_type_picture = 'P';
constexpr char dbf_type_blob = 'W';                     // Visual FoxPro: binary memo (4-byte block number)
constexpr char dbf_type_varbinary = 'Q';                // Visual FoxPro: bytes held in the record
constexpr char dbf_type_varchar = 'V';                  // Visual FoxPro: text of variable length
constexpr char dbf_type_null_flags = '0';               // Visual FoxPro: the _NullFlags bitmap

// Visual FoxPro's hidden field whose bits mark null values and shorter V and Q values.
constexpr const char* dbf_null_flags_name = "_NullFlags";
// A blank where a bitmap byte belongs: writers that pad every field with blanks put it there.
constexpr std::uint8_t dbf_blank = 0x20;

// Storage sizes of the binary field types.
constexpr std::uint32_t dbf_size_double = 8;            // B: IEEE double
constexpr std::uint32_t dbf_size_integer = 4;           // I: signed 32-bit
constexpr std::uint32_t dbf_size_currency = 8;          // Y: signed 64-bit, amount × 10 000
constexpr std::uint32_t dbf_size_datetime = 8;          // T: Julian day then milliseconds
constexpr std::uint32_t dbf_size_date_text = 8;         // D: YYYYMMDD

// T fields: the Julian day number of 0001-01-01; smaller day numbers mean no value.
constexpr std::int32_t dbf_julian_day_0001_01_01 = 1721426;

// Width of a memo block number held in binary (Visual FoxPro).
constexpr std::uint32_t dbf_memo_binary_field_width = 4;

// The longest memo read when the destination names no smaller limit: what a dump's statement
// can carry (the largest packet a server accepts).
constexpr std::uint64_t dbf_default_max_memo_length = std::uint64_t(1) << 30;

// Width of a memo block number written as text (dBase III form).
constexpr std::uint32_t dbf_memo_block_digits = 10;
