// Conversions straight onto a server through the console program: the four existing-destination
// modes, the errors a user meets on the way to the server, where the password may come from,
// bytes that must arrive unchanged, and a server that goes away in the middle of a run. Rows are
// read back with the standard client, independently of the program under test.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dump_reading.h"
#include "mysql/sql_validator.h"
#include "own_server.h"
#include "server_snapshot.h"
#include "support/cdx_builder.h"
#include "support/dbf_builder.h"
#include "support/test_folder.h"
#include "support/test_server.h"
#include "tbmconv_runner.h"
#include "toolkit/tk_error_converter.h"

namespace fs = std::filesystem;
using namespace tbm_agent_test;

namespace {

using rows = std::vector<std::vector<std::string>>;

// A database name of its own for each test, so tests never see each other's tables.
std::string database_name(const std::string& tag) { return "tbmd_" + tag + "_" + std::to_string(::getpid()); }

std::vector<std::string> connection_args(const tbm_test::server_settings& server) {
    return {"--mysqlh=" + server.host, "--port=" + std::to_string(server.port), "--mysqlu=" + server.user,
            "--mysqlp=" + server.password};
}

run_result convert(const tbm_test::server_settings& server, const std::string& source, const std::string& database,
                   std::vector<std::string> extra = {}, const run_options& options = {}) {
    std::vector<std::string> args = connection_args(server);
    args.push_back("--src=" + source);
    args.push_back("--dest=" + database);
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tbmconv(args, options);
}

rows select_all(const tbm_test::server_settings& server, const std::string& database, const std::string& table) {
    return client_rows(server, "SELECT * FROM `" + database + "`.`" + table + "` ORDER BY 1, 2");
}

std::set<std::string> table_names(const tbm_test::server_settings& server, const std::string& database) {
    std::set<std::string> names;
    for (const auto& row : client_rows(server, "SHOW TABLES FROM `" + database + "`")) names.insert(row.at(0));
    return names;
}

// Two small tables: items (a number and a text) and parts (a text and a number).
void write_shop(const fs::path& folder) {
    tbm_test::dbf_builder()
        .field("ID", 'N', 5)
        .field("NAME", 'C', 12)
        .record({"    1", "apple"})
        .record({"    2", "pear"})
        .record({"    3", "plum"})
        .write(folder / "items.dbf");
    tbm_test::dbf_builder()
        .field("CODE", 'C', 4)
        .field("QTY", 'N', 3)
        .record({"A1", " 10"})
        .record({"B2", " 20"})
        .write(folder / "parts.dbf");
}

const rows items_rows = {{"1", "apple"}, {"2", "pear"}, {"3", "plum"}};
const rows parts_rows = {{"A1", "10"}, {"B2", "20"}};

rows combined(const rows& a, const rows& b) {
    rows all = a;
    all.insert(all.end(), b.begin(), b.end());
    std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) {
        // ORDER BY 1, 2 on a numeric first column
        const long nx = std::stol(x[0]);
        const long ny = std::stol(y[0]);
        return nx != ny ? nx < ny : x[1] < y[1];
    });
    return all;
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string hex(const std::string& bytes) {
    std::string out;
    char buffer[3];
    for (const unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X", c);
        out += buffer;
    }
    return out;
}

}  // namespace

// Each mode against a database that already holds the converted tables, one extra row in items
// and an unrelated table: what is dropped, recreated, skipped or appended to.
TEST(tbmconv_direct, modes_on_an_existing_database) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    write_shop(source.path());

    struct mode_case {
        const char* mode;
        bool extra_table_stays;
        rows items;
        bool items_line;  // "Converting table items" is printed
    };
    const std::vector<mode_case> cases = {
        {"0", false, items_rows, true},
        {"1", true, items_rows, true},
        {"2", true, combined(items_rows, {{"99", "old"}}), false},
        {"3", true, combined(combined(items_rows, items_rows), {{"99", "old"}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("mode ") + c.mode);
        const database_guard db(server, database_name(std::string("mode") + c.mode));
        // A first run creates the database, in any mode.
        const run_result first = convert(server, source.path().string(), db.name(), {"--mode=" + std::string(c.mode)});
        ASSERT_EQ(first.status, 0) << first.out << first.err;
        ASSERT_EQ(select_all(server, db.name(), "items"), items_rows) << first.out;
        client_rows(server, "INSERT INTO `" + db.name() + "`.items VALUES (99, 'old'); CREATE TABLE `" + db.name() +
                                "`.extra (x INT)");

        const run_result r = convert(server, source.path().string(), db.name(), {"--mode=" + std::string(c.mode)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(holds(r.out, "Error:")) << r.out;
        EXPECT_EQ(table_names(server, db.name()).count("extra"), c.extra_table_stays ? 1u : 0u);
        EXPECT_EQ(select_all(server, db.name(), "items"), c.items);
        const auto lines = table_lines(r.out);
        const bool items_line =
            std::any_of(lines.begin(), lines.end(), [](const table_line& l) { return l.name == "items"; });
        EXPECT_EQ(items_line, c.items_line) << r.out;
        // parts follows the same rule as items
        const rows parts = select_all(server, db.name(), "parts");
        EXPECT_EQ(parts.size(), std::string(c.mode) == "3" ? 4u : 2u);
    }
}

// A list file that names no table converts nothing: no table of the database is dropped,
// emptied or appended to, in the modes that drop tables (0, 1) and the one that appends (3).
TEST(tbmconv_direct, an_empty_table_list_touches_no_table) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    write_shop(source.path());
    const database_guard db(server, database_name("emptylist"));
    ASSERT_EQ(convert(server, source.path().string(), db.name()).status, 0);
    // A row only the server has: a table dropped and converted anew would lose it.
    client_rows(server, "INSERT INTO `" + db.name() + "`.items VALUES (9, 'server only')");
    const rows items_now = combined(items_rows, {{"9", "server only"}});
    const std::string list = source.file("empty.txt");
    tbm_test::write_file(list, std::string_view("\n"));

    for (const char* mode : {"0", "1", "3"}) {
        SCOPED_TRACE(mode);
        const run_result r =
            convert(server, source.path().string(), db.name(), {std::string("--mode=") + mode, "--tab_file=" + list});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Table names file lists no table; nothing was converted.\n");
        EXPECT_EQ(select_all(server, db.name(), "items"), items_now);
        EXPECT_EQ(select_all(server, db.name(), "parts"), parts_rows);
    }
}

// Merging: a table whose layout differs is reported and left alone, the others are appended to.
TEST(tbmconv_direct, merge_reports_a_table_that_does_not_conform_and_goes_on) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    write_shop(source.path());
    const database_guard db(server, database_name("merge"));
    client_rows(server, "CREATE DATABASE `" + db.name() + "`; CREATE TABLE `" + db.name() +
                            "`.parts (other VARCHAR(3)); INSERT INTO `" + db.name() + "`.parts VALUES ('zz')");
    // parts comes first, so the table after the refused one shows the run went on.
    const std::string list = source.file("list.txt");
    tbm_test::write_file(list, std::string_view("parts\nitems\n"));

    const run_result r = convert(server, source.path().string(), db.name(), {"--mode=3", "--tab_file=" + list});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(holds(r.out, "Error:\nparts: The structure of data source does not conform to the destination table.\n"))
        << r.out;
    EXPECT_EQ(client_rows(server, "SELECT * FROM `" + db.name() + "`.parts"), (rows{{"zz"}}));
    EXPECT_EQ(select_all(server, db.name(), "items"), items_rows);
}

// Merging logical fields into an existing table: each value takes the form of the column it
// goes into, whichever mapping the merging run would use for a new table, in a table this
// program made in an earlier run (with the same or the other mapping) and in one a user made.
// Sent in the other form, the server stores 'T' as 0 in a numeric column and 0 as '' in the
// ENUM, without an error under the session's SQL mode.
TEST(tbmconv_direct, merge_into_an_existing_table_takes_logical_fields) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    tbm_test::dbf_builder()
        .field("ID", 'N', 3)
        .field("OK", 'L', 1)
        .record({"  1", "T"})
        .record({"  2", "F"})
        .write(source.path() / "flags.dbf");

    const std::vector<std::string> as_enum;
    const std::vector<std::string> as_bit = {"--log2int"};
    const rows enum_values = {{"1", "1"}, {"2", "2"}};  // ID and OK+0: the ENUM's position
    const rows bit_values = {{"1", "1"}, {"2", "0"}};   // ID and OK+0: the number
    struct mapping_case {
        const char* name;
        const char* user_table;              // the table a user made, or null: the first run makes it
        std::vector<std::string> first_run;  // options of the run that makes the table
        std::vector<std::string> merge_run;
        const char* column_type;
        rows values;  // after each run
    };
    const std::vector<mapping_case> cases = {
        {"ENUM('T','F') merged with the default", nullptr, as_enum, as_enum, "enum('T','F')", enum_values},
        {"BIT merged with --log2int", nullptr, as_bit, as_bit, "bit(1)", bit_values},
        {"ENUM('T','F') merged with --log2int", nullptr, as_enum, as_bit, "enum('T','F')", enum_values},
        {"BIT merged with the default", nullptr, as_bit, as_enum, "bit(1)", bit_values},
        {"a user's TINYINT(1) merged with the default", "CREATE TABLE flags (ID SMALLINT, OK TINYINT(1))", {}, as_enum,
         "tinyint(1)", bit_values},
        {"a user's SMALLINT merged with the default", "CREATE TABLE flags (ID SMALLINT, OK SMALLINT)", {}, as_enum,
         "smallint(6)", bit_values},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const database_guard db(server, database_name("mergelog" + std::to_string(n++)));
        rows expected;
        if (c.user_table != nullptr) {
            client_rows(server, "CREATE DATABASE IF NOT EXISTS `" + db.name() + "`");
            client_rows(server, std::string("USE `") + db.name() + "`; " + c.user_table);
        } else {
            const run_result first = convert(server, source.path().string(), db.name(), c.first_run);
            ASSERT_EQ(first.status, 0) << first.out << first.err;
            expected = c.values;
        }
        ASSERT_EQ(client_rows(server, "SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" +
                                          db.name() + "' AND COLUMN_NAME = 'OK'"),
                  (rows{{c.column_type}}));

        std::vector<std::string> merge = c.merge_run;
        merge.push_back("--mode=3");
        const run_result r = convert(server, source.path().string(), db.name(), merge);
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(holds(r.out, "Error:")) << r.out;
        const rows got =
            client_rows(server, "SELECT ID, OK+0 FROM `" + db.name() + "`.flags ORDER BY ID, OK");
        EXPECT_EQ(got, combined(expected, c.values));
    }
}

// A merged table with a unique index: every duplicate is reported with its record and the
// records between them still arrive.
TEST(tbmconv_direct, duplicate_keys_are_reported_per_record) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    write_shop(source.path());
    const database_guard db(server, database_name("dup"));
    ASSERT_EQ(convert(server, source.path().string(), db.name()).status, 0);
    client_rows(server, "DELETE FROM `" + db.name() + "`.items WHERE ID = 2; ALTER TABLE `" + db.name() +
                            "`.items ADD UNIQUE (ID)");

    const run_result r = convert(server, source.path().string(), db.name(), {"--mode=3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(holds(r.out, "Error:\nitems, record #1: " + friendly(1062))) << r.out;
    EXPECT_EQ(reported_records(r.out)["items"], (std::set<std::uint32_t>{1, 3})) << r.out;
    EXPECT_EQ(select_all(server, db.name(), "items"), items_rows);
}

// Records refused inside a statement of many rows: each is reported as with one INSERT per
// record, in the same order, and every other record arrives, on tables that keep the rows
// before a failed one (MyISAM, Aria) and on one that keeps none of a failed statement (InnoDB).
// One record repeats the key of the record before it, inside the same statement.
TEST(tbmconv_direct, refused_records_inside_a_statement_of_many_rows) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    // More than one statement of the default size, so a refusal falls in each.
    constexpr std::uint32_t total = 1203;
    constexpr std::uint32_t repeated = 700;
    {
        tbm_test::dbf_builder big;
        big.field("ID", 'N', 6).field("NAME", 'C', 20);
        for (std::uint32_t i = 1; i <= total; ++i)
            big.record({std::to_string(i == repeated ? i - 1 : i), "record " + std::to_string(i)});
        big.write(source.path() / "big.dbf");
        tbm_test::dbf_builder small;
        small.field("ID", 'N', 6).field("NAME", 'C', 20);
        for (std::uint32_t i = 1; i <= 4; ++i) small.record({std::to_string(i), "small " + std::to_string(i)});
        small.write(source.path() / "small.dbf");
    }
    // Rows already in the tables whose keys the records named here repeat.
    const std::map<std::string, std::set<std::uint32_t>> taken = {{"big", {3, 500, total}}, {"small", {1}}};
    const std::map<std::string, std::set<std::uint32_t>> refused = {{"big", {3, 500, repeated, total}},
                                                                    {"small", {1}}};

    for (const std::string engine : {"MyISAM", "InnoDB", "Aria"}) {
        std::string reference_out;
        rows reference_big;
        rows reference_small;
        for (const char* rows_option : {"--rows=1", "", "--rows=7"}) {
            SCOPED_TRACE(engine + " " + rows_option);
            const database_guard db(server, database_name("inbatch_" + engine));
            ASSERT_EQ(convert(server, source.path().string(), db.name(), {"--tab_def", "--engine=" + engine}).status,
                      0);
            EXPECT_TRUE(holds(client_rows(server, "SHOW CREATE TABLE `" + db.name() + "`.big").at(0).at(1),
                              "ENGINE=" + engine));
            for (const auto& [table, ids] : taken) {
                std::string statement = "ALTER TABLE `" + db.name() + "`.`" + table +
                                        "` ADD UNIQUE (ID); INSERT INTO `" + db.name() + "`.`" + table + "` VALUES ";
                for (const std::uint32_t id : ids)
                    statement += (id == *ids.begin() ? "(" : ",(") + std::to_string(id) + ", 'taken')";
                client_rows(server, statement);
            }
            std::vector<std::string> extra = {"--mode=3"};
            if (*rows_option != '\0') extra.push_back(rows_option);
            const run_result r = convert(server, source.path().string(), db.name(), extra);
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(reported_records(r.out), refused) << r.out;
            EXPECT_TRUE(holds(r.out, "Error:\nbig, record #500: " + friendly(1062))) << r.out;
            EXPECT_TRUE(holds(r.out, "Error:\nbig, record #700: " + friendly(1062))) << r.out;
            const rows big = select_all(server, db.name(), "big");
            const rows small = select_all(server, db.name(), "small");
            // Every record but the refused four, and the three rows that were there.
            EXPECT_EQ(big.size(), total - 1);
            EXPECT_EQ(small.size(), 4u);
            if (reference_out.empty()) {
                reference_out = tbm_agent_test::without_summary(r.out);
                reference_big = big;
                reference_small = small;
            } else {
                EXPECT_EQ(tbm_agent_test::without_summary(r.out), reference_out);
                EXPECT_EQ(big, reference_big);
                EXPECT_EQ(small, reference_small);
            }
        }
    }
}

// Tables are created in the engine asked for, spelt as the server spells it; an engine the
// server does not offer ends the run before anything is touched.
TEST(tbmconv_direct, tables_are_created_in_the_engine_asked_for) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    write_shop(source.path());
    struct engine_case {
        std::vector<std::string> options;
        const char* shown;
    };
    const engine_case cases[] = {
        {{}, "ENGINE=MyISAM"},
        {{"--engine=InnoDB"}, "ENGINE=InnoDB"},
        {{"--engine=Aria"}, "ENGINE=Aria"},
        {{"--engine=innodb"}, "ENGINE=InnoDB"},
        {{"--engine=InnoDB", "--engine=MyISAM"}, "ENGINE=MyISAM"},
    };
    const database_guard db(server, database_name("engine"));
    for (const engine_case& c : cases) {
        SCOPED_TRACE(c.shown);
        const run_result r = convert(server, source.path().string(), db.name(), c.options);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const char* table : {"items", "parts"})
            EXPECT_TRUE(holds(client_rows(server, "SHOW CREATE TABLE `" + db.name() + "`." + table).at(0).at(1),
                              c.shown))
                << table;
        EXPECT_EQ(select_all(server, db.name(), "items"), items_rows);
    }

    // Mode 0 would empty the database first: nothing of it may go for a run that cannot succeed.
    const run_result r = convert(server, source.path().string(), db.name(), {"--engine=NoSuchEngine"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.rfind("Error:\nThe server offers no table engine named 'NoSuchEngine'; it offers: ", 0), 0u)
        << r.out;
    EXPECT_TRUE(holds(r.out, "InnoDB")) << r.out;
    EXPECT_EQ(table_names(server, db.name()), (std::set<std::string>{"items", "parts"}));
    EXPECT_EQ(select_all(server, db.name(), "items"), items_rows);
}

// A table of many text fields, whose longest possible row would not fit an InnoDB page although
// every real row does: MyISAM takes it, and so must InnoDB, straight and from a dump.
TEST(tbmconv_direct, a_table_of_many_text_fields_arrives_in_innodb) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    constexpr int fields = 120;
    {
        tbm_test::dbf_builder wide;
        std::vector<std::string> first;
        std::vector<std::string> second;
        for (int i = 0; i < fields; ++i) {
            wide.field("F" + std::to_string(i), 'C', 60);
            first.push_back("a" + std::to_string(i));
            second.push_back(i % 2 == 0 ? "b" : "");
        }
        wide.record(first).record(second).write(source.path() / "wide.dbf");
    }
    const database_guard direct(server, database_name("wide_direct"));
    const run_result r = convert(server, source.path().string(), direct.name(), {"--engine=InnoDB"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(holds(r.out, "Error:")) << r.out;

    const database_guard loaded(server, database_name("wide_dump"));
    const tbm_test::temp_folder dest;
    const std::string dump = dest.file("wide.sql");
    const run_result d = run_tbmconv({"--dump", "--src=" + source.path().string(), "--dest=" + dump,
                                      "--mysqlv=" + server_version_text(server), "--engine=InnoDB"});
    EXPECT_EQ(d.status, 0) << d.out;
    client_rows(server, "CREATE DATABASE `" + loaded.name() + "`");
    const client_result load = run_client(server, {loaded.name()}, dump);
    EXPECT_EQ(load.status, 0) << load.err;

    for (const std::string& db : {direct.name(), loaded.name()}) {
        SCOPED_TRACE(db);
        EXPECT_TRUE(holds(client_rows(server, "SHOW CREATE TABLE `" + db + "`.wide").at(0).at(1), "ENGINE=InnoDB"));
        const rows stored = client_rows(server, "SELECT F0, F1, F119 FROM `" + db + "`.wide ORDER BY F0");
        EXPECT_EQ(stored, (rows{{"a0", "a1", "a119"}, {"b", "", ""}}));
    }
}

// A server whose sessions wait for a COMMIT by default would drop every row of a transactional
// table when the program disconnects: each statement must be stored as the server answers it.
TEST(tbmconv_direct, transactional_rows_are_stored_on_a_server_that_waits_for_commit) {
    TBM_REQUIRE_TEST_SERVER(shared);
    (void)shared;
    own_server own;
    ASSERT_TRUE(own.started()) << "cannot start a server of the test's own";
    const tbm_test::server_settings& server = own.settings();
    client_rows(server, "SET GLOBAL autocommit=0");
    const tbm_test::temp_folder source;
    write_shop(source.path());
    const database_guard db(server, database_name("autocommit"));
    for (const char* rows_option : {"--rows=1", "--rows=1000"}) {
        SCOPED_TRACE(rows_option);
        const run_result r = convert(server, source.path().string(), db.name(), {"--engine=InnoDB", rows_option});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(select_all(server, db.name(), "items"), items_rows);
        EXPECT_EQ(select_all(server, db.name(), "parts"), parts_rows);
    }
}

// A record the source cannot read, between records the server refuses: the reports keep the
// order of the records however many rows a statement carries.
TEST(tbmconv_direct, reports_keep_the_order_of_the_records) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    // The second record's memo block lies past the end of the memo file: it is reported and kept
    // with its memo NULL, between the two refused records.
    tbm_test::dbf_builder()
        .version(0x83)
        .field("ID", 'N', 3)
        .field("NOTE", 'M', 10)
        .record({"  1", "         1"})
        .record({"  2", "        99"})
        .record({"  3", "         2"})
        .record({"  4", "         1"})
        .write(source.path() / "notes.dbf");
    tbm_test::dbt3_memo_builder().next_free(3).memo(1, "one").memo(2, "three").write(source.path() / "notes.dbt");

    std::string reference_out;
    for (const char* rows_option : {"--rows=1", "--rows=1000"}) {
        SCOPED_TRACE(rows_option);
        const database_guard db(server, database_name("order"));
        ASSERT_EQ(convert(server, source.path().string(), db.name(), {"--tab_def"}).status, 0);
        client_rows(server, "ALTER TABLE `" + db.name() + "`.notes ADD UNIQUE (ID); INSERT INTO `" + db.name() +
                                "`.notes VALUES (1, 'taken'), (3, 'taken')");
        const run_result r = convert(server, source.path().string(), db.name(), {"--mode=3", rows_option});
        EXPECT_EQ(r.status, 0) << r.out;
        const std::size_t first = r.out.find("Error:\nnotes, record #1: " + friendly(1062));
        const std::size_t second = r.out.find("Error:\nnotes, record #2: Field NOTE: Failed to read MEMO field");
        const std::size_t third = r.out.find("Error:\nnotes, record #3: " + friendly(1062));
        ASSERT_NE(first, std::string::npos) << r.out;
        ASSERT_NE(second, std::string::npos) << r.out;
        ASSERT_NE(third, std::string::npos) << r.out;
        EXPECT_LT(first, second) << r.out;
        EXPECT_LT(second, third) << r.out;
        EXPECT_EQ(client_rows(server, "SELECT ID, NOTE FROM `" + db.name() + "`.notes ORDER BY ID"),
                  (rows{{"1", "taken"}, {"2", "NULL"}, {"3", "taken"}, {"4", "one"}}));
        if (reference_out.empty()) reference_out = tbm_agent_test::without_summary(r.out);
        EXPECT_EQ(tbm_agent_test::without_summary(r.out), reference_out);
    }
}

// Statements at the server's packet limit: a record larger than the budget of a statement goes
// alone and arrives; one larger than the limit itself fails with the server's words, for that
// record only, and the connection goes on with the next.
TEST(tbmconv_direct, records_at_the_packet_limit) {
    TBM_REQUIRE_TEST_SERVER(shared);
    (void)shared;
    own_server own;
    ASSERT_TRUE(own.started()) << "cannot start a server of the test's own";
    const tbm_test::server_settings& server = own.settings();
    // The smallest limit a whole statement budget fits under with room for one large memo.
    constexpr std::size_t limit = 32768;
    client_rows(server, "SET GLOBAL max_allowed_packet=" + std::to_string(limit));

    const tbm_test::temp_folder source;
    const std::string under_limit(limit - 900, 'u');  // above the budget, below the limit
    // A memo longer than the limit is never read: the record arrives with the memo NULL.
    const std::string over_limit(limit + 100, 'o');
    // Below the limit as stored, above it once every quote is escaped: the record fails alone.
    const std::string escaped_over_limit(limit - 900, '\'');
    const std::vector<std::string> memos = {"small", under_limit, "between", over_limit, escaped_over_limit, "last"};
    {
        tbm_test::dbt3_memo_builder memo_file;
        tbm_test::dbf_builder table;
        table.version(0x83).field("ID", 'N', 3).field("NOTE", 'M', 10);
        std::uint32_t block = 1;
        for (std::size_t i = 0; i < memos.size(); ++i) {
            memo_file.memo(block, memos[i]);
            char pointer[11];
            std::snprintf(pointer, sizeof pointer, "%10u", block);
            table.record({std::to_string(i + 1), pointer});
            block += static_cast<std::uint32_t>(memos[i].size() + 1 + 511) / 512;
        }
        memo_file.next_free(block);
        table.write(source.path() / "notes.dbf");
        memo_file.write(source.path() / "notes.dbt");
    }

    std::string reference_out;
    for (const char* rows_option : {"--rows=1", "--rows=1000"}) {
        SCOPED_TRACE(rows_option);
        const database_guard db(server, database_name("packet"));
        const run_result r = convert(server, source.path().string(), db.name(), {rows_option});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(reported_records(r.out)["notes"], (std::set<std::uint32_t>{5})) << r.out;
        EXPECT_TRUE(holds(r.out, "Error:\nnotes, record #4: Field NOTE: Memo is larger than the " +
                                     std::to_string(limit) + " bytes a statement can carry\n"))
            << r.out;
        EXPECT_TRUE(holds(r.out, "Error:\nnotes, record #5: ")) << r.out;
        const rows stored = client_rows(server, "SELECT ID, NOTE FROM `" + db.name() + "`.notes ORDER BY ID");
        EXPECT_EQ(stored,
                  (rows{{"1", "small"}, {"2", under_limit}, {"3", "between"}, {"4", "NULL"}, {"6", "last"}}));
        if (reference_out.empty()) reference_out = tbm_agent_test::without_summary(r.out);
        EXPECT_EQ(tbm_agent_test::without_summary(r.out), reference_out);
    }
}

// What a user meets on the way to the server: each error with its friendly text, nothing is
// converted, and the exit status says the run failed so that a calling script can tell.
TEST(tbmconv_direct, connection_and_privilege_errors) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    write_shop(source.path());
    const std::string limited_user = "tbm_lim_" + std::to_string(::getpid());
    client_rows(server, "DROP USER IF EXISTS '" + limited_user + "'@'%'; CREATE USER '" + limited_user +
                            "'@'%' IDENTIFIED BY 'lim-pw'");

    struct error_case {
        const char* name;
        std::vector<std::string> args;
        int mysql_number;
    };
    const std::string port = "--port=" + std::to_string(server.port);
    const std::vector<error_case> cases = {
        {"wrong password", {"--mysqlh=" + server.host, port, "--mysqlu=" + server.user, "--mysqlp=wrong"}, 1045},
        // Today's client library says 2002 where older ones said 2003; the user sees one text.
        {"no server on the port",
         {"--mysqlh=127.0.0.1", "--port=" + std::to_string(tbm_test::closed_port()), "--mysqlu=" + server.user},
         2003},
        {"unknown host", {"--mysqlh=no-such-host.invalid", port, "--mysqlu=" + server.user}, 2005},
        {"no right to create a database",
         {"--mysqlh=" + server.host, port, "--mysqlu=" + limited_user, "--mysqlp=lim-pw"},
         1044},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const database_guard db(server, database_name("err"));
        std::vector<std::string> args = c.args;
        args.push_back("--src=" + source.path().string());
        args.push_back("--dest=" + db.name());
        const run_result r = run_tbmconv(args);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out.rfind("Error:\n", 0), 0u) << r.out;
        EXPECT_TRUE(holds(r.out, friendly(c.mysql_number))) << r.out;
        EXPECT_FALSE(holds(r.out, "Converting table")) << r.out;
        EXPECT_TRUE(client_rows(server, "SHOW DATABASES LIKE '" + db.name() + "'").empty());
    }
    client_rows(server, "DROP USER '" + limited_user + "'@'%'");
}

// Without "--mysqlp=" the client library finds the password itself: in MYSQL_PWD or in the
// [client] group of the user's option file. With none of them the login is refused, which
// shows the successful runs did not get in some other way. The trace never holds it.
TEST(tbmconv_direct, password_from_the_environment_or_the_option_file) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    write_shop(source.path());
    const tbm_test::temp_folder home_with_file;
    tbm_test::write_file(home_with_file.path() / ".my.cnf",
                         std::string_view("[client]\npassword=" + server.password + "\n"));
    const tbm_test::temp_folder empty_home;
    const tbm_test::temp_folder traces;

    struct password_case {
        const char* name;
        std::map<std::string, std::string> environment;
        bool logs_in;
    };
    const std::vector<password_case> cases = {
        {"MYSQL_PWD", {{"MYSQL_PWD", server.password}, {"HOME", empty_home.path().string()}}, true},
        {"option file", {{"HOME", home_with_file.path().string()}}, true},
        {"nowhere", {{"HOME", empty_home.path().string()}}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const database_guard db(server, database_name("pw" + std::to_string(n)));
        run_options options;
        options.environment = c.environment;
        const std::string trace = traces.file("trace" + std::to_string(n++) + ".txt");
        options.environment["TBM_TRACE"] = trace + ":1";
        const run_result r = run_tbmconv({"--mysqlh=" + server.host, "--port=" + std::to_string(server.port),
                                          "--mysqlu=" + server.user, "--src=" + source.path().string(),
                                          "--dest=" + db.name()},
                                         options);
        EXPECT_EQ(r.status, c.logs_in ? 0 : 255);
        if (c.logs_in) {
            EXPECT_FALSE(holds(r.out, "Error:")) << r.out;
            EXPECT_EQ(select_all(server, db.name(), "items"), items_rows);
        } else {
            EXPECT_TRUE(holds(r.out, friendly(1045))) << r.out;
        }
        const auto bytes = tbm_test::read_file(trace);
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_TRUE(holds(text, "connect")) << "the trace was not written";
        EXPECT_FALSE(holds(text, server.password));
    }
}

// The password given on the command line reaches the server yet never a trace line.
TEST(tbmconv_direct, trace_of_a_full_run_never_holds_the_password) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    write_shop(source.path());
    const database_guard db(server, database_name("trace"));
    run_options options;
    options.environment["TBM_TRACE"] = source.file("trace.txt") + ":1";
    const run_result r = convert(server, source.path().string(), db.name(), {}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(select_all(server, db.name(), "parts"), parts_rows);
    const auto bytes = tbm_test::read_file(source.file("trace.txt"));
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_TRUE(holds(text, "Converting table items")) << "the trace was not written";
    EXPECT_FALSE(holds(text, server.password));
}

// Names and values with the bytes that matter to a statement: quotes, backquotes, backslashes,
// zero bytes and multi-byte sequences (a Shift-JIS character whose second byte is a backslash,
// UTF-8 sequences, a byte of the upper half). Values and acceptable names arrive byte for byte;
// names MySQL cannot take arrive as the name validator repairs them.
TEST(tbmconv_direct, special_bytes_arrive_intact) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    const std::string values[] = {
        "it's",
        "back`quote",
        "back\\slash\\",
        "\x95\x5c\x8e\xa6",           // Shift-JIS: the first character's second byte is "\"
        "caf\xc3\xa9 \xe2\x82\xac",   // UTF-8 bytes
        "\xe9t\xe9\x81",              // single upper-half bytes
        "\"dq\" ); DROP",
    };
    const std::string plain_table = "t\xe9 b-1";   // acceptable: arrives unchanged
    const std::string quoted_table = "o'k`x";       // not acceptable: repaired
    const std::string field_name = "N\xe9$";       // acceptable field name
    for (const auto& table : {plain_table, quoted_table}) {
        tbm_test::dbf_builder builder;
        builder.field("ID", 'N', 3).field(field_name, 'C', 20).field("Q'`\\", 'C', 4);
        int id = 0;
        for (const auto& v : values) builder.record({"  " + std::to_string(++id), v, "ok"});
        // A zero byte ends a DBF text (a writer's padding); the columns after it still arrive.
        builder.record({"  " + std::to_string(++id), std::string("a\0b", 3), "end"});
        builder.write(source.path() / (table + ".dbf"));
    }
    const database_guard db(server, database_name("bytes"));
    const run_result r = convert(server, source.path().string(), db.name());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(holds(r.out, "Error:")) << r.out;

    // Names and cells as latin1 bytes, which is how the program sends them.
    std::set<std::string> tables;
    for (const auto& row : client_rows(server, "SELECT HEX(CONVERT(table_name USING latin1)) FROM "
                                               "information_schema.tables WHERE table_schema = '" +
                                                   db.name() + "'"))
        tables.insert(row.at(0));
    const std::string repaired = sql_new_tn_validator({}, {}).get_safe_name(quoted_table);
    EXPECT_EQ(tables, (std::set<std::string>{hex(plain_table), hex(repaired)}));

    sql_new_fn_validator field_rules{udb_schema()};
    const std::string repaired_field = field_rules.get_safe_name("Q'`\\");
    const rows plain_columns = client_rows(
        server, "SELECT HEX(CONVERT(column_name USING latin1)) FROM information_schema.columns WHERE table_schema = '" +
                    db.name() + "' AND HEX(CONVERT(table_name USING latin1)) = '" + hex(plain_table) +
                    "' ORDER BY ordinal_position");
    EXPECT_EQ(plain_columns, (rows{{hex("ID")}, {hex(field_name)}, {hex(repaired_field)}}));

    rows expected;
    int id = 0;
    for (const auto& v : values) expected.push_back({std::to_string(++id), hex(v), hex("ok")});
    expected.push_back({std::to_string(++id), hex("a"), hex("end")});
    for (const auto& table : {plain_table, repaired}) {
        SCOPED_TRACE(hex(table));
        // The statement is read as latin1, the bytes the program sent the names in.
        const rows got = client_rows(server, "SET NAMES latin1; SELECT ID, HEX(CONVERT(`" + field_name +
                                                 "` USING latin1)), HEX(CONVERT(`" + repaired_field +
                                                 "` USING latin1)) FROM `" + db.name() + "`.`" + table +
                                                 "` ORDER BY ID");
        EXPECT_EQ(got, expected);
    }
}


// The server dies while a large table is being copied: the run ends at once with one report in
// the client library's words and a failed status, no hang and no crash; the records sent before
// stay, as the restarted server shows. InnoDB, because only a crash-safe engine keeps across a
// SIGKILL every row the server acknowledged (MyISAM was seen to lose the last statement's rows).
TEST(tbmconv_direct, server_going_away_mid_run) {
    TBM_REQUIRE_TEST_SERVER(shared);
    (void)shared;
    own_server own;
    ASSERT_TRUE(own.started()) << "cannot start a server of the test's own";
    const tbm_test::server_settings& server = own.settings();

    constexpr std::uint32_t total = 60000;
    constexpr std::uint32_t rows_before_kill = 2000;
    const tbm_test::temp_folder source;
    {
        tbm_test::dbf_builder big;
        big.field("ID", 'N', 7).field("NAME", 'C', 30);
        for (std::uint32_t i = 1; i <= total; ++i) big.record({std::to_string(i), "name of record " + std::to_string(i)});
        big.write(source.path() / "big.dbf");
    }
    const std::string db = database_name("gone");

    std::atomic<std::uint32_t> seen{0};
    std::atomic<bool> stop_watching{false};
    std::thread watcher([&] {
        while (!stop_watching) {
            try {
                const rows count = client_rows(server, "SELECT COUNT(*) FROM `" + db + "`.big");
                const auto n = static_cast<std::uint32_t>(std::stoul(count.at(0).at(0)));
                if (n >= rows_before_kill) {
                    seen = n;
                    ::kill(own.pid(), SIGKILL);
                    return;
                }
            } catch (const std::exception&) {
                // the table is not there yet
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    run_options options;
    options.time_limit = std::chrono::seconds(240);
    // Rows go out in statements of this many; the one in flight may have been stored in part.
    constexpr std::uint32_t rows_per_statement = 100;
    const run_result r =
        convert(server, source.path().string(), db,
                {"--engine=InnoDB", "--rows=" + std::to_string(rows_per_statement)}, options);
    stop_watching = true;
    watcher.join();

    ASSERT_GT(seen.load(), 0u) << "the run ended before the server was stopped: " << r.out.substr(0, 2000);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 255) << r.out.substr(0, 2000);
    EXPECT_TRUE(holds(r.out, "Converting table big (60000 records)")) << r.out.substr(0, 2000);
    // One report, naming the record the connection was lost on, then nothing more.
    const auto failed = reported_records(r.out)["big"];
    ASSERT_EQ(failed.size(), 1u) << r.out.substr(0, 4000);
    const std::size_t report = r.out.find("Error:\nbig, record #");
    ASSERT_NE(report, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Error:", report + 1), std::string::npos) << r.out.substr(0, 4000);
    // The run's summary follows; nothing else may.
    const std::string before_summary = tbm_agent_test::without_summary(r.out);
    const std::string last_line = before_summary.substr(before_summary.find('\n', report) + 1);
    EXPECT_TRUE(holds(last_line, "Lost connection") || holds(last_line, "gone away")) << last_line;
    EXPECT_EQ(last_line.back(), '\n');
    EXPECT_EQ(std::count(last_line.begin(), last_line.end(), '\n'), 1) << "lines after the report: " << last_line;

    ASSERT_TRUE(own.restart()) << "the server does not start again";
    const rows count = client_rows(server, "SELECT COUNT(*) FROM `" + db + "`.big");
    const auto stayed = static_cast<std::uint32_t>(std::stoul(count.at(0).at(0)));
    EXPECT_GE(stayed, seen.load());
    // Every record before the reported one, the first of the statement in flight, arrived; that
    // statement is stored whole or not at all (it is whole when only its acknowledgement was lost).
    const std::uint32_t reported = *failed.begin();
    EXPECT_EQ((reported - 1) % rows_per_statement, 0u) << reported;
    EXPECT_TRUE(stayed == reported - 1 || stayed == reported - 1 + rows_per_statement)
        << stayed << " rows for the report at record #" << reported;
}

// Keys from the tables' index files and long names from their database container, as the
// server keeps them: the corpus container's tables, and a candidate tag refusing a duplicate.
TEST(tbmconv_direct, index_files_become_keys_and_the_container_gives_long_names) {
    TBM_REQUIRE_TEST_SERVER(server);
    const fs::path corpus = tbm_test::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "corpus folder absent: database container";
    const database_guard db(server, database_name("keys"));
    const run_result r = convert(server, (corpus / "infused-dbf/foxprodb").string(), db.name());
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const auto create_text = [&](const std::string& table) {
        return client_rows(server, "SHOW CREATE TABLE `" + db.name() + "`.`" + table + "`").at(0).at(1);
    };
    struct expected_keys {
        const char* table;
        std::vector<std::string> parts;
    };
    const expected_keys cases[] = {
        {"contacts", {"`company_name` varchar(50)", "UNIQUE KEY `CONTACT_ID` (`contact_id`)",
                      "KEY `TYPE_ID` (`contact_type_id`)"}},
        {"calls", {"UNIQUE KEY `CALL_ID` (`call_id`)", "KEY `CONTACT_ID` (`contact_id`)"}},
        {"types", {"`contact_type` varchar(50)", "PRIMARY KEY (`contact_type_id`)"}},
        {"setup", {"PRIMARY KEY (`key_name`)"}},
    };
    for (const expected_keys& c : cases) {
        const std::string text = create_text(c.table);
        for (const std::string& part : c.parts) EXPECT_TRUE(holds(text, part)) << part << "\n" << text;
    }
    EXPECT_EQ(client_rows(server, "SELECT COUNT(*) FROM `" + db.name() + "`.contacts"), (rows{{"5"}}));
    EXPECT_EQ(client_rows(server, "SELECT COUNT(*) FROM `" + db.name() + "`.calls"), (rows{{"16"}}));
}

TEST(tbmconv_direct, a_candidate_tag_refuses_a_duplicate_record_which_is_reported) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    tbm_test::dbf_builder()
        .version(0x30)
        .table_flags(0x01)
        .header_padding(263)
        .field("CODE", 'C', 4)
        .field("NAME", 'C', 10)
        .record({"A1", "apple"})
        .record({"B2", "pear"})
        .record({"A1", "again"})
        .record({"C3", "plum"})
        .write(source.path() / "fruit.dbf");
    tbm_test::cdx_image({{"CODE", "code", "", 0x64}, {"NAME", "UPPER(name)", ""}}).write(source.path() / "fruit.cdx");
    const database_guard db(server, database_name("dupkey"));
    const run_result r = convert(server, source.path().string(), db.name());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(holds(r.out, "Error:\nfruit, record #3: " + friendly(1062))) << r.out;
    EXPECT_EQ(reported_records(r.out)["fruit"], (std::set<std::uint32_t>{3})) << r.out;
    EXPECT_EQ(select_all(server, db.name(), "fruit"), (rows{{"A1", "apple"}, {"B2", "pear"}, {"C3", "plum"}}));
    const std::string text = client_rows(server, "SHOW CREATE TABLE `" + db.name() + "`.fruit").at(0).at(1);
    EXPECT_TRUE(holds(text, "UNIQUE KEY `CODE` (`CODE`)")) << text;
    EXPECT_TRUE(holds(text, "KEY `NAME` (`NAME`)")) << text;
}
