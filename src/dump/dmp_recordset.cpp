#include "dump/dmp_recordset.h"

#include <string_view>

#include "dump/dmp_database.h"
#include "mysql/sql_engine.h"
#include "mysql/sql_util.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"

dmp_recordset::dmp_recordset(dmp_stream& stream, const std::string& table_name, const udb_schema& dest_schema,
                             std::int32_t dmp_line_br, std::uint32_t rows_per_insert)
    : udb_recordset(table_name), stream_(stream), rows_per_insert_(rows_per_insert < 1 ? 1 : rows_per_insert) {
    tk_trace(1, "dmp_recordset::dmp_recordset(%s)", table_name.c_str());
    for (const t_ftd* ftd : dest_schema) schema_.add_field(*ftd);
    insert_head_ = "INSERT INTO ";
    sql_engine::instance().append_quoted_name(insert_head_, table_name);
    insert_head_ += " VALUES";
    line_end_ = ";";
    line_end_ += dmp_line_break(dmp_line_br);
}

dmp_recordset::~dmp_recordset() {
    try {
        flush();
    } catch (const tk_exception& e) {
        tk_trace(3, "dmp_recordset::dtor: %s", e.message.c_str());
    }
}

void dmp_recordset::append_record(const udb_record& record) {
    TK_TRACE(1, "dmp_recordset::append_record");
    // Values are matched to columns by position; a record of another table is a caller's fault.
    if (record.size() != schema_.size()) throw tk_mail_assertion(__FILE__, __LINE__);
    // The literals go straight into the statement; a failing one is cut off again.
    if (held_ == 0) statement_.clear();
    const std::size_t mark = statement_.size();
    try {
        statement_ += held_ == 0 ? std::string_view(insert_head_) : std::string_view(",");
        statement_ += '(';
        for (std::size_t i = 0; i < record.size(); ++i) {
            if (i > 0) statement_ += ", ";
            append_fld_str(statement_, record[i], schema_[i]);
        }
        statement_ += ')';
    } catch (...) {
        statement_.resize(mark);
        throw;
    }
    if (held_ > 0 && statement_.size() + line_end_.size() > sql_statement_budget) {
        // This row opens the next statement; the rows before it are one statement already.
        row_.assign(statement_, mark + 1);
        statement_.resize(mark);
        flush();
        statement_.assign(insert_head_);
        statement_ += row_;
    }
    ++held_;
    // Counted as stored: a dump that cannot be written ends the run.
    ++record_count_;
    // A row larger than the budget goes alone.
    if (held_ >= rows_per_insert_ || statement_.size() + line_end_.size() >= sql_statement_budget) flush();
}

void dmp_recordset::flush() {
    if (held_ == 0) return;
    held_ = 0;
    statement_ += line_end_;
    stream_.write(statement_);
    statement_.clear();
}
