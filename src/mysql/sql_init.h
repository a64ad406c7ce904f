#pragma once
// The text of a MySQL table definition: the column clauses (sql_schema_initializer), the index
// clauses (sql_indexes_initializer), the table type and the statements joining them, in the
// one-line form sent to a server and the one-clause-per-line form of a dump. The builders are
// short-lived values owned by the table writer that makes them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/sql_engine.h"
#include "udb/udb_index.h"
#include "udb/udb_schema.h"
#include "udb/udb_validator.h"

// An index may have at most this many fields; a longer one is left out.
constexpr std::size_t sql_max_index_fields = 16;
// How many indexes of a table are processed, on old and new servers.
constexpr std::size_t sql_max_indexes_old = 15;
constexpr std::size_t sql_max_indexes_new = 31;
// The largest sum of the field sizes of one index, on old and new servers.
constexpr std::uint32_t sql_max_index_size_old = 256;
constexpr std::uint32_t sql_max_index_size_new = 500;

// Maps the source columns to names MySQL accepts and writes one clause per column. Reads the
// engine's server version; the engine must exist.
class sql_schema_initializer {
public:
    // `auto_column` (the caller's) receives the destination name of the auto-increment column
    // when the clauses are built; the source schema and indexes must outlive the builder.
    sql_schema_initializer(const std::string& table_name, const udb_schema& source_schema,
                           const udb_indexes& source_indexes, std::string& auto_column);
    ~sql_schema_initializer();
    sql_schema_initializer(const sql_schema_initializer&) = delete;
    sql_schema_initializer& operator=(const sql_schema_initializer&) = delete;

    // Appends one column clause per column, in schema order. A second auto-increment column is
    // an internal error.
    void get_init_chunks(std::vector<std::string>& chunks);

    const std::string& table_name() const { return table_name_; }
    // The columns with their destination names, everything else as in the source.
    const udb_schema& dest_schema() const { return dest_schema_; }
    // Source name to generated name for the columns that were renamed.
    const t_names_map& names_map() const { return validator_->names_map(); }

private:
    std::string table_name_;
    udb_schema dest_schema_;
    const udb_schema& source_schema_;
    const udb_indexes& source_indexes_;
    std::unique_ptr<udb_validator> validator_;
    std::string& auto_column_;
};

// One key clause with the key's destination name, kept for a statement that adds it later.
struct sql_key_clause {
    std::string name;
    std::string clause;  // "INDEX `name` (`a`, `b`)"
};

// Maps the index names, applies the server's index limits and writes one clause per accepted
// index, plus an index for the auto-increment column when no processed index covers it.
class sql_indexes_initializer {
public:
    // Run after the schema builder's get_init_chunks, which fills `auto_column`. The schema
    // and the map must outlive the builder.
    sql_indexes_initializer(const udb_schema& dest_schema, const udb_indexes& source_indexes,
                            const std::string& auto_column, const t_names_map& field_map);

    void get_init_chunks(std::vector<std::string>& chunks);
    // The same, but the plain (neither primary nor unique) keys that may be built after the
    // rows go to `deferred` instead: the trailing run of plain keys that holds no key of the
    // auto-increment column (the server wants that one at CREATE TABLE), so that adding them
    // afterwards leaves the table's keys in the order the one statement would give.
    void get_init_chunks(std::vector<std::string>& chunks, std::vector<sql_key_clause>& deferred);

    // How a table in `table_engine` gets the plain keys that may wait for its rows.
    struct later_keys {
        // Added by one ALTER TABLE after the rows.
        std::vector<sql_key_clause> added;
        // Declared in `chunks` and switched off for the rows (MyISAM, Aria), rebuilt after them.
        bool b_disabled = false;
    };
    // The keys of get_init_chunks with `deferred`, sorted by how the engine builds them fastest
    // after the rows: switched off and rebuilt by sorting where it can (those stay in
    // `chunks`), otherwise added by one ALTER TABLE (those come back in `added`). The one
    // choice of the direct path and of dumps.
    later_keys get_init_chunks_keys_later(std::vector<std::string>& chunks, std::string_view table_engine);

    // The indexes with destination names for the index and its fields.
    const udb_indexes& dest_indexes() const { return dest_indexes_; }

private:
    void build_chunks(std::vector<std::string>& chunks, std::vector<sql_key_clause>* deferred);

    udb_indexes dest_indexes_;
    std::string auto_column_;
    const udb_schema& dest_schema_;
    const t_names_map& field_map_;
};

// What a key part of a column other than text may take at most (DECIMAL(19,4) takes 9).
constexpr std::uint32_t sql_max_fixed_key_bytes = 9;
// The length bytes and the null marker a key part may carry besides its value.
constexpr std::uint32_t sql_key_part_overhead = 3;

// The prefix length, in characters, for the text columns of one index longer than it, which
// keeps the key and each of its parts within `limits` when a character takes up to
// `bytes_per_character` bytes. The longest text column's size when the whole key fits (no
// prefix needed).
std::uint32_t sql_index_text_prefix(const std::vector<const t_ftd*>& columns, std::uint32_t bytes_per_character,
                                    const sql_key_limits& limits);

// The table type ending a CREATE TABLE for `server_version`: " TYPE=" and the table engine's
// name, " ENGINE=" from 4.1.0 on (today's servers refuse TYPE=, the older ones know nothing
// else). A `charset` adds " DEFAULT CHARSET=".
std::string sql_table_type(std::uint32_t server_version, std::string_view table_engine,
                           std::string_view charset = {});
// The engine a table is created in: InnoDB when the engine's InnoDB flag is set and the server
// can take it (above 3.23.34 for a server, from 3.23.6 for a dump), else the chosen one.
std::string_view sql_table_engine(const sql_engine& engine, bool b_dump_form);
// The table type for the engine's current version, table engine and text character set (the
// UTF-8 sets only: raw text keeps the server's default, as before).
std::string sql_table_type(bool b_dump_form);

// "CREATE TABLE name (clause, clause...) TYPE", one line without closing semicolon, as sent to
// a server. `quoted_name` is already quoted.
std::string sql_create_table_statement(std::string_view quoted_name, const std::vector<std::string>& clauses,
                                       std::string_view table_type);
// The dump form: one clause per line after two blanks, ")" with the type and ";" on the last
// line, every line ended by `eol`. Appended to `out`.
void sql_append_create_table_dump(std::string& out, std::string_view quoted_name,
                                  const std::vector<std::string>& clauses, std::string_view table_type,
                                  std::string_view eol);

// "ALTER TABLE T ADD INDEX ..., ADD INDEX ..." for `keys`, one statement: the server builds
// all of them in one pass over the rows. `quoted_name` is already quoted.
std::string sql_add_keys_statement(std::string_view quoted_name, const std::vector<sql_key_clause>& keys);
// "ALTER TABLE T DROP INDEX a, DROP INDEX b..." for the names of `keys`.
std::string sql_drop_keys_statement(std::string_view quoted_name, const std::vector<sql_key_clause>& keys);
// "ALTER TABLE T DISABLE KEYS" (b_enable false) or "... ENABLE KEYS".
std::string sql_switch_keys_statement(std::string_view quoted_name, bool b_enable);
// Whether plain keys of a table in `table_engine` (any letter case) are better switched off
// for the rows and rebuilt with ENABLE KEYS than added with an ALTER TABLE after them.
bool sql_keys_by_disabling(std::string_view table_engine);

// "ALTER TABLE C ADD INDEX (c1, c2...)" for the child columns of a foreign key. The names are
// destination names, quoted here.
std::string sql_add_index_statement(std::string_view child_table, const std::vector<std::string>& child_columns);
// "ALTER TABLE C ADD CONSTRAINT R FOREIGN KEY(c1...) REFERENCES P(p1...)", names quoted here.
std::string sql_add_constraint_statement(std::string_view name, std::string_view child_table,
                                         const std::vector<std::string>& child_columns,
                                         std::string_view parent_table,
                                         const std::vector<std::string>& parent_columns);
