#pragma once
// The rows of one table of a dump, written as INSERT statements of up to a given number of rows
// each (one per record when that number is 1). Made by dmp_database::create_table and owned by
// its caller; it borrows the database's stream, so it must be destroyed before the database.
// Write-only: it is always at its end.
#include <cstdint>
#include <string>

#include "dump/dmp_stream.h"
#include "udb/udb_database.h"

class dmp_recordset : public udb_recordset {
public:
    // `table_name` in destination form; `dest_schema` the destination columns, copied here;
    // `rows_per_insert` at least 1.
    dmp_recordset(dmp_stream& stream, const std::string& table_name, const udb_schema& dest_schema,
                  std::int32_t dmp_line_br, std::uint32_t rows_per_insert);
    // Writes the rows still held; a failure here can only be traced, so writers call flush().
    ~dmp_recordset() override;

    // Adds the record's values to the INSERT INTO <table> VALUES(<literals>),(...); being
    // built, which is written when it holds its number of rows or would grow past the byte
    // budget of a statement. A value that fails leaves nothing of its record behind.
    void append_record(const udb_record& record) override;
    // Writes the statement being built.
    void flush() override;

private:
    dmp_stream& stream_;
    std::string insert_head_;  // "INSERT INTO <quoted name> VALUES", built once
    std::string line_end_;     // ";" and the line break
    std::uint32_t rows_per_insert_;
    std::uint32_t held_ = 0;   // rows in statement_
    std::string statement_;    // reused from statement to statement, so its memory is allocated once
    std::string row_;
};
