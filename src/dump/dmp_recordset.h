#pragma once
// The rows of one table of a dump: each appended record becomes one INSERT statement. Made by
// dmp_database::create_table and owned by its caller; it borrows the database's stream, so it
// must be destroyed before the database. Write-only: it is always at its end.
#include <cstdint>
#include <string>

#include "dump/dmp_stream.h"
#include "udb/udb_database.h"

class dmp_recordset : public udb_recordset {
public:
    // `table_name` in destination form; `dest_schema` the destination columns, copied here.
    dmp_recordset(dmp_stream& stream, const std::string& table_name, const udb_schema& dest_schema,
                  std::int32_t dmp_line_br);
    ~dmp_recordset() override;

    // Writes INSERT INTO <table> VALUES(<literals>); the statement reaches the stream only when
    // complete, so a value that fails leaves nothing of its record behind.
    void append_record(const udb_record& record) override;

private:
    dmp_stream& stream_;
    std::string insert_head_;  // "INSERT INTO <quoted name> VALUES(", built once
    std::string line_end_;     // ");" and the line break
    std::string statement_;    // reused from record to record, so its memory is allocated once
};
