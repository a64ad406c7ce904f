#pragma once
// Reads the foreign keys a server reports inside a table's status comment, as text of the
// form "...; (`a` `b`) REFER `db/parent`(`x` `y`) ON DELETE ...", into relationships of the
// universal model. A short-lived value made by the recordset that reads a table back.
#include <string>
#include <string_view>
#include <vector>

#include "udb/udb_index.h"

class sql_fk_parser {
public:
    // `table_name` is the child table of every relationship found.
    sql_fk_parser(std::string table_name, std::string_view comment);

    // Adds the relationships of every part after the first to `relationships`, each named by
    // the list; invalid parts and duplicates are skipped. Never raises for bad text.
    void do_parse(udb_relationships& relationships) const;

    // Appends every name written between backquotes in `text`; always true.
    static bool get_columns(std::string_view text, std::vector<std::string>& columns);

    const std::string& table_name() const { return table_name_; }
    const std::vector<std::string>& parts() const { return parts_; }

private:
    std::string table_name_;
    std::vector<std::string> parts_;
};
