// What the console program does when the destination database is not its own to fill: another
// client drops it in the middle of a run, the user may not create tables in it, it is one of the
// server's own databases, it holds something that cannot be dropped, another run writes into it,
// or the server stops answering. Each time no row may be lost in silence: the exit status says
// the run failed, and what was there before stays when the run cannot go on. Rows are read back
// with the standard client, independently of the program under test.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dump_reading.h"
#include "own_server.h"
#include "server_snapshot.h"
#include "support/dbf_builder.h"
#include "support/test_folder.h"
#include "support/test_server.h"
#include "tbmconv_runner.h"

namespace fs = std::filesystem;
using namespace tbm_agent_test;

namespace {

using rows = std::vector<std::vector<std::string>>;

std::string database_name(const std::string& tag) { return "tbmf_" + tag + "_" + std::to_string(::getpid()); }

// Runs statements as the server's administrator (over its socket): the test user may create
// users but not grant rights on databases.
std::vector<std::string> connection_args(const tbm_test::server_settings& server, const std::string& user = {},
                                         const std::string& password = {}) {
    return {"--mysqlh=" + server.host, "--port=" + std::to_string(server.port),
            "--mysqlu=" + (user.empty() ? server.user : user),
            "--mysqlp=" + (user.empty() ? server.password : password)};
}

run_result convert(const tbm_test::server_settings& server, const fs::path& source, const std::string& database,
                   std::vector<std::string> extra = {}, const run_options& options = {}) {
    std::vector<std::string> args = connection_args(server);
    args.push_back("--src=" + source.string());
    args.push_back("--dest=" + database);
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tbmconv(args, options);
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::set<std::string> table_names(const tbm_test::server_settings& server, const std::string& database) {
    std::set<std::string> names;
    for (const auto& row : client_rows(server, "SHOW TABLES FROM `" + database + "`")) names.insert(row.at(0));
    return names;
}

std::uint32_t row_count(const tbm_test::server_settings& server, const std::string& database,
                        const std::string& table) {
    return static_cast<std::uint32_t>(
        std::stoul(client_rows(server, "SELECT COUNT(*) FROM `" + database + "`.`" + table + "`").at(0).at(0)));
}

// A table of `total` numbered records, big enough that a run takes a while in small statements.
void write_big(const fs::path& folder, std::uint32_t total) {
    tbm_test::dbf_builder big;
    big.field("ID", 'N', 7).field("NAME", 'C', 30);
    for (std::uint32_t i = 1; i <= total; ++i) big.record({std::to_string(i), "name of record " + std::to_string(i)});
    big.write(folder / "big.dbf");
}

void write_items(const fs::path& folder) {
    tbm_test::dbf_builder()
        .field("ID", 'N', 5)
        .field("NAME", 'C', 12)
        .record({"    1", "apple"})
        .record({"    2", "pear"})
        .write(folder / "items.dbf");
}

// Waits (half a minute at most) until the table holds at least `rows_first` rows, then stops
// the program, runs `action` and lets the program go on: the action happens in the middle of
// the table however fast the program runs. Gives the count seen then (0: never).
// The runs it pauses write into InnoDB: a statement of many rows into a MyISAM table holds the
// table locked for its whole length, so the program is nearly always stopped inside one.
std::uint32_t pause_midway(const tbm_test::server_settings& server, const std::string& database,
                           const std::string& table, std::uint32_t rows_first, pid_t program,
                           const std::function<void()>& action) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            if (row_count(server, database, table) >= rows_first) {
                ::kill(program, SIGSTOP);
                // Stopped inside a statement that holds the table locked, the program would
                // keep the action (and any count) waiting for good: let it go on, try again.
                // The second count, a moment later, sees a lock the server took for a
                // statement that was already on its way.
                std::uint32_t seen = 0;
                try {
                    for (int check = 0; check < 2; ++check) {
                        if (check > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        seen = static_cast<std::uint32_t>(std::stoul(
                            client_rows(server, "SET SESSION lock_wait_timeout = 1; SELECT COUNT(*) FROM `" +
                                                    database + "`.`" + table + "`")
                                .at(0)
                                .at(0)));
                    }
                } catch (const std::runtime_error&) {
                    ::kill(program, SIGCONT);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                try {
                    action();
                } catch (...) {
                    ::kill(program, SIGCONT);
                    throw;
                }
                ::kill(program, SIGCONT);
                return seen;
            }
        } catch (const std::runtime_error&) {
            // the table is not there yet
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

}  // namespace

// Another client drops the table, or the whole database, while its rows are being sent: that
// table ends with one report telling how many records did not arrive (not one per failed
// statement), the run goes on with the next table, and the status says it failed.
TEST(tbmconv_destination, a_table_dropped_mid_run_ends_with_one_report_and_status_255) {
    TBM_REQUIRE_TEST_SERVER(server);
    constexpr std::uint32_t total = 60000;
    const tbm_test::temp_folder source;
    write_big(source.path(), total);
    write_items(source.path());
    const std::string list = source.file("list.txt");
    tbm_test::write_file(list, std::string_view("big\nitems\n"));

    struct drop_case {
        const char* name;
        const char* statement;  // after "DROP ", before the quoted name
        bool table_only;
    };
    const std::vector<drop_case> cases = {
        {"the table", "TABLE", true},
        {"the database", "DATABASE", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const database_guard db(server, database_name(std::string("drop") + (c.table_only ? "t" : "d")));
        const std::string target = c.table_only ? "`" + db.name() + "`.big" : "`" + db.name() + "`";
        std::uint32_t seen = 0;
        run_options options;
        options.while_running = [&](pid_t program) {
            seen = pause_midway(server, db.name(), "big", 2000, program, [&] {
                client_rows(server, std::string("DROP ") + c.statement + " " + target);
            });
        };
        // One table after another: side by side, items would be done before big's drop.
        const run_result r = convert(server, source.path(), db.name(),
                                     {"--rows=100", "--engine=InnoDB", "--jobs=1", "--tab_file=" + list}, options);
        ASSERT_GT(seen, 0u) << "the run ended before the drop: " << r.out.substr(0, 2000);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 255) << r.out.substr(0, 3000);
        // One report for big, naming the first record that did not arrive and how many did not.
        static const std::regex gone(
            "Error:\nbig: (Table '[^']*' doesn't exist|Unknown database '[^']*'): the table is gone from the "
            "destination; "
            "([0-9]+) records did not arrive \\(records #([0-9]+) to #60000\\)\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, gone)) << r.out.substr(0, 3000);
        const std::uint32_t lost = static_cast<std::uint32_t>(std::stoul(m[2]));
        const std::uint32_t first = static_cast<std::uint32_t>(std::stoul(m[3]));
        EXPECT_EQ(lost, total - first + 1);
        // Every record before the first lost one arrived: the lost ones start a statement.
        EXPECT_GT(first, seen);
        EXPECT_EQ((first - 1) % 100, 0u) << first;
        EXPECT_TRUE(reported_records(r.out)["big"].empty()) << "records reported one by one: " << r.out.substr(0, 3000);
        EXPECT_EQ(count_of(r.out, "Error:\nbig"), 1u) << r.out.substr(0, 3000);
        if (c.table_only) {
            // The next table is converted as usual.
            EXPECT_EQ(count_of(r.out, "Error:"), 1u) << r.out.substr(0, 3000);
            EXPECT_EQ(row_count(server, db.name(), "items"), 2u);
        } else {
            // With the database gone, the next table fails too, and says why.
            EXPECT_TRUE(holds(r.out, "Error:\nitems: Unknown database")) << r.out.substr(0, 3000);
        }
    }
}

// A user who may write into an existing database but not create tables in it: every table is
// refused, nothing is converted, and the run fails. Damaged source tables keep status 0 (tested
// with the conversion); a refusing destination does not.
TEST(tbmconv_destination, a_user_without_create_fails_the_run) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    write_items(source.path());
    tbm_test::dbf_builder().field("CODE", 'C', 4).record({"A1"}).write(source.path() / "parts.dbf");
    const std::string user = "tbm_nocr_" + std::to_string(::getpid());
    const database_guard db(server, database_name("nocreate"), user);
    as_admin(server, "CREATE DATABASE `" + db.name() + "`; CREATE USER '" + user +
                         "'@'%' IDENTIFIED BY 'nocr-pw'; GRANT SELECT, INSERT, DELETE, DROP ON `" + db.name() +
                         "`.* TO '" + user + "'@'%';");
    for (const char* mode : {"0", "1", "3"}) {
        SCOPED_TRACE(std::string("mode ") + mode);
        std::vector<std::string> args = connection_args(server, user, "nocr-pw");
        args.push_back("--src=" + source.path().string());
        args.push_back("--dest=" + db.name());
        args.push_back(std::string("--mode=") + mode);
        const run_result r = run_tbmconv(args);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_EQ(count_of(r.out, "CREATE command denied"), 2u) << r.out;
        EXPECT_TRUE(holds(r.out, "Error:\nitems: ")) << r.out;
        EXPECT_TRUE(holds(r.out, "Error:\nparts: ")) << r.out;
        EXPECT_TRUE(table_names(server, db.name()).empty());
    }
}

// The server's own databases are never a destination, in any letter case and any mode: the run
// ends before anything is dropped or created there.
TEST(tbmconv_destination, the_servers_own_databases_are_refused) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    write_items(source.path());
    const auto contents = [&] {
        return client_rows(server,
                           "SELECT TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE "
                           "TABLE_SCHEMA IN ('mysql', 'sys', 'performance_schema') ORDER BY 1, 2");
    };
    const rows before = contents();
    ASSERT_FALSE(before.empty());
    for (const char* name : {"mysql", "MySQL", "information_schema", "INFORMATION_SCHEMA", "performance_schema",
                             "Performance_Schema", "sys", "SYS"}) {
        for (const char* mode : {"0", "1", "3"}) {
            SCOPED_TRACE(std::string(name) + " mode " + mode);
            const run_result r = convert(server, source.path(), name, {std::string("--mode=") + mode});
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, std::string("Error:\nThe database ") + name +
                                 " belongs to the server itself and cannot be a destination; choose another name.\n");
        }
    }
    EXPECT_EQ(contents(), before);
    // The server still loads its privileges.
    EXPECT_EQ(client_rows(server, "FLUSH PRIVILEGES; SELECT 1"), (rows{{"1"}}));
}

// Mode 0 empties a database whole or not at all: a view, or a table the user may not drop,
// ends the run before any table is dropped.
TEST(tbmconv_destination, mode_0_drops_nothing_when_something_cannot_be_dropped) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    write_items(source.path());
    const std::string user = "tbm_nodrop_" + std::to_string(::getpid());

    struct blocker_case {
        const char* name;
        std::string setup;  // run with the database created and holding tables a and b
        bool limited_user;
        const char* message;
    };
    const std::string db_name = database_name("undroppable");
    const std::string q = "`" + db_name + "`";
    const std::vector<blocker_case> cases = {
        {"a view", "CREATE VIEW " + q + ".v AS SELECT * FROM " + q + ".a", false,
         "holds objects that emptying it would not drop: v (VIEW)"},
        {"a table the user may not drop",
         "CREATE USER '" + user + "'@'%' IDENTIFIED BY 'nd-pw'; GRANT ALL ON " + q + ".a TO '" + user +
             "'@'%'; GRANT SELECT ON " + q + ".b TO '" + user + "'@'%'; GRANT CREATE, INSERT ON " + q + ".* TO '" +
             user + "'@'%'",
         true, "DROP command denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const database_guard db(server, db_name, user);
        as_admin(server, "CREATE DATABASE " + q + "; CREATE TABLE " + q + ".a (x INT); CREATE TABLE " + q +
                             ".b (y INT); INSERT INTO " + q + ".a VALUES (1); INSERT INTO " + q + ".b VALUES (2); " +
                             c.setup + ";");
        const std::set<std::string> before = table_names(server, db.name());

        std::vector<std::string> args =
            c.limited_user ? connection_args(server, user, "nd-pw") : connection_args(server);
        args.push_back("--src=" + source.path().string());
        args.push_back("--dest=" + db.name());
        const run_result r = run_tbmconv(args);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_EQ(r.out.rfind("Error:\n", 0), 0u) << r.out;
        EXPECT_TRUE(holds(r.out, c.message)) << r.out;
        EXPECT_FALSE(holds(r.out, "Converting")) << r.out;
        EXPECT_EQ(table_names(server, db.name()), before);
        EXPECT_EQ(row_count(server, db.name(), "a"), 1u);
        EXPECT_EQ(row_count(server, db.name(), "b"), 1u);
    }
}

// A run holds the lock "tablomat.<database>" from before it empties the database to its end. A
// run into a database whose lock another session keeps waits, then ends with 255 and touches
// nothing; two runs started together both leave exactly the source's rows.
TEST(tbmconv_destination, one_run_at_a_time_into_a_database) {
    TBM_REQUIRE_TEST_SERVER(server);
    constexpr std::uint32_t total = 60000;
    const tbm_test::temp_folder source;
    write_big(source.path(), total);
    const database_guard db(server, database_name("lock"));
    client_rows(server, "CREATE DATABASE `" + db.name() + "`; CREATE TABLE `" + db.name() + "`.old (x INT)");

    {
        SCOPED_TRACE("the lock held by another session");
        const std::string lock = "'tablomat." + db.name() + "'";
        std::future<void> holder = std::async(std::launch::async, [&] {
            try {
                client_rows(server, "SELECT GET_LOCK(" + lock + ", 0), SLEEP(60)");
            } catch (const std::exception&) {
                // killed below
            }
        });
        std::string holder_id = "0";
        for (int i = 0; i < 250 && holder_id == "0"; ++i) {
            holder_id = client_rows(server, "SELECT IFNULL(IS_USED_LOCK(" + lock + "), 0)").at(0).at(0);
            if (holder_id == "0") std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (holder_id == "0") {
            holder.wait();
            FAIL() << "the other session did not take the lock";
        }
        const auto started = std::chrono::steady_clock::now();
        const run_result r = convert(server, source.path(), db.name());
        const auto waited = std::chrono::steady_clock::now() - started;
        client_rows(server, "KILL " + holder_id);
        holder.wait();
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "Error:\nAnother conversion is writing into the database " + db.name() +
                             " (this one waited 10 seconds for it to end). Try again when it has finished.\n");
        EXPECT_GE(waited, std::chrono::seconds(9));
        EXPECT_EQ(table_names(server, db.name()), (std::set<std::string>{"old"}));
    }
    {
        SCOPED_TRACE("two runs at once");
        // The second starts while the first is writing rows and reaches the lock before the first
        // goes on; it must neither empty the database under the first nor add its rows to the
        // first's.
        std::future<run_result> second;
        run_options options;
        std::uint32_t seen = 0;
        options.while_running = [&](pid_t program) {
            seen = pause_midway(server, db.name(), "big", 1000, program, [&] {
                second = std::async(std::launch::async,
                                    [&] { return convert(server, source.path(), db.name(), {"--rows=100", "--engine=InnoDB"}); });
                std::this_thread::sleep_for(std::chrono::seconds(1));
            });
        };
        const run_result first = convert(server, source.path(), db.name(), {"--rows=100", "--engine=InnoDB"}, options);
        ASSERT_GT(seen, 0u) << "the first run ended before the second started";
        ASSERT_TRUE(second.valid());
        const run_result r2 = second.get();
        EXPECT_EQ(first.status, 0) << first.out.substr(0, 2000);
        if (r2.status != 0) {
            EXPECT_EQ(r2.status, 255);
            EXPECT_TRUE(holds(r2.out, "Another conversion is writing into the database")) << r2.out;
        }
        EXPECT_FALSE(holds(first.out + r2.out, "record #")) << first.out.substr(0, 2000) << r2.out.substr(0, 2000);
        EXPECT_EQ(row_count(server, db.name(), "big"), total);
        EXPECT_EQ(table_names(server, db.name()), (std::set<std::string>{"big"}));
    }
}

// A server that stops answering (here: stopped by a signal) is given up after the timeout, in
// the lost-server way: one report, status 255, no hang.
TEST(tbmconv_destination, a_server_that_stops_answering_is_given_up_after_the_timeout) {
    TBM_REQUIRE_TEST_SERVER(shared);
    (void)shared;
    own_server own;
    ASSERT_TRUE(own.started()) << "cannot start a server of the test's own";
    const tbm_test::server_settings& server = own.settings();
    const tbm_test::temp_folder source;
    write_big(source.path(), 60000);
    const std::string db = database_name("stopped");

    struct resume_guard {
        pid_t pid;
        ~resume_guard() { ::kill(pid, SIGCONT); }
    } resume{own.pid()};
    std::uint32_t seen = 0;
    run_options options;
    options.time_limit = std::chrono::seconds(90);
    options.while_running = [&](pid_t program) {
        seen = pause_midway(server, db, "big", 2000, program, [&] { ::kill(own.pid(), SIGSTOP); });
    };
    const auto started = std::chrono::steady_clock::now();
    const run_result r = convert(server, source.path(), db, {"--rows=100", "--engine=InnoDB", "--timeout=3"}, options);
    const auto took = std::chrono::steady_clock::now() - started;
    ::kill(own.pid(), SIGCONT);
    ASSERT_GT(seen, 0u) << "the run ended before the server was stopped: " << r.out.substr(0, 2000);

    ASSERT_FALSE(r.timed_out) << "the program waited for the stopped server";
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_EQ(r.status, 255) << r.out.substr(0, 2000);
    EXPECT_EQ(reported_records(r.out)["big"].size(), 1u) << r.out.substr(0, 4000);
    EXPECT_EQ(count_of(r.out, "Error:"), 1u) << r.out.substr(0, 4000);
    EXPECT_TRUE(holds(r.out, "Lost connection") || holds(r.out, "gone away")) << r.out.substr(0, 4000);
}
