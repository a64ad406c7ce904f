#pragma once
// A Visual FoxPro database container (a table with the extension "dbc" and its "dct" memo
// file) read for the long names it keeps for one of its tables: the table files themselves
// hold field names of ten characters only. Free functions and a plain value; nothing owned.
#include <cstdint>
#include <string>
#include <vector>

class dbf_recordset;

// The long names of one table; empty parts where the container has none.
struct dbf_long_names {
    std::string table;
    // One per column of the table's schema, in its order; empty when the container's field
    // list does not match the table's.
    std::vector<std::string> fields;
    // The tag the container marks as the table's primary key.
    std::string primary_tag;
};

// Property ids inside a container object's property memo. Each property is a 4-byte length
// (little-endian, the 7 leading bytes included), 2 bytes of kind, the 1-byte id and the value.
constexpr std::uint32_t dbf_dbc_property_header = 7;
constexpr std::uint8_t dbf_dbc_property_path = 0x01;         // a table's file, relative to the container
constexpr std::uint8_t dbf_dbc_property_primary_tag = 0x14;  // a table's primary key tag

// The container `table` names in the backlink after its field list (Visual FoxPro tables
// only), found beside the table whatever the letter case; "" when it names none or the file
// is not there.
std::string dbf_container_path(const dbf_recordset& table);

// What a container says about its tables, read once: a folder's tables usually share one
// container, and it is not read again for each of them. Made and owned by whoever reads tables.
class dbf_container {
public:
    // Reads the container at `path`. One that cannot be read (no container columns, its memo
    // file missing, a damaged file) raises dbf_exception.
    explicit dbf_container(std::string path);

    const std::string& path() const { return path_; }
    // The long names kept for the table stored in the file `table_file` (matched by file name,
    // letter case ignored) with `field_count` columns; empty when the container lists no such
    // table.
    dbf_long_names names_of(const std::string& table_file, std::size_t field_count) const;

private:
    struct table_entry {
        std::string file;  // the file name only
        std::string name;
        std::string primary_tag;
        std::vector<std::string> fields;
    };
    std::string path_;
    std::vector<table_entry> tables_;
};
