#pragma once
// A folder of DBF tables seen as a database: every file whose name ends in ".dbf" (any letter
// case) is a table, named by its lower-cased file name without the extension. One instance at
// a time, owned by whoever constructs it (the conversion); the recordsets it hands out belong
// to the caller and must be destroyed before it.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dbf/dbf_file_lookup.h"
#include "dbf/dbf_memo.h"
#include "dbf/dbf_recordset.h"
#include "toolkit/tk_singleton.h"
#include "udb/udb_database.h"

// What a column of the model becomes in a DBF descriptor written by create_table.
struct dbf_field_def {
    char type;              // the type letter
    std::uint16_t length;   // bytes in the record (C fields over 255 keep the high byte in the
                            // decimal count slot)
    std::uint8_t decimals;  // the scale of N fields
};

// The reverse type map: a column's kind, size and flags to a DBF field.
dbf_field_def dbf_field_def_of(const t_ftd& field);

class dbf_database : public tk_singleton<dbf_database>, public udb_database {
public:
    // Lists the tables of `folder` (in the order the folder listing gives them). A folder that
    // cannot be entered is an internal error; one that can be entered but not read (no read
    // permission) raises a level-1 tk_exception naming the folder and the system's reason.
    // The folder part of every path stays as given.
    dbf_database(const std::string& folder, std::int32_t open_mode);
    ~dbf_database() noexcept override;

    // Write side, for tests and tools: the conversion never writes DBF tables. A new table with
    // the schema's columns (names made acceptable by dbf_fn_validator), its dBase III memo file
    // when a column is a memo, opened for appending. On a read-only database, or when the table
    // exists and the database was not opened for appending, an internal error.
    std::unique_ptr<udb_recordset> create_table(const std::string& name, const udb_schema& schema,
                                                const udb_indexes& indexes) override;
    // Deletes the table file and its memo files and drops the name from the list.
    bool delete_tab(const std::string& name) override;
    // The table opened as a dbf_recordset. A table file that is not there is an internal error;
    // one that is there but does not open for reading (no permission) is dbf_exception naming
    // the file and the system's reason, so the conversion reports it and goes on.
    std::unique_ptr<udb_recordset> get_table(const std::string& name, std::int32_t open_mode) override;

    // The path of the table's file: the listed file for a listed table (ORDERS.DBF for orders),
    // else an existing file of that name in any letter case, else the folder joined with the
    // lower-cased name, ".dbf" appended unless already there.
    std::string get_full_table_name(const std::string& name) const;
    // Creates the empty dBase III memo file of a table created by create_table.
    void create_memo_file(const std::string& name);

    const std::string& get_folder() const { return name_; }
    // Passed to every recordset get_table and create_table open: told about a missing memo file.
    void set_open_warning(dbf_open_warning on_warning) { on_warning_ = std::move(on_warning); }
    // Whether get_table reads a table's keys from its structural index file (the default).
    void set_read_keys(bool b_read_keys) { b_read_keys_ = b_read_keys; }
    // The longest memo a table read from now on hands out: what one statement of the
    // destination can carry. Longer memos are reported per record and read as absent.
    void set_max_memo_length(std::uint64_t length) { max_memo_length_ = length; }

private:
    // Reads what lies beside an opened table: the long names of its database container and
    // its keys. Problems reach the open warning; the table is read all the same.
    void read_companions(dbf_recordset& table);
    // The listed table of that name: exact spelling first, then without regard to case.
    const std::pair<std::string, std::string>* find_listed(const std::string& name) const;
    // The name a table file is listed under.
    std::string table_name_for(const std::string& file_name) const;
    void add_listed(const std::string& file_name);
    void index_listed();

    // The folder's names, read once when the database is opened: every table's memo, index
    // and code page file is looked up in it.
    std::shared_ptr<dbf_folder_listing> listing_;
    // (table name, file name inside the folder), in listing order.
    std::vector<std::pair<std::string, std::string>> table_files_;
    // Where each table name sits in table_files_: a folder of thousands of tables is not
    // searched from the start for every one of them.
    std::unordered_map<std::string, std::size_t> listed_at_;
    dbf_open_warning on_warning_;
    bool b_read_keys_ = true;
    // The container the last table named: the tables of a folder usually share one.
    std::unique_ptr<dbf_container> container_;
    std::uint64_t max_memo_length_ = dbf_default_max_memo_length;
};
