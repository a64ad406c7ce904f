#pragma once
// Reading what a run produced: the tables and INSERT statements of a dump, the console lines,
// and what the DBF reader itself finds in a source folder, so a test can hold each converted
// table against the records it really has.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tbm_agent_test {

struct dump_table {
    std::string name;          // as the CREATE TABLE statement writes it (quotes removed)
    std::string create_text;   // the statement, lines joined with "\n"
    std::uint32_t inserts = 0; // rows its INSERT statements hold
    std::uint32_t statements = 0; // its INSERT statements
};

struct dump_contents {
    std::string text;
    std::vector<std::string> lines;   // split at "\n", a carriage return before it removed
    std::vector<dump_table> tables;   // in the order of their CREATE TABLE statements
    bool crlf = true;                 // every line break is "\r\n"
    const dump_table* find(const std::string& name) const;
};

dump_contents read_dump(const std::filesystem::path& file);

// "Converting table <name> (<n> records)" lines of standard output, in order.
struct table_line {
    std::string name;
    std::uint32_t records = 0;
};
std::vector<table_line> table_lines(const std::string& out);

// The record numbers reported per table: "Error:" followed by "<table>, record #<n>: ...";
// reports of one field of a kept record ("... #<n>: Field X: ...") are not counted.
std::map<std::string, std::set<std::uint32_t>> reported_records(const std::string& out);

// One source table as the DBF reader sees it.
struct source_table {
    std::string name;
    bool opens = true;
    std::uint32_t record_count = 0;          // what the reader gives as the table's record count
    std::uint32_t readable = 0;              // records read without error (deleted ones left
                                             // out when skipping them)
    std::set<std::uint32_t> failed_records;  // 1-based numbers of records the reader refused
};
std::vector<source_table> read_source(const std::filesystem::path& folder, bool skip_deleted);

// Whether the folder holds a file ending in ".dbf" in any letter case.
bool holds_dbf_files(const std::filesystem::path& folder);

}  // namespace tbm_agent_test
