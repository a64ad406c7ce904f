// Conversions onto a three-node Galera cluster through the console program: every row must
// reach every node, an engine the cluster would keep on one node is refused before anything
// is touched, a cluster that insists on primary keys hears of a table without one by name, and
// a node lost in the middle of a run costs no row when another node of the list goes on.
// Rows are read back from each node with the standard client, independently of the program.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_reading.h"
#include "server_snapshot.h"
#include "support/cdx_builder.h"
#include "support/dbf_builder.h"
#include "support/test_cluster.h"
#include "support/test_folder.h"
#include "support/test_server.h"
#include "tbmconv_runner.h"

namespace fs = std::filesystem;
using namespace tbm_agent_test;

namespace {

// One node as the client helpers take a server.
tbm_test::server_settings node_server(const tbm_test::cluster_settings& cluster, std::size_t node) {
    tbm_test::server_settings server;
    server.host = cluster.nodes.at(node).host;
    server.port = cluster.nodes.at(node).port;
    server.user = cluster.user;
    server.password = cluster.password;
    server.socket = (cluster.nodes.at(node).folder / "s").string();
    return server;
}

std::vector<std::string> connection_args(const tbm_test::server_settings& server) {
    return {"--mysqlh=" + server.host, "--port=" + std::to_string(server.port), "--mysqlu=" + server.user,
            "--mysqlp=" + server.password};
}

constexpr const char* no_key_text = "The destination cluster requires a primary key in every table";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string read_text_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string database_name(const std::string& tag) { return "tbmc_" + tag + "_" + std::to_string(::getpid()); }

// Waits until the node has applied every write the cluster committed so far: a later read on
// it then sees them all (the cluster copies writes at once, but applies them a moment later).
void catch_up(const tbm_test::server_settings& node) {
    client_rows(node, "SET SESSION wsrep_sync_wait=15; SELECT 1");
}

// The database on every node; the nodes must agree with each other.
std::vector<table_snapshot> read_everywhere(const tbm_test::cluster_settings& cluster, const std::string& database) {
    std::vector<table_snapshot> first;
    for (std::size_t n = 0; n < cluster.nodes.size(); ++n) {
        const tbm_test::server_settings node = node_server(cluster, n);
        catch_up(node);
        std::vector<table_snapshot> tables = read_database(node, database);
        if (n == 0)
            first = std::move(tables);
        else
            EXPECT_EQ(describe_differences(first, tables, "node 1", "node " + std::to_string(n + 1)), "");
    }
    return first;
}

void drop_everywhere(const tbm_test::cluster_settings& cluster, const std::string& database) {
    // Dropped on one node, gone on all; the first node that answers (a test may have killed one).
    for (std::size_t n = 0; n < cluster.nodes.size(); ++n) {
        try {
            client_rows(node_server(cluster, n), "DROP DATABASE IF EXISTS `" + database + "`");
            return;
        } catch (const std::exception& error) {
            if (n + 1 == cluster.nodes.size()) throw;
        }
    }
}

std::vector<std::string> databases_on(const tbm_test::server_settings& node) {
    std::vector<std::string> names;
    for (const auto& row : client_rows(node, "SHOW DATABASES")) names.push_back(row.at(0));
    return names;
}

// The samples and every corpus folder that holds tables.
std::vector<std::pair<std::string, fs::path>> source_folders() {
    std::vector<std::pair<std::string, fs::path>> folders = {{"samples", TBM_SAMPLES_DIR}};
    const fs::path corpus = tbm_test::corpus_dir();
    if (corpus.empty()) return folders;
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(corpus))
        if (entry.is_directory() && holds_dbf_files(entry.path()))
            names.push_back(fs::relative(entry.path(), corpus).string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) folders.emplace_back(name, corpus / name);
    return folders;
}

TEST(tbmconv_cluster, every_folder_reaches_every_node_as_it_reaches_a_single_server) {
    TBM_REQUIRE_TEST_CLUSTER(cluster);
    const auto single = tbm_test::test_server();
    if (tbm_test::corpus_dir().empty()) ADD_FAILURE() << "the corpus is absent: only the samples are converted";
    const tbm_test::server_settings node1 = node_server(cluster, 0);
    int index = 0;
    for (const auto& [label, folder] : source_folders()) {
        SCOPED_TRACE(label);
        const std::string database = database_name("all" + std::to_string(index++));
        drop_everywhere(cluster, database);
        // No --engine: on a cluster node the tables must be InnoDB, whose rows are copied.
        std::vector<std::string> args = connection_args(node1);
        args.insert(args.end(), {"--src=" + folder.string(), "--dest=" + database});
        const run_result run = run_tbmconv(args);
        EXPECT_FALSE(run.timed_out);
        // Some corpus folders hold damaged tables, which are reported; what arrives is compared.
        const std::vector<table_snapshot> tables = read_everywhere(cluster, database);
        EXPECT_EQ(tables.size(), table_lines(run.out).size()) << run.out << run.err;
        for (const table_snapshot& table : tables)
            EXPECT_NE(table.create_text.find(") ENGINE=InnoDB"), std::string::npos) << table.create_text;

        if (single) {
            const std::string single_db = database + "_single";
            client_rows(*single, "DROP DATABASE IF EXISTS `" + single_db + "`");
            std::vector<std::string> single_args = connection_args(*single);
            single_args.insert(single_args.end(),
                               {"--src=" + folder.string(), "--dest=" + single_db, "--engine=InnoDB"});
            const run_result on_single = run_tbmconv(single_args);
            // A single server takes InnoDB tables whose longest possible row passes a page,
            // relaxing its strict mode for the session; a cluster node cannot (its peers would
            // not follow) and refuses such a table by name. Every other table is the same.
            std::vector<table_snapshot> single_tables = read_database(*single, single_db);
            std::erase_if(single_tables, [&](const table_snapshot& t) {
                const bool b_on_cluster = std::any_of(tables.begin(), tables.end(),
                                                      [&](const table_snapshot& c) { return c.name == t.name; });
                if (!b_on_cluster) {
                    EXPECT_NE(run.out.find(t.name + ": Row size too large"), std::string::npos) << t.name << run.out;
                }
                return !b_on_cluster;
            });
            EXPECT_EQ(describe_differences(single_tables, tables, "single server", "cluster"), "");
            // A table refused whole fails the run; otherwise both runs end alike.
            const bool b_refused = run.out.find(": Row size too large") != std::string::npos;
            EXPECT_EQ(run.status, b_refused ? 255 : on_single.status) << on_single.out << run.out;
            client_rows(*single, "DROP DATABASE IF EXISTS `" + single_db + "`");
        }
        if (!testing::Test::HasFailure()) drop_everywhere(cluster, database);
    }
    if (!single) GTEST_SKIP() << "no single test server to compare with (source scripts/test-server.sh start)";
}

TEST(tbmconv_cluster, engines_the_cluster_keeps_on_one_node_are_refused_before_anything_is_touched) {
    TBM_REQUIRE_TEST_CLUSTER(cluster);
    const tbm_test::server_settings node1 = node_server(cluster, 0);
    const std::string database = database_name("refused");
    drop_everywhere(cluster, database);
    for (const char* engine : {"MyISAM", "aria", "MEMORY"}) {
        SCOPED_TRACE(engine);
        std::vector<std::string> args = connection_args(node1);
        args.insert(args.end(), {"--src=" + std::string(TBM_SAMPLES_DIR), "--dest=" + database,
                                 "--engine=" + std::string(engine)});
        const run_result run = run_tbmconv(args);
        EXPECT_EQ(run.status, 255) << run.out << run.err;
        EXPECT_NE(run.out.find("Galera cluster"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("--engine=InnoDB"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Converting table"), std::string::npos) << run.out;
        const auto names = databases_on(node1);
        EXPECT_EQ(std::count(names.begin(), names.end(), database), 0) << "the database was created";
    }
    // The same choice on an existing database leaves its tables alone (the run would otherwise
    // empty it first).
    client_rows(node1, "CREATE DATABASE `" + database + "`; CREATE TABLE `" + database +
                           "`.kept (x INT PRIMARY KEY) ENGINE=InnoDB; INSERT INTO `" + database + "`.kept VALUES (7)");
    std::vector<std::string> args = connection_args(node1);
    args.insert(args.end(), {"--src=" + std::string(TBM_SAMPLES_DIR), "--dest=" + database, "--engine=MyISAM"});
    const run_result run = run_tbmconv(args);
    EXPECT_EQ(run.status, 255) << run.out << run.err;
    catch_up(node1);
    EXPECT_EQ(client_rows(node1, "SELECT x FROM `" + database + "`.kept"),
              (std::vector<std::vector<std::string>>{{"7"}}));
    drop_everywhere(cluster, database);
}

// A dump in InnoDB, loaded with the standard client into a node other than the one a direct
// conversion went to: the same rows on every node. A table too wide for InnoDB's strict mode,
// which a single server takes, is refused by the node alone and by name: loaded anywhere else
// first, the other nodes would refuse it and throw that node out of the cluster.
TEST(tbmconv_cluster, an_innodb_dump_loads_into_a_node_with_every_row_on_every_node) {
    TBM_REQUIRE_TEST_CLUSTER(cluster);
    const tbm_test::server_settings node1 = node_server(cluster, 0);
    const tbm_test::server_settings node2 = node_server(cluster, 1);
    const tbm_test::temp_folder work;
    struct dump_case {
        std::string label;
        fs::path folder;
        const char* refused_table;  // a table the node refuses, or null
    };
    std::vector<dump_case> cases = {{"samples", TBM_SAMPLES_DIR, nullptr}};
    const fs::path corpus = tbm_test::corpus_dir();
    if (!corpus.empty()) cases.push_back({"wide", corpus / "dbfdatareader", "dbase_30"});
    int index = 0;
    for (const dump_case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string direct_db = database_name("dd" + std::to_string(index));
        const std::string dump_db = database_name("dl" + std::to_string(index++));
        drop_everywhere(cluster, direct_db);
        drop_everywhere(cluster, dump_db);
        std::vector<std::string> args = connection_args(node1);
        args.insert(args.end(), {"--src=" + c.folder.string(), "--dest=" + direct_db});
        const run_result direct = run_tbmconv(args);
        EXPECT_FALSE(direct.timed_out);

        const std::string dump_path = work.file(dump_db + ".sql");
        const run_result dump = run_tbmconv({"--dump", "--src=" + c.folder.string(), "--dest=" + dump_path,
                                             "--mysqlv=" + server_version_text(node2), "--engine=InnoDB"});
        EXPECT_EQ(dump.status, 0) << dump.out << dump.err;
        client_rows(node2, "CREATE DATABASE `" + dump_db + "`");
        // --force: a user who meets the refused table loads the rest, as here.
        const client_result load = run_client(node2, {"--force", dump_db}, dump_path);
        if (c.refused_table == nullptr) {
            EXPECT_EQ(load.status, 0) << load.err;
            EXPECT_EQ(load.err, "");
        } else {
            EXPECT_NE(load.err.find("Row size too large"), std::string::npos) << load.err;
        }
        // No node left the cluster, and all of them hold what was loaded.
        for (std::size_t n = 0; n < cluster.nodes.size(); ++n)
            EXPECT_EQ(client_rows(node_server(cluster, n), "SHOW STATUS LIKE 'wsrep_cluster_size'"),
                      (std::vector<std::vector<std::string>>{{"wsrep_cluster_size", "3"}}))
                << "node " << n + 1;
        const std::vector<table_snapshot> loaded = read_everywhere(cluster, dump_db);
        const std::vector<table_snapshot> converted = read_everywhere(cluster, direct_db);
        EXPECT_FALSE(loaded.empty());
        if (c.refused_table != nullptr) {
            EXPECT_TRUE(std::none_of(loaded.begin(), loaded.end(),
                                     [&](const table_snapshot& t) { return t.name == c.refused_table; }));
        }
        EXPECT_EQ(describe_differences(converted, loaded, "direct onto node 1", "dump loaded into node 2"), "");
        drop_everywhere(cluster, direct_db);
        drop_everywhere(cluster, dump_db);
    }
}

// Sets wsrep_mode on one node for the test's duration (it is the node's own setting).
class node_mode_guard {
public:
    node_mode_guard(tbm_test::server_settings node, const std::string& mode) : node_(std::move(node)) {
        // An empty setting comes back as no row at all.
        const auto rows = client_rows(node_, "SELECT @@GLOBAL.wsrep_mode");
        if (!rows.empty() && !rows[0].empty()) previous_ = rows[0][0];
        client_rows(node_, "SET GLOBAL wsrep_mode='" + mode + "'");
    }
    ~node_mode_guard() {
        try {
            client_rows(node_, "SET GLOBAL wsrep_mode='" + previous_ + "'");
        } catch (...) {
        }
    }

private:
    tbm_test::server_settings node_;
    std::string previous_;
};

TEST(tbmconv_cluster, myisam_and_aria_go_where_the_cluster_replicates_them_one_row_per_statement_without_locks) {
    TBM_REQUIRE_TEST_CLUSTER(cluster);
    const tbm_test::server_settings node1 = node_server(cluster, 0);
    const node_mode_guard mode(node1, "REPLICATE_MYISAM,REPLICATE_ARIA");
    const tbm_test::temp_folder work;
    for (const char* engine : {"MyISAM", "Aria"}) {
        SCOPED_TRACE(engine);
        const std::string database = database_name(std::string("rep") + engine);
        drop_everywhere(cluster, database);
        std::vector<std::string> args = connection_args(node1);
        args.insert(args.end(), {"--src=" + std::string(TBM_SAMPLES_DIR), "--dest=" + database,
                                 "--engine=" + std::string(engine)});
        run_options options;
        const std::string trace = work.file(std::string(engine) + ".trace");
        options.environment["TBM_TRACE"] = trace + ":1";
        const run_result run = run_tbmconv(args, options);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const std::string sent = read_text_file(trace);
        EXPECT_NE(sent.find("INSERT INTO"), std::string::npos);
        // The cluster refuses table locks; the rows' count is exact without them.
        EXPECT_EQ(sent.find("LOCK TABLES"), std::string::npos);
        const std::vector<table_snapshot> tables = read_everywhere(cluster, database);
        EXPECT_EQ(tables.size(), 4u);
        for (const table_snapshot& table : tables) {
            EXPECT_NE(table.create_text.find(") ENGINE=" + std::string(engine)), std::string::npos);
            EXPECT_EQ(table.rows.size(), 5u) << table.name;
        }
        drop_everywhere(cluster, database);
    }
}

TEST(tbmconv_cluster, a_cluster_requiring_primary_keys_hears_of_each_table_without_one_by_name) {
    TBM_REQUIRE_TEST_CLUSTER(cluster);
    const fs::path corpus = tbm_test::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "the corpus is absent";
    const fs::path keyed = corpus / "infused-dbf" / "foxprodb";
    const tbm_test::server_settings node1 = node_server(cluster, 0);
    const node_mode_guard mode(node1, "REQUIRED_PRIMARY_KEY");
    // A database container whose tables have primary keys, and plain tables, which have none.
    struct folder_case {
        fs::path folder;
        std::size_t keyed;     // tables that arrive with their primary key
        std::size_t unkeyed;   // tables reported for want of one
    };
    const folder_case cases[] = {{keyed, 2, 2}, {TBM_SAMPLES_DIR, 0, 4}};
    int index = 0;
    for (const folder_case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        const std::string database = database_name("pk" + std::to_string(index++));
        drop_everywhere(cluster, database);
        std::vector<std::string> args = connection_args(node1);
        args.insert(args.end(), {"--src=" + c.folder.string(), "--dest=" + database});
        const run_result run = run_tbmconv(args);
        EXPECT_FALSE(run.timed_out);
        const std::vector<table_snapshot> tables = read_everywhere(cluster, database);
        std::size_t keyed_tables = 0;
        for (const table_snapshot& table : tables) {
            EXPECT_NE(table.create_text.find("PRIMARY KEY"), std::string::npos) << table.create_text;
            ++keyed_tables;
        }
        // Every other table is named in a report of its own, and nothing else went wrong.
        std::size_t reports = 0;
        for (std::size_t at = run.out.find(": " + std::string(no_key_text)); at != std::string::npos;
             at = run.out.find(": " + std::string(no_key_text), at + 1))
            ++reports;
        for (const source_table& source : read_source(c.folder, false)) {
            const bool arrived = std::any_of(tables.begin(), tables.end(), [&](const table_snapshot& t) {
                return lower(t.name) == lower(fs::path(source.name).stem().string());
            });
            if (!arrived) {
                EXPECT_NE(run.out.find("\n" + source.name + ": " + no_key_text), std::string::npos)
                    << source.name << "\n" << run.out;
            }
        }
        EXPECT_EQ(keyed_tables, c.keyed) << run.out;
        EXPECT_EQ(reports, c.unkeyed) << run.out;
        drop_everywhere(cluster, database);
    }
}

// --- A node lost in the middle of a run ---

constexpr std::uint32_t big_records = 300000;
constexpr const char* failover_text = " was lost; the conversion goes on at ";

// The big table: record n has ID n and a name; with `duplicate_every`, every such record
// repeats the ID of the record before it (a UNIQUE key refuses it).
// With a plain key on NAME from its index file: the key is built after the rows, so a run
// taken up on another node must still end with it.
void write_big_table(const fs::path& file, std::uint32_t duplicate_every) {
    tbm_test::dbf_builder table;
    table.version(0x30).table_flags(0x01).header_padding(263).field("ID", 'N', 10).field("NAME", 'C', 30);
    for (std::uint32_t n = 1; n <= big_records; ++n) {
        const std::uint32_t id = duplicate_every != 0 && n % duplicate_every == 0 ? n - 1 : n;
        table.record({std::to_string(id), "name " + std::to_string(n)});
    }
    table.write(file);
    fs::path index = file;
    tbm_test::cdx_image({{"NAME", "name", ""}}).write(index.replace_extension(".cdx"));
}

// The plain keys of `table` (database.table, unquoted) on `node`, with their state.
std::vector<std::vector<std::string>> plain_keys(const tbm_test::server_settings& node, const std::string& database,
                                                 const std::string& table) {
    catch_up(node);
    return client_rows(node, "SELECT INDEX_NAME, COLUMN_NAME, COMMENT FROM information_schema.STATISTICS WHERE "
                             "TABLE_SCHEMA = '" + database + "' AND TABLE_NAME = '" + table + "' AND NON_UNIQUE = 1");
}

// The rows of `table` once the node has applied every write the cluster committed.
std::uint32_t row_count(const tbm_test::server_settings& node, const std::string& table) {
    const auto rows = client_rows(node, "SET SESSION wsrep_sync_wait=15; SELECT COUNT(*) FROM " + table);
    return static_cast<std::uint32_t>(std::stoul(rows.at(0).at(0)));
}

std::string checksum(const tbm_test::server_settings& node, const std::string& table) {
    catch_up(node);
    return client_rows(node, "CHECKSUM TABLE " + table).at(0).at(1);
}

pid_t node_pid(const tbm_test::cluster_node& node) {
    std::ifstream in(node.folder / "pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// Starts a node the test killed again, however the test ends: the next test needs all three.
class node_restarter {
public:
    explicit node_restarter(tbm_test::cluster_node node) : node_(std::move(node)) {}
    ~node_restarter() {
        if (!b_killed_) return;
        // Its process is gone before it starts again (a killed server's files are released).
        for (int i = 0; i < 100 && ::kill(pid_, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string command = "'" + (node_.folder / "start").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "node " << node_.port << " did not start again";
    }
    void kill_now() {
        pid_ = node_pid(node_);
        ASSERT_GT(pid_, 0);
        b_killed_ = ::kill(pid_, SIGKILL) == 0;
        ASSERT_TRUE(b_killed_);
    }

private:
    tbm_test::cluster_node node_;
    pid_t pid_ = 0;
    bool b_killed_ = false;
};

// Kills `victim` once `watched` holds a third of the big table's rows in `table`.
std::function<void(pid_t)> kill_a_third_in(const tbm_test::server_settings& watched, const std::string& table,
                                           node_restarter& victim) {
    return [watched, table, &victim](pid_t) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                if (row_count(watched, table) >= big_records / 3) break;
            } catch (const std::exception&) {
                // The table is not there yet.
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        victim.kill_now();
    };
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

class cluster_failover : public testing::Test {
protected:
    void SetUp() override {
        const auto found = tbm_test::test_cluster();
        if (!found) GTEST_SKIP() << "no test cluster (source scripts/test-cluster.sh start)";
        cluster = *found;
        write_big_table(folder.file("big.dbf"), 0);
    }
    std::vector<std::string> args_for(const std::string& hosts, const std::string& database,
                                      const std::string& source) const {
        return {"--mysqlh=" + hosts, "--mysqlu=" + cluster.user, "--mysqlp=" + cluster.password, "--src=" + source,
                "--dest=" + database};
    }
    tbm_test::cluster_settings cluster;
    tbm_test::temp_folder folder;
};

TEST_F(cluster_failover, the_node_in_use_killed_a_third_of_the_way_in_costs_no_row) {
    const tbm_test::server_settings node2 = node_server(cluster, 1), node3 = node_server(cluster, 2);
    // The same table converted without a failure: what every node must hold afterwards.
    const std::string reference = database_name("foref");
    drop_everywhere(cluster, reference);
    const run_result plain = run_tbmconv(args_for(cluster.host_list(), reference, folder.path().string()));
    ASSERT_EQ(plain.status, 0) << plain.out;
    const std::string expected = checksum(node2, "`" + reference + "`.big");

    const std::string database = database_name("fo");
    drop_everywhere(cluster, database);
    run_options options;
    node_restarter node1(cluster.nodes[0]);
    options.while_running = kill_a_third_in(node3, "`" + database + "`.big", node1);
    const run_result run = run_tbmconv(args_for(cluster.host_list(), database, folder.path().string()), options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // One warning, naming the lost node and the one that took over.
    EXPECT_EQ(occurrences(run.out, failover_text), 1u) << run.out;
    EXPECT_NE(run.out.find("127.0.0.1:" + std::to_string(cluster.nodes[0].port) + failover_text +
                           "127.0.0.1:" + std::to_string(cluster.nodes[1].port)),
              std::string::npos)
        << run.out;
    EXPECT_EQ(occurrences(run.out, "Converting table big"), 1u) << run.out;
    for (const tbm_test::server_settings& node : {node2, node3}) {
        EXPECT_EQ(row_count(node, "`" + database + "`.big"), big_records);
        EXPECT_EQ(checksum(node, "`" + database + "`.big"), expected);
        EXPECT_EQ(plain_keys(node, database, "big"), (std::vector<std::vector<std::string>>{{"NAME", "NAME", ""}}));
    }
    drop_everywhere(cluster, database);
    drop_everywhere(cluster, reference);
}

TEST_F(cluster_failover, records_refused_before_the_loss_are_reported_once_and_never_stored_twice) {
    const tbm_test::server_settings node1 = node_server(cluster, 0), node3 = node_server(cluster, 2);
    // About one refused record in every statement of rows, the one in flight included.
    constexpr std::uint32_t every = 997;
    const tbm_test::temp_folder dup_folder;
    write_big_table(dup_folder.file("big.dbf"), every);
    const std::string database = database_name("fodup");
    drop_everywhere(cluster, database);
    // The table as the program makes it, with a UNIQUE key the records are merged into.
    std::vector<std::string> define = args_for(cluster.host_list(), database, dup_folder.path().string());
    define.push_back("--tab_def");
    ASSERT_EQ(run_tbmconv(define).status, 0);
    client_rows(node1, "ALTER TABLE `" + database + "`.big ADD UNIQUE KEY (ID)");
    run_options options;
    node_restarter killed(cluster.nodes[0]);
    options.while_running = kill_a_third_in(node3, "`" + database + "`.big", killed);
    std::vector<std::string> args = args_for(cluster.host_list(), database, dup_folder.path().string());
    args.push_back("--mode=3");
    const run_result run = run_tbmconv(args, options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(occurrences(run.out, failover_text), 1u);
    // Each refused record reported exactly once, whichever node refused it.
    std::set<std::uint32_t> expected;
    for (std::uint32_t n = every; n <= big_records; n += every) expected.insert(n);
    const auto reported = reported_records(run.out);
    ASSERT_EQ(reported.count("big"), 1u) << run.out.substr(0, 2000);
    EXPECT_EQ(reported.at("big"), expected);
    EXPECT_EQ(row_count(node3, "`" + database + "`.big"), big_records - expected.size());
    catch_up(node3);
    EXPECT_EQ(client_rows(node3, "SELECT COUNT(DISTINCT NAME) FROM `" + database + "`.big"),
              (std::vector<std::vector<std::string>>{{std::to_string(big_records - expected.size())}}));
    if (!HasFailure()) drop_everywhere(cluster, database);
}

TEST_F(cluster_failover, a_node_not_in_use_killed_changes_nothing) {
    const tbm_test::server_settings node1 = node_server(cluster, 0), node2 = node_server(cluster, 1);
    const std::string database = database_name("foother");
    drop_everywhere(cluster, database);
    run_options options;
    node_restarter node3(cluster.nodes[2]);
    options.while_running = kill_a_third_in(node2, "`" + database + "`.big", node3);
    const run_result run = run_tbmconv(args_for(cluster.host_list(), database, folder.path().string()), options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("Error:"), std::string::npos) << run.out;
    EXPECT_EQ(row_count(node1, "`" + database + "`.big"), big_records);
    catch_up(node2);
    EXPECT_EQ(row_count(node2, "`" + database + "`.big"), big_records);
    drop_everywhere(cluster, database);
}

TEST_F(cluster_failover, with_every_other_host_gone_the_run_fails_within_the_bounded_wait) {
    const std::string database = database_name("fogone");
    drop_everywhere(cluster, database);
    // Hosts that never answer: the run may go nowhere once its node is gone.
    const std::string hosts = "127.0.0.1:" + std::to_string(cluster.nodes[0].port) + ",127.0.0.1:" +
                              std::to_string(tbm_test::closed_port()) + ",127.0.0.1:" +
                              std::to_string(tbm_test::closed_port());
    run_options options;
    node_restarter node1(cluster.nodes[0]);
    options.while_running = kill_a_third_in(node_server(cluster, 1), "`" + database + "`.big", node1);
    const auto start = std::chrono::steady_clock::now();
    const run_result run = run_tbmconv(args_for(hosts, database, folder.path().string()), options);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 255) << run.out << run.err;
    EXPECT_LT(seconds.count(), 100) << "the wait for another node is bounded";
    EXPECT_EQ(occurrences(run.out, failover_text), 0u);
    EXPECT_NE(run.out.find("big, record #"), std::string::npos) << run.out;
    drop_everywhere(cluster, database);
}

}  // namespace
