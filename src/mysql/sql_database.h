#pragma once
// A database on a MySQL server as a conversion destination: it lists, creates, drops and reads
// back the tables of one server database over the engine's connection. Made by
// sql_engine::open_db / create_db and owned by the caller; it borrows the engine's connection,
// and the recordsets it hands out must be destroyed before it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mysql/sql_init.h"
#include "toolkit/tk_exception.h"
#include "udb/udb_database.h"

struct st_mysql;
struct st_mysql_res;
class sql_record;
class sql_tmp_recordset;

// Rows a recordset holds in memory at once while walking a server table.
constexpr std::size_t sql_window_rows = 256;
// The record slots of one window; each slot is empty or owns one row.
using sql_window = std::array<std::unique_ptr<sql_record>, sql_window_rows>;

class sql_database : public udb_database {
public:
    // Reads the database's table list; a server error raises sql_exception.
    sql_database(const std::string& name, st_mysql* connection, std::int32_t open_mode);
    ~sql_database() override;

    // Creates the table from the source schema and indexes and returns it as read back from
    // the server. In append mode an existing table is returned as it is, nothing created.
    std::unique_ptr<udb_recordset> create_table(const std::string& name, const udb_schema& schema,
                                                const udb_indexes& indexes) override;
    // On servers from 4.1.0 the plain keys are built after the rows (see complete_table of the
    // recordset): added by one ALTER TABLE, or for engines that can switch them off, declared
    // at once, switched off for the rows and rebuilt at the end.
    // Primary and unique keys are always declared at once: they decide which row is refused.
    std::unique_ptr<udb_recordset> reopen_created_table(const std::string& name, const udb_schema& schema,
                                                        const udb_indexes& indexes) override;
    // Drops the table on the server, then forgets its name.
    bool delete_tab(const std::string& name) override;
    // Drops every listed table in one statement, or none: the server checks the right to drop
    // each of them before it drops any. A database that also holds objects DROP TABLE cannot
    // remove (views, and whatever else is not a base table) raises tk_exception (level 1)
    // naming them, before anything is dropped. A server error raises sql_exception.
    void delete_all_tables();
    // The existing table read back from the server (columns, indexes, foreign keys); the open
    // mode is not used. A name not in the table list is an internal error.
    std::unique_ptr<udb_recordset> get_table(const std::string& name, std::int32_t open_mode) override;
    // Runs a statement and drops its rows, if any; a server error raises sql_exception.
    void query(const std::string& sql) override;
    // A value longer than the server's packet limit can never reach it in a statement.
    std::uint64_t max_value_length() const override;
    // Runs a statement and returns all its rows, or null for a statement without a result set.
    // A server error raises sql_exception.
    std::unique_ptr<sql_tmp_recordset> query_rows(const std::string& sql);
    // Adds the foreign keys (and the indexes they need) on servers that support them; a key the
    // server refuses is reported through the error handler and the others go on.
    void create_relationships(const udb_relationships& relationships) override;

    // Who hears of a foreign key the server refused for another reason than an unusable key:
    // the error and the text naming the key ("Foreign key '<name>'"). The conversion's error
    // handler lives above this layer, so its owner plugs it in here; it may raise to stop the
    // pass. Without one the refusal is only traced.
    using relationship_warning = std::function<void(const std::string& context, const tk_exception& error)>;
    void set_relationship_warning(relationship_warning warning) { relationship_warning_ = std::move(warning); }

    // The connection, borrowed from the engine.
    st_mysql* connection() const { return connection_; }

    // One window of a table's rows: an unbuffered SELECT ... LIMIT first,count whose result is
    // held until the query object is destroyed. Nothing else may be sent on the connection
    // while it lives.
    class sql_limited_query {
    public:
        sql_limited_query(sql_database& database, const std::string& table_name, std::uint32_t first_row,
                          std::uint32_t row_count);
        ~sql_limited_query();
        sql_limited_query(const sql_limited_query&) = delete;
        sql_limited_query& operator=(const sql_limited_query&) = delete;

        // Empties every slot, then fills slots 0, 1, ... with the rows of the window. A failed
        // SELECT leaves the window empty. A null slot array is an internal error.
        void store_to(sql_window* slots);
        // The unbuffered result, or null when the SELECT failed.
        st_mysql_res* result() const { return result_; }

    private:
        st_mysql* connection_;
        st_mysql_res* result_ = nullptr;
    };

private:
    // What create_table sends for a table: the CREATE TABLE and the keys left for after the rows.
    struct table_definition {
        std::unique_ptr<sql_schema_initializer> schema_builder;
        std::string statement;
        std::vector<sql_key_clause> later_keys;  // declared, dropped at once, added after the rows
        bool b_disabled_keys = false;            // plain keys declared, switched off for the rows
    };
    table_definition define_table(const std::string& name, const udb_schema& schema,
                                  const udb_indexes& indexes) const;
    // Sends one statement; false when the user has no right to it on the table, any other
    // server error raises sql_exception.
    bool send_unless_denied(const std::string& statement);
    // Sends one statement with its exact length; a server error raises sql_exception.
    void send(const std::string& statement);
    // The table list's spelling of `name` (compared without regard to case), or null.
    const std::string* listed_name(const std::string& name) const;

    st_mysql* connection_;
    relationship_warning relationship_warning_;
};
