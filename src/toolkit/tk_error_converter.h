#pragma once
// Error numbers to user messages through a table, and the table of plain-language texts for
// the MySQL errors a user can cause with a wrong setting.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Error numbers of MySQL failures are this base plus the MySQL error number.
constexpr std::int32_t tk_mysql_error_base = 4194304;

struct tk_error_entry {
    std::int32_t error_number;
    std::string_view text;
};

// Owns its map; the tables it loads from are borrowed only during loading.
class tk_error_converter {
public:
    tk_error_converter(std::size_t count, const tk_error_entry* table);

    // Adds the entries in table order; a number already present keeps its first text.
    // A null table is an internal error.
    void load_map(std::size_t count, const tk_error_entry* table);
    // The text for the number, or "" when there is none.
    std::string convert(std::int32_t error_number) const;

private:
    std::map<std::int32_t, std::string> map_;
};

constexpr std::size_t mysql_error_messages_count = 13;
extern const tk_error_entry mysql_error_messages[mysql_error_messages_count];
