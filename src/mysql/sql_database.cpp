#include "mysql/sql_database.h"

#include <mysql.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "mysql/sql_engine.h"
#include "mysql/sql_exception.h"
#include "mysql/sql_init.h"
#include "mysql/sql_recordset.h"
#include "toolkit/tk_trace.h"
#include "udb/udb_name.h"

namespace {

// The server's answer to a foreign key it cannot use (ER_CANT_CREATE_TABLE): such a key is
// skipped without asking the user.
constexpr std::int32_t er_cant_create_table = sql_error_number_base | 1005;
// The server's answer to a statement the user has no right to on that table
// (ER_TABLEACCESS_DENIED_ERROR).
constexpr unsigned int er_table_access_denied = 1142;

[[noreturn]] void raise_error(st_mysql* connection) {
    throw sql_exception(mysql_errno(connection), mysql_error(connection));
}

sql_engine& engine() { return sql_engine::instance(); }

// From 5.0.2 a server has views, and SHOW FULL TABLES tells each object's kind in its second
// column; before, every listed name is a table.
constexpr std::uint32_t sql_ver_full_tables = sql_make_version(5, 0, 2);
constexpr std::size_t full_tables_type_column = 1;
// The one kind of object DROP TABLE is sure to remove.
constexpr const char* base_table_type = "BASE TABLE";

}  // namespace

sql_database::sql_database(const std::string& name, st_mysql* connection, std::int32_t open_mode)
    : udb_database(name, open_mode, false), connection_(connection) {
    tk_trace(2, "sql_database::sql_database(%s, mode=%d)", name.c_str(), open_mode);
    MYSQL_RES* result = mysql_list_tables(connection_, nullptr);
    if (result == nullptr)
        raise_error(connection_);
    const sql_tmp_recordset tables(result, connection_);
    for (std::size_t i = 0; i < tables.row_count(); ++i) {
        const sql_record& row = tables.row(i);
        if (!row.empty())
            table_names_.push_back(row[0].to_string());
    }
}

sql_database::~sql_database() { tk_trace(2, "sql_database::dtor"); }

void sql_database::send(const std::string& statement) {
    if (mysql_real_query(connection_, statement.data(), statement.size()) != 0)
        raise_error(connection_);
}

bool sql_database::send_unless_denied(const std::string& statement) {
    tk_trace(2, "Run SQL query: %s\n", statement.c_str());
    if (mysql_real_query(connection_, statement.data(), statement.size()) == 0)
        return true;
    if (mysql_errno(connection_) != er_table_access_denied)
        raise_error(connection_);
    tk_trace(2, "Not allowed, the keys are built with the rows: %s", mysql_error(connection_));
    return false;
}

const std::string* sql_database::listed_name(const std::string& name) const {
    for (const std::string& table : table_names_)
        if (same_table_name(table, name))
            return &table;
    return nullptr;
}

std::unique_ptr<sql_tmp_recordset> sql_database::query_rows(const std::string& sql) {
    tk_trace(2, "sql_database::query(%s)", sql.c_str());
    // A failed statement raises its own error at once: taking a result after it could leave a
    // client library's complaint about the call order in place of the server's answer.
    if (mysql_real_query(connection_, sql.data(), sql.size()) != 0)
        raise_error(connection_);
    MYSQL_RES* result = mysql_use_result(connection_);
    if (mysql_errno(connection_) != 0) {
        const unsigned int number = mysql_errno(connection_);
        std::string text = mysql_error(connection_);
        if (result != nullptr)
            mysql_free_result(result);
        throw sql_exception(number, std::move(text));
    }
    if (result == nullptr)
        return nullptr;
    return std::make_unique<sql_tmp_recordset>(result, connection_);
}

void sql_database::query(const std::string& sql) { query_rows(sql); }

std::unique_ptr<udb_recordset> sql_database::get_table(const std::string& name, std::int32_t) {
    tk_trace(2, "sql_database::get_table (%s)", name.c_str());
    const std::string* listed = listed_name(name);
    if (listed == nullptr)
        throw tk_mail_assertion(__FILE__, __LINE__);
    // The server's spelling: on a case-sensitive server another spelling names no table.
    return std::make_unique<sql_recordset>(*this, *listed, relationships_);
}

sql_database::table_definition sql_database::define_table(const std::string& name, const udb_schema& schema,
                                                           const udb_indexes& indexes) const {
    table_definition definition;
    std::string auto_column;
    definition.schema_builder = std::make_unique<sql_schema_initializer>(name, schema, indexes, auto_column);
    std::vector<std::string> clauses;
    definition.schema_builder->get_init_chunks(clauses);
    // Older servers know neither a table engine to ask about nor DISABLE KEYS: they keep every
    // key in the one statement, as they always did.
    const bool b_later = engine().server_version() >= sql_ver_engine_clause;
    if (!indexes.empty() || !auto_column.empty()) {
        sql_indexes_initializer index_builder(definition.schema_builder->dest_schema(), indexes, auto_column,
                                              definition.schema_builder->names_map());
        if (b_later) {
            sql_indexes_initializer::later_keys later =
                index_builder.get_init_chunks_keys_later(clauses, sql_table_engine(engine(), false));
            definition.b_disabled_keys = later.b_disabled;
            definition.later_keys = std::move(later.added);
        } else {
            index_builder.get_init_chunks(clauses);
        }
    }
    // Keys to be added after the rows are declared too, and dropped from the empty table at
    // once: a user who may not alter the table keeps them all (see create_table).
    for (const sql_key_clause& key : definition.later_keys) clauses.push_back(key.clause);
    definition.statement = sql_create_table_statement(engine().quote_name(name), clauses, sql_table_type(false));
    return definition;
}

std::unique_ptr<udb_recordset> sql_database::create_table(const std::string& name, const udb_schema& schema,
                                                          const udb_indexes& indexes) {
    tk_trace(2, "sql_database::create_table(%s)", name.c_str());
    if ((open_mode_ & udb_open_read) != 0)
        throw tk_mail_assertion(__FILE__, __LINE__);
    if (is_table_exist(name)) {
        if (open_mode_ == udb_open_append)
            return get_table(name, open_mode_);
        throw tk_mail_assertion(__FILE__, __LINE__);
    }

    const table_definition definition = define_table(name, schema, indexes);
    tk_trace(2, "Run SQL query: %s\n", definition.statement.c_str());
    send(definition.statement);

    table_names_.push_back(name);
    names_map_.add_fn_map(name, definition.schema_builder->names_map());
    const std::string quoted = engine().quote_name(name);
    std::string after_rows;
    // Every key is in the CREATE TABLE: a user who may create tables but not alter them gets
    // them all, built with the rows as before. The statement taking the plain keys out for the
    // rows is cheap on the empty table and tells whether they can come back afterwards.
    if (definition.b_disabled_keys) {
        if (send_unless_denied(sql_switch_keys_statement(quoted, false)))
            after_rows = sql_switch_keys_statement(quoted, true);
    } else if (!definition.later_keys.empty()) {
        if (send_unless_denied(sql_drop_keys_statement(quoted, definition.later_keys)))
            after_rows = sql_add_keys_statement(quoted, definition.later_keys);
    }
    std::unique_ptr<udb_recordset> table = get_table(name, open_mode_);
    static_cast<sql_recordset&>(*table).set_after_rows(std::move(after_rows));
    return table;
}

std::unique_ptr<udb_recordset> sql_database::reopen_created_table(const std::string& name, const udb_schema& schema,
                                                                  const udb_indexes& indexes) {
    tk_trace(2, "sql_database::reopen_created_table(%s)", name.c_str());
    std::unique_ptr<udb_recordset> table = get_table(name, open_mode_);
    table_definition definition = define_table(name, schema, indexes);
    const std::string quoted = engine().quote_name(name);
    std::string after_rows;
    if (definition.b_disabled_keys) {
        // Switched off they stay, whichever connection switched them.
        after_rows = sql_switch_keys_statement(quoted, true);
    } else {
        // The statement may have been carried out before the connection went: what the table
        // has already is not added again (the server would refuse the name).
        std::vector<sql_key_clause> missing;
        for (sql_key_clause& key : definition.later_keys) {
            const bool b_there = std::any_of(table->indexes().begin(), table->indexes().end(),
                                             [&key](const udb_index& index) { return udb_names_equal(index.name, key.name); });
            if (!b_there) missing.push_back(std::move(key));
        }
        if (!missing.empty()) after_rows = sql_add_keys_statement(quoted, missing);
    }
    static_cast<sql_recordset&>(*table).set_after_rows(std::move(after_rows));
    return table;
}

bool sql_database::delete_tab(const std::string& name) {
    tk_trace(2, "sql_database::delete_tab (%s)", name.c_str());
    if ((open_mode_ & udb_open_read) != 0)
        throw tk_mail_assertion(__FILE__, __LINE__);
    const std::string* listed = listed_name(name);
    if (listed == nullptr)
        throw tk_mail_assertion(__FILE__, __LINE__);
    std::string statement = "DROP TABLE ";
    engine().append_quoted_name(statement, *listed);
    send(statement);
    return udb_database::delete_tab(*listed);
}

void sql_database::delete_all_tables() {
    tk_trace(2, "sql_database::delete_all_tables (%s)", name_.c_str());
    if ((open_mode_ & udb_open_read) != 0)
        throw tk_mail_assertion(__FILE__, __LINE__);
    // Half an emptied database is the worst outcome: what cannot be dropped is found first.
    if (engine().server_version() >= sql_ver_full_tables) {
        std::string statement = "SHOW FULL TABLES FROM ";
        engine().append_quoted_name(statement, name_);
        const std::unique_ptr<sql_tmp_recordset> objects = query_rows(statement);
        std::string refused;
        for (std::size_t i = 0; objects != nullptr && i < objects->row_count(); ++i) {
            const sql_record& row = objects->row(i);
            if (row.size() <= full_tables_type_column) continue;
            const std::string type = row[full_tables_type_column].to_string();
            if (type == base_table_type) continue;
            if (!refused.empty()) refused += ", ";
            refused += row[0].to_string() + " (" + type + ")";
        }
        if (!refused.empty())
            throw tk_exception("The database " + name_ +
                                   " holds objects that emptying it would not drop: " + refused +
                                   ". Nothing was dropped; remove them, or choose another mode or database.",
                               tk_level_fatal);
    }
    // One statement, so the server checks the right to drop every table before it drops any. Only
    // a database of more tables than one packet can name takes several.
    const std::size_t budget = engine().statement_budget();
    std::string statement;
    // The tables named by the statement being built: the front of the list.
    std::size_t named = 0;
    while (named < table_names_.size()) {
        const std::string quoted = engine().quote_name(table_names_[named]);
        if (named > 0 && statement.size() + 2 + quoted.size() > budget) {
            send(statement);
            // What is gone is no longer listed, should a later statement fail.
            table_names_.erase(table_names_.begin(), table_names_.begin() + static_cast<std::ptrdiff_t>(named));
            statement.clear();
            named = 0;
            continue;
        }
        tk_trace(1, "deleting database %s", table_names_[named].c_str());
        statement += named == 0 ? "DROP TABLE " : ", ";
        statement += quoted;
        ++named;
    }
    if (!statement.empty()) send(statement);
    table_names_.clear();
}

void sql_database::create_relationships(const udb_relationships& relationships) {
    tk_trace(2, "sql_database::create_relationships");
    if (engine().server_version() < sql_ver_innodb_at_connect) {
        tk_trace(2, "This version of MySQL doesn't support Foreign Keys");
        return;
    }
    if (open_mode_ == udb_open_append) {
        tk_trace(2, "Foreign Keys are not converted in append mode");
        return;
    }
    // A copy: reading the child tables back adds the keys they already have to our own list,
    // which may be the list passed in.
    const udb_relationships pending = relationships;
    for (const udb_relationship& relationship : pending) {
        tk_trace(2, "Processing FK '%s'", relationship.name.c_str());
        const std::string child = names_map_.get_tn_mapped_name(relationship.table, false);
        const std::string parent = names_map_.get_tn_mapped_name(relationship.referenced_table, false);
        const std::vector<std::string> child_columns = names_map_.get_fn_mapped_names(child, relationship.fk_fields, false);
        const std::vector<std::string> parent_columns =
            names_map_.get_fn_mapped_names(parent, relationship.pk_fields, false);

        bool b_child_index = false;
        {
            const std::unique_ptr<udb_recordset> child_table = get_table(child, open_mode_);
            if (child_table == nullptr)
                throw tk_mail_assertion(__FILE__, __LINE__);
            b_child_index = child_table->indexes().has_index_on_fields(child_columns);
        }
        if (b_child_index) {
            tk_trace(2, "Child index for table '%s' exists", child.c_str());
        } else {
            try {
                query(sql_add_index_statement(child, child_columns));
            } catch (const sql_exception& error) {
                tk_trace(2, "Error while creating index for FK:\n%s\n", error.message.c_str());
            }
        }
        try {
            query(sql_add_constraint_statement(relationship.name, child, child_columns, parent, parent_columns));
        } catch (const sql_exception& error) {
            tk_trace(2, "Error while creating FK:\n%s\n", error.message.c_str());
            if (error.error_number == er_cant_create_table)
                continue;
            const std::string context =
                relationship.name.empty() ? child : "Foreign key '" + relationship.name + "'";
            if (relationship_warning_)
                relationship_warning_(context, error);
        }
    }
}

// ---- one window of rows ----

sql_database::sql_limited_query::sql_limited_query(sql_database& database, const std::string& table_name,
                                                   std::uint32_t first_row, std::uint32_t row_count)
    : connection_(database.connection()) {
    tk_trace(1, "sql_database::sql_limited_query::sql_limited_query");
    std::string statement = "SELECT * FROM ";
    engine().append_quoted_name(statement, table_name);
    char limit[48];
    std::snprintf(limit, sizeof limit, " LIMIT %ld,%ld", static_cast<long>(first_row), static_cast<long>(row_count));
    statement += limit;
    // A failed SELECT leaves no result: the window stays empty, and the caller decides.
    if (mysql_real_query(connection_, statement.data(), statement.size()) == 0)
        result_ = mysql_use_result(connection_);
    else
        tk_trace(2, "Window query failed: %s", mysql_error(connection_));
}

sql_database::sql_limited_query::~sql_limited_query() {
    // Frees the rows not fetched too, so the connection is free for the next statement.
    if (result_ != nullptr)
        mysql_free_result(result_);
}

void sql_database::sql_limited_query::store_to(sql_window* slots) {
    tk_trace(1, "sql_database::sql_limited_query::store_to");
    if (slots == nullptr)
        throw tk_mail_assertion(__FILE__, __LINE__);
    for (std::unique_ptr<sql_record>& slot : *slots)
        slot.reset();
    if (result_ == nullptr)
        return;
    const unsigned int columns = mysql_num_fields(result_);
    const MYSQL_FIELD* fields = mysql_fetch_fields(result_);
    for (std::unique_ptr<sql_record>& slot : *slots) {
        MYSQL_ROW row = mysql_fetch_row(result_);
        if (row == nullptr)
            break;
        slot = std::make_unique<sql_record>(columns, fields, row, mysql_fetch_lengths(result_));
    }
}

std::uint64_t sql_database::max_value_length() const { return engine().max_packet(); }
