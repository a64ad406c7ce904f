#pragma once
// The interfaces through which the conversion driver reaches every source and destination: the
// database factory (udb_engine), a database (udb_database), one open table (udb_recordset), and
// the setting of what happens to an existing destination (udb_converter). Databases and
// recordsets handed out by these interfaces are owned by the caller; recordsets must be
// destroyed before the database that made them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/tk_exception.h"
#include "toolkit/tk_thread.h"
#include "udb/udb_index.h"
#include "udb/udb_schema.h"
#include "udb/udb_validator.h"

// How a database was opened (the open mode given by its creator).
constexpr std::int32_t udb_open_read = 1;        // read only: the DBF source
constexpr std::int32_t udb_open_created = 2;     // a database just created
constexpr std::int32_t udb_open_overwrite = 4;   // an existing database opened to be overwritten
constexpr std::int32_t udb_open_append = 8;      // an existing database receiving more tables and rows

class udb_database;
class udb_recordset;

// The factory of the databases of one kind. Its base behaviour suits databases that are single
// files. Not deleted through this base, hence no virtual destructor.
class udb_engine {
public:
    // A new database of that name, opened with udb_open_created.
    virtual std::unique_ptr<udb_database> create_db(const std::string& name) = 0;
    virtual std::unique_ptr<udb_database> open_db(const std::string& name, std::int32_t open_mode) = 0;
    // Deletes the file of that name and returns true; a failure raises tk_exception_ex.
    virtual bool db_delete(const std::string& name);
    // Whether a readable file of that name exists.
    virtual bool is_db_exist(const std::string& name);

protected:
    udb_engine() = default;
    ~udb_engine() = default;
    udb_engine(const udb_engine&) = default;
    udb_engine& operator=(const udb_engine&) = default;
};

// A database: a folder of tables, a server database or a dump file.
class udb_database {
public:
    udb_database(std::string name, std::int32_t open_mode, bool b_case_sensitive);
    virtual ~udb_database();
    udb_database(const udb_database&) = delete;
    udb_database& operator=(const udb_database&) = delete;

    // A new table with these columns and indexes, added to the table names.
    virtual std::unique_ptr<udb_recordset> create_table(const std::string& name, const udb_schema& schema,
                                                        const udb_indexes& indexes) = 0;
    // Removes the first matching name from the table names and returns true; a name not in the
    // list is an internal error. Implementations remove the table itself first, then call this.
    virtual bool delete_tab(const std::string& name);
    // The table of that name, opened with `open_mode` and positioned on its first record.
    virtual std::unique_ptr<udb_recordset> get_table(const std::string& name, std::int32_t open_mode) = 0;
    // A table this conversion created with create_table (name, schema, indexes), opened again
    // to go on with its rows after the destination was reopened: what create_table left for
    // complete_table is still to do, less what was done already. Opens it as get_table here.
    virtual std::unique_ptr<udb_recordset> reopen_created_table(const std::string& name, const udb_schema& schema,
                                                                const udb_indexes& indexes);
    // Runs a statement; only databases on a server can, so the base raises an internal error.
    virtual void query(const std::string& sql);
    // Writes the foreign keys; databases that cannot hold them ignore the call.
    virtual void create_relationships(const udb_relationships& relationships);
    // The largest value one statement can carry here; a source reads nothing longer. A server
    // that knows its own maximum packet may say less than the default, what a dump's reader
    // accepts.
    virtual std::uint64_t max_value_length() const { return std::uint64_t(1) << 30; }

    // Whether the table names hold `name`, compared by the database's case rule.
    bool is_table_exist(std::string_view name) const;

    std::int32_t get_open_mode() const { return open_mode_; }
    const std::string& get_name() const { return name_; }
    bool is_case_sensitive() const { return b_case_sensitive_; }
    const std::vector<std::string>& table_names() const { return table_names_; }
    udb_names_map& names_map() { return names_map_; }
    const udb_names_map& names_map() const { return names_map_; }
    udb_relationships& relationships() { return relationships_; }
    const udb_relationships& relationships() const { return relationships_; }

protected:
    // True when two table names are the same under this database's case rule.
    bool same_table_name(std::string_view a, std::string_view b) const;
    // Removes one entry of table_names_. Names are otherwise only appended (push_back): the
    // lookup index of is_table_exist follows appends by itself, but not removals.
    void erase_table_name(std::vector<std::string>::iterator at);

    std::int32_t open_mode_;
    std::string name_;
    bool b_case_sensitive_;
    std::vector<std::string> table_names_;
    udb_names_map names_map_;
    udb_relationships relationships_;

private:
    // is_table_exist's index of table_names_ (name under the case rule -> how many), covering
    // its first indexed_count_ entries: a conversion asks once per table, and a linear search
    // made a folder of thousands of tables quadratic.
    mutable std::unordered_map<std::string, std::size_t> name_index_;
    mutable std::size_t indexed_count_ = 0;
};

// One open table. The base reads nothing: a freshly made base recordset is at its end.
class udb_recordset {
public:
    explicit udb_recordset(std::string name, std::uint32_t record_count = 0);
    virtual ~udb_recordset();
    udb_recordset(const udb_recordset&) = delete;
    udb_recordset& operator=(const udb_recordset&) = delete;

    // Writes one more row at the end of the table.
    virtual void append_record(const udb_record& record) = 0;
    // The same for a destination that may hold rows back to send several in one statement:
    // `number` names the record when it fails later (see set_record_error_sink). An error the
    // record shows at once is raised as by append_record, and nothing of it is held back.
    virtual void append_numbered(const udb_record& record, std::uint32_t number);
    // Sends the rows held back; each that fails goes to the record error sink, in record order.
    // Call it at the end of the rows and before reporting any other error of a later record, so
    // the reports keep the order of the records.
    virtual void flush();
    // Does what the destination leaves for after the last row: keys it builds in one pass over
    // all the rows rather than row by row. Call it once, after the last flush, when every row
    // went in; a failure raises. Until then the table lacks those keys.
    virtual void complete_table();

    // Where a destination reports a record that failed after append_numbered returned: the
    // record's number and the error. The sink may raise to stop the work. Without a sink every
    // row goes out at once and its error is raised by append_numbered.
    using record_error_sink = std::function<void(std::uint32_t number, const tk_exception& error)>;
    void set_record_error_sink(record_error_sink sink) { record_error_sink_ = std::move(sink); }
    // The statement that would store the last refused row alone (its INSERT, without a closing
    // semicolon), set before the sink hears of the row or append_numbered raises its error;
    // empty when the row never became a statement or the destination cannot tell. Lets the
    // user keep the refused row to mend and send again.
    const std::string& refused_statement() const { return refused_statement_; }
    // The row at the current position, owned by the recordset and valid until it moves;
    // null when there is none.
    virtual udb_record* get_item();
    virtual bool is_eof();
    virtual void move_next();
    virtual void move_prev();
    virtual void move_first();

    const std::string& get_name() const { return name_; }
    std::uint32_t get_record_count() const { return record_count_; }
    udb_schema& schema() { return schema_; }
    const udb_schema& schema() const { return schema_; }
    udb_indexes& indexes() { return indexes_; }
    const udb_indexes& indexes() const { return indexes_; }

protected:
    std::string name_;
    std::uint32_t record_count_;
    udb_schema schema_;
    udb_indexes indexes_;
    record_error_sink record_error_sink_;
    std::string refused_statement_;
};

// What happens when the destination database or one of its tables already exists.
constexpr std::int32_t udb_mode_overwrite_db = 0;      // empty the whole database first
constexpr std::int32_t udb_mode_overwrite_tables = 1;  // drop and recreate the tables converted
constexpr std::int32_t udb_mode_skip_tables = 2;       // leave existing tables alone, unconverted
constexpr std::int32_t udb_mode_merge = 3;             // append rows to conforming existing tables

// One table at work, as a progress display shows it.
struct t_table_progress {
    std::string name;
    std::uint32_t done = 0;
    std::uint32_t total = 0;
};

// The settings and progress of a conversion that belong to the universal model: the
// existing-destination mode, the table list, and the progress that a display polls from
// another thread while the conversion runs (hence the atomics and the guarded table name).
class udb_converter : public tk_converter {
public:
    udb_converter();
    virtual ~udb_converter();
    udb_converter(const udb_converter&) = delete;
    udb_converter& operator=(const udb_converter&) = delete;

    // Stores the mode unchecked: option readers check it before, with their own message.
    void set_mode(std::int32_t mode);
    std::int32_t get_mode() const { return mode_; }

    void set_current_table(const std::string& name);
    std::string get_current_table() const;
    // The tables at work when several go side by side, in the list's order; empty when the
    // tables take turns (the current table and the counts below tell then).
    virtual std::vector<t_table_progress> tables_at_work() const { return {}; }

    std::vector<std::string>& table_list() { return table_list_; }
    const std::vector<std::string>& table_list() const { return table_list_; }

    std::atomic<std::uint32_t> records_total{0};  // record count of the current source table
    std::atomic<std::uint32_t> records_done{0};   // its records copied, skipped or failed so far
    std::atomic<std::uint32_t> tables_total{0};   // names in the table list
    std::atomic<std::uint32_t> tables_done{0};    // tables converted, skipped or failed so far
    bool b_tab_def = false;                       // convert table definitions only
    bool b_skip_idx = false;                      // do not carry indexes over

protected:
    std::int32_t mode_ = udb_mode_overwrite_db;
    mutable std::mutex current_table_mutex_;
    std::string current_table_;  // source name of the table being converted
    std::vector<std::string> table_list_;
};
