/*
 * Turns error numbers into user-facing texts through an ordered map, and defines the texts for
 * MySQL failures, numbered as tk_mysql_error_base plus the MySQL error number. The constructor
 * hands its table to load_map, which copies each entry's text into the map, so the table's string
 * views need to live only while loading. convert looks a number up and returns a copy of its text,
 * or an empty string when the number has no entry.
 */
#include "toolkit/tk_error_converter.h"

#include "toolkit/tk_exception.h"
#include "toolkit/tk_trace.h"

namespace {

// Several entries share one of these texts, so editing a text changes the message for every number
// that points at it.
constexpr std::string_view access_denied_write =
    "Access denied. Ask your system administrator to grant you\n"
    "the necessary privileges to write into the database.";
constexpr std::string_view access_denied_login =
    "Access denied. Verify the user name and password are correct, and you have\n"
    "the necessary privileges to connect to the target MySQL server.";
constexpr std::string_view duplicate_key =
    "Duplicate field values being used for an unique index were found.\n"
    "See 'Troubleshooting' article of the product documentation\n"
    "for solution.";
constexpr std::string_view key_too_long =
    "Primary key in the original database is too long.\n"
    "Restart the program with \"Skip converting indexes\"\n"
    "checkbox selected in order to resolve the conflict.\n";
constexpr std::string_view database_in_use =
    "Failed to overwrite MySQL database. It is being used by\n"
    "another application. Specify a different destination name.";
constexpr std::string_view host_not_allowed =
    "You are not allowed to connect to the destination MySQL server.\n"
    "Ask your system administrator to grant you necessary privileges\n"
    "to create new databases on target MySQL server.";
constexpr std::string_view cannot_connect =
    "Can't connect to the MySQL server. Check to verify that MySQL server\n"
    "is launched and the correct host/port values were given.";
constexpr std::string_view auth_protocol =
    "The program does not support authentication protocol requested by server.\n"
    "See 'Troubleshooting' article of the product documentation.";

}  // namespace

// The array length is fixed by mysql_error_messages_count in the header: an entry added here needs
// that constant raised, or the initializer no longer fits.
const tk_error_entry mysql_error_messages[mysql_error_messages_count] = {
    {tk_mysql_error_base + 1044, access_denied_write},  // ER_DBACCESS_DENIED_ERROR
    {tk_mysql_error_base + 1045, access_denied_login},  // ER_ACCESS_DENIED_ERROR
    {tk_mysql_error_base + 1062, duplicate_key},        // ER_DUP_ENTRY
    {tk_mysql_error_base + 1071, key_too_long},         // ER_TOO_LONG_KEY
    {tk_mysql_error_base + 1011, database_in_use},      // ER_CANT_DELETE_FILE
    {tk_mysql_error_base + 1130, host_not_allowed},     // ER_HOST_NOT_PRIVILEGED
    {tk_mysql_error_base + 1051, database_in_use},      // ER_BAD_TABLE_ERROR
    {tk_mysql_error_base + 2003, cannot_connect},       // CR_CONN_HOST_ERROR
    {tk_mysql_error_base + 2005, cannot_connect},       // CR_UNKNOWN_HOST
    {tk_mysql_error_base + 1249, auth_protocol},
    {tk_mysql_error_base + 1250, auth_protocol},
    // Today's client library reports a refused connection as 2002 where older ones said 2003:
    // the user's remedy is the same.
    {tk_mysql_error_base + 2002, cannot_connect},       // CR_CONNECTION_ERROR
    // Today's servers answer a login method the client cannot speak with 1251 rather than
    // 1249/1250; the user's remedy is the same.
    {tk_mysql_error_base + 1251, auth_protocol},        // ER_NOT_SUPPORTED_AUTH_MODE
};

tk_error_converter::tk_error_converter(std::size_t count, const tk_error_entry* table) {
    tk_trace(2, "tk_error_converter::ctor (map size=%zu)", count);
    load_map(count, table);
}

void tk_error_converter::load_map(std::size_t count, const tk_error_entry* table) {
    tk_trace(2, "tk_error_converter::load_map (map size=%zu)", count);
    TK_ASSERT(table != nullptr);
    // emplace leaves an existing key untouched, which is why a number loaded twice keeps the text
    // it got first, whether from this table or an earlier one.
    for (std::size_t i = 0; i < count; ++i) map_.emplace(table[i].error_number, std::string(table[i].text));
}

std::string tk_error_converter::convert(std::int32_t error_number) const {
    tk_trace(2, "tk_error_converter::convert(%d)", error_number);
    const auto found = map_.find(error_number);
    // A number with no entry gives an empty string, so a caller cannot tell a missing number from
    // one mapped to an empty text.
    if (found == map_.end()) {
        tk_trace(1, "Error message not found!");
        return {};
    }
    tk_trace(1, "Error message has been found: %s", found->second.c_str());
    // The text is returned by value, so the result stays valid after the converter is destroyed.
    return found->second;
}
