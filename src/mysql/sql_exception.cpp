#include "mysql/sql_exception.h"

#include <mysql.h>

#include <utility>

#include "mysql/sql_engine.h"
#include "toolkit/tk_trace.h"

namespace {

// Only the low 16 bits of the client's number are kept: they are all MySQL error numbers use,
// and the base above them must stay intact.
constexpr unsigned int mysql_errno_mask = 0xFFFF;

// The client library's numbers for a connection that is gone.
constexpr unsigned int cr_server_gone_error = 2006;     // "Server has gone away"
constexpr unsigned int cr_server_lost = 2013;           // "Lost connection to server during query"
constexpr unsigned int cr_server_lost_extended = 2055;  // the same, with the system's error

// The server's numbers for a database or table that does not exist.
constexpr unsigned int er_no_db_error = 1046;     // "No database selected"
constexpr unsigned int er_bad_db_error = 1049;    // "Unknown database"
constexpr unsigned int er_no_such_table = 1146;   // "Table ... doesn't exist"

}  // namespace

bool sql_is_connection_lost(unsigned int mysql_errno) {
    return mysql_errno == cr_server_gone_error || mysql_errno == cr_server_lost ||
           mysql_errno == cr_server_lost_extended;
}

bool sql_is_destination_gone(unsigned int mysql_errno) {
    return mysql_errno == er_no_db_error || mysql_errno == er_bad_db_error || mysql_errno == er_no_such_table;
}

sql_exception::sql_exception() : sql_exception(sql_engine::instance().connection()) {}

sql_exception::sql_exception(st_mysql* connection) : tk_exception(tk_level_continuable) {
    message = connection != nullptr ? mysql_error(connection) : "";
    if (message.empty())
        message = "Unknown exception";
    init(connection != nullptr ? mysql_errno(connection) : 0);
}

sql_exception::sql_exception(unsigned int mysql_errno, std::string text)
    : tk_exception(std::move(text), tk_level_continuable) {
    init(mysql_errno);
}

void sql_exception::init(unsigned int mysql_errno) {
    tk_trace(2, "sql_exception::sql_exception( msg=%s)", message.c_str());
    error_number = sql_error_number_base | static_cast<std::int32_t>(mysql_errno & mysql_errno_mask);
    if (sql_is_connection_lost(mysql_errno))
        level = tk_level_fatal;
    tk_trace(2, "Got MySQL error code=%d", error_number);
}

sql_auth_not_supported_exception::sql_auth_not_supported_exception()
    : tk_exception("The program does not support authentication protocol requested by server. "
                   "See 'Troubleshooting' article of the product documentation.",
                   tk_level_fatal) {}
