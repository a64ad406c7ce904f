// The direct scenario against the test server: the connection page's login, the conversion
// onto the server, and an existing database met with each choice of the overwrite dialog.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "support/silent_server.h"
#include "support/test_server.h"
#include "wizard/wizard_dialogs.h"
#include "wizard/wizard_source_page.h"
#include "wizard/wizard_tables_page.h"
#include "wizard_driver.h"

using namespace wizard_test;
using strings = std::vector<std::string>;

namespace {

// Each test its own database, so they may run side by side.
constexpr const char* samples_database = "wizard_direct";
constexpr const char* modes_database = "wizard_modes";
constexpr const char* engine_database = "wizard_engine";
constexpr const char* hosts_database = "wizard_hosts";

// Runs statements as administrator and gives the output, one line per row.
std::string admin_query(const tbm_test::server_settings& server, const std::string& sql) {
    const std::string command = server.admin + " -N -B -e \"" + sql + "\" 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
    return out;
}

int row_count(const tbm_test::server_settings& server, const char* database, const std::string& table) {
    const std::string out = admin_query(server, std::string("SELECT COUNT(*) FROM ") + database + "." + table);
    try {
        return std::stoi(out);
    } catch (const std::exception&) {
        return -1;  // no such table
    }
}

// Fills the connection page with the test server's login (or another server field) and
// presses Next.
void connect(wizard_run& run, const tbm_test::server_settings& server, const std::string& password,
             const std::string& host_field = {}) {
    run.current_page().control<QRadioButton>(1329)->click();  // direct
    run.next();
    wizard_page& page = run.current_page();
    page.control<QRadioButton>(1330)->click();  // remote
    page.control<QLineEdit>(1014)->setText(QString::fromStdString(host_field.empty() ? server.host : host_field));
    page.control<QLineEdit>(1015)->setText(QString::number(server.port));
    page.control<QLineEdit>(1012)->setText(QString::fromStdString(server.user));
    page.control<QLineEdit>(1013)->setText(QString::fromStdString(password));
    run.next();
}

// From the connection page through the tables page (one table, or all) to the finish page.
void convert(wizard_run& run, const tbm_test::server_settings& server, const char* database,
             const char* table = nullptr, const std::string& host_field = {}) {
    connect(run, server, server.password, host_field);
    ASSERT_EQ(run.current(), page_source) << (run.shown.empty() ? "" : run.shown.front());
    run.to_tables_page(TBM_SAMPLES_DIR, database);
    if (run.current() != page_tables) return;  // the test looks at why
    wizard_page& tables = run.current_page();
    if (table == nullptr) {
        tables.control<QPushButton>(sel_tables_page::add_all_button)->click();
    } else {
        auto* list = tables.control<QListWidget>(sel_tables_page::available_list);
        list->setCurrentItem(list->findItems(table, Qt::MatchExactly).front());
        tables.control<QPushButton>(sel_tables_page::add_button)->click();
    }
    run.next();
    ASSERT_TRUE(run.wait_for_finish());
}

// Answers the overwrite dialog with a mode (or Cancel for -1); other boxes get their default.
std::function<int(QDialog&)> overwrite_with(int mode) {
    return [mode](QDialog& dialog) {
        if (qobject_cast<overwrite_dlg2*>(&dialog) == nullptr) return default_answer(dialog);
        if (mode < 0) return int(QDialog::Rejected);
        dialog.findChild<QRadioButton*>(QString::number(1329 + mode))->click();
        dialog.accept();
        return int(QDialog::Accepted);
    };
}

}  // namespace

TEST(wizard_direct, a_wrong_password_stays_and_the_samples_reach_the_server) {
    TBM_REQUIRE_TEST_SERVER(server);
    const char* database = samples_database;
    admin_query(server, std::string("DROP DATABASE IF EXISTS ") + database);
    {
        wizard_run run;
        connect(run, server, "not the password");
        EXPECT_EQ(run.current(), page_connection);
        ASSERT_EQ(run.shown.size(), 1u);
        EXPECT_EQ(run.shown.front().rfind("error: ", 0), 0u) << run.shown.front();
    }
    wizard_run run;
    convert(run, server, database);
    EXPECT_TRUE(run.shown.empty()) << run.shown.front();
    EXPECT_TRUE(run.shell->errors().empty());
    for (const char* table : {"customers", "orders", "products", "regions"}) EXPECT_GT(row_count(server, database, table), 0) << table;
}

TEST(wizard_direct, an_existing_database_brings_the_overwrite_dialog_and_each_mode_does_its_part) {
    TBM_REQUIRE_TEST_SERVER(server);
    const char* database = modes_database;
    // A database holding the converted regions table less one row, and a table of its own.
    const auto prepare = [&] {
        admin_query(server, std::string("DROP DATABASE IF EXISTS ") + database);
        wizard_run first;
        convert(first, server, database, "regions");
        admin_query(server, std::string("DELETE FROM ") + database + ".regions LIMIT 1; CREATE TABLE " + database +
                                ".own (a INT)");
    };
    prepare();
    const int full = row_count(server, database, "regions") + 1;
    ASSERT_GT(full, 1);

    {
        // Cancel keeps the page and the database as it is.
        wizard_run run(overwrite_with(-1));
        connect(run, server, server.password);
        run.to_tables_page(TBM_SAMPLES_DIR, database);
        EXPECT_EQ(run.current(), page_source);
        ASSERT_EQ(run.shown.size(), 1u);
        EXPECT_EQ(run.shown.front(),
                  "overwrite: The destination database already exists. Select one of the\noptions below. Click "
                  "'Help' button for more information.");
        EXPECT_EQ(row_count(server, database, "own"), 0);
    }

    struct mode_case {
        int mode;
        int regions;    // rows of regions afterwards
        bool b_own;     // whether the database's own table is still there
    };
    for (const mode_case& c : {mode_case{0, full, false}, mode_case{1, full, true}, mode_case{2, full - 1, true},
                               mode_case{3, 2 * full - 1, true}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        prepare();
        wizard_run run(overwrite_with(c.mode));
        connect(run, server, server.password);
        run.to_tables_page(TBM_SAMPLES_DIR, database);
        ASSERT_EQ(run.current(), page_tables);
        EXPECT_EQ(run.converter.get_mode(), c.mode);
        // Mode 0 empties the database at once, before any conversion.
        EXPECT_EQ(row_count(server, database, "own") == 0, c.b_own);
        auto* list = run.current_page().control<QListWidget>(sel_tables_page::available_list);
        list->setCurrentItem(list->findItems("regions", Qt::MatchExactly).front());
        run.current_page().control<QPushButton>(sel_tables_page::add_button)->click();
        run.next();
        ASSERT_TRUE(run.wait_for_finish());
        EXPECT_EQ(row_count(server, database, "regions"), c.regions);
        EXPECT_EQ(row_count(server, database, "own") == 0, c.b_own);
    }
    admin_query(server, std::string("DROP DATABASE IF EXISTS ") + database);
}

TEST(wizard_direct, the_table_engine_must_be_one_the_server_offers_and_the_tables_take_it) {
    TBM_REQUIRE_TEST_SERVER(server);
    admin_query(server, std::string("DROP DATABASE IF EXISTS ") + engine_database);
    wizard_run run;
    connect(run, server, server.password);
    ASSERT_EQ(run.current(), page_source);
    auto* engine = run.current_page().findChild<QComboBox*>(sel_file_page::engine_field);
    ASSERT_NE(engine, nullptr);
    engine->setCurrentText("NoSuchEngine");
    run.to_tables_page(TBM_SAMPLES_DIR, engine_database);
    EXPECT_EQ(run.current(), page_source);
    ASSERT_EQ(run.shown.size(), 1u);
    EXPECT_EQ(run.shown.front().rfind("error: The server offers no table engine named 'NoSuchEngine'", 0), 0u)
        << run.shown.front();
    // Refused before the destination was touched.
    EXPECT_EQ(admin_query(server, std::string("SHOW DATABASES LIKE '") + engine_database + "'"), "");

    // Any letter case; the tables take the server's spelling. They go side by side on the
    // sessions asked for.
    run.shown.clear();
    engine->setCurrentText("innodb");
    auto* jobs = run.current_page().findChild<QSpinBox*>(sel_file_page::jobs_field);
    ASSERT_NE(jobs, nullptr);
    EXPECT_TRUE(jobs->isVisible());
    jobs->setValue(3);
    run.to_tables_page(TBM_SAMPLES_DIR, engine_database);
    EXPECT_EQ(run.converter.jobs, 3u);
    ASSERT_EQ(run.current(), page_tables) << (run.shown.empty() ? "" : run.shown.front());
    run.current_page().control<QPushButton>(sel_tables_page::add_all_button)->click();
    run.next();
    ASSERT_TRUE(run.wait_for_finish());
    EXPECT_TRUE(run.shell->errors().empty());
    EXPECT_EQ(admin_query(server, std::string("SELECT DISTINCT ENGINE FROM information_schema.TABLES WHERE "
                                              "TABLE_SCHEMA='") + engine_database + "'"),
              "InnoDB\n");
    EXPECT_GT(row_count(server, engine_database, "customers"), 0);
    EXPECT_GT(run.converter.summary().side_by_side_seconds, 0) << "the tables took turns";
}

// The server's own databases are refused on the source page, in any letter case, before the
// overwrite dialog could offer to empty them; a database holding a view is not emptied in part
// when mode 0 is chosen; and a database another run holds is refused after the wait. Each time
// the page stays and the database is as it was.
TEST(wizard_direct, destinations_that_cannot_be_overwritten_keep_the_page_and_everything_in_them) {
    TBM_REQUIRE_TEST_SERVER(server);
    const std::string before = admin_query(server, "SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                                   "TABLE_SCHEMA IN ('mysql', 'sys', 'performance_schema')");
    for (const char* name : {"mysql", "MYSQL", "Information_Schema", "performance_schema", "Sys"}) {
        SCOPED_TRACE(name);
        wizard_run run(overwrite_with(0));
        connect(run, server, server.password);
        ASSERT_EQ(run.current(), page_source);
        run.to_tables_page(TBM_SAMPLES_DIR, name);
        EXPECT_EQ(run.current(), page_source);
        ASSERT_EQ(run.shown.size(), 1u);
        EXPECT_EQ(run.shown.front(), std::string("error: The database ") + name +
                                         " belongs to the server itself and cannot be a destination; choose another "
                                         "name.");
    }
    EXPECT_EQ(admin_query(server, "SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                  "TABLE_SCHEMA IN ('mysql', 'sys', 'performance_schema')"),
              before);

    const char* database = "wizard_undroppable";
    admin_query(server, std::string("DROP DATABASE IF EXISTS ") + database + "; CREATE DATABASE " + database +
                            "; CREATE TABLE " + database + ".a (x INT); CREATE VIEW " + database +
                            ".v AS SELECT * FROM " + database + ".a");
    {
        SCOPED_TRACE("a view");
        wizard_run run(overwrite_with(0));
        connect(run, server, server.password);
        run.to_tables_page(TBM_SAMPLES_DIR, database);
        EXPECT_EQ(run.current(), page_source);
        ASSERT_EQ(run.shown.size(), 2u);  // the overwrite dialog, then the refusal
        EXPECT_EQ(run.shown.back(), std::string("error: The database ") + database +
                                        " holds objects that emptying it would not drop: v (VIEW). Nothing was "
                                        "dropped; remove them, or choose another mode or database.");
        EXPECT_EQ(row_count(server, database, "a"), 0);
    }
    {
        SCOPED_TRACE("held by another run");
        admin_query(server, std::string("DROP VIEW ") + database + ".v");
        // Another run's connection holds the database's lock (as a run of tbmconv would).
        const std::string lock = std::string("'tablomat.") + database + "'";
        std::future<std::string> holder = std::async(std::launch::async, [&] {
            return admin_query(server, "SELECT GET_LOCK(" + lock + ", 0), SLEEP(60)");
        });
        std::string holder_id = "0\n";
        for (int i = 0; i < 250 && holder_id == "0\n"; ++i) {
            holder_id = admin_query(server, "SELECT IFNULL(IS_USED_LOCK(" + lock + "), 0)");
            if (holder_id == "0\n") std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        wizard_run run(overwrite_with(0));
        connect(run, server, server.password);
        run.to_tables_page(TBM_SAMPLES_DIR, database);
        admin_query(server, "KILL " + holder_id);
        holder.wait();
        ASSERT_NE(holder_id, "0\n") << "the other session did not take the lock";
        EXPECT_EQ(run.current(), page_source);
        ASSERT_EQ(run.shown.size(), 1u);
        EXPECT_EQ(run.shown.front(), std::string("error: Another conversion is writing into the database ") + database +
                                         " (this one waited 10 seconds for it to end). Try again when it has "
                                         "finished.");
        EXPECT_EQ(row_count(server, database, "a"), 0) << "emptied under the other run";
    }
    admin_query(server, std::string("DROP DATABASE IF EXISTS ") + database);
}

TEST(wizard_direct, a_host_list_in_the_server_field_goes_on_to_the_host_that_answers) {
    TBM_REQUIRE_TEST_SERVER(server);
    const std::string test_server = server.host + ":" + std::to_string(server.port);
    // A first host that refuses the connection, and one that takes it and never answers.
    tbm_test::silent_server silent;
    ASSERT_NE(silent.port(), 0u);
    struct first_host_case {
        const char* what;
        unsigned port;
    };
    for (const first_host_case& c : {first_host_case{"closed port", tbm_test::closed_port()},
                                     first_host_case{"silent port", silent.port()}}) {
        SCOPED_TRACE(c.what);
        admin_query(server, std::string("DROP DATABASE IF EXISTS ") + hosts_database);
        wizard_run run;
        run.converter.engine().set_connect_timeout(1);
        convert(run, server, hosts_database, "regions", "127.0.0.1:" + std::to_string(c.port) + "," + test_server);
        EXPECT_TRUE(run.shown.empty()) << run.shown.front();
        EXPECT_EQ(run.current(), page_finish);
        EXPECT_EQ(row_count(server, hosts_database, "regions"), 5);
        EXPECT_EQ(run.converter.engine().current_host(), test_server);
    }
    // A list the parser cannot read is refused on the page with the parser's message.
    const std::string bad_list = "127.0.0.1:70000," + test_server;
    wizard_run run;
    connect(run, server, server.password, bad_list);
    EXPECT_EQ(run.current(), page_connection);
    EXPECT_EQ(run.shown, strings{"error: Invalid host list '" + bad_list +
                                 "': hosts are separated by commas, each with an optional :port (an IPv6 address in "
                                 "brackets)"});
}
