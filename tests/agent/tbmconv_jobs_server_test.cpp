// Tables converted side by side on several sessions give what one table after another gives:
// the same tables and rows, the same reports in the same order (grouped per table, in the
// order of the list), the same status; and a server lost under several sessions is one report.
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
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

std::string database_name(const std::string& tag) { return "tbmj_" + tag + "_" + std::to_string(::getpid()); }

run_result convert(const tbm_test::server_settings& server, const fs::path& source, const std::string& database,
                   std::vector<std::string> extra, const run_options& options = {}) {
    std::vector<std::string> args = {"--mysqlh=" + server.host, "--port=" + std::to_string(server.port),
                                     "--mysqlu=" + server.user, "--mysqlp=" + server.password,
                                     "--src=" + source.string(), "--dest=" + database};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tbmconv(args, options);
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string read_text(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = tbm_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// The console text without the times of the summary, which differ from run to run.
std::string without_times(const std::string& out) {
    static const std::regex seconds("[0-9]+\\.[0-9]+ s");
    return std::regex_replace(out, seconds, "- s");
}

// The tables named in "Converting table" lines and reports, in the order they first appear.
std::vector<std::string> table_order(const std::string& out) {
    static const std::regex line("(?:Converting table |Error:\n|Warning:\n)([A-Za-z0-9_]+)[ ,:]");
    std::vector<std::string> order;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        if (order.empty() || order.back() != name) order.push_back(name);
    }
    return order;
}

// Converts `folder` with one session and with four into two databases of `engine` and expects
// the same databases, the same console text and the same status. Returns the console text.
std::string expect_same_both_ways(const tbm_test::server_settings& server, const fs::path& folder,
                                  const std::string& tag, const std::string& engine,
                                  const std::vector<std::string>& extra = {},
                                  const std::function<void(const std::string&)>& prepare = {}) {
    const database_guard one(server, database_name(tag + "_1"));
    const database_guard four(server, database_name(tag + "_4"));
    std::vector<std::string> options = extra;
    options.push_back("--engine=" + engine);
    if (prepare) {
        prepare(one.name());
        prepare(four.name());
    }
    std::vector<std::string> with_one = options;
    with_one.push_back("--jobs=1");
    std::vector<std::string> with_four = options;
    with_four.push_back("--jobs=4");
    const run_result a = convert(server, folder, one.name(), with_one);
    const run_result b = convert(server, folder, four.name(), with_four);
    EXPECT_FALSE(a.timed_out);
    EXPECT_FALSE(b.timed_out);
    EXPECT_EQ(a.status, b.status) << a.out << "\n----\n" << b.out;
    EXPECT_EQ(without_times(b.out), without_times(a.out));
    EXPECT_EQ(b.err, a.err);
    EXPECT_EQ(describe_differences(read_database(server, one.name()), read_database(server, four.name()),
                                   "--jobs=1", "--jobs=4"),
              "");
    return a.out;
}

}  // namespace

// Every folder of the corpus (many tables each, damaged ones among them, with keys from their
// index files) and the samples, into MyISAM and InnoDB.
TEST(tbmconv_jobs, side_by_side_gives_what_one_after_another_gives_on_every_corpus_folder) {
    TBM_REQUIRE_TEST_SERVER(server);
    std::vector<std::pair<std::string, fs::path>> folders = {{"samples", TBM_SAMPLES_DIR}};
    const fs::path corpus = tbm_test::corpus_dir();
    if (!corpus.empty())
        for (const auto& entry : fs::recursive_directory_iterator(corpus))
            if (entry.is_directory() && holds_dbf_files(entry.path()))
                folders.emplace_back(fs::relative(entry.path(), corpus).string(), entry.path());
    std::sort(folders.begin(), folders.end());
    std::size_t several = 0;
    for (const auto& [label, folder] : folders) {
        for (const std::string engine : {"MyISAM", "InnoDB"}) {
            SCOPED_TRACE(label + " " + engine);
            const std::string out =
                expect_same_both_ways(server, folder, std::to_string(several) + engine.substr(0, 1), engine);
            if (count_of(out, "Converting table ") > 1) ++several;
        }
    }
    // The comparison means something only where tables could go side by side.
    EXPECT_GE(several, 10u);
}

// Records refused inside a statement of many rows (at records 3, 500 and the last) in each of
// several tables, by a UNIQUE key, with the plain keys added after the rows: every refusal is
// reported for its record, table by table in the list's order, and kept in the reject file in
// that order.
TEST(tbmconv_jobs, refusals_in_several_tables_are_reported_per_table_in_the_lists_order) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    constexpr std::uint32_t total = 1203;
    // In the order the source folder lists them.
    const std::vector<std::string> tables = {"alpha", "beta", "delta", "gamma", "omega"};
    for (std::size_t t = 0; t < tables.size(); ++t) {
        tbm_test::dbf_builder table;
        table.field("ID", 'N', 6).field("GRP", 'N', 3).field("NAME", 'C', 20);
        // The tables differ in length, so they end in another order than they begin.
        const std::uint32_t records = total + static_cast<std::uint32_t>(t % 2 == 0 ? 4000 * t : 0);
        for (std::uint32_t i = 1; i <= records; ++i)
            table.record({std::to_string(i), std::to_string(i % 7), tables[t] + " " + std::to_string(i)});
        table.write(source.path() / (tables[t] + ".dbf"));
    }
    const auto prepare = [&](const std::string& database) {
        ASSERT_EQ(convert(server, source.path(), database, {"--tab_def", "--engine=InnoDB"}).status, 0);
        for (std::size_t t = 0; t < tables.size(); ++t) {
            const std::string table = "`" + database + "`.`" + tables[t] + "`";
            const std::uint32_t last = total + static_cast<std::uint32_t>(t % 2 == 0 ? 4000 * t : 0);
            client_rows(server, "ALTER TABLE " + table + " ADD UNIQUE (ID), ADD KEY (GRP); INSERT INTO " + table +
                                    " VALUES (3, 0, 'taken'), (500, 0, 'taken'), (" + std::to_string(last) +
                                    ", 0, 'taken')");
        }
    };
    for (const std::string engine : {"MyISAM", "InnoDB"}) {
        SCOPED_TRACE(engine);
        const std::string out = expect_same_both_ways(server, source.path(), "refused" + engine, engine,
                                                      {"--mode=3", "--rows=100"}, prepare);
        const auto reported = reported_records(out);
        for (std::size_t t = 0; t < tables.size(); ++t) {
            const std::uint32_t last = total + static_cast<std::uint32_t>(t % 2 == 0 ? 4000 * t : 0);
            EXPECT_EQ(reported.at(tables[t]), (std::set<std::uint32_t>{3, 500, last})) << out;
        }
        EXPECT_EQ(table_order(out), tables) << out;
    }
}

// The reject file holds the refused records of each table together, in the list's order, with
// one session or several.
TEST(tbmconv_jobs, the_reject_file_is_the_same_side_by_side) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    const std::vector<std::string> tables = {"first", "second", "third"};
    for (const std::string& name : tables) {
        tbm_test::dbf_builder table;
        table.field("ID", 'N', 6).field("NAME", 'C', 12);
        for (std::uint32_t i = 1; i <= 3000; ++i) table.record({std::to_string(i % 1500 + 1), name});
        table.write(source.path() / (name + ".dbf"));
    }
    std::map<std::string, std::string> files;
    for (const std::string jobs : {"1", "3"}) {
        const database_guard db(server, database_name("rejects" + jobs));
        ASSERT_EQ(convert(server, source.path(), db.name(), {"--tab_def"}).status, 0);
        for (const std::string& name : tables)
            client_rows(server, "ALTER TABLE `" + db.name() + "`.`" + name + "` ADD PRIMARY KEY (ID)");
        const std::string rejects = source.file("rejects" + jobs + ".sql");
        const run_result r = convert(server, source.path(), db.name(), {"--mode=3", "--jobs=" + jobs, "--rejects=" + rejects});
        EXPECT_EQ(r.status, 0) << r.out.substr(0, 2000);
        EXPECT_EQ(reported_records(r.out).size(), tables.size());
        std::string text = read_text(rejects);
        // The file names its database in its first lines.
        text = std::regex_replace(text, std::regex(database_name("rejects" + jobs)), "DB");
        files[jobs] = text;
        std::size_t at = 0;
        for (const std::string& name : tables) {
            const std::size_t first = text.find("-- " + name + ", record #", at);
            ASSERT_NE(first, std::string::npos) << name;
            at = first;
        }
    }
    EXPECT_EQ(files["3"], files["1"]);
}

// A server that goes away while several tables are at work: one report (of the first table in
// the list's order), nothing after it but the summary, status 255; no table passes for
// converted that did not reach its last record.
TEST(tbmconv_jobs, a_server_lost_under_several_sessions_is_one_report) {
    TBM_REQUIRE_TEST_SERVER(shared);
    (void)shared;
    own_server own;
    ASSERT_TRUE(own.started()) << "cannot start a server of the test's own";
    const tbm_test::server_settings& server = own.settings();

    constexpr std::uint32_t total = 60000;
    const tbm_test::temp_folder source;
    const std::vector<std::string> tables = {"first", "second", "third"};
    for (const std::string& name : tables) {
        tbm_test::dbf_builder big;
        big.field("ID", 'N', 7).field("NAME", 'C', 30);
        for (std::uint32_t i = 1; i <= total; ++i) big.record({std::to_string(i), name + " " + std::to_string(i)});
        big.write(source.path() / (name + ".dbf"));
    }
    const std::string db = database_name("gone");
    std::atomic<bool> killed{false};
    std::atomic<bool> stop_watching{false};
    std::thread watcher([&] {
        while (!stop_watching) {
            try {
                // Every table has rows: all three sessions are at work.
                const auto rows = client_rows(server, "SELECT (SELECT COUNT(*) FROM `" + db + "`.third), (SELECT COUNT(*) FROM `" + db + "`.first)");
                if (std::stoul(rows.at(0).at(0)) >= 1000 && std::stoul(rows.at(0).at(1)) >= 1000) {
                    ::kill(own.pid(), SIGKILL);
                    killed = true;
                    return;
                }
            } catch (const std::exception&) {
                // the tables are not there yet
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    run_options options;
    options.time_limit = std::chrono::seconds(240);
    const std::string report = source.file("report.json");
    const run_result r = convert(server, source.path(), db,
                                 {"--engine=InnoDB", "--rows=100", "--jobs=3", "--report=" + report}, options);
    stop_watching = true;
    watcher.join();
    ASSERT_TRUE(killed.load()) << "the run ended before the server was stopped: " << r.out.substr(0, 2000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 255) << r.out.substr(0, 3000);
    EXPECT_EQ(count_of(r.out, "Error:"), 1u) << r.out.substr(0, 4000);
    const std::size_t error = r.out.find("Error:\nfirst");
    EXPECT_NE(error, std::string::npos) << r.out.substr(0, 4000);
    const std::string before_summary = without_summary(r.out);
    EXPECT_EQ(before_summary.find('\n', before_summary.find('\n', error + 7) + 1), std::string::npos)
        << "lines after the report: " << before_summary.substr(error);
    // The summary and the report tell no table converted: each was cut short.
    const std::string json = read_text(report);
    EXPECT_EQ(json.find("\"outcome\": \"converted\""), std::string::npos) << json;
    EXPECT_EQ(count_of(json, "\"outcome\": \"failed\""), tables.size()) << json;
}

// A server that refuses more connections (here the user's MAX_USER_CONNECTIONS) gets fewer
// sessions, and every table arrives all the same.
TEST(tbmconv_jobs, a_server_that_allows_fewer_connections_gets_fewer_sessions) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    const std::vector<std::string> tables = {"t1", "t2", "t3", "t4", "t5", "t6"};
    for (const std::string& name : tables) {
        tbm_test::dbf_builder table;
        table.field("ID", 'N', 6).field("NAME", 'C', 12);
        for (std::uint32_t i = 1; i <= 3000; ++i) table.record({std::to_string(i), name});
        table.write(source.path() / (name + ".dbf"));
    }
    tbm_test::server_settings limited = server;
    limited.user = "tbm_few_" + std::to_string(::getpid());
    limited.password = "few-pw";
    const database_guard db(server, database_name("fewer"), limited.user);
    as_admin(server, "CREATE USER '" + limited.user + "'@'%' IDENTIFIED BY 'few-pw' WITH MAX_USER_CONNECTIONS 3; "
                     "GRANT ALL ON `" + db.name() + "`.* TO '" + limited.user + "'@'%';");
    const std::string trace = source.file("trace.txt");
    run_options options;
    options.environment["TBM_TRACE"] = trace + ":1";
    const run_result r = convert(limited, source.path(), db.name(), {"--jobs=6"}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, "Error:\n"), 0u) << r.out;
    for (const std::string& name : tables)
        EXPECT_EQ(client_rows(server, "SELECT COUNT(*) FROM `" + db.name() + "`.`" + name + "`").at(0).at(0), "3000")
            << name;
    // The run's own connection and two sessions: the third is refused.
    const std::string traced = read_text(trace);
    EXPECT_NE(traced.find("Session 3 not opened: User '" + limited.user + "' has exceeded"), std::string::npos)
        << traced.substr(0, 3000);
    EXPECT_NE(traced.find("Tables side by side on 2 sessions"), std::string::npos) << traced.substr(0, 3000);
}

// A first table that takes long does not hold the other sessions: the tables after it are
// filled meanwhile, and their reports still come after its own.
TEST(tbmconv_jobs, the_tables_after_a_long_one_are_filled_meanwhile) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    {
        tbm_test::dbf_builder big;
        big.field("ID", 'N', 7).field("NAME", 'C', 30);
        for (std::uint32_t i = 1; i <= 150000; ++i) big.record({std::to_string(i), "record " + std::to_string(i)});
        big.write(source.path() / "a_big.dbf");
    }
    const std::vector<std::string> small = {"b1", "b2", "b3", "b4"};
    for (const std::string& name : small) {
        // The last record repeats the first one's key, which the table's unique key refuses.
        tbm_test::dbf_builder table;
        table.field("ID", 'N', 3);
        for (std::uint32_t i = 1; i <= 5; ++i) table.record({std::to_string(i == 5 ? 1 : i)});
        table.write(source.path() / (name + ".dbf"));
    }
    const database_guard db(server, database_name("long"));
    ASSERT_EQ(convert(server, source.path(), db.name(), {"--tab_def"}).status, 0);
    for (const std::string& name : small)
        client_rows(server, "ALTER TABLE `" + db.name() + "`.`" + name + "` ADD UNIQUE (ID)");
    const std::string trace = source.file("trace.txt");
    run_options options;
    options.environment["TBM_TRACE"] = trace + ":1";
    const run_result r = convert(server, source.path(), db.name(), {"--jobs=2", "--mode=3"}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string traced = read_text(trace);
    const std::size_t big_filled = traced.find("Table a_big filled");
    ASSERT_NE(big_filled, std::string::npos) << traced.substr(0, 3000);
    for (const std::string& name : small) {
        EXPECT_LT(traced.find("Table " + name + " filled"), big_filled) << name;
        EXPECT_EQ(reported_records(r.out).at(name), std::set<std::uint32_t>{5}) << r.out;
    }
    EXPECT_EQ(table_order(r.out), (std::vector<std::string>{"a_big", "b1", "b2", "b3", "b4"})) << r.out;
}
