/*
 * Turns a universal table schema and its indexes into MySQL table-definition text: column clauses,
 * key clauses, and the CREATE TABLE and ALTER TABLE statements built from them.
 * sql_schema_initializer renames any field the validator refuses and writes one column clause per
 * field, recording the single auto-increment column's name in auto_column_.
 * sql_indexes_initializer maps index fields through the names map, drops keys the server would
 * refuse, and adds an index for the auto column when no key covers it. Plain keys may be held back
 * and added after the rows, either by ALTER TABLE ADD or, for MyISAM and Aria, by disabling and
 * enabling keys. The schema chunks must be built before the index initializer is constructed, so
 * that the auto column's name is already known when the keys are built.
 */
#include "mysql/sql_init.h"

#include <algorithm>

#include "mysql/sql_engine.h"
#include "mysql/sql_util.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"
#include "udb/udb_custom_conversion.h"
#include "udb/udb_name.h"

namespace {

// Kinds that may carry AUTO_INCREMENT; the flag on any other kind is ignored.
bool is_auto_increment_kind(ole_vartype kind) {
    // Only integer kinds pass, VT_BOOL among them; floating, currency, date, text and blob kinds
    // fall to false.
    switch (kind) {
        case VT_I2: case VT_I4: case VT_BOOL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8:
        case VT_UI8: case VT_INT: case VT_UINT:
            return true;
        default:
            return false;
    }
}

// Long text and blob columns: MySQL takes neither a DEFAULT nor a plain index on them.
bool is_long_column(ole_vartype kind, std::uint32_t size) {
    // A VT_BSTR of size 0 has no declared length and counts as long, like any size over 255: a
    // size of 100 is short, while 256 is long.
    return kind == VT_BLOB || kind == VT_BLOB_OBJECT || (kind == VT_BSTR && (size == 0 || size > 255));
}

// Writes the names separated by commas, with no parentheses around them; an empty list appends
// nothing.
void append_quoted_list(std::string& out, const std::vector<std::string>& names, const sql_engine& engine) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ", ";
        engine.append_quoted_name(out, names[i]);
    }
}

}  // namespace

// dest_schema_ gets one copy of each source field in source order, so position i names the same
// field in both schemas, which get_init_chunks relies on.
sql_schema_initializer::sql_schema_initializer(const std::string& table_name, const udb_schema& source_schema,
                                               const udb_indexes& source_indexes, std::string& auto_column)
    : table_name_(table_name),
      source_schema_(source_schema),
      source_indexes_(source_indexes),
      validator_(sql_engine::instance().create_fn_validator(source_schema)),
      auto_column_(auto_column) {
    tk_trace(2, "sql_schema_initializer::ctor");
    for (const t_ftd* source : source_schema) {
        std::string name = source->name;
        const bool b_renamed = !validator_->is_acceptable(name);
        if (b_renamed)
            name = validator_->get_safe_name(name);
        t_ftd& column = dest_schema_.add_field(*source);
        column.name = name;
        tk_trace(2, "GOT FIELD: name=%s, type=%d, flags=%d", name.c_str(), column.vartype, column.flags);
        // The new name is recorded as generated and mapped from the source name, so later lookups
        // through the names map turn the source name into this one.
        if (b_renamed) {
            tk_trace(2, "Store generated column name '%s'", name.c_str());
            validator_->add_generated_name(name);
            validator_->names_map().add(source->name, name);
        }
        // Taken from now on, so a later field cannot end up with the same name.
        validator_->add_taken_name(name);
    }
}

sql_schema_initializer::~sql_schema_initializer() = default;

void sql_schema_initializer::get_init_chunks(std::vector<std::string>& chunks) {
    tk_trace(2, "sql_schema_initializer::(n_columns=%d)", static_cast<int>(dest_schema_.size()));
    const sql_engine& engine = sql_engine::instance();
    // Servers below sql_ver_nullable_index_fields need NOT NULL on every index field, so the
    // is_idx_field test with false then applies as well as the one with true.
    const bool b_all_index_fields_not_null = engine.server_version() < sql_ver_nullable_index_fields;
    for (std::size_t i = 0; i < dest_schema_.size(); ++i) {
        const t_ftd& column = dest_schema_[i];
        // Index fields are named as in the source, so the NOT NULL test uses the source name.
        const std::string& source_name = source_schema_[i].name;
        std::string clause;
        engine.append_quoted_name(clause, column.name);
        clause += ' ';
        // When a custom conversion accepts the column, its type text replaces the native mapping
        // entirely.
        if (udb_custom_conversion::is_acceptable1(column))
            clause += udb_custom_conversion::handle1(column);
        else
            clause += get_native_type(column.vartype, column.size, column.flags);
        if (column.b_not_null || column.b_auto_increment || source_indexes_.is_idx_field(source_name, true) ||
            (b_all_index_fields_not_null && source_indexes_.is_idx_field(source_name, false)))
            clause += " NOT NULL";
        const std::string default_text = make_mysql_def_val(column);
        tk_trace(1, "got def value: %s", default_text.c_str());
        // A default is dropped on long columns even when one was made, because the server refuses
        // it there.
        if (!default_text.empty() && !is_long_column(column.vartype, column.size)) {
            clause += " DEFAULT ";
            clause += default_text;
        }
        // The flag on a non-integer kind adds nothing, and such a column is not recorded as the
        // auto column.
        if (column.b_auto_increment && is_auto_increment_kind(column.vartype)) {
            clause += " AUTO_INCREMENT";
            // MySQL allows one auto-increment column per table.
            if (!auto_column_.empty())
                throw tk_mail_assertion(__FILE__, __LINE__);
            auto_column_ = column.name;
        }
        chunks.push_back(std::move(clause));
    }
}

// Index names get their own validator, separate from the column names. Field names are turned into
// the schema initializer's renamed names through field_map_.
sql_indexes_initializer::sql_indexes_initializer(const udb_schema& dest_schema, const udb_indexes& source_indexes,
                                                 const std::string& auto_column, const t_names_map& field_map)
    : auto_column_(auto_column), dest_schema_(dest_schema), field_map_(field_map) {
    tk_trace(1, "sql_indexes_initializer::ctor");
    const std::unique_ptr<udb_validator> validator = sql_engine::instance().create_in_validator(source_indexes);
    for (const udb_index& source : source_indexes) {
        udb_index index;
        index.name = source.name;
        if (!validator->is_acceptable(index.name)) {
            index.name = validator->get_safe_name(index.name);
            tk_trace(2, "Store generated index name '%s'", index.name.c_str());
            validator->add_generated_name(index.name);
        }
        validator->add_taken_name(index.name);
        for (const std::string& field : source.fields)
            index.fields.push_back(field_map_.get_mapped_name(field, false));
        index.b_unique = source.b_unique;
        index.b_primary = source.b_primary;
        dest_indexes_.add(std::move(index));
    }
}

void sql_indexes_initializer::get_init_chunks(std::vector<std::string>& chunks) {
    build_chunks(chunks, nullptr);
}

void sql_indexes_initializer::get_init_chunks(std::vector<std::string>& chunks,
                                              std::vector<sql_key_clause>& deferred) {
    build_chunks(chunks, &deferred);
}

// With deferred null, every clause goes to chunks. Otherwise, plain keys after the last plain key
// holding the auto column go to deferred. The index count and size limits depend on is_new_server.
void sql_indexes_initializer::build_chunks(std::vector<std::string>& chunks, std::vector<sql_key_clause>* deferred) {
    tk_trace(1, "sql_indexes_initializer::get_init_chunks(n_indexes=%d)", static_cast<int>(dest_indexes_.size()));
    const sql_engine& engine = sql_engine::instance();
    const bool b_new = engine.is_new_server();
    const std::size_t max_indexes = b_new ? sql_max_indexes_new : sql_max_indexes_old;
    const std::uint32_t max_size = b_new ? sql_max_index_size_new : sql_max_index_size_old;
    std::size_t processed = 0;
    bool b_auto_needs_index = true;
    // The clauses in order, with what decides whether one may wait for the rows.
    struct key_entry {
        sql_key_clause key;
        bool b_plain;
        bool b_holds_auto;
    };
    std::vector<key_entry> keys;
    for (const udb_index& index : dest_indexes_) {
        // processed counts indexes that were kept and indexes dropped for blob or size alike. Once
        // max_indexes of them have been looked at, the rest are ignored.
        if (processed >= max_indexes)
            break;
        tk_trace(2, "Process index '%s'", index.name.c_str());
        // An index without fields cannot be written at all; one with too many is refused by the
        // server. Neither counts toward the limit.
        if (index.fields.size() > sql_max_index_fields || index.fields.empty()) {
            tk_trace(2, "Max number of indexes has been reached");
            continue;
        }
        std::string clause;
        if (index.b_primary) {
            clause = "PRIMARY KEY";
        } else {
            clause = index.b_unique ? "UNIQUE " : "INDEX ";
            engine.append_quoted_name(clause, index.name);
        }
        clause += " (";
        bool b_kept = true;
        std::uint32_t total_size = 0;
        std::vector<const t_ftd*> columns;
        for (const std::string& field : index.fields) {
            tk_trace(1, "Process idx.field %s", field.c_str());
            // Covered even when this index is dropped below: no extra index is made then.
            if (!auto_column_.empty() && b_auto_needs_index && udb_names_equal(field, auto_column_)) {
                b_auto_needs_index = false;
                tk_trace(2, "Got index for auto_increment field");
            }
            const t_ftd& column = dest_schema_.get_field(field);
            // One long column drops the whole index; it is not shortened to a prefix.
            if (is_long_column(column.vartype, column.size)) {
                tk_trace(2, "Indexes on BLObs are not allowed");
                b_kept = false;
                break;
            }
            // Sizes add up over the fields in order. With a max_size of 500, fields of 255 and 255
            // reach 510 and drop the index at the second field.
            total_size += column.size;
            if (total_size > max_size) {
                tk_trace(2, "Index is too big");
                b_kept = false;
                break;
            }
            columns.push_back(&column);
        }
        if (b_kept) {
            // The prefix is worked out over the kept columns. Text columns longer than it get
            // "(prefix)", so the key fits the engine's key limits.
            const std::uint32_t prefix =
                sql_index_text_prefix(columns, engine.bytes_per_character(), engine.key_limits());
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (i > 0)
                    clause += ", ";
                // index.fields[i] matches columns[i] because an index is kept only when every one
                // of its fields was pushed.
                engine.append_quoted_name(clause, index.fields[i]);
                if (columns[i]->vartype == VT_BSTR && columns[i]->size > prefix)
                    clause += "(" + std::to_string(prefix) + ")";
            }
            clause += ')';
            const bool b_holds_auto =
                !auto_column_.empty() && std::any_of(index.fields.begin(), index.fields.end(),
                                                     [this](const std::string& field) {
                                                         return udb_names_equal(field, auto_column_);
                                                     });
            // b_plain is true only for keys that are neither primary nor unique; only such keys
            // can ever be deferred.
            keys.push_back({{index.name, std::move(clause)}, !index.b_primary && !index.b_unique, b_holds_auto});
        }
        ++processed;
    }
    if (!auto_column_.empty() && b_auto_needs_index) {
        tk_trace(2, "Creating index for auto-field");
        const std::unique_ptr<udb_validator> validator = sql_engine::instance().create_in_validator(dest_indexes_);
        // Not the name of an index already defined: the server refuses a duplicate key name.
        std::string name = auto_column_;
        if (!validator->is_acceptable(name) || validator->is_duplicated(name))
            name = validator->get_safe_name(name);
        std::string clause = "INDEX ";
        engine.append_quoted_name(clause, name);
        clause += " (";
        engine.append_quoted_name(clause, auto_column_);
        clause += ')';
        // This key is added last, is plain and holds the auto column, so first_deferred moves past
        // every key and nothing is deferred whenever it is made.
        keys.push_back({{name, std::move(clause)}, true, true});
    }
    // The server lists primary and unique keys first and the plain ones in the order they came:
    // only plain keys after the last one that must stay can wait without changing that order.
    std::size_t first_deferred = 0;
    // The server needs the auto column's key in the CREATE TABLE itself. For keys P (primary), A
    // (plain, auto) and B (plain), first_deferred is 2, so only B waits.
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].b_plain && keys[i].b_holds_auto) first_deferred = i + 1;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (deferred != nullptr && i >= first_deferred && keys[i].b_plain)
            deferred->push_back(std::move(keys[i].key));
        else
            chunks.push_back(std::move(keys[i].key.clause));
    }
}

// Each key part is charged an overhead, and each fixed column at least sql_max_fixed_key_bytes.
// The remaining room is shared among text columns, and the result is a prefix in characters, or 0
// when there are no text columns.
std::uint32_t sql_index_text_prefix(const std::vector<const t_ftd*>& columns, std::uint32_t bytes_per_character,
                                    const sql_key_limits& limits) {
    std::uint32_t other_bytes = 0;
    std::vector<std::uint32_t> text_sizes;
    for (const t_ftd* column : columns) {
        // Every key part may carry a length and a null marker besides its value.
        other_bytes += sql_key_part_overhead;
        if (column->vartype == VT_BSTR)
            text_sizes.push_back(column->size);
        else
            other_bytes += std::max(column->size, sql_max_fixed_key_bytes);
    }
    if (text_sizes.empty())
        return 0;
    std::sort(text_sizes.begin(), text_sizes.end());
    // No column's part may pass the engine's limit for one part, whatever room the key leaves.
    const std::uint32_t part_limit = std::max<std::uint32_t>(1, limits.part_bytes / bytes_per_character);
    // When the fixed parts already fill the key, room is 0, every share is 0, and the prefix falls
    // to 1.
    std::uint32_t room = other_bytes < limits.key_bytes ? limits.key_bytes - other_bytes : 0;
    // Shortest first: a column that fits its equal share keeps its full length and leaves the
    // rest of its share to the longer ones, which all get the same prefix.
    for (std::size_t i = 0; i < text_sizes.size(); ++i) {
        const std::uint32_t remaining = static_cast<std::uint32_t>(text_sizes.size() - i);
        // With room 1200, 3 bytes per character and texts of 10 and 400: the first share is 200,
        // so 10 fits and room becomes 1170; the next share is 390, and 400 exceeds it, so the
        // prefix is min(part_limit, 390).
        const std::uint32_t share = room / (bytes_per_character * remaining);
        if (text_sizes[i] > share)
            return std::min(part_limit, std::max<std::uint32_t>(1, share));
        room -= text_sizes[i] * bytes_per_character;
    }
    // Every text fits, so the longest length is returned, capped only by part_limit.
    return std::min(part_limit, text_sizes.back());
}

std::string sql_table_type(std::uint32_t server_version, std::string_view table_engine, std::string_view charset) {
    // Servers below sql_ver_engine_clause take TYPE= instead of ENGINE=. The text starts with a
    // space so it can follow the closing parenthesis directly.
    std::string type = server_version >= sql_ver_engine_clause ? " ENGINE=" : " TYPE=";
    type += table_engine;
    if (!charset.empty()) {
        type += " DEFAULT CHARSET=";
        type += charset;
    }
    return type;
}

std::string_view sql_table_engine(const sql_engine& engine, bool b_dump_form) {
    // Dump form uses sql_ver_quoted_names as the threshold instead of sql_ver_innodb_direct.
    // InnoDB also needs innodb_allowed to be nonzero; otherwise the configured table_engine is
    // used.
    const std::uint32_t innodb_from = b_dump_form ? sql_ver_quoted_names : sql_ver_innodb_direct;
    if (engine.innodb_allowed != 0 && engine.server_version() >= innodb_from) return sql_engine_innodb;
    return engine.table_engine;
}

std::string sql_table_type(bool b_dump_form) {
    const sql_engine& engine = sql_engine::instance();
    // The name goes into the statement bare: anything but a plain identifier could change
    // what the statement does.
    const std::string_view table_engine = sql_table_engine(engine, b_dump_form);
    if (!sql_is_plain_identifier(table_engine)) throw tk_mail_assertion(__FILE__, __LINE__);
    // A server's own default may be latin1, which would store "?" for most decoded text.
    const std::string_view charset = engine.is_utf8_text() ? engine.text_charset() : "";
    return sql_table_type(engine.server_version(), table_engine, charset);
}

// A single line with no trailing semicolon, for sending to the server. quoted_name must already be
// quoted.
std::string sql_create_table_statement(std::string_view quoted_name, const std::vector<std::string>& clauses,
                                       std::string_view table_type) {
    std::string statement = "CREATE TABLE ";
    statement += quoted_name;
    statement += " (";
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        if (i > 0)
            statement += ", ";
        statement += clauses[i];
    }
    statement += ')';
    statement += table_type;
    return statement;
}

// Appends the dump form: one clause per line indented by two spaces, ending with ';' and eol.
void sql_append_create_table_dump(std::string& out, std::string_view quoted_name,
                                  const std::vector<std::string>& clauses, std::string_view table_type,
                                  std::string_view eol) {
    out += "CREATE TABLE ";
    out += quoted_name;
    out += " (";
    out += eol;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        if (i > 0) {
            out += ',';
            out += eol;
        }
        out += "  ";
        out += clauses[i];
    }
    out += eol;
    out += ')';
    out += table_type;
    out += ';';
    out += eol;
}

// Every key goes into one ALTER TABLE, each as its own ADD clause.
std::string sql_add_keys_statement(std::string_view quoted_name, const std::vector<sql_key_clause>& keys) {
    std::string statement = "ALTER TABLE ";
    statement += quoted_name;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        statement += i == 0 ? " ADD " : ", ADD ";
        statement += keys[i].clause;
    }
    return statement;
}

// Drops keys by the names kept in sql_key_clause, which are the same keys sql_add_keys_statement
// adds. Those names are quoted here, while quoted_name arrives already quoted.
std::string sql_drop_keys_statement(std::string_view quoted_name, const std::vector<sql_key_clause>& keys) {
    const sql_engine& engine = sql_engine::instance();
    std::string statement = "ALTER TABLE ";
    statement += quoted_name;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        statement += i == 0 ? " DROP INDEX " : ", DROP INDEX ";
        engine.append_quoted_name(statement, keys[i].name);
    }
    return statement;
}

// For engines where sql_keys_by_disabling holds, the keys are switched off before the rows are
// loaded and on again afterwards.
std::string sql_switch_keys_statement(std::string_view quoted_name, bool b_enable) {
    std::string statement = "ALTER TABLE ";
    statement += quoted_name;
    statement += b_enable ? " ENABLE KEYS" : " DISABLE KEYS";
    return statement;
}

// When b_disabled is true, the deferred keys go back into the CREATE TABLE clauses and added is
// left empty. Otherwise added holds them for an ALTER TABLE ADD after the rows.
sql_indexes_initializer::later_keys sql_indexes_initializer::get_init_chunks_keys_later(
    std::vector<std::string>& chunks, std::string_view table_engine) {
    later_keys keys;
    get_init_chunks(chunks, keys.added);
    // Engines that keep plain keys apart from the rows rebuild them fastest by sorting, without
    // the copy of every row an added key costs them.
    keys.b_disabled = !keys.added.empty() && sql_keys_by_disabling(table_engine);
    if (keys.b_disabled) {
        for (sql_key_clause& key : keys.added) chunks.push_back(std::move(key.clause));
        keys.added.clear();
    }
    return keys;
}

bool sql_keys_by_disabling(std::string_view table_engine) {
    return udb_names_equal(table_engine, sql_engine_myisam) || udb_names_equal(table_engine, sql_engine_aria);
}

// No index name is given, so the server picks one. Names are passed bare and quoted here.
std::string sql_add_index_statement(std::string_view child_table, const std::vector<std::string>& child_columns) {
    const sql_engine& engine = sql_engine::instance();
    std::string statement = "ALTER TABLE ";
    engine.append_quoted_name(statement, child_table);
    statement += " ADD INDEX (";
    append_quoted_list(statement, child_columns, engine);
    statement += ')';
    return statement;
}

// Every name, including the constraint's, is quoted here, so callers pass the names unquoted.
std::string sql_add_constraint_statement(std::string_view name, std::string_view child_table,
                                         const std::vector<std::string>& child_columns,
                                         std::string_view parent_table,
                                         const std::vector<std::string>& parent_columns) {
    const sql_engine& engine = sql_engine::instance();
    std::string statement = "ALTER TABLE ";
    engine.append_quoted_name(statement, child_table);
    statement += " ADD CONSTRAINT ";
    engine.append_quoted_name(statement, name);
    statement += " FOREIGN KEY(";
    append_quoted_list(statement, child_columns, engine);
    statement += ") REFERENCES ";
    engine.append_quoted_name(statement, parent_table);
    statement += '(';
    append_quoted_list(statement, parent_columns, engine);
    statement += ')';
    return statement;
}
