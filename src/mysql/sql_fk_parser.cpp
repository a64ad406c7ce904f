#include "mysql/sql_fk_parser.h"

#include <boost/regex.hpp>

#include "toolkit/tk_string.h"
#include "toolkit/tk_trace.h"

namespace {

// Separates the parts of a table status comment: the table's own note, then one foreign key
// per part.
constexpr char part_separator = ';';
// Separates the database from the table in the REFER target.
constexpr char target_separator = '/';
// Quotes one column name in the column lists.
constexpr char name_quote = '`';

// "(child columns) REFER `db/parent`(parent columns) options", matched over the whole part.
// Groups: 1 child columns, 2 REFER target, 3 parent columns, 4 options. Greedy on purpose:
// the server's own text is matched, the last ")" before the options closes the parent list.
const boost::regex& foreign_key_pattern() {
    static const boost::regex pattern(R"(\((.*)\) REFER `(.*)`\((.*)\)(.*))");
    return pattern;
}

}  // namespace

sql_fk_parser::sql_fk_parser(std::string table_name, std::string_view comment)
    : table_name_(std::move(table_name)), parts_(tk_split(comment, part_separator)) {
    tk_trace(2, "sql_fk_parser::ctor(%s)", std::string(comment).c_str());
}

void sql_fk_parser::do_parse(udb_relationships& relationships) const {
    tk_trace(2, "sql_fk_parser::do_parse");
    // Part 0 is the table's own comment (the free-space note), never a key.
    for (std::size_t i = 1; i < parts_.size(); ++i) {
        const std::string& part = parts_[i];
        tk_trace(1, "Got FK: %s", part.c_str());
        boost::smatch match;
        if (!boost::regex_match(part, match, foreign_key_pattern())) {
            tk_trace(2, "Invalid FK information (1)");
            continue;
        }
        const std::vector<std::string> target = tk_split(match.str(2), target_separator);
        if (target.size() != 2) {
            tk_trace(2, "Invalid FK information (2)");
            continue;
        }
        udb_relationship relationship;
        relationship.text = part;
        relationship.table = table_name_;
        relationship.referenced_table = target[1];
        get_columns(match.str(1), relationship.fk_fields);
        get_columns(match.str(3), relationship.pk_fields);
        relationship.options = match.str(4);
        if (relationships.find(relationship)) {
            tk_trace(2, "Duplicate relationship");
            continue;
        }
        relationship.name = relationships.gen_relship_name(relationship);
        relationships.add(std::move(relationship));
    }
}

bool sql_fk_parser::get_columns(std::string_view text, std::vector<std::string>& columns) {
    tk_trace(1, "sql_fk_parser::get_columns");
    bool b_inside = false;
    std::string name;
    for (char c : text) {
        if (c == name_quote) {
            if (b_inside) {
                tk_trace(1, "GOT FK COLUMN: %s", name.c_str());
                columns.push_back(name);
                name.clear();
            }
            b_inside = !b_inside;
        } else if (b_inside) {
            name += c;
        }
    }
    return true;
}
