#pragma once
// Reading a server database back through the standard `mariadb` client, independently of the
// program under test: every table's CREATE text and every row, byte for byte. Two such
// snapshots can then be compared and their differences described cell by cell. Also runs the
// client to load a dump file, as a user would.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_server.h"

namespace tbm_agent_test {

struct client_result {
    int status = -1;  // the client's exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs `mariadb --no-defaults` against the test server as the test user (the password goes
// through the environment, not the process list), with `args` after the connection options
// and standard input read from `input` (or empty when it is not given).
client_result run_client(const tbm_test::server_settings& server, const std::vector<std::string>& args,
                         const std::filesystem::path& input = {});

// Runs statements and gives their rows: one vector per row, one text per column, as batch mode
// writes them (special bytes escaped). Throws std::runtime_error when the client fails.
std::vector<std::vector<std::string>> client_rows(const tbm_test::server_settings& server, const std::string& sql);

// "MAJOR.MINOR.PATCH" of the server, the form --mysqlv= takes.
std::string server_version_text(const tbm_test::server_settings& server);

// A cell: nothing for NULL, otherwise its bytes exactly as stored.
using cell = std::optional<std::string>;

struct table_snapshot {
    std::string name;
    std::string create_text;           // SHOW CREATE TABLE, which names no database
    std::vector<std::string> columns;  // in the table's order
    std::vector<std::vector<cell>> rows;  // sorted, so two tables of the same rows compare equal
};

// Every table of the database, ordered by name. Throws std::runtime_error when the client
// fails.
std::vector<table_snapshot> read_database(const tbm_test::server_settings& server, const std::string& database);

// Empty when both hold the same tables, definitions and rows; otherwise one line per
// difference (at most `limit` rows described per table), naming the table, the column and
// the two values under `label_a` and `label_b`.
std::string describe_differences(const std::vector<table_snapshot>& a, const std::vector<table_snapshot>& b,
                                 const std::string& label_a, const std::string& label_b, std::size_t limit = 5);

// A cell as a reader wants to see it: NULL, or the text in quotes with bytes outside printable
// ASCII as \xHH.
std::string show_cell(const cell& c);

// The friendly text of a MySQL error number as the console shows it: on one line.
std::string friendly(int mysql_number);

// Runs statements as the server's administrator (users, grants), without their output. Throws
// std::runtime_error when the client fails.
void as_admin(const tbm_test::server_settings& server, const std::string& sql);

// Drops the test's database (and the user a test made for it, when named) when made and again
// when the test ends, whatever happened.
class database_guard {
public:
    database_guard(const tbm_test::server_settings& server, std::string name, std::string user = {});
    ~database_guard();
    database_guard(const database_guard&) = delete;
    database_guard& operator=(const database_guard&) = delete;
    const std::string& name() const { return name_; }

private:
    void cleanup();
    const tbm_test::server_settings& server_;
    std::string name_;
    std::string user_;
};

}  // namespace tbm_agent_test
