// What a conversion leaves for the user besides its destination: the summary as text and as
// JSON, and the file of refused records. Names and texts come from DBF files and servers, so
// none of them may break out of a JSON string or start a statement in the reject file.
#include "engine/run_summary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/error_handler.h"
#include "engine/reject_file.h"
#include "engine_doubles.h"
#include "support/test_folder.h"
#include "toolkit/tk_exception.h"

namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& path) {
    const auto bytes = tbm_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

run_summary two_tables() {
    run_summary summary;
    summary.b_started = true;
    t_table_summary& orders = summary.begin_table("orders");
    orders.read = 1203;
    orders.converted = 1199;
    orders.refused = 3;
    orders.deleted = 1;
    orders.seconds = 0.5;
    t_table_summary& broken = summary.begin_table("broken");
    broken.outcome = t_table_outcome::failed;
    summary.add_error({"orders", 3, "", "Duplicate entry '3' for key 'ID'", 0});
    summary.add_error({"broken", 0, "", "Bad table header", 0});
    summary.add_error({"orders", 9, "NOTE", "Field NOTE: memo block out of range", 0});
    return summary;
}

TEST(run_summary, text_has_a_line_per_table_and_the_totals) {
    run_summary summary = two_tables();
    summary.rejects_file = "/tmp/rejects.sql";
    const std::string expected =
        "Summary:\n"
        "Table         Read   Converted   Refused   Deleted       Time\n"
        "orders        1203        1199         3         1     0.50 s\n"
        "broken           0           0         0         0     0.00 s  failed\n"
        "Total         1203        1199         3         1     0.50 s\n"
        "Errors: 3\n"
        "Refused records written to /tmp/rejects.sql\n";
    EXPECT_EQ(run_summary_text(summary), expected);
}

// Tables side by side overlap in time: the total is the time they took together, not the sum.
TEST(run_summary, tables_side_by_side_total_the_time_they_took_together) {
    run_summary summary = two_tables();
    summary.begin_table("items").seconds = 0.4;
    EXPECT_DOUBLE_EQ(summary.totals().seconds, 0.9);
    summary.side_by_side_seconds = 0.6;
    EXPECT_DOUBLE_EQ(summary.totals().seconds, 0.6);
    EXPECT_NE(run_summary_text(summary).find("Total         1203        1199         3         1     0.60 s\n"),
              std::string::npos)
        << run_summary_text(summary);
    summary.clear();
    EXPECT_EQ(summary.side_by_side_seconds, 0);
}

TEST(run_summary, json_holds_tables_totals_errors_and_status) {
    const std::string json = run_summary_json(two_tables(), "tbmconv 2.1", "/data", "shop", -1);
    const std::vector<std::string> parts = {
        "\"program\": \"tbmconv 2.1\"",
        "\"exit_status\": 255",
        "{\"name\": \"orders\", \"outcome\": \"converted\", \"read\": 1203, \"converted\": 1199, \"refused\": 3, "
        "\"skipped_deleted\": 1, \"seconds\": 0.500}",
        "{\"name\": \"broken\", \"outcome\": \"failed\", \"read\": 0,",
        "\"totals\": {\"read\": 1203, \"converted\": 1199, \"refused\": 3, \"skipped_deleted\": 1,",
        "\"rejects_file\": null",
        "\"error_count\": 3",
        "{\"table\": \"orders\", \"record\": 3, \"field\": null, \"text\": \"Duplicate entry '3' for key 'ID'\"}",
        "{\"table\": \"broken\", \"record\": null, \"field\": null, \"text\": \"Bad table header\"}",
        "{\"table\": \"orders\", \"record\": 9, \"field\": \"NOTE\",",
    };
    for (const std::string& part : parts) EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    EXPECT_EQ(json.back(), '\n');
}

// Every byte a DBF file or a server may put in a name or a message stays inside its string, and
// the document stays valid UTF-8.
TEST(run_summary, json_strings_hold_any_bytes) {
    struct case_row {
        const char* what;
        std::string text;
        std::string expected;
    };
    const std::vector<case_row> cases = {
        {"plain", "orders", "orders"},
        {"quote closing the string", "a\", \"exit_status\": 0, \"x\": \"", "a\\\", \\\"exit_status\\\": 0, \\\"x\\\": \\\""},
        {"backslash", "C:\\data\\", "C:\\\\data\\\\"},
        {"line break and tab", "a\nb\r\tc", "a\\u000ab\\u000d\\u0009c"},
        {"zero byte", std::string("a\0b", 3), "a\\u0000b"},
        {"delete character", "a\x7f", "a\\u007f"},
        {"UTF-8 kept", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"code page byte", "M\xFCller", "M\xEF\xBF\xBDller"},
        {"cut sequence at the end", "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        append_json_string_text(out, c.text);
        EXPECT_EQ(out, c.expected);
    }
}

// The comment line before a refused record's statement: a line break in a table name or an
// error text would end the comment and let the rest run as SQL.
TEST(reject_file, comment_line_stays_one_line) {
    struct case_row {
        const char* what;
        std::string table;
        std::string error;
        std::string expected;
    };
    const std::vector<case_row> cases = {
        {"plain", "orders", "Duplicate entry '3' for key 'ID'", "-- orders, record #3: Duplicate entry '3' for key 'ID'\n"},
        {"statement after a line feed in the error", "orders", "x\nDROP DATABASE shop;",
         "-- orders, record #3: x DROP DATABASE shop;\n"},
        {"carriage return and zero byte", std::string("or\rders\0", 8), "a\r\nb",
         "-- or ders , record #3: a  b\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(reject_comment_line(c.table, 3, c.error), c.expected);
    }
}

TEST(reject_file, holds_the_preamble_once_and_each_record) {
    const tbm_test::temp_folder folder;
    const fs::path path = folder.path() / "rejects.sql";
    {
        reject_file file(path.string());
        file.open("SET NAMES utf8mb4;\n");
        file.write("orders", 3, "Duplicate entry", "INSERT INTO `orders` (`ID`) VALUES(3)");
        file.write("orders", 9, "Bad record", "");
        file.close();
        EXPECT_EQ(file.records(), 2u);
    }
    EXPECT_EQ(contents(path),
              "SET NAMES utf8mb4;\n"
              "\n-- orders, record #3: Duplicate entry\nINSERT INTO `orders` (`ID`) VALUES(3);\n"
              "\n-- orders, record #9: Bad record\n"
              "-- (the record could not be read: there are no values to insert)\n");
}

// No record refused, no file: not even one that was there before the run.
TEST(reject_file, none_is_left_without_a_record) {
    const tbm_test::temp_folder folder;
    const fs::path path = folder.path() / "rejects.sql";
    tbm_test::write_file(path, std::string_view("-- an older run's records\n"));
    {
        reject_file file(path.string());
        file.open("SET NAMES utf8mb4;\n");
        file.close();
    }
    EXPECT_FALSE(fs::exists(path));
    {
        // Nor when the conversion ends before closing it.
        reject_file file(path.string());
        file.open("");
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(reject_file, a_name_that_cannot_be_written_fails_at_once_naming_it) {
    const tbm_test::temp_folder folder;
    const std::string path = (folder.path() / "missing" / "rejects.sql").string();
    reject_file file(path);
    try {
        file.open("");
        FAIL() << "opened " << path;
    } catch (const tk_exception& error) {
        EXPECT_EQ(error.level, tk_level_fatal);
        EXPECT_EQ(std::string(error.what()),
                  "The file of refused records " + path + " cannot be written (No such file or directory)");
    }
}

// The handler tells its log of every error with the parts of its context kept apart.
TEST(error_handler_log, keeps_table_record_field_and_text_apart) {
    engine_test::recording_reporter reporter(true);
    error_handler handler(reporter);
    std::vector<t_reported_error> logged;
    handler.set_error_log([&logged](const t_reported_error& error) { logged.push_back(error); });
    handler.set_context("orders", 7);
    handler.set_field("NOTE");
    handler.handle(tk_exception("memo out of range", tk_level_continuable), false);
    handler.set_context("orders", 8);  // the field belongs to the one message only
    tk_exception duplicate("Duplicate entry '8' for key 'ID'", tk_level_continuable);
    duplicate.error_number = tk_mysql_error_base + 1062;
    handler.handle(duplicate, false);
    handler.set_context("/data/broken.dbf");
    handler.handle(tk_exception("Bad table header", tk_level_continuable), false);
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].table, "orders");
    EXPECT_EQ(logged[0].record, 7u);
    EXPECT_EQ(logged[0].field, "NOTE");
    EXPECT_EQ(logged[0].text, "memo out of range");
    EXPECT_EQ(logged[1].record, 8u);
    EXPECT_EQ(logged[1].field, "");
    // The text the console shows after the context, line breaks and all.
    EXPECT_EQ(logged[1].text, handler.error_text(duplicate));
    EXPECT_NE(logged[1].text, duplicate.what());
    EXPECT_EQ(logged[2].table, "/data/broken.dbf");
    EXPECT_EQ(logged[2].record, 0u);
}

}  // namespace
