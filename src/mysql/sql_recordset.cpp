#include "mysql/sql_recordset.h"

#include <mysql.h>

#include <algorithm>
#include <string_view>

#include "mysql/sql_engine.h"
#include "mysql/sql_exception.h"
#include "mysql/sql_fk_parser.h"
#include "mysql/sql_util.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"
#include "udb/udb_custom_conversion.h"
#include "udb/udb_name.h"

namespace {

// Column flags of the client protocol read here.
constexpr unsigned int column_not_null = 1;          // NOT_NULL_FLAG
constexpr unsigned int column_auto_increment = 512;  // AUTO_INCREMENT_FLAG

// Type codes of today's servers for columns the old servers reported under another code.
// DECIMAL has been sent as NEWDECIMAL since 5.0; it is the same column.
constexpr unsigned int type_newdecimal = 246;
// BIT became a bit-field type in 5.0.3; before, BIT was a synonym of TINYINT(1), and the
// logical columns this program makes are BIT. Its cells are raw big-endian bytes, not text.
constexpr unsigned int type_bit = 16;
// A BIT column of this width is the logical column of the old servers.
constexpr unsigned long logical_bit_width = 1;

// The type detail a read-back column carries: the date kind, or for BIGINT whether it is
// unsigned (2) or signed (1).
constexpr std::int32_t detail_date_time = 1;
constexpr std::int32_t detail_date = 2;
constexpr std::int32_t detail_time = 3;
constexpr std::int32_t detail_bigint_signed = 1;
constexpr std::int32_t detail_bigint_unsigned = 2;

// The server reports DECIMAL(M,D) with display length M+2 (sign and point), M+1 when D is 0.
constexpr std::uint32_t decimal_length_extra = 2;
// The character set number of binary strings, whose lengths are bytes.
constexpr unsigned int charset_binary = 63;
constexpr std::int32_t decimal_precision_shift = 256;

// Values of a SHOW INDEX row.
constexpr std::size_t index_non_unique = 1;
constexpr std::size_t index_key_name = 2;
constexpr std::size_t index_column_name = 4;
// The key name the server gives a primary key, compared case-sensitively.
constexpr std::string_view primary_key_name = "PRIMARY";
// Value of a SHOW TABLE STATUS row holding the table's name, and the column of the comment.
constexpr std::size_t status_name = 0;
constexpr std::string_view status_comment_name = "Comment";
// The column of SHOW TABLE STATUS naming the table's engine, and its name before 4.1.2.
constexpr std::string_view status_engine_name = "Engine";
constexpr std::string_view status_old_engine_name = "Type";

// Value of a SHOW COLUMNS row holding the column's type text.
constexpr std::size_t columns_type = 1;
// The column type logical fields take with the 'T'/'F' conversion, as SHOW COLUMNS spells it
// after its keyword (which servers write in either case). The column holds a logical value, so
// it is read back as one and a logical field conforms to it when merging.
constexpr std::string_view logical_enum_keyword = "enum";
constexpr std::string_view logical_enum_values = "('T','F')";

bool is_logical_enum(std::string_view type) {
    if (type.size() != logical_enum_keyword.size() + logical_enum_values.size()) return false;
    for (std::size_t i = 0; i < logical_enum_keyword.size(); ++i)
        if ((type[i] | 0x20) != logical_enum_keyword[i]) return false;
    return type.substr(logical_enum_keyword.size()) == logical_enum_values;
}

// The text of a zero date, which the old servers gave NOT NULL date columns for "no default".
constexpr std::string_view zero_date = "0000-00-00";
constexpr std::string_view zero_date_time = "0000-00-00 00:00:00";

[[noreturn]] void raise_error(st_mysql* connection) {
    throw sql_exception(mysql_errno(connection), mysql_error(connection));
}

// The old server's type code for a column of today's servers (see the codes above).
unsigned int classic_type(unsigned int type_code) {
    return type_code == type_newdecimal ? sql_type_decimal : type_code;
}

ole_vartype read_back_kind(unsigned int type_code, unsigned long length, unsigned int flags) {
    if (type_code == type_bit)
        return length == logical_bit_width ? VT_I1 : VT_UI8;
    return vartype_from_mysql(classic_type(type_code), flags);
}

ole_variant cell_value(unsigned int type_code, unsigned long length, unsigned int flags, const char* cell) {
    if (type_code != type_bit || cell == nullptr)
        return get_variant(classic_type(type_code), length, flags, cell);
    std::uint64_t bits = 0;
    for (unsigned long i = 0; i < length; ++i) bits = (bits << 8) | static_cast<unsigned char>(cell[i]);
    ole_variant value;
    value.from_string(std::to_string(bits), length == logical_bit_width ? VT_I1 : VT_UI8);
    return value;
}

// The value of `row` at `i`; a row shorter than the server's documented layout raises the
// standard out-of-range error.
const udb_field& row_value(const udb_record& row, std::size_t i) { return *row.fields().at(i); }

// The Comment value of a SHOW TABLE STATUS row. The old servers put it last; today's servers
// add columns after it, so it is found by its name, and by place only when no column has it.
const udb_field& status_comment(const udb_record& row) {
    for (const auto& field : row.fields())
        if (field->name == status_comment_name)
            return *field;
    return row_value(row, row.size() - 1);
}

const udb_field* field_named(const udb_record& record, std::string_view name) {
    for (const auto& field : record.fields())
        if (udb_names_equal(field->name, name))
            return field.get();
    return nullptr;
}

// The server's error for a packet above its limit (ER_NET_PACKET_TOO_LARGE). The server drops
// the connection after it, so such a statement is refused here, in the server's words, and
// only its record fails.
constexpr unsigned int er_net_packet_too_large = 1153;
constexpr const char* packet_too_large_message = "Got a packet bigger than 'max_allowed_packet' bytes";

// After a refused row this many rows go one per statement, each stored, before a statement of
// several rows is tried again, and that statement carries this many (then twice as many after
// each one stored whole). A failed statement of a few rows and the search for its refused row
// cost a handful of statements, so however many rows are refused, the rows cost less than
// twice one statement per record.
constexpr std::uint32_t rows_alone_after_refusal = 8;
constexpr std::uint32_t rows_after_refusal = 8;

// Statements sent under one LOCK TABLES before it is released and taken again, so that other
// clients of a table being filled wait for a fraction of a second, not for the whole table.
constexpr std::uint32_t statements_per_lock = 64;

// Engines that keep none of a failed statement, for the servers that list no engines (SHOW
// ENGINES came in 4.1.2).
constexpr std::string_view old_transactional_engines[] = {"InnoDB", "BDB", "BerkeleyDB"};

constexpr const char* not_conforming_message =
    "The structure of data source does not conform to the destination table. For more information see "
    "Troubleshooting article of the product documentation.";

// The value of a record for the column it goes into. A logical value takes the form of that
// column, whatever the run's setting for the tables it creates: a merge may meet an
// ENUM('T','F') column in a run with --log2int, or a numeric column (BIT, TINYINT(1)) in a run
// without it, and under the session's empty SQL mode the server would store the other form as
// '' or 0 without a word.
void append_column_value(std::string& out, const ole_variant& value, const t_ftd& column) {
    if (value.get_vt() == VT_BOOL) {
        if (column.vartype == VT_BOOL) {
            if (!udb_custom_conversion::append_handled2(value, out))
                out += value.to_bool() ? "'T'" : "'F'";
            return;
        }
        if (is_numeric(column.vartype)) {
            append_mysql_literal(out, value);
            return;
        }
    }
    append_fld_str(out, value, column);
}

}  // namespace

// ---- sql_field and sql_record ----

sql_field::sql_field(const std::string& name, unsigned int type_code, unsigned long length, unsigned int flags,
                     const char* cell)
    : udb_field(name, static_cast<std::uint32_t>(length), cell_value(type_code, length, flags, cell)) {
    TK_TRACE(1, "sql_field::ctor(%s,%d,%d)", name.c_str(), static_cast<int>(type_code), static_cast<int>(length));
}

sql_field::~sql_field() = default;

sql_record::sql_record(unsigned int column_count, const st_mysql_field* fields, char** row,
                       const unsigned long* lengths) {
    if (fields == nullptr || row == nullptr || lengths == nullptr)
        throw tk_mail_assertion(__FILE__, __LINE__);
    for (unsigned int i = 0; i < column_count; ++i) {
        const MYSQL_FIELD& column = fields[i];
        add_field(std::make_unique<sql_field>(std::string(column.name, column.name_length), column.type, lengths[i],
                                              column.flags, row[i]));
    }
}

sql_record::~sql_record() = default;

// ---- sql_tmp_recordset ----

sql_tmp_recordset::sql_tmp_recordset(st_mysql_res* result, st_mysql* connection) : udb_recordset(std::string()) {
    tk_trace(1, "sql_tmp_recordset::sql_tmp_recordset");
    tk_trace(1, "sql_tmp_recordset::initialize");
    if (result == nullptr)
        throw tk_mail_assertion(__FILE__, __LINE__);
    const unsigned int columns = mysql_num_fields(result);
    const MYSQL_FIELD* fields = mysql_fetch_fields(result);
    try {
        while (MYSQL_ROW row = mysql_fetch_row(result))
            rows_.push_back(std::make_unique<sql_record>(columns, fields, row, mysql_fetch_lengths(result)));
    } catch (...) {
        mysql_free_result(result);
        throw;
    }
    mysql_free_result(result);
    // An unbuffered result ends early, with no row, when the connection fails while fetching.
    if (connection != nullptr && mysql_errno(connection) != 0)
        raise_error(connection);
    record_count_ = static_cast<std::uint32_t>(rows_.size());
}

sql_tmp_recordset::~sql_tmp_recordset() = default;

void sql_tmp_recordset::append_record(const udb_record&) { throw tk_mail_assertion(__FILE__, __LINE__); }

udb_record* sql_tmp_recordset::get_item() { return current_ < rows_.size() ? rows_[current_].get() : nullptr; }

bool sql_tmp_recordset::is_eof() { return current_ >= rows_.size(); }

void sql_tmp_recordset::move_next() { ++current_; }

void sql_tmp_recordset::move_prev() {}

void sql_tmp_recordset::move_first() { current_ = 0; }

// ---- sql_recordset ----

sql_recordset::sql_recordset(sql_database& database, const std::string& table_name,
                             udb_relationships& relationships)
    : udb_recordset(table_name), database_(database), relationships_(relationships) {
    tk_trace(2, "sql_recordset::sql_recordset");
    initialize();
}

sql_recordset::~sql_recordset() {
    tk_trace(1, "sql_recordset::dtor");
    // Left sending or locked only by a failure that ended the table before its rows were
    // flushed: the connection goes on with other tables.
    abandon_in_flight();
    release_table_lock();
}

void sql_recordset::initialize() {
    tk_trace(2, "sql_recordset::initialize");
    for (std::unique_ptr<sql_record>& slot : window_) slot.reset();
    record_count_ = get_rec_count();
    {
        sql_database::sql_limited_query first(database_, name_, 0, sql_window_rows);
        if (first.result() == nullptr)
            raise_error(database_.connection());
        read_columns(first.result());
        first.store_to(&window_);
    }
    read_defaults();
    read_indexes();
    if (sql_engine::instance().server_version() >= sql_ver_innodb_at_connect)
        read_foreign_keys();
}

std::uint32_t sql_recordset::get_rec_count() {
    tk_trace(2, "sql_recordset::get_rec_count");
    std::string statement = "SELECT COUNT(*) FROM ";
    sql_engine::instance().append_quoted_name(statement, name_);
    const std::unique_ptr<sql_tmp_recordset> result = database_.query_rows(statement);
    if (result == nullptr || result->row_count() == 0)
        throw std::out_of_range("invalid vector<T> subscript");
    const std::int32_t count = row_value(result->row(0), 0).to_long();
    tk_trace(1, "get_rec_count returns %d", count);
    return static_cast<std::uint32_t>(count);
}

void sql_recordset::read_columns(st_mysql_res* result) {
    const unsigned int count = mysql_num_fields(result);
    const MYSQL_FIELD* fields = mysql_fetch_fields(result);
    for (unsigned int i = 0; i < count; ++i) {
        const MYSQL_FIELD& column = fields[i];
        const unsigned int type = classic_type(column.type);
        ole_vartype kind = read_back_kind(column.type, column.length, column.flags);
        std::int32_t detail = 0;
        switch (type) {
            case sql_type_datetime: detail = detail_date_time; break;
            case sql_type_date: detail = detail_date; break;
            case sql_type_time: detail = detail_time; break;
            case sql_type_longlong:
                detail = (column.flags & sql_flag_unsigned) != 0 ? detail_bigint_unsigned : detail_bigint_signed;
                break;
            default: break;
        }
        const std::string name(column.name, column.name_length);
        std::uint32_t size = static_cast<std::uint32_t>(column.length);
        tk_trace(2, "GOT FIELD: name=%s, type=%d, size=%d", name.c_str(), static_cast<int>(column.type),
                 static_cast<int>(size));
        if (kind == VT_BLOB && (column.flags & sql_flag_binary) == 0) {
            tk_trace(2, "Change type from BLOB to TEXT");
            kind = VT_BSTR;
        }
        // A text column's length counts bytes of the session's character set; its size here,
        // like a source field's, counts characters.
        if (kind == VT_BSTR && column.charsetnr != charset_binary)
            size /= sql_engine::instance().bytes_per_character();
        if (type == sql_type_decimal) {
            const std::int32_t decimals = static_cast<std::int32_t>(column.decimals);
            tk_trace(1, "Scale/precision: (%d,%d)", decimals, static_cast<int>(size));
            const std::int32_t precision =
                static_cast<std::int32_t>(size) - static_cast<std::int32_t>(decimal_length_extra) + (decimals == 0 ? 1 : 0);
            detail = decimals + decimal_precision_shift * precision;
        }
        schema_.add_field(t_ftd(size, name, kind, (column.flags & column_not_null) != 0,
                                (column.flags & column_auto_increment) != 0, ole_variant(), detail));
    }
}

void sql_recordset::read_defaults() {
    std::string statement = "SHOW COLUMNS FROM ";
    sql_engine::instance().append_quoted_name(statement, name_);
    const std::unique_ptr<sql_tmp_recordset> result = database_.query_rows(statement);
    const std::size_t rows = result == nullptr ? 0 : result->row_count();
    for (std::size_t i = 0; i < rows && i < schema_.size(); ++i) {
        const sql_record& row = result->row(i);
        if (row.size() < 2)
            throw std::out_of_range("invalid vector<T> subscript");
        const std::string text = row_value(row, row.size() - 2).to_string();
        tk_trace(2, "Got default value: %s", text.c_str());
        t_ftd& column = schema_[i];
        if (column.vartype == VT_BSTR && is_logical_enum(row_value(row, columns_type).to_string())) {
            column.vartype = VT_BOOL;
            // Its default, if any, stays the text the server gives ('T' or 'F').
            if (!text.empty()) column.default_value = ole_variant(text);
            continue;
        }
        if (!column.b_not_null && text.empty())
            continue;
        tk_trace(2, "Default value's type: %08X", column.vartype);
        if (column.vartype == VT_DATE) {
            if (text.empty() || text == zero_date || text == zero_date_time) {
                // The old servers' way of saying "no default" for a NOT NULL date.
                column.b_not_null = false;
                continue;
            }
            column.default_value = ole_variant(text);
        } else if (column.vartype == VT_BSTR) {
            column.default_value = ole_variant(text);
        } else {
            column.default_value.from_string(text, column.vartype);
        }
    }
}

void sql_recordset::read_indexes() {
    std::string statement = "SHOW INDEX FROM ";
    sql_engine::instance().append_quoted_name(statement, name_);
    const std::unique_ptr<sql_tmp_recordset> result = database_.query_rows(statement);
    const std::size_t rows = result == nullptr ? 0 : result->row_count();
    for (std::size_t i = 0; i < rows; ++i) {
        const sql_record& row = result->row(i);
        const bool b_non_unique = row_value(row, index_non_unique).to_bool();
        const std::string key = row_value(row, index_key_name).to_string();
        const std::string column = row_value(row, index_column_name).to_string();
        const bool b_primary = key == primary_key_name;
        const bool b_unique = !b_non_unique;
        tk_trace(2, "Got index '%s' (primary=%d, unique=%d)", key.c_str(), b_primary ? 1 : 0, b_unique ? 1 : 0);
        // Rows come by index, then by position in the index: fields keep their order.
        if (indexes_.is_acceptable_name(key))
            indexes_.add(udb_index(key, b_unique, b_primary, {column}));
        else
            indexes_.get_index(key).fields.push_back(column);
    }
}

std::unique_ptr<sql_tmp_recordset> sql_recordset::read_table_status() {
    sql_engine& engine = sql_engine::instance();
    std::string statement = "SHOW TABLE STATUS FROM ";
    engine.append_quoted_name(statement, database_.get_name());
    statement += "LIKE '";
    statement += get_safe_name_for_dump(name_);
    statement += '\'';
    return database_.query_rows(statement);
}

bool sql_recordset::is_transactional() {
    if (b_transactional_) return *b_transactional_;
    b_transactional_ = false;
    sql_engine& engine = sql_engine::instance();
    const std::unique_ptr<sql_tmp_recordset> result = read_table_status();
    const std::size_t rows = result == nullptr ? 0 : result->row_count();
    for (std::size_t i = 0; i < rows; ++i) {
        const sql_record& row = result->row(i);
        if (row.empty() || row_value(row, status_name).to_string() != name_) continue;
        const udb_field* table_engine = field_named(row, status_engine_name);
        if (table_engine == nullptr) table_engine = field_named(row, status_old_engine_name);
        if (table_engine == nullptr) break;
        const std::string engine_name = table_engine->to_string();
        const sql_engine_info* info = engine.find_engine(engine_name);
        if (info != nullptr) {
            b_transactional_ = info->b_transactional;
        } else if (engine.engines().empty()) {
            for (const std::string_view known : old_transactional_engines)
                if (udb_names_equal(engine_name, known)) b_transactional_ = true;
        }
        tk_trace(2, "Table %s: engine %s, transactional=%d", name_.c_str(), table_engine->to_string().c_str(),
                 *b_transactional_ ? 1 : 0);
        break;
    }
    return *b_transactional_;
}

void sql_recordset::read_foreign_keys() {
    const std::unique_ptr<sql_tmp_recordset> result = read_table_status();
    const std::size_t rows = result == nullptr ? 0 : result->row_count();
    for (std::size_t i = 0; i < rows; ++i) {
        const sql_record& row = result->row(i);
        if (row.empty())
            throw std::out_of_range("invalid vector<T> subscript");
        // "_" and "%" in the name are LIKE wildcards: the pattern may match other tables too,
        // whose keys are not this table's.
        if (row_value(row, status_name).to_string() != name_)
            continue;
        const sql_fk_parser parser(name_, status_comment(row).to_string());
        parser.do_parse(relationships_);
    }
}

void sql_recordset::load_window(std::uint32_t first) {
    for (std::unique_ptr<sql_record>& slot : window_) slot.reset();
    sql_database::sql_limited_query window(database_, name_, first, sql_window_rows);
    window.store_to(&window_);
}

void sql_recordset::move_first() {
    current_row_ = 0;
    window_pos_ = 0;
    load_window(0);
}

void sql_recordset::move_next() {
    if (window_pos_ < sql_window_rows - 1) {
        ++window_pos_;
    } else {
        load_window(current_row_ + 1);
        window_pos_ = 0;
    }
    ++current_row_;
}

void sql_recordset::move_prev() {
    // Steps back only inside the window: the window is not reloaded.
    if (current_row_ > 0) {
        --current_row_;
        if (window_pos_ > 0)
            --window_pos_;
    }
}

udb_record* sql_recordset::get_item() { return window_[window_pos_].get(); }

bool sql_recordset::is_eof() { return current_row_ >= record_count_; }

void sql_recordset::build_row(const udb_record& record, std::string& head, std::string& row) const {
    const sql_engine& engine = sql_engine::instance();
    const std::size_t columns = schema_.size();
    const std::size_t values = record.size();
    head.assign("INSERT INTO ");
    engine.append_quoted_name(head, name_);
    if (columns == values) {
        TK_TRACE(1, "Sizes of schema and record are equal");
        head += " VALUES";
        row.assign(1, '(');
        for (std::size_t i = 0; i < values; ++i) {
            if (i > 0)
                row += ", ";
            append_column_value(row, record[i], schema_[i]);
        }
        row += ')';
        return;
    }
    // Matched by name: the value of each column is the record's field of that name, so fields
    // in another order than the columns still land in their own columns.
    std::string names;
    row.assign("( ");
    const auto add_pair = [&](const t_ftd& column, const udb_field& value) {
        if (!names.empty()) {
            names += ", ";
            row += ", ";
        }
        engine.append_quoted_name(names, column.name);
        append_column_value(row, value, column);
    };
    if (columns < values) {
        TK_TRACE(1, "Size of schema is less than size of record");
        for (std::size_t i = 0; i < columns; ++i) {
            const udb_field* value = field_named(record, schema_[i].name);
            if (value == nullptr) {
                tk_trace(1, "Field %s not found", schema_[i].name.c_str());
                throw tk_exception(not_conforming_message, tk_level_continuable);
            }
            add_pair(schema_[i], *value);
        }
    } else {
        TK_TRACE(1, "Size of record is less than size of schema");
        for (std::size_t i = 0; i < values; ++i) {
            if (!schema_.find_field(record[i].name)) {
                tk_trace(1, "Field %s not found", record[i].name.c_str());
                throw tk_exception(not_conforming_message, tk_level_continuable);
            }
            add_pair(schema_.get_field(record[i].name), record[i]);
        }
    }
    row += ')';
    head += '(';
    head += names;
    head += ") VALUES";
}

std::optional<sql_exception> sql_recordset::try_send(const std::string& statement) {
    TK_TRACE(2, "Run SQL query: %s\n", statement.c_str());
    // The command byte travels in the same packet as the statement.
    if (statement.size() >= sql_engine::instance().max_packet())
        return sql_exception(er_net_packet_too_large, packet_too_large_message);
    st_mysql* connection = database_.connection();
    if (mysql_real_query(connection, statement.data(), statement.size()) != 0)
        return sql_exception(mysql_errno(connection), mysql_error(connection));
    return std::nullopt;
}

void sql_recordset::append_record(const udb_record& record) {
    TK_TRACE(1, "sql_recordset::append_record");
    finish_in_flight();
    refused_statement_.clear();
    build_row(record, statement_, row_);
    statement_ += row_;
    if (std::optional<sql_exception> error = try_send(statement_)) {
        refused_statement_ = statement_;
        throw *error;
    }
    ++record_count_;
}

void sql_recordset::append_numbered(const udb_record& record, std::uint32_t number) {
    const sql_engine& engine = sql_engine::instance();
    const std::uint32_t rows = engine.direct_rows();
    // Nobody would hear of a row that fails later: every row goes out on its own.
    if (!record_error_sink_ || rows <= 1) {
        append_record(record);
        return;
    }
    TK_TRACE(1, "sql_recordset::append_record");
    refused_statement_.clear();
    // A record that cannot be written fails here, before anything of it is held.
    build_row(record, statement_, row_);
    const std::size_t budget = engine.statement_budget();
    if (!held_.empty() && (statement_ != held_head_ || held_text_.size() + 1 + row_.size() > budget))
        send_held(true);
    if (held_.empty()) {
        held_head_ = statement_;
        held_text_ = statement_;
    } else {
        held_text_ += ',';
    }
    held_.push_back({number, held_text_.size(), row_.size()});
    held_text_ += row_;
    // A row larger than the budget goes alone.
    if (held_.size() >= rows || held_text_.size() >= budget)
        send_held(true);
}

void sql_recordset::complete_table() {
    finish_in_flight();
    if (after_rows_.empty())
        return;
    // Taken out first: a failure is reported once, never sent again by a second call.
    std::string statement;
    statement.swap(after_rows_);
    TK_TRACE(2, "Run SQL query: %s\n", statement.c_str());
    st_mysql* connection = database_.connection();
    if (mysql_real_query(connection, statement.data(), statement.size()) != 0)
        throw sql_exception(mysql_errno(connection),
                            std::string("The keys of the table could not be built after its rows: ") +
                                mysql_error(connection));
}

void sql_recordset::flush() {
    send_held(false);
    // Other clients wait for the table while it is locked, and this connection may use no
    // other table: the lock ends with the rows held.
    release_table_lock();
}

void sql_recordset::release_table_lock() {
    if (!b_locked_)
        return;
    b_locked_ = false;
    // A failure here is the next statement's to report.
    try_send(std::string("UNLOCK TABLES"));
}

void sql_recordset::report_row(std::uint32_t number, const tk_exception& error) {
    // A report may wait for the user, and other clients must not wait with it.
    release_table_lock();
    record_error_sink_(number, error);
}

void sql_recordset::send_held(bool b_answer_later) {
    // The statement sent before is answered and dealt with first: its rows come before these.
    finish_in_flight();
    if (held_.empty())
        return;
    // Taken out first: the sink may raise, and no row may be sent twice.
    statement_rows rows;
    rows.held.swap(held_);
    rows.text.swap(held_text_);
    rows.head = held_head_;
    if (b_answer_later && send_ahead(rows)) {
        // The next rows are gathered in the memory of the statement answered last.
        held_.swap(spare_.held);
        held_text_.swap(spare_.text);
        held_.clear();
        held_text_.clear();
        return;
    }
    send_rows(rows, nullptr);
    // Back in place, with their memory, for the next rows.
    rows.held.clear();
    rows.held.swap(held_);
    rows.text.clear();
    rows.text.swap(held_text_);
}

bool sql_recordset::send_ahead(statement_rows& rows) {
    // Only a statement of every held row, while rows go in whole statements: after a refused
    // row, each statement's answer decides the size of the next.
    settle_next_rows();
    if (b_rows_alone_ || rows.held.size() < 2 || rows.held.size() > next_rows_ ||
        rows.text.size() >= sql_engine::instance().max_packet())
        return false;
    bool b_transactional = false;
    try {
        b_transactional = is_transactional();
    } catch (const sql_exception&) {
        // Asked again, and its failure dealt with, by the statement sent and answered at once.
        return false;
    }
    if (!b_transactional) {
        if (sql_engine::instance().cluster().b_node || lock_for_counting())
            return false;
        ++statements_under_lock_;
    }
    in_flight_answer_ = answer{};
    in_flight_answer_.b_counted = !b_transactional;
    in_flight_answer_.count_before = locked_count_;
    TK_TRACE(2, "Run SQL query: %s\n", rows.text.c_str());
    st_mysql* connection = database_.connection();
    if (mysql_send_query(connection, rows.text.data(), rows.text.size()) != 0)
        in_flight_answer_.error.emplace(mysql_errno(connection), mysql_error(connection));
    in_flight_.held.swap(rows.held);
    in_flight_.text.swap(rows.text);
    in_flight_.head.swap(rows.head);
    b_in_flight_ = true;
    return true;
}

void sql_recordset::finish_in_flight() {
    if (!b_in_flight_)
        return;
    b_in_flight_ = false;
    statement_rows rows;
    rows.held.swap(in_flight_.held);
    rows.text.swap(in_flight_.text);
    rows.head.swap(in_flight_.head);
    answer known = std::move(in_flight_answer_);
    st_mysql* connection = database_.connection();
    if (!known.error && mysql_read_query_result(connection) != 0)
        known.error.emplace(mysql_errno(connection), mysql_error(connection));
    send_rows(rows, &known);
    // Kept for the rows after the next.
    rows.held.clear();
    rows.held.swap(spare_.held);
    rows.text.clear();
    rows.text.swap(spare_.text);
}

void sql_recordset::abandon_in_flight() noexcept {
    if (!b_in_flight_)
        return;
    b_in_flight_ = false;
    // The connection answers in order: the answer is read so that the next statement gets its
    // own. Its rows are not counted, whatever it says: nobody is left to hear of them.
    st_mysql* connection = database_.connection();
    if (in_flight_answer_.error || mysql_read_query_result(connection) != 0)
        tk_trace(2, "Rows of table %s sent last were not answered (%s)", name_.c_str(),
                 in_flight_answer_.error ? in_flight_answer_.error->message.c_str() : mysql_error(connection));
}

void sql_recordset::settle_next_rows() {
    const std::uint32_t most = std::max<std::uint32_t>(1, sql_engine::instance().direct_rows());
    if (next_rows_ == 0 || next_rows_ > most)
        next_rows_ = most;
}

void sql_recordset::send_rows(statement_rows& rows, const answer* known) {
    const std::vector<held_row>& held = rows.held;
    const std::string& text = rows.text;
    const auto statement_of = [&](std::size_t first, std::size_t end) -> const std::string& {
        if (first == 0 && end == held.size())
            return text;
        part_ = rows.head;
        for (std::size_t i = first; i < end; ++i) {
            if (i > first)
                part_ += ',';
            part_.append(text, held[i].begin, held[i].length);
        }
        return part_;
    };
    // A transactional table kept nothing of a failed statement. Its first half goes again:
    // stored whole, the refused row is in the second half; refused, in the first. A handful of
    // statements find it among a thousand rows, and every row before it is stored on the way.
    // The answer to the whole statement may be known already.
    const auto send_halving = [&](std::size_t first, std::size_t end, const std::optional<sql_exception>* whole) {
        statement_outcome outcome;
        outcome.error = whole != nullptr ? *whole : try_send(statement_of(first, end));
        if (!outcome.error) {
            outcome.stored = end - first;
            return outcome;
        }
        if (outcome.error->level >= tk_level_fatal)
            return outcome;
        std::size_t begin = first;
        while (end - begin > 1) {
            const std::size_t middle = begin + (end - begin) / 2;
            outcome.error = try_send(statement_of(begin, middle));
            if (!outcome.error) {
                begin = middle;
                continue;
            }
            end = middle;
            // Refused alone, the row has its own error; a lost connection stops the search.
            if (end - begin == 1 || outcome.error->level >= tk_level_fatal) {
                outcome.stored = begin - first;
                return outcome;
            }
        }
        // Narrowed to one row by the halves stored, it was never sent alone.
        outcome.error = try_send(statement_of(begin, begin + 1));
        outcome.stored = begin - first + (outcome.error ? 0 : 1);
        return outcome;
    };

    settle_next_rows();
    std::size_t first = 0;
    while (first < held.size()) {
        std::size_t rows_sent = b_rows_alone_ ? 1 : std::min<std::size_t>(next_rows_, held.size() - first);
        statement_outcome outcome;
        if (known != nullptr && first == 0) {
            // Sent ahead, all the rows in one statement, and answered since.
            rows_sent = held.size();
            if (known->b_counted)
                outcome = judge_counted(statement_of, first, rows_sent, known->count_before, known->error);
            else
                outcome = send_halving(first, first + rows_sent, &known->error);
        } else if (rows_sent == 1) {
            // One row is stored whole or not at all, in any table. The lock's count holds only
            // while its statements are the only ones to write, so it ends first.
            release_table_lock();
            outcome.error = try_send(statement_of(first, first + 1));
            outcome.stored = outcome.error ? 0 : 1;
        } else {
            bool b_transactional = false;
            try {
                b_transactional = is_transactional();
            } catch (const sql_exception& status_error) {
                // Not known: counted as a table that keeps rows, which is exact for any table.
                if (status_error.level >= tk_level_fatal) {
                    refused_statement_ = statement_of(first, first + 1);
                    report_row(held[first].number, status_error);
                    break;
                }
                tk_trace(2, "Engine of %s not known: %s", name_.c_str(), status_error.message.c_str());
            }
            if (b_transactional) {
                outcome = send_halving(first, first + rows_sent, nullptr);
            } else if (sql_engine::instance().cluster().b_node) {
                // A cluster takes no table locks, and without one the rows another client
                // stores could pass for this statement's: the rows go one per statement.
                b_rows_alone_ = true;
                continue;
            } else {
                std::optional<statement_outcome> counted = send_counted(statement_of, first, rows_sent);
                // The table cannot be locked: its rows go alone, these included.
                if (!counted)
                    continue;
                outcome = std::move(*counted);
            }
        }
        const bool b_whole = outcome.stored == rows_sent && !outcome.error;
        adapt_statement_rows(rows_sent, b_whole);
        record_count_ += static_cast<std::uint32_t>(outcome.stored);
        first += outcome.stored;
        if (outcome.error) {
            // The first row not known to have arrived is reported; after a lost connection
            // nothing more can be sent.
            const bool b_lost = outcome.error->level >= tk_level_fatal;
            // Counted first: the report may raise.
            record_count_ += static_cast<std::uint32_t>(outcome.stored_after);
            const std::uint32_t number = held[first].number;
            refused_statement_ = statement_of(first, first + 1);
            first += 1 + outcome.stored_after;
            report_row(number, *outcome.error);
            if (b_lost)
                break;
        } else if (outcome.stored == 0) {
            // Every statement stores a row or reports one; never loop on anything else.
            throw tk_mail_assertion(__FILE__, __LINE__);
        }
    }
}

std::optional<sql_exception> sql_recordset::lock_for_counting() {
    // No other client writes to a table locked for writing: the difference of two counts is
    // the rows this connection's statements stored, whoever else writes to the table. Counting
    // is cheap in the engines that keep the rows of a failed statement (MyISAM, Aria). The lock
    // is held from statement to statement (taking it for each cost a round of three statements
    // and, on Aria, writing the table out at every release), so the count taken with it, plus
    // the rows stored since, is the count before each statement. Other clients get their turn
    // now and then, not only after the last row.
    if (b_locked_ && statements_under_lock_ >= statements_per_lock)
        release_table_lock();
    if (b_locked_)
        return std::nullopt;
    std::string lock = "LOCK TABLES ";
    sql_engine::instance().append_quoted_name(lock, name_);
    lock += " WRITE";
    if (std::optional<sql_exception> error = try_send(lock))
        return error;
    b_locked_ = true;
    statements_under_lock_ = 0;
    try {
        locked_count_ = get_rec_count();
    } catch (const sql_exception& error) {
        release_table_lock();
        return error;
    }
    return std::nullopt;
}

std::optional<sql_recordset::statement_outcome> sql_recordset::send_counted(const statement_text& statement_of,
                                                                            std::size_t first, std::size_t rows) {
    if (std::optional<sql_exception> error = lock_for_counting()) {
        if (error->level >= tk_level_fatal) {
            statement_outcome lost;
            lost.error = std::move(error);
            return lost;
        }
        tk_trace(2, "Table %s cannot be locked and counted (%s): its rows go one per statement", name_.c_str(),
                 error->message.c_str());
        b_rows_alone_ = true;
        return std::nullopt;
    }
    const std::uint32_t before = locked_count_;
    ++statements_under_lock_;
    return judge_counted(statement_of, first, rows, before, try_send(statement_of(first, first + rows)));
}

sql_recordset::statement_outcome sql_recordset::judge_counted(const statement_text& statement_of, std::size_t first,
                                                              std::size_t rows, std::uint32_t before,
                                                              std::optional<sql_exception> error) {
    statement_outcome outcome;
    if (!error) {
        locked_count_ += static_cast<std::uint32_t>(rows);
        outcome.stored = rows;
        return outcome;
    }
    if (error->level >= tk_level_fatal) {
        // The lock went with the connection.
        b_locked_ = false;
        outcome.error = std::move(error);
        return outcome;
    }
    std::size_t kept = 0;
    try {
        const std::uint32_t after = get_rec_count();
        kept = after > before ? std::min<std::size_t>(after - before, rows) : 0;
        locked_count_ = after;
    } catch (sql_exception& count_error) {
        // What the statement stored is not known, so no row of it can be sent again or passed
        // over: the conversion stops here, with the first row reported.
        count_error.level = tk_level_fatal;
        outcome.error = std::move(count_error);
        return outcome;
    }
    // The statement stopped at its failed row. Usually the server refused it, and it is the row
    // after the stored ones: sent alone, it fails with its own error (the statement's may name
    // its place in the statement). Rarely the failed row was stored before it failed (a trigger
    // after the insert): the row after it was never sent and goes in alone, and the stored row
    // is reported with the statement's error, as one statement per record would have it. The
    // lock keeps other clients from making the difference.
    if (kept < rows) {
        std::optional<sql_exception> alone = try_send(statement_of(first + kept, first + kept + 1));
        if (alone) {
            outcome.stored = kept;
            outcome.error = std::move(alone);
            return outcome;
        }
        ++locked_count_;
        if (kept == 0) {
            // Nothing stored, yet the first row goes in alone: the failure passed.
            outcome.stored = 1;
            return outcome;
        }
        outcome.stored_after = 1;
    }
    outcome.stored = kept - 1;
    outcome.error = std::move(error);
    return outcome;
}

void sql_recordset::adapt_statement_rows(std::size_t rows, bool b_whole) {
    const std::uint32_t most = std::max<std::uint32_t>(1, sql_engine::instance().direct_rows());
    if (!b_whole) {
        next_rows_ = 1;
        stored_alone_ = 0;
        return;
    }
    if (rows == 1) {
        if (next_rows_ == 1 && ++stored_alone_ >= rows_alone_after_refusal)
            next_rows_ = std::min(rows_after_refusal, most);
        return;
    }
    // The last rows of a table may fill a statement only partly: that never makes the next smaller.
    next_rows_ = static_cast<std::uint32_t>(std::min<std::size_t>(most, std::max<std::size_t>(next_rows_, 2 * rows)));
}
