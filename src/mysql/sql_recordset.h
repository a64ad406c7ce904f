#pragma once
// Tables and query results of a MySQL server as universal recordsets: sql_recordset is one
// existing server table, read back on construction and walked 256 rows at a time;
// sql_tmp_recordset holds the whole result of one query in memory; sql_record is one result
// row of sql_field values. Recordsets are owned by whoever asked the database for them and
// must be destroyed before it; a record stays owned by its recordset.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mysql/sql_database.h"
#include "mysql/sql_exception.h"
#include "udb/udb_database.h"
#include "udb/udb_schema.h"

struct st_mysql;
struct st_mysql_field;
struct st_mysql_res;

// One cell of a result row: its value as the column's kind, the column's name, the cell's
// byte length as size.
class sql_field : public udb_field {
public:
    // `cell` is the client library's cell (null for SQL NULL) of `length` bytes.
    sql_field(const std::string& name, unsigned int type_code, unsigned long length, unsigned int flags,
              const char* cell);
    ~sql_field() override;
};

// One result row; its fields are sql_field values, its deleted flag stays false.
class sql_record : public udb_record {
public:
    // `fields` (the result's column metadata) must not be null; `row` and `lengths` hold
    // `column_count` cells.
    sql_record(unsigned int column_count, const st_mysql_field* fields, char** row, const unsigned long* lengths);
    ~sql_record() override;
};

// The complete result of one query, read into memory on construction.
class sql_tmp_recordset : public udb_recordset {
public:
    // Takes over `result`, reads every row and releases it. A null result is an internal error.
    // With the connection the rows come from, a failure while fetching them (the server went
    // away) raises sql_exception instead of passing for the end of the rows.
    explicit sql_tmp_recordset(st_mysql_res* result, st_mysql* connection = nullptr);
    ~sql_tmp_recordset() override;

    // A query result cannot take rows: an internal error.
    void append_record(const udb_record& record) override;
    udb_record* get_item() override;
    bool is_eof() override;
    void move_next() override;
    void move_prev() override;
    void move_first() override;

    std::size_t row_count() const { return rows_.size(); }
    const sql_record& row(std::size_t i) const { return *rows_[i]; }

private:
    std::vector<std::unique_ptr<sql_record>> rows_;
    std::size_t current_ = 0;
};

// One existing table of a server database, read back on construction: row count, columns
// (kinds, sizes, flags, defaults), indexes, and on servers that have them its foreign keys,
// which are added to `relationships` (the database's list, borrowed).
class sql_recordset : public udb_recordset {
public:
    sql_recordset(sql_database& database, const std::string& table_name, udb_relationships& relationships);
    ~sql_recordset() override;

    // Sends one INSERT; columns are matched by position when the record has as many values as
    // the table has columns, by name otherwise. A record that does not fit raises tk_exception
    // (level 0) and sends nothing; a server error raises sql_exception, and so does a statement
    // larger than the server's packet limit, which is not sent (the server would drop the
    // connection over it).
    void append_record(const udb_record& record) override;
    // With a record error sink, holds the row back and sends the rows together, as many as the
    // engine's rows per statement and its byte budget allow; otherwise as append_record.
    void append_numbered(const udb_record& record, std::uint32_t number) override;
    // Sends the rows held back. When a statement fails, the failed row is found and reported
    // with its own error, the rows before it are stored and the rows after it go on. A
    // transactional table keeps none of a failed statement: the rows go again in halves until
    // the refused one is alone. Another table keeps the rows before the refused one: each
    // statement of several rows goes under LOCK TABLES ... WRITE between two counts of the
    // table, so no other client's rows are taken for them. After a refused row the next rows
    // go alone, then in statements that double while the server takes them whole: many
    // refused rows cost about as much as one statement per record. The table's lock is held
    // from one statement to the next while rows come, and released before any report and
    // when flush returns.
    void flush() override;
    // Sends the statement left for after the rows, if any, once. A refusal raises
    // sql_exception with the server's number and its text after one naming the step.
    void complete_table() override;
    // The statement complete_table sends (the table's keys); empty for none.
    void set_after_rows(std::string statement) { after_rows_ = std::move(statement); }
    const std::string& after_rows() const { return after_rows_; }
    udb_record* get_item() override;
    bool is_eof() override;
    void move_next() override;
    void move_prev() override;
    void move_first() override;

    // The table's row count as SELECT COUNT(*) gives it (cheap on MyISAM and Aria, a scan of
    // the whole table on InnoDB).
    std::uint32_t get_rec_count();

    std::uint32_t current_row() const { return current_row_; }
    std::size_t window_position() const { return window_pos_; }

private:
    void initialize();
    void read_columns(st_mysql_res* result);
    void read_defaults();
    void read_indexes();
    void read_foreign_keys();
    // The rows of SHOW TABLE STATUS (LIKE the table's name: other tables may match too).
    std::unique_ptr<sql_tmp_recordset> read_table_status();
    // Whether a failed statement leaves none of its rows in this table: its engine as the
    // server lists it. Asked once, at the first failure; false when the server cannot tell.
    bool is_transactional();
    // Loads rows first .. first+255 into the window.
    void load_window(std::uint32_t first);
    // The statement head ("INSERT INTO t VALUES" or with a column list) and the row's
    // parenthesised values; head and row together are the one-record statement.
    void build_row(const udb_record& record, std::string& head, std::string& row) const;
    // Sends one statement: nothing when the server takes it, its error otherwise.
    std::optional<sql_exception> try_send(const std::string& statement);
    // A statement of held rows: their records' numbers and places, the statement (head and rows)
    // and its head alone.
    struct held_row {
        std::uint32_t number;
        std::size_t begin;
        std::size_t length;
    };
    struct statement_rows {
        std::vector<held_row> held;
        std::string text;
        std::string head;
    };
    // The server's answer to a statement of held rows sent ahead: its error, if any, and, when
    // the table was locked and counted for it, the count before it.
    struct answer {
        std::optional<sql_exception> error;
        bool b_counted = false;
        std::uint32_t count_before = 0;
    };
    // Sends the rows held back (see flush), leaving the table locked if it was. With
    // b_answer_later, a statement of all of them may be left for the server to work on while
    // the next rows are made; its answer is dealt with before anything else is sent.
    void send_held(bool b_answer_later);
    // Sends `rows` as one statement without waiting for the answer, when they may go so;
    // takes their memory then. False: nothing was sent.
    bool send_ahead(statement_rows& rows);
    // Reads the answer to the statement sent ahead, if any, and deals with it as send_rows does.
    void finish_in_flight();
    // Reads the answer to the statement sent ahead, if any, and passes over it.
    void abandon_in_flight() noexcept;
    // Stores `rows`, statement by statement, finding and reporting each refused row (see
    // flush). `known`: the first statement, of all the rows, was sent ahead and answered so.
    void send_rows(statement_rows& rows, const answer* known);
    // Locks the table for writing and counts it, unless it is locked already (see
    // send_counted); the error when it cannot.
    std::optional<sql_exception> lock_for_counting();
    // Ends this connection's LOCK TABLES, if it holds one.
    void release_table_lock();
    // Tells the record error sink of a row, with the table's lock released first.
    void report_row(std::uint32_t number, const tk_exception& error);

    // What one statement of held rows left in the table: the rows it stored, counted from its
    // first, and, when it failed, the error of the row after them; then, rarely, rows stored
    // after the failed one.
    struct statement_outcome {
        std::size_t stored = 0;
        std::optional<sql_exception> error;
        std::size_t stored_after = 0;
    };
    // The statement of held rows first .. end-1 (flush's, valid until it is asked again).
    using statement_text = std::function<const std::string&(std::size_t first, std::size_t end)>;
    // Sends held rows first .. first+rows-1 into a table that keeps the rows before a failed
    // one, locked between two counts (see flush). Without the right to lock or count, the
    // table's rows go alone from then on and this answers nullopt without sending anything.
    std::optional<statement_outcome> send_counted(const statement_text& statement_of, std::size_t first,
                                                  std::size_t rows);
    // What the statement of held rows first .. first+rows-1, sent under the table's lock when it
    // held `before` rows, stored, from its answer `error`.
    statement_outcome judge_counted(const statement_text& statement_of, std::size_t first, std::size_t rows,
                                    std::uint32_t before, std::optional<sql_exception> error);
    // The rows the next statement may carry, chosen at first and kept within the engine's rows
    // per statement.
    void settle_next_rows();
    // After a statement of `rows` rows: stored whole (b_whole), or one of them refused.
    void adapt_statement_rows(std::size_t rows, bool b_whole);

    sql_database& database_;
    udb_relationships& relationships_;
    std::uint32_t current_row_ = 0;
    std::size_t window_pos_ = 0;
    sql_window window_;
    // Reused from record to record, so its memory is allocated once.
    std::string statement_;
    std::string row_;

    std::optional<bool> b_transactional_;
    // The rows the next statement may carry: the engine's rows per statement at first, one
    // after a refused row (0: not chosen yet).
    std::uint32_t next_rows_ = 0;
    // Rows stored one per statement since the last refused one.
    std::uint32_t stored_alone_ = 0;
    // The table cannot be locked or counted by this user: its rows go one per statement.
    bool b_rows_alone_ = false;
    // This connection holds LOCK TABLES ... WRITE on the table (see send_counted), and the
    // table's rows as counted under the lock plus those its statements stored since. Only
    // send_counted writes to the table while it is locked.
    bool b_locked_ = false;
    std::uint32_t locked_count_ = 0;
    // Statements sent since the lock was taken.
    std::uint32_t statements_under_lock_ = 0;
    std::string held_head_;
    // The head followed by the held rows, separated by commas: the statement flush sends.
    std::string held_text_;
    std::vector<held_row> held_;
    // The statement of some held rows, when a failure makes flush send fewer than all.
    std::string part_;
    // The statement sent ahead and not yet answered, and what is known of its answer.
    bool b_in_flight_ = false;
    statement_rows in_flight_;
    answer in_flight_answer_;
    // The memory of the statement answered last, for the rows after the next.
    statement_rows spare_;
    std::string after_rows_;
};
