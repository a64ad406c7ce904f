// What a run leaves besides the destination: the refused records kept as statements to mend and
// replay, the summary on standard output and the JSON report, each held against what the server
// really holds, read back with the standard client. The JSON is read by the server's own JSON
// functions, a parser independent of the program under test.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_snapshot.h"
#include "support/dbf_builder.h"
#include "support/test_folder.h"
#include "support/test_server.h"
#include "tbmconv_runner.h"
#include "toolkit/tk_error_converter.h"

namespace fs = std::filesystem;
using namespace tbm_agent_test;

namespace {

using rows = std::vector<std::vector<std::string>>;

std::string database_name(const std::string& tag) { return "tbmr_" + tag + "_" + std::to_string(::getpid()); }

run_result convert(const tbm_test::server_settings& server, const fs::path& source, const std::string& database,
                   std::vector<std::string> extra) {
    std::vector<std::string> args = {"--mysqlh=" + server.host, "--port=" + std::to_string(server.port),
                                     "--mysqlu=" + server.user, "--mysqlp=" + server.password,
                                     "--src=" + source.string(), "--dest=" + database};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tbmconv(args);
}

std::string text_of(const fs::path& path) {
    const auto bytes = tbm_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string one_value(const tbm_test::server_settings& server, const std::string& sql) {
    const rows result = client_rows(server, sql);
    return result.empty() || result[0].empty() ? std::string("(no row)") : result[0][0];
}

// The values at `paths` of the JSON document in `file`, as the server's JSON functions read them,
// after the document is checked to be valid JSON at all.
std::vector<std::string> json_values(const tbm_test::server_settings& server, const fs::path& file,
                                     const std::vector<std::string>& paths) {
    std::string hex;
    static const char digits[] = "0123456789ABCDEF";
    for (const unsigned char c : text_of(file)) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    const std::string doc = "CONVERT(X'" + hex + "' USING utf8mb4)";
    EXPECT_EQ(one_value(server, "SELECT JSON_VALID(" + doc + ")"), "1") << text_of(file);
    std::vector<std::string> values;
    for (const std::string& path : paths)
        values.push_back(one_value(server, "SELECT JSON_UNQUOTE(JSON_EXTRACT(" + doc + ", '" + path + "'))"));
    return values;
}

// One line of the summary: the table's name and its four counts.
bool summary_has(const std::string& out, const std::string& table, std::uint64_t read, std::uint64_t converted,
                 std::uint64_t refused, std::uint64_t deleted, const std::string& note = "") {
    const std::regex line("(^|\n)" + table + " +" + std::to_string(read) + " +" + std::to_string(converted) + " +" +
                          std::to_string(refused) + " +" + std::to_string(deleted) + " +[0-9]+\\.[0-9]{2} s" +
                          (note.empty() ? std::string() : "  " + note) + "\n");
    return std::regex_search(out, line);
}

}  // namespace

// Refusals at the third, the 500th and the last of 1,203 records, in a table that keeps the rows
// before a failed statement (MyISAM) and in one that keeps none of them (InnoDB): each is in the
// reject file with its error, and once the rows in the way are gone, replaying the file makes
// the table hold exactly what a conversion without refusals gives.
TEST(tbmconv_rejects, refused_records_are_kept_to_mend_and_replay) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    constexpr std::uint32_t total = 1203;
    {
        tbm_test::dbf_builder big;
        big.field("ID", 'N', 6).field("NAME", 'C', 20);
        for (std::uint32_t i = 1; i <= total; ++i) {
            // Refused values whose literals must survive the trip through the file.
            std::string name = "record " + std::to_string(i);
            if (i == 3) name = "it's a\\b\"c\nd;";
            if (i == 500) name = "-- x */ \x1A end";
            big.record({std::to_string(i), name});
        }
        big.write(source.path() / "big.dbf");
    }
    const std::vector<std::uint32_t> taken = {3, 500, total};

    for (const std::string engine : {"MyISAM", "InnoDB"}) {
        SCOPED_TRACE(engine);
        const tbm_test::temp_folder out;
        const fs::path rejects = out.path() / "rejects.sql";
        const fs::path report = out.path() / "report.json";
        const database_guard reference(server, database_name("ref_" + engine));
        ASSERT_EQ(convert(server, source.path(), reference.name(), {"--engine=" + engine}).status, 0);

        const database_guard db(server, database_name("rej_" + engine));
        ASSERT_EQ(convert(server, source.path(), db.name(), {"--tab_def", "--engine=" + engine}).status, 0);
        const std::string table = "`" + db.name() + "`.big";
        std::string fill = "ALTER TABLE " + table + " ADD UNIQUE (ID); INSERT INTO " + table + " VALUES ";
        for (const std::uint32_t id : taken) fill += (id == taken.front() ? "(" : ",(") + std::to_string(id) + ", 'taken')";
        client_rows(server, fill);

        const run_result r =
            convert(server, source.path(), db.name(), {"--mode=3", "--rejects=" + rejects.string(), "--report=" + report.string()});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.out << r.err;

        // Each refused record once, with its error in the program's words and the server's (which
        // name the key), each before its statement.
        ASSERT_TRUE(fs::exists(rejects)) << r.out;
        const std::string kept = text_of(rejects);
        EXPECT_EQ(count_of(kept, "\n-- big, record #"), taken.size()) << kept;
        EXPECT_EQ(count_of(kept, "INSERT INTO "), taken.size()) << kept;
        for (const std::uint32_t id : taken)
            EXPECT_NE(kept.find("\n-- big, record #" + std::to_string(id) + ": " + friendly(1062) +
                                " (Duplicate entry '" + std::to_string(id) + "' for key 'ID')\nINSERT INTO "),
                      std::string::npos)
                << id << "\n" << kept;

        // The summary and the report count what the server holds: the records converted and the
        // rows that were in their way.
        const std::uint64_t held = std::stoull(one_value(server, "SELECT COUNT(*) FROM " + table));
        EXPECT_EQ(held, total);
        EXPECT_TRUE(summary_has(r.out, "big", total, held - taken.size(), taken.size(), 0)) << r.out;
        EXPECT_NE(r.out.find("\nRefused records written to " + rejects.string() + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(json_values(server, report,
                              {"$.exit_status", "$.tables[0].name", "$.tables[0].read", "$.tables[0].converted",
                               "$.tables[0].refused", "$.rejects_file", "$.error_count", "$.errors[1].record"}),
                  (std::vector<std::string>{"0", "big", std::to_string(total), std::to_string(held - taken.size()),
                                            "3", rejects.string(), "3", "500"}));

        // Replayed with the standard client once the rows in the way are gone.
        client_rows(server, "DELETE FROM " + table + " WHERE NAME = 'taken'");
        const client_result replay = run_client(server, {}, rejects);
        EXPECT_EQ(replay.status, 0) << replay.err;
        const rows expected = client_rows(server, "SELECT * FROM `" + reference.name() + "`.big ORDER BY ID");
        const rows replayed = client_rows(server, "SELECT * FROM " + table + " ORDER BY ID");
        EXPECT_EQ(replayed.size(), std::size_t(total));
        EXPECT_TRUE(replayed == expected) << "the replayed table differs from a conversion without refusals";
    }
}

// Nothing refused, no file: not even the one an earlier run left, onto a server or into a dump.
TEST(tbmconv_rejects, no_file_when_nothing_is_refused) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    tbm_test::dbf_builder().field("ID", 'N', 4).record({"1"}).record({"2"}).write(source.path() / "few.dbf");
    const tbm_test::temp_folder out;
    const fs::path rejects = out.path() / "rejects.sql";
    const database_guard db(server, database_name("none"));
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "server" : "dump");
        tbm_test::write_file(rejects, std::string_view("-- an earlier run's records\n"));
        const run_result r = direct ? convert(server, source.path(), db.name(), {"--rejects=" + rejects.string()})
                                    : run_tbmconv({"--dump", "--src=" + source.path().string(),
                                                   "--dest=" + (out.path() / "few.sql").string(),
                                                   "--rejects=" + rejects.string()});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(fs::exists(rejects));
        EXPECT_TRUE(summary_has(r.out, "few", 2, 2, 0, 0)) << r.out;
        EXPECT_EQ(r.out.find("Refused records"), std::string::npos) << r.out;
    }
}

// A folder with a damaged table, a refused record and a deleted one: the summary's numbers and
// the report's are those the server holds, and the report names every error.
TEST(tbmconv_rejects, summary_and_report_tell_what_the_server_holds) {
    TBM_REQUIRE_TEST_SERVER(server);
    const tbm_test::temp_folder source;
    tbm_test::dbf_builder()
        .field("ID", 'N', 4)
        .field("NAME", 'C', 10)
        .record({"1", "one"})
        .record({"2", "two"})
        .record({"3", "three"}, true)
        .record({"4", "four"})
        .write(source.path() / "items.dbf");
    tbm_test::write_file(source.path() / "broken.dbf", std::string_view("not a table, only some text in its place"));
    const tbm_test::temp_folder out;
    const fs::path report = out.path() / "report.json";
    const database_guard db(server, database_name("sum"));
    client_rows(server, "CREATE DATABASE `" + db.name() + "`; CREATE TABLE `" + db.name() + "`.items (ID INT UNIQUE, NAME CHAR(10)) ENGINE=MyISAM;"
                        "INSERT INTO `" + db.name() + "`.items VALUES (2, 'taken')");

    const run_result r = convert(server, source.path(), db.name(), {"--mode=3", "--skip_del", "--report=" + report.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::uint64_t held = std::stoull(one_value(server, "SELECT COUNT(*) FROM `" + db.name() + "`.items"));
    EXPECT_EQ(held, 3u);  // records 1 and 4, and the row that was in the way
    EXPECT_TRUE(summary_has(r.out, "items", 4, held - 1, 1, 1)) << r.out;
    EXPECT_TRUE(summary_has(r.out, "broken", 0, 0, 0, 0, "failed")) << r.out;
    EXPECT_TRUE(summary_has(r.out, "Total", 4, held - 1, 1, 1)) << r.out;
    EXPECT_NE(r.out.find("\nErrors: 2\n"), std::string::npos) << r.out;
    EXPECT_EQ(json_values(server, report,
                          {"$.exit_status", "$.tables[0].name", "$.tables[0].outcome", "$.tables[1].name",
                           "$.tables[1].converted", "$.tables[1].refused", "$.tables[1].skipped_deleted",
                           "$.totals.converted", "$.error_count", "$.errors[0].table", "$.errors[0].record",
                           "$.errors[1].table", "$.errors[1].record", "$.rejects_file"}),
              (std::vector<std::string>{"0", "broken", "failed", "items", std::to_string(held - 1), "1", "1",
                                        std::to_string(held - 1), "2", "broken", "null", "items", "2", "null"}));
}

// A run that cannot even reach its server still reports, for the script that watches it.
TEST(tbmconv_rejects, report_of_a_run_that_could_not_start) {
    const tbm_test::temp_folder source;
    tbm_test::dbf_builder().field("ID", 'N', 4).record({"1"}).write(source.path() / "few.dbf");
    const tbm_test::temp_folder out;
    const fs::path report = out.path() / "report.json";
    const run_result r = run_tbmconv({"--src=" + source.path().string(), "--dest=shop", "--mysqlh=127.0.0.1",
                                      "--port=" + std::to_string(tbm_test::closed_port()),
                                      "--report=" + report.string()});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.find("Summary:"), std::string::npos) << r.out;
    const std::string json = text_of(report);
    EXPECT_NE(json.find("\"exit_status\": 255"), std::string::npos) << json;
    EXPECT_NE(json.find("\"tables\": []"), std::string::npos) << json;
    EXPECT_NE(json.find("Can't connect to the MySQL server."), std::string::npos) << json;
}
