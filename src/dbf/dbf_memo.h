#pragma once
// Memo files: the file next to a table that holds the text of its memo (M) fields, while the
// record holds only a block number. One class per format; the table's recordset owns the memo
// file object it opened (dbf_open_memo_file) and keeps it as long as the table is open.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dbf/dbf_format.h"
#include "toolkit/tk_file.h"

class dbf_folder_listing;

// --- dBase III / FoxBASE memo file ("dbt") --------------------------------------------------
constexpr std::uint64_t dbf_dbt3_next_free = 0;     // 4 bytes LE: next free block
constexpr std::uint64_t dbf_dbt3_version = 16;      // 1 byte: 3, written when the file is created
constexpr std::uint8_t dbf_dbt3_version_value = 3;
constexpr std::uint64_t dbf_dbt3_block_size = 512;  // fixed; the header is block 0
constexpr char dbf_dbt3_terminator = 0x1A;          // ends a memo's text

// --- dBase IV memo file ("dbt") -------------------------------------------------------------
constexpr std::uint64_t dbf_dbt4_header_size = 24;  // the header bytes the reader keeps
constexpr std::uint64_t dbf_dbt4_next_free = 0;     // 4 bytes LE: next free block
constexpr std::uint64_t dbf_dbt4_block_size = 20;   // 2 bytes LE: block size, 0 is invalid
constexpr std::uint64_t dbf_dbt4_memo_length = 4;   // in a block: 4 bytes LE, length including
                                                    // the 8-byte block header
constexpr std::uint64_t dbf_dbt4_memo_data = 8;     // in a block: start of the text

// --- FoxPro / Visual FoxPro memo file ("fpt", "dct"), big-endian -------------------------------
constexpr std::uint64_t dbf_fpt_header_read = 8;    // the header bytes the reader needs
constexpr std::uint64_t dbf_fpt_next_free = 0;      // 4 bytes BE: next free block
constexpr std::uint64_t dbf_fpt_block_size = 6;     // 2 bytes BE: block size, 0 is invalid
constexpr std::uint64_t dbf_fpt_memo_type = 0;      // in a block: 4 bytes BE, block type
constexpr std::uint64_t dbf_fpt_memo_length = 4;    // in a block: 4 bytes BE, length of the data
constexpr std::int64_t dbf_fpt_type_picture = 0;    // block type of a picture (binary data)
constexpr std::uint64_t dbf_fpt_memo_data = 8;      // in a block: start of the data

// --- SMT memo file ("smt") ------------------------------------------------------------------
constexpr std::uint64_t dbf_smt_header_size = 512;  // the file must be longer than 511 bytes
constexpr std::uint64_t dbf_smt_block_size = 4;     // 4 bytes LE: block size
constexpr char dbf_smt_terminator = 0;              // ends a memo's text

// --- Block numbers held in a memo field of a record --------------------------------------------
// Ten ASCII digits (dBase, FoxPro 2): dbf_memo_block_digits of dbf_format.h.
constexpr std::size_t dbf_memo_binary_width = 4;    // Visual FoxPro: unsigned 32-bit LE
constexpr std::size_t dbf_smt_field_width = 10;     // SMT: ten bytes, all blanks for no memo
constexpr std::size_t dbf_smt_field_block = 6;      // SMT: unsigned 32-bit LE at field bytes 6-9

// The messages memo failures carry (dbf_exception, level 0).
constexpr const char* dbf_msg_memo_corrupted = "Memo file is corrupted";
constexpr const char* dbf_msg_memo_read_failed = "Failed to read MEMO field";
// Reported (not raised) when a table's memo file is too short for its own header.
constexpr const char* dbf_msg_memo_too_short = "Memo file is empty or shorter than its header";
// Raised for one memo that no statement could carry; the message goes on with the limit.
constexpr const char* dbf_msg_memo_too_large = "Memo is larger than the ";
constexpr const char* dbf_msg_memo_too_large_end = " bytes a statement can carry";

// A memo file of any format. Block numbers are 64-bit: ten digits can exceed 32 bits, and such
// a block must fail as out of range rather than wrap onto another memo.
class dbf_memo_file : public tk_stdio_file {
public:
    // `open_mode` as tk_file's: tk_file_read to read a table's memos, tk_file_create to make a
    // new (dBase III) memo file, tk_file_write to add memos to an existing one.
    dbf_memo_file(const std::string& file_name, std::uint8_t open_mode);
    ~dbf_memo_file() override;

    // The block number held in a memo field's bytes (never read beyond `field`); 0 = no memo.
    // The default reads the first ten bytes as a decimal number, leading blanks skipped.
    virtual std::uint64_t get_block_number(std::string_view field);
    // Fills `text` with the memo stored at `block` (replacing what it held): every byte the
    // format stores for it, zero bytes and the padding some writers count in included.
    virtual void read_memo(std::uint64_t block, std::string& text) = 0;
    // The type the last read block declared (FoxPro: dbf_fpt_type_picture, 1 text, 2 object),
    // or -1 for formats without block types.
    virtual std::int64_t last_block_type() const { return -1; }
    // Stores a memo at `block`. Only the dBase III format writes; the others only trace.
    virtual void write_memo(std::uint64_t block, std::string_view text);

    // Stores a memo in the first free block and returns that block's number; 0 when nothing
    // was stored (an empty text, or a format that does not write). The record then holds the
    // number.
    std::uint64_t append_memo(std::string_view text);
    // The block a new memo goes to, as the header says.
    std::uint64_t next_free_block() const { return next_free_; }

    // The longest memo read_memo hands out; a longer one fails with "Memo is larger than the
    // N bytes a statement can carry" before it is read whole.
    void set_max_memo_length(std::uint64_t length) { max_memo_length_ = length; }
    std::uint64_t max_memo_length() const { return max_memo_length_; }
    // Where a memo starting at `start` must end: the next free block, where the format keeps
    // one and the memo starts before it, else the file size. Nothing past it is read. A memo
    // at or past the next free block means a header that was not kept up to date (real files
    // have them), so the file size is all there is then.
    std::uint64_t used_end(std::uint64_t start);

protected:
    // Raises "Failed to read MEMO field" (with its trace) unless a block starting at `start`
    // lies inside the file, by the rule of the format's bounds test; returns the file length.
    std::uint64_t check_block_start(std::uint64_t start);
    // b × size, or the largest value when that would overflow (a block that far is out of range
    // anyway).
    static std::uint64_t block_offset(std::uint64_t block, std::uint64_t block_size);
    // Reads `length` bytes at `offset` into `text`, checking the range against the file size
    // before anything is allocated.
    void read_exact(std::uint64_t offset, std::uint64_t length, std::string& text);
    // read_exact's checks alone, for bytes that were read already.
    void check_exact(std::uint64_t offset, std::uint64_t length);
    // Reads from `offset` until the terminator byte (not kept), the end of the used area or a
    // read of nothing but zero bytes, a chunk at a time.
    void read_until(std::uint64_t offset, char terminator, std::string& text);
    [[noreturn]] void throw_too_large() const;

    std::uint64_t next_free_ = 0;
    // The size of the blocks next_free_ counts, or 0 for a format without a next free block.
    std::uint64_t used_block_size_ = 0;
    std::uint64_t max_memo_length_ = dbf_default_max_memo_length;
};

// dBase III / FoxBASE: fixed 512-byte blocks, text ended by 0x1A; the one format that writes.
class old_memo_file : public dbf_memo_file {
public:
    old_memo_file(const std::string& file_name, std::uint8_t open_mode);
    void read_memo(std::uint64_t block, std::string& text) override;
    void write_memo(std::uint64_t block, std::string_view text) override;
};

// dBase IV: block size from the header, each memo with an 8-byte header holding its length.
class dbt_memo_file : public dbf_memo_file {
public:
    dbt_memo_file(const std::string& file_name, std::uint8_t open_mode);
    void read_memo(std::uint64_t block, std::string& text) override;
    std::uint64_t block_size() const { return block_size_; }

private:
    std::uint8_t header_[dbf_dbt4_header_size] = {};
    std::uint64_t block_size_ = 0;
};

// FoxPro and Visual FoxPro (tables and database containers): big-endian headers.
class fpt_memo_file : public dbf_memo_file {
public:
    // `memo_kind` is dbf_memo_foxpro, dbf_memo_visual_foxpro or dbf_memo_database_container.
    fpt_memo_file(const std::string& file_name, std::uint8_t open_mode, int memo_kind);
    std::uint64_t get_block_number(std::string_view field) override;
    void read_memo(std::uint64_t block, std::string& text) override;
    std::int64_t last_block_type() const override { return block_type_; }
    std::uint64_t block_size() const { return block_size_; }
    int memo_kind() const { return memo_kind_; }

private:
    std::uint64_t block_size_ = 0;
    std::int64_t block_type_ = -1;
    int memo_kind_;
};

// SMT: block size from the 512-byte header, text ended by a zero byte, binary block numbers.
class smt_memo_file : public dbf_memo_file {
public:
    smt_memo_file(const std::string& file_name, std::uint8_t open_mode);
    std::uint64_t get_block_number(std::string_view field) override;
    void read_memo(std::uint64_t block, std::string& text) override;
    std::uint64_t block_size() const { return block_size_; }

private:
    std::uint8_t header_[dbf_smt_header_size] = {};
    std::uint64_t block_size_ = 0;
};

// The bytes a memo file of a kind must hold for its header to be read; 0 for no memo kind.
std::uint64_t dbf_memo_header_need(int memo_kind);

// The extension of the memo file of a memo kind ("dbt", "fpt", "dct", "smt"), or "" for
// dbf_memo_none and unknown kinds.
std::string_view dbf_memo_extension(int memo_kind);

// The path of the memo file belonging to the table file `table_path` for `memo_kind`: the
// table's path with its extension replaced, the name matched without regard to letter case
// (ORDERS.FPT, orders.fpt). "" when the kind has no memo file or no such file exists.
std::string dbf_find_memo_file(const std::string& table_path, int memo_kind,
                               const dbf_folder_listing* listing = nullptr);

// Opens the memo file of the table for reading (or with `open_mode`): null for dbf_memo_none;
// dbf_no_memo_exception ("Memo file not found") when the file does not exist, and, when
// reading, also when it exists but does not open (naming the file and the system's reason)
// or is too short to hold a header. Failures of the memo file itself ("Memo file is corrupted", ...) propagate.
std::unique_ptr<dbf_memo_file> dbf_open_memo_file(const std::string& table_path, int memo_kind,
                                                  std::uint8_t open_mode = tk_file_read,
                                                  const dbf_folder_listing* listing = nullptr);

// The memo file object of a kind on a given memo path (no lookup); null for dbf_memo_none.
std::unique_ptr<dbf_memo_file> dbf_make_memo_file(const std::string& memo_path, int memo_kind,
                                                  std::uint8_t open_mode = tk_file_read);
