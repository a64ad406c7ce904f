#pragma once
// The dump file as a destination database: SQL text that recreates the database, its tables and
// rows when loaded into a server. Made by sql_engine::create_dump and owned by its caller; the
// recordsets it hands out write into its file and must be destroyed before it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "dump/dmp_stream.h"
#include "udb/udb_database.h"

// The dump options, filled by the converter from its settings and copied by the dump database.
struct dmp_settings {
    std::int32_t dmp_line_br = 0;  // 0: lines end with "\r\n"; any other value: "\n"
    // The user's choice between the new (3.23.6 and higher) and the old statement forms. The
    // dump itself never reads it: the front end turns it into the engine's server version.
    bool dmp_new_ver = true;
    bool dmp_loc_wri = true;  // LOCK TABLES ... WRITE around each table's rows
    bool dmp_ins_com = true;  // the comment lines
    bool dmp_ins_db = false;  // DROP/CREATE DATABASE and USE (only together with dmp_ins_tab)
    bool dmp_ins_tab = true;  // DROP TABLE and CREATE TABLE
    std::string creator;      // the product title written after "# Created by "
};

// The line break a dump with these settings writes.
std::string_view dmp_line_break(std::int32_t dmp_line_br);

class dmp_database : public udb_database {
public:
    // The text after "# More conversion tools at " on the fifth comment line.
    static constexpr std::string_view maker_address = "https://www.zarvex.com/";

    // Creates or truncates the file and writes its head: comments, the session statements of
    // today's servers, the database statements. "Error opening file" with its path and the
    // system's reason when it cannot be created.
    dmp_database(const std::string& file_name, const dmp_settings& settings);
    // Closes an open lock and the file when close() was not called; failures are only traced.
    ~dmp_database() override;

    // Writes the table's head statements and returns the recordset that writes its rows. A
    // name already in the dump is an internal error.
    std::unique_ptr<udb_recordset> create_table(const std::string& name, const udb_schema& schema,
                                                const udb_indexes& indexes) override;
    // A dump cannot be read back: an internal error.
    std::unique_ptr<udb_recordset> get_table(const std::string& name, std::int32_t open_mode) override;
    // Writes the statement followed by ";" and the line break.
    void query(const std::string& sql) override;
    // Writes the foreign keys (nothing before 3.23.6, whose servers have none).
    void create_relationships(const udb_relationships& relationships) override;

    // Closes an open lock, writes out the buffer and closes the file. Raises "Cannot write into
    // file" (level 1) when any of it fails, so the caller learns of a short dump; call it
    // before releasing the database. Later calls do nothing.
    void close();

    const dmp_settings& settings() const { return settings_; }
    std::string_view line_break() const { return dmp_line_break(settings_.dmp_line_br); }

private:
    void write_head();
    // Writes "UNLOCK TABLES;" when a LOCK TABLES statement is still open.
    void close_lock();
    // After the rows of a table: closes its lock, then writes what its keys still need.
    void end_table();
    // The database name as the statements write it.
    std::string database_name_text() const;
    void write_comment_block(std::string_view caption, const std::string& table_name);

    dmp_settings settings_;
    std::unique_ptr<dmp_stream> stream_;
    // Source index list of every table written, for the foreign keys' index statements.
    std::map<std::string, udb_indexes> table_indexes_;
    // The statement that completes the keys of the table whose rows are being written.
    std::string after_rows_;
};
