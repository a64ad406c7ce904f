// The two ways to the server give the same database: every folder of the shared corpus and the
// bundled samples, converted straight into one database, and written as a dump for the
// server's own version and loaded with the standard client into another, must hold the same
// tables (SHOW CREATE TABLE) and the same rows, byte for byte. A difference is a fault in one
// of the two paths; the failure names the table, the column and both values.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_reading.h"
#include "engine/tablomat_converter.h"
#include "server_snapshot.h"
#include "support/dbf_builder.h"
#include "support/scoped_env.h"
#include "support/test_folder.h"
#include "support/test_server.h"
#include "tbmconv_runner.h"
#include "toolkit/tk_regk.h"

namespace fs = std::filesystem;
using namespace tbm_agent_test;

namespace {

struct folder_case {
    std::string label;  // a corpus folder relative to the corpus, "samples", or empty: no corpus
    fs::path folder;
    // Logical fields as BIT columns holding 1 and 0 instead of ENUM('T','F'): the other form
    // of their literals.
    bool logical_as_bit = false;
};

void PrintTo(const folder_case& c, std::ostream* os) {
    *os << (c.label.empty() ? "(no corpus)" : c.label) << (c.logical_as_bit ? " --log2int" : "");
}

std::vector<folder_case> folder_cases() {
    std::vector<folder_case> cases = {{"samples", TBM_SAMPLES_DIR, false}, {"samples", TBM_SAMPLES_DIR, true}};
    const fs::path corpus = tbm_test::corpus_dir();
    if (corpus.empty()) {
        cases.push_back({"", {}});
        return cases;
    }
    std::vector<std::string> folders;
    for (const auto& entry : fs::recursive_directory_iterator(corpus))
        if (entry.is_directory() && holds_dbf_files(entry.path()))
            folders.push_back(fs::relative(entry.path(), corpus).string());
    std::sort(folders.begin(), folders.end());
    for (const auto& f : folders) {
        cases.push_back({f, corpus / f, false});
        cases.push_back({f, corpus / f, true});
    }
    return cases;
}

std::string sanitized(const std::string& text) {
    std::string name;
    for (const char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

std::string case_name(const testing::TestParamInfo<folder_case>& info) {
    if (info.param.label.empty()) return "corpus_absent";
    return sanitized(info.param.label) + (info.param.logical_as_bit ? "_log2int" : "");
}

// A database name of this case, unique among the cases and within the server's 64 characters.
std::string database_name(const std::string& label, const char* suffix) {
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08zx", std::hash<std::string>{}(label) & 0xffffffffu);
    std::string name = "sd_" + sanitized(label).substr(0, 40) + "_" + hash + "_" + suffix;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
}

// A settings folder in which the wizard's user has asked dumps to recreate their database, so
// the dump loads into the database named after its file, as a user would load it.
const fs::path& dump_settings_home() {
    static const tbm_test::temp_folder folder;
    static const bool written = [] {
        const tbm_test::scoped_env home("XDG_CONFIG_HOME", folder.path().string());
        tk_regk key(tablomat_converter::settings_key);
        const bool ok = key.create(tk_regk_current_user) == tk_regk_ok &&
                        key.write_integer("dmp_ins_db", 1) == tk_regk_ok &&
                        key.write_integer("dmp_ins_tab", 1) == tk_regk_ok;
        key.close();
        return ok;
    }();
    if (!written) throw std::runtime_error("cannot write the dump settings of the test");
    return folder.path();
}

void drop_database(const tbm_test::server_settings& srv, const std::string& name) {
    client_rows(srv, "DROP DATABASE IF EXISTS `" + name + "`");
}

// Converts `folder` both ways with the extra `options`, each with the default rows per
// statement and with one INSERT per record, and compares the four databases. Leaves them on
// the server when something differs, for a closer look; returns the first direct one's tables.
std::vector<table_snapshot> convert_both_ways(const tbm_test::server_settings& srv, const std::string& label,
                                              const fs::path& folder, const std::vector<std::string>& options) {
    struct way {
        std::string rows_option;  // empty: the default
        std::string direct_db;
        std::string dump_db;
    };
    std::vector<way> ways = {{"", database_name(label, "direct"), database_name(label, "dump")},
                             {"--rows=1", database_name(label + " rows1", "direct"),
                              database_name(label + " rows1", "dump")}};
    std::vector<table_snapshot> reference;
    std::string reference_out;
    for (const way& w : ways) {
        SCOPED_TRACE(w.rows_option.empty() ? "rows per statement by default" : w.rows_option);
        drop_database(srv, w.direct_db);
        drop_database(srv, w.dump_db);
        std::vector<std::string> extra = options;
        if (!w.rows_option.empty()) extra.push_back(w.rows_option);

        std::vector<std::string> direct_args = {"--src=" + folder.string(), "--dest=" + w.direct_db,
                                                "--mysqlh=" + srv.host, "--port=" + std::to_string(srv.port),
                                                "--mysqlu=" + srv.user, "--mysqlp=" + srv.password};
        direct_args.insert(direct_args.end(), extra.begin(), extra.end());
        const run_result direct = run_tbmconv(direct_args);
        EXPECT_FALSE(direct.timed_out) << direct.out << direct.err;
        EXPECT_EQ(direct.status, 0) << direct.out << direct.err;

        const tbm_test::temp_folder dest;
        const std::string dump_path = dest.file(w.dump_db + ".sql");
        run_options dump_options;
        dump_options.environment["XDG_CONFIG_HOME"] = dump_settings_home().string();
        std::vector<std::string> dump_args = {"--dump", "--src=" + folder.string(), "--dest=" + dump_path,
                                              "--mysqlv=" + server_version_text(srv)};
        dump_args.insert(dump_args.end(), extra.begin(), extra.end());
        const run_result dump = run_tbmconv(dump_args, dump_options);
        EXPECT_FALSE(dump.timed_out) << dump.out << dump.err;
        EXPECT_EQ(dump.status, 0) << dump.out << dump.err;

        // The same tables, records and reported errors: the console cannot tell the ways apart.
        EXPECT_EQ(direct.out, dump.out);
        EXPECT_EQ(direct.err, dump.err);
        if (reference_out.empty()) reference_out = direct.out;
        EXPECT_EQ(direct.out, reference_out);

        // Loaded as a user loads it: the standard client with its own default settings.
        const client_result load = run_client(srv, {}, dump_path);
        EXPECT_EQ(load.status, 0) << load.err;
        EXPECT_EQ(load.err, "");

        auto direct_tables = read_database(srv, w.direct_db);
        const auto dump_tables = read_database(srv, w.dump_db);
        // Every table the console announced is there (a comparison of two empty databases
        // proves nothing).
        EXPECT_EQ(direct_tables.size(), table_lines(direct.out).size()) << direct.out;
        EXPECT_EQ(describe_differences(direct_tables, dump_tables, "direct", "dump"), "");
        if (reference.empty()) reference = std::move(direct_tables);
        else EXPECT_EQ(describe_differences(reference, direct_tables, "batched", "one per record"), "");
    }

    if (!testing::Test::HasFailure()) {
        for (const way& w : ways) {
            drop_database(srv, w.direct_db);
            drop_database(srv, w.dump_db);
        }
    }
    return reference;
}

class same_data : public testing::TestWithParam<folder_case> {};

}  // namespace

TEST_P(same_data, direct_conversion_and_loaded_dump_hold_the_same_tables_and_rows) {
    const folder_case& c = GetParam();
    if (c.label.empty()) GTEST_SKIP() << "the shared corpus is not present at " TBM_CORPUS_DIR;
    TBM_REQUIRE_TEST_SERVER(srv);
    if (c.logical_as_bit)
        convert_both_ways(srv, c.label + " --log2int", c.folder, {"--log2int"});
    else
        convert_both_ways(srv, c.label, c.folder, {});
}

// Values whose bytes a statement must carry with care (quotes, a backslash, the Ctrl-Z that
// ends a file for some clients, bytes above 127; a text field itself ends at a zero byte) and
// values that become "" or NULL, in a table and a field whose names need quoting: both ways
// store the same, and that is the source bytes.
TEST(same_data_bytes, values_that_need_escaping_arrive_the_same_both_ways) {
    TBM_REQUIRE_TEST_SERVER(srv);
    const tbm_test::temp_folder src;
    const std::string awkward = std::string("a'b\\c\x1A\xE9\x80`\"d");
    tbm_test::dbf_builder()
        .field("ID", 'N', 4)
        .field("TXT", 'C', 16)
        .field("AMOUNT", 'N', 8, 2)
        .field("DAY", 'D', 8)
        .field("OK", 'L', 1)
        .record({"   1", awkward, "   12.50", "20240229", "T"})
        .record({"   2", "", "", "", "?"})
        .record({"   3", "%_ \\%", "   -0.01", "20231231", "F"})
        .write(src.path() / "marks.dbf");
    tbm_test::dbf_builder().field("Q`T", 'C', 5).record({"x'y"}).write(src.path() / "it's.dbf");

    for (const bool as_bit : {false, true}) {
        SCOPED_TRACE(as_bit ? "--log2int" : "logical as ENUM");
        const auto tables = convert_both_ways(srv, std::string("bytes") + (as_bit ? " --log2int" : ""), src.path(),
                                              as_bit ? std::vector<std::string>{"--log2int"} : std::vector<std::string>{});
        const auto marks = std::find_if(tables.begin(), tables.end(), [](const auto& t) { return t.name == "marks"; });
        ASSERT_NE(marks, tables.end());
        ASSERT_EQ(marks->rows.size(), 3u);
        // Rows sort by their first cell, the ID.
        EXPECT_EQ(marks->rows[0][1], awkward);
        EXPECT_EQ(marks->rows[2][1], cell("%_ \\%"));
        EXPECT_EQ(marks->rows[0][3], cell("2024-02-29"));
        EXPECT_EQ(tables.size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(folders, same_data, testing::ValuesIn(folder_cases()), case_name);

// The comparison itself must see a difference of one byte anywhere, including the bytes the
// client's batch output escapes, a NULL against an empty text, and a changed definition;
// otherwise the cases above would pass whatever the two paths wrote.
TEST(same_data_reader, reads_every_byte_and_reports_each_difference) {
    TBM_REQUIRE_TEST_SERVER(srv);
    const std::string a = "sd_reader_check_a";
    const std::string b = "sd_reader_check_b";
    const std::string tricky = std::string("a\0b\tc\nd\\e'f\xE9", 12);
    // Both databases get the same rows except where `b_rows` says otherwise.
    auto make = [&](const std::string& db, const std::string& rows, const std::string& name_type) {
        drop_database(srv, db);
        client_rows(srv, "CREATE DATABASE `" + db + "`; USE `" + db + "`; CREATE TABLE t (id INT, name " + name_type +
                             ", note BLOB) ENGINE=MyISAM; INSERT INTO t VALUES " + rows + ";");
    };
    const std::string same_rows = "(1, X'61006209630A645C652766E9', NULL), (2, 'x', '')";
    make(a, same_rows, "VARCHAR(20)");

    const auto read_a = read_database(srv, a);
    ASSERT_EQ(read_a.size(), 1u);
    EXPECT_EQ(read_a[0].name, "t");
    EXPECT_EQ(read_a[0].columns, (std::vector<std::string>{"id", "name", "note"}));
    ASSERT_EQ(read_a[0].rows.size(), 2u);
    EXPECT_EQ(read_a[0].rows[0], (std::vector<cell>{"1", tricky, std::nullopt}));
    EXPECT_EQ(read_a[0].rows[1], (std::vector<cell>{"2", "x", ""}));
    EXPECT_NE(read_a[0].create_text.find("`name` varchar(20)"), std::string::npos) << read_a[0].create_text;
    EXPECT_EQ(describe_differences(read_a, read_a, "direct", "dump"), "");

    struct variant {
        const char* what;
        std::string rows;
        std::string name_type;
        std::vector<std::string> expected;  // texts the description must hold
    };
    const std::vector<variant> variants = {
        {"one byte after a zero byte", "(1, X'61006209630A645C6527660A', NULL), (2, 'x', '')", "VARCHAR(20)",
         {"table t: 2 rows in direct, 2 in dump; 1 only in direct, 1 only in dump",
          "column name: direct 'a\\x00b\\x09c\\x0Ad\\x5Ce\\x27f\\xE9', dump 'a\\x00b\\x09c\\x0Ad\\x5Ce\\x27f\\x0A'"}},
        {"NULL against an empty value", "(1, X'61006209630A645C652766E9', NULL), (2, 'x', NULL)", "VARCHAR(20)",
         {"row '2': column note: direct '', dump NULL;"}},
        {"a missing row", "(1, X'61006209630A645C652766E9', NULL)", "VARCHAR(20)",
         {"1 only in direct, 0 only in dump", "row '2': only in direct"}},
        {"another column type", same_rows, "VARCHAR(21)", {"table t: definitions differ", "varchar(21)"}},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.what);
        make(b, v.rows, v.name_type);
        const std::string text = describe_differences(read_a, read_database(srv, b), "direct", "dump");
        for (const auto& e : v.expected) EXPECT_NE(text.find(e), std::string::npos) << e << "\nin:\n" << text;
    }
    drop_database(srv, a);
    drop_database(srv, b);
}
