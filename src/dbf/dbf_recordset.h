#pragma once
// One open DBF table file: header and descriptor checks at opening, the schema built by the
// type map, the memo file its version byte asks for, records read by position and the simple
// write side. Made by the DBF database's get_table (or directly) and owned by the caller; it
// owns its table file, its memo file and its current record.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_container.h"
#include "dbf/dbf_format.h"
#include "dbf/dbf_record.h"
#include "toolkit/tk_file.h"
#include "udb/udb_database.h"

class dbf_memo_file;
class dbf_exception;
class dbf_folder_listing;

// Told about a problem that does not stop the table from being read: a missing or empty memo
// file, a damaged header that was salvaged, a memo of one record that could not be read (the
// text then names the record and the field). The conversion's error handler stands behind it,
// with the table's path as the object in question; it may throw to stop (the user chose to
// abort).
using dbf_open_warning = std::function<void(const std::string& table_path, const tk_exception& error)>;

class dbf_recordset : public udb_recordset {
public:
    using header_bytes = std::array<std::uint8_t, dbf_header_size>;

    // Opens the table at `path`. Read (1) opens it read-only, append (8) opens an existing
    // table for writing; both check the header, read the descriptors and open the memo file.
    // Other modes open the file writable and read nothing. A damaged file raises dbf_exception
    // "File does not comply with DBF format"; a missing memo file goes to `on_warning` and the
    // table opens without it (memo values then read as VT_EMPTY). Memos longer than
    // `max_memo_length` are reported per record and read as VT_EMPTY. `folder_listing`, when
    // given, is the table folder's listing that companion files are looked up in.
    dbf_recordset(const std::string& path, std::int32_t open_mode, dbf_open_warning on_warning = {},
                  std::uint64_t max_memo_length = dbf_default_max_memo_length,
                  std::shared_ptr<const dbf_folder_listing> folder_listing = nullptr);
    ~dbf_recordset() override;

    // Writes the record's values into a new slot after the last record and counts it in the
    // header; memo values go into the table's dBase III memo file.
    void append_record(const udb_record& record) override;
    // The record at the cursor, owned by this recordset and refilled by the next call. Every
    // failure comes out as dbf_exception (level 0) with the underlying text; the table stays
    // usable. Null for a slot whose bytes are all zero: space a writer reserved or a sparse
    // file's hole, no record anyone wrote.
    udb_record* get_item() override;
    // At the end, the slots of zero bytes passed over are reported once.
    bool is_eof() override;
    void move_next() override;
    void move_prev() override;
    void move_first() override;

    // The opening steps: descriptors into the schema, the memo kind from the version byte
    // (dbf_memo_* of dbf_format.h), and the memo file of that kind.
    void init_schema();
    int get_memo_type() const;
    void init_memo_file(int memo_kind);

    const std::string& path() const { return path_; }
    // The listing of the table's folder its opener shared, or null.
    const dbf_folder_listing* folder_listing() const { return folder_listing_.get(); }
    std::int32_t open_mode() const { return open_mode_; }
    const header_bytes& header() const { return header_; }
    std::uint8_t version() const { return header_[dbf_hdr_version]; }
    std::uint32_t header_record_count() const;
    std::uint16_t header_length() const;
    std::uint16_t record_length() const;
    const std::vector<dbf_descriptor>& descriptors() const { return descriptors_; }
    // The memo file, or null when the table has none (or it was missing).
    dbf_memo_file* memo_file() const { return memo_.get(); }
    std::uint32_t cursor() const { return cursor_; }
    // Where the descriptor terminator sits (the Visual FoxPro backlink follows it), 0 if none.
    std::uint64_t terminator_at() const { return terminator_at_; }
    // The names the table's database container keeps for it; set by the folder when it opens
    // the table, empty otherwise.
    const dbf_long_names& long_names() const { return long_names_; }
    void set_long_names(dbf_long_names names) { long_names_ = std::move(names); }
    // dBase 7: the language driver name of the header ("DBWINUS0"), "" for other tables.
    const std::string& driver_name() const { return driver_name_; }
    // Slots of zero bytes get_item has passed over since the table was opened.
    std::uint64_t zero_records() const { return zero_records_; }

private:
    void check_header();
    // Reading only: mends a header that disagrees with its own field list and the file size
    // (record length, header length, record count), reporting each repair once.
    void salvage_header();
    // Reading only: a file that ends before the records its header counts keeps its whole
    // records; the cut one and the shortfall are reported, and the count becomes what is there.
    void keep_whole_records();
    // Reading only: decides once per table which M columns hold bytes rather than text, for
    // memo formats that store each memo's length (a picture block, the Visual FoxPro binary
    // flag, or a zero byte inside a memo's data), and makes those columns blobs.
    void classify_memo_columns(int memo_kind);
    // Visual FoxPro: numbers the _NullFlags bits, hides that field from the schema, and finds
    // out whether its writer padded it with blanks (a blank byte whose bits mark a field that
    // holds a value cannot be a bitmap).
    void init_null_flags();
    bool is_visual_foxpro() const;
    // dBase 7: the long descriptors, their full names and the language driver name.
    void init_dbase7_schema();
    // The field layouts for records of `length` bytes, with dBase 7 names and types where the
    // table has them.
    std::vector<dbf_field_layout> make_layouts(std::uint32_t length) const;
    void warn(const std::string& text);
    void warn(const dbf_exception& warning);
    std::string memo_path(const char* extension) const;
    // Stores a memo value in the memo file; its block number, 0 for an absent value.
    std::uint64_t write_memo_value(const ole_variant& value);

    std::string path_;
    std::int32_t open_mode_;
    dbf_open_warning on_warning_;
    std::shared_ptr<const dbf_folder_listing> folder_listing_;
    std::unique_ptr<tk_stdio_file> file_;
    header_bytes header_{};
    std::vector<dbf_descriptor> descriptors_;
    std::vector<std::string> dbase7_names_;  // dBase 7: the full field names; empty otherwise
    std::string driver_name_;
    // Where the descriptor terminator sits, or 0 when none was seen.
    std::uint64_t terminator_at_ = 0;
    std::shared_ptr<const std::vector<dbf_field_layout>> layouts_;
    std::unique_ptr<dbf_memo_file> memo_;
    std::uint32_t cursor_ = 0;
    std::uint64_t max_memo_length_;
    // Slots of zero bytes met at positions not met before; counted once per position.
    std::uint64_t zero_records_ = 0;
    std::uint32_t zero_seen_up_to_ = 0;  // positions below this one have been looked at
    bool zero_reported_ = false;
    std::unique_ptr<dbf_record> record_;
    // The bytes of the current record (or a window of consecutive records): one file read
    // serves many records, because a read per record costs more than decoding it. Reused
    // across reads, so memory does not grow with the table.
    std::string_view record_bytes();
    std::unique_ptr<char[]> window_;
    std::uint64_t window_capacity_ = 0;
    std::uint32_t window_first_ = 0;  // record index of the window's first record
    std::uint32_t window_count_ = 0;  // records held; 0 = nothing loaded
    dbf_long_names long_names_;
};
