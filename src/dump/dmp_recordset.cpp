#include "dump/dmp_recordset.h"

#include "dump/dmp_database.h"
#include "mysql/sql_engine.h"
#include "mysql/sql_util.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"

dmp_recordset::dmp_recordset(dmp_stream& stream, const std::string& table_name, const udb_schema& dest_schema,
                             std::int32_t dmp_line_br)
    : udb_recordset(table_name), stream_(stream) {
    tk_trace(1, "dmp_recordset::dmp_recordset(%s)", table_name.c_str());
    for (const t_ftd* ftd : dest_schema) schema_.add_field(*ftd);
    insert_head_ = "INSERT INTO ";
    sql_engine::instance().append_quoted_name(insert_head_, table_name);
    insert_head_ += " VALUES(";
    line_end_ = ");";
    line_end_ += dmp_line_break(dmp_line_br);
}

dmp_recordset::~dmp_recordset() = default;

void dmp_recordset::append_record(const udb_record& record) {
    TK_TRACE(1, "dmp_recordset::append_record");
    // Values are matched to columns by position; a record of another table is a caller's fault.
    if (record.size() != schema_.size()) throw tk_mail_assertion(__FILE__, __LINE__);
    statement_.assign(insert_head_);
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i > 0) statement_ += ", ";
        append_fld_str(statement_, record[i], schema_[i]);
    }
    statement_ += line_end_;
    stream_.write(statement_);
}
