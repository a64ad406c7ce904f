#include "dump/dmp_database.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "dump/dmp_recordset.h"
#include "mysql/sql_engine.h"
#include "mysql/sql_init.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_fname.h"
#include "toolkit/tk_trace.h"
#include "udb/udb_name.h"

namespace {

constexpr std::string_view crlf = "\r\n";
constexpr std::string_view lf = "\n";

// The separator line closing the head comments: a hash, a blank and fifty hyphens.
constexpr std::string_view head_rule = "# --------------------------------------------------";

// Today's servers read a dump through clients whose character set and SQL mode differ from
// those of the servers the statement forms were made for. The dump names the character set
// its text is in: UTF-8 once decoded, or latin1 for raw bytes (the server's latin1 is code page
// 1252). The empty mode accepts what the old servers accepted: "" for an empty number or date,
// zero and invalid dates, the engine clause of a table type the server lacks.
constexpr std::string_view set_names_statement = "SET NAMES ";
constexpr std::string_view set_sql_mode_statement = "SET SESSION sql_mode='';";
// Tables in another engine than MyISAM may be transactional: their rows are stored statement by
// statement even where the server's sessions wait for a COMMIT by default, which would lose
// the rows of the last table when the client ends.
constexpr std::string_view set_autocommit_statement = "SET autocommit=1;";

sql_engine& engine() { return sql_engine::instance(); }

// Writes the text of a comment line; a line break inside it (a table name is a source file's
// name, which may hold one) would end the comment and let the rest be read as a statement.
void append_comment_text(std::string& out, std::string_view text) {
    for (char c : text) out += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
}

}  // namespace

std::string_view dmp_line_break(std::int32_t dmp_line_br) { return dmp_line_br == 0 ? crlf : lf; }

// ---- the engine's factory of dumps, defined here because the dump builds on the engine ----

std::unique_ptr<udb_database> sql_engine::create_dump(const std::string& file_name, const dmp_settings& settings) {
    tk_trace(2, "sql_engine::create_dump (%s)", file_name.c_str());
    return std::make_unique<dmp_database>(file_name, settings);
}

// ---- dmp_database ----

dmp_database::dmp_database(const std::string& file_name, const dmp_settings& settings)
    : udb_database(file_name, udb_open_created, false), settings_(settings) {
    tk_trace(2, "dmp_database::dmp_database(%s)", file_name.c_str());
    stream_ = std::make_unique<dmp_stream>(file_name);
    // A new file holds no open lock, whatever an earlier dump left in the engine.
    engine().tables_locked = false;
    write_head();
}

dmp_database::~dmp_database() {
    if (stream_ == nullptr || !stream_->is_open()) return;
    try {
        close();
    } catch (const tk_exception& e) {
        tk_trace(3, "dmp_database::dtor: %s", e.message.c_str());
    }
}

void dmp_database::write_head() {
    const std::string_view eol = line_break();
    std::string out;
    if (settings_.dmp_ins_com) {
        out += "# File name: ";
        append_comment_text(out, get_name());
        out += eol;

        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char date[32];
        std::snprintf(date, sizeof date, "%02d/%02d/%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
        out += "# Creation date: ";
        out += date;
        out += eol;

        out += "# Created by ";
        append_comment_text(out, settings_.creator);
        out += eol;
        out += head_rule;
        out += eol;
        out += "# More conversion tools at ";
        out += maker_address;
        out += eol;
    }
    if (engine().server_version() >= sql_ver_engine_clause) {
        out += set_names_statement;
        out += engine().text_charset();
        out += ';';
        out += eol;
        out += set_sql_mode_statement;
        out += eol;
        if (!udb_names_equal(engine().table_engine, sql_engine_myisam)) {
            out += set_autocommit_statement;
            out += eol;
        }
        if (sql_needs_relaxed_innodb(engine().table_engine, engine().server_version())) {
            out += engine().server_version() >= sql_ver_mariadb_first ? sql_dump_innodb_relaxed_statement
                                                                       : sql_session_innodb_relaxed_statement;
            out += ';';
            out += eol;
        }
    }
    if (settings_.dmp_ins_db && settings_.dmp_ins_tab) {
        const std::string name = database_name_text();
        out += eol;
        out += "DROP DATABASE IF EXISTS ";
        out += name;
        out += ';';
        out += eol;
        out += "CREATE DATABASE ";
        out += name;
        out += ';';
        out += eol;
        out += "USE ";
        out += name;
        out += ';';
        out += eol;
    }
    stream_->write(out);
}

std::string dmp_database::database_name_text() const {
    std::string name = tk_fname(get_name()).name;
    if (!engine().is_new_server()) {
        // Old servers know no quoting: a name they would refuse cannot be written bare.
        const std::unique_ptr<udb_validator> validator = engine().create_dn_validator();
        if (!validator->is_acceptable(name)) {
            std::string safe = validator->get_safe_name(name);
            tk_trace(2, "Database name '%s' written as '%s'", name.c_str(), safe.c_str());
            name = std::move(safe);
        }
    }
    return engine().quote_name(name);
}

void dmp_database::write_comment_block(std::string_view caption, const std::string& table_name) {
    const std::string_view eol = line_break();
    std::string out;
    out += eol;
    out += '#';
    out += eol;
    out += caption;
    out += '\'';
    append_comment_text(out, table_name);
    out += '\'';
    out += eol;
    out += '#';
    out += eol;
    out += eol;
    stream_->write(out);
}

void dmp_database::end_table() {
    close_lock();
    if (after_rows_.empty()) return;
    std::string statement;
    statement.swap(after_rows_);
    statement += ';';
    statement += line_break();
    stream_->write(statement);
}

void dmp_database::close_lock() {
    sql_engine& e = engine();
    if (!e.tables_locked) return;
    e.tables_locked = false;
    // One write: the stream keeps or drops each write whole when the file fills up.
    std::string unlock = "UNLOCK TABLES;";
    unlock += line_break();
    stream_->write(unlock);
}

std::unique_ptr<udb_recordset> dmp_database::create_table(const std::string& name, const udb_schema& schema,
                                                          const udb_indexes& indexes) {
    tk_trace(2, "dmp_database::create_table(%s)", name.c_str());
    if (is_table_exist(name)) throw tk_mail_assertion(__FILE__, __LINE__);
    end_table();

    const std::string_view eol = line_break();
    const std::string quoted = engine().quote_name(name);
    if (settings_.dmp_ins_tab) {
        if (settings_.dmp_ins_com) write_comment_block("# Table structure for table ", name);
        std::string drop = "DROP TABLE IF EXISTS ";
        drop += quoted;
        drop += ';';
        drop += eol;
        stream_->write(drop);
    }

    // Built even without CREATE TABLE: the builders also choose the destination column names.
    std::string auto_column;
    sql_schema_initializer schema_builder(name, schema, indexes, auto_column);
    std::vector<std::string> clauses;
    schema_builder.get_init_chunks(clauses);
    // As today's dump tools write them for servers that know table engines: the plain keys are
    // built after the rows, in one pass, by the server loading the file.
    // The same choice as a conversion onto the server makes.
    sql_indexes_initializer::later_keys later_keys;
    const bool b_keys_later = settings_.dmp_ins_tab && engine().server_version() >= sql_ver_engine_clause;
    if (!schema.empty()) {
        sql_indexes_initializer index_builder(schema_builder.dest_schema(), indexes, auto_column,
                                              schema_builder.names_map());
        if (b_keys_later)
            later_keys = index_builder.get_init_chunks_keys_later(clauses, sql_table_engine(engine(), true));
        else
            index_builder.get_init_chunks(clauses);
    }
    if (settings_.dmp_ins_tab) {
        std::string create;
        sql_append_create_table_dump(create, quoted, clauses, sql_table_type(true), eol);
        if (later_keys.b_disabled) {
            create += sql_switch_keys_statement(quoted, false);
            create += ';';
            create += eol;
            after_rows_ = sql_switch_keys_statement(quoted, true);
        } else if (!later_keys.added.empty()) {
            after_rows_ = sql_add_keys_statement(quoted, later_keys.added);
        }
        stream_->write(create);
    }

    if (settings_.dmp_ins_com) write_comment_block("# Dumping data for table ", name);
    if (settings_.dmp_loc_wri) {
        std::string lock = "LOCK TABLES ";
        lock += quoted;
        lock += " WRITE;";
        lock += eol;
        stream_->write(lock);
        engine().tables_locked = true;
    }

    table_names_.push_back(name);
    names_map_.add_fn_map(name, schema_builder.names_map());
    table_indexes_[name] = indexes;
    return std::make_unique<dmp_recordset>(*stream_, name, schema_builder.dest_schema(), settings_.dmp_line_br,
                                           engine().dump_rows());
}

std::unique_ptr<udb_recordset> dmp_database::get_table(const std::string& name, std::int32_t) {
    tk_trace(1, "dmp_database::get_table(%s)", name.c_str());
    throw tk_mail_assertion(__FILE__, __LINE__);
}

void dmp_database::query(const std::string& sql) {
    tk_trace(1, "dmp_database::query");
    end_table();
    std::string out = sql;
    out += ';';
    out += line_break();
    stream_->write(out);
}

void dmp_database::create_relationships(const udb_relationships& relationships) {
    tk_trace(2, "dmp_database::create_relationships");
    sql_engine& e = engine();
    if (e.server_version() < sql_ver_quoted_names) {
        tk_trace(2, "This version of MySQL (%08X) doesn't support Foreign Keys", e.server_version());
        return;
    }
    end_table();
    const std::string_view eol = line_break();
    std::string out(eol);
    for (const udb_relationship& relationship : relationships) {
        const std::string child = names_map_.get_tn_mapped_name(relationship.table, false);
        const std::string parent = names_map_.get_tn_mapped_name(relationship.referenced_table, false);
        const std::vector<std::string> child_columns = names_map_.get_fn_mapped_names(child, relationship.fk_fields, false);
        const std::vector<std::string> parent_columns =
            names_map_.get_fn_mapped_names(parent, relationship.pk_fields, false);

        // The index lists hold source names, as do the relationship's columns.
        const auto table = table_indexes_.find(child);
        if (table != table_indexes_.end() && table->second.has_index_on_fields(relationship.fk_fields)) {
            tk_trace(2, "Child index for table '%s' exists", child.c_str());
        } else {
            out += sql_add_index_statement(child, child_columns);
            out += ';';
            out += eol;
        }
        out += sql_add_constraint_statement(relationship.name, child, child_columns, parent, parent_columns);
        out += ';';
        out += eol;
    }
    stream_->write(out);
}

void dmp_database::close() {
    if (stream_ == nullptr || !stream_->is_open()) return;
    tk_trace(2, "dmp_database::close");
    end_table();
    stream_->close();
}
