// The two ways to the server give the same database: every folder of the shared corpus and the
// bundled samples, converted straight into one database, and written as a dump for the
// server's own version and loaded with the standard client into another, must hold the same
// tables (SHOW CREATE TABLE) and the same rows, byte for byte; in InnoDB tables too, whose rows
// must be those of the MyISAM tables. A difference is a fault in one
// of the two paths; the failure names the table, the column and both values.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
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
                                              const fs::path& folder, const std::vector<std::string>& options,
                                              std::string* console = nullptr) {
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
        EXPECT_EQ(tbm_agent_test::without_summary(direct.out), tbm_agent_test::without_summary(dump.out));
        EXPECT_EQ(direct.err, dump.err);
        if (reference_out.empty()) {
            reference_out = tbm_agent_test::without_summary(direct.out);
            if (console != nullptr) *console = direct.out;
        }
        EXPECT_EQ(tbm_agent_test::without_summary(direct.out), reference_out);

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

// The tables with their rows only, after checking that each was created in `engine`: another
// engine changes the text of a definition (the engine, the key prefixes), never a row.
std::vector<table_snapshot> rows_only(std::vector<table_snapshot> tables, const std::string& engine) {
    for (table_snapshot& table : tables) {
        EXPECT_NE(table.create_text.find(") ENGINE=" + engine), std::string::npos) << table.create_text;
        table.create_text.clear();
    }
    return tables;
}

// The values of one column of one table, NULLs left out; empty when either is missing.
std::vector<std::string> column_values(const std::vector<table_snapshot>& tables, const std::string& table,
                                       const std::string& column) {
    std::vector<std::string> values;
    const auto t = std::find_if(tables.begin(), tables.end(), [&](const auto& x) { return x.name == table; });
    if (t == tables.end()) return values;
    const auto c = std::find(t->columns.begin(), t->columns.end(), column);
    if (c == t->columns.end()) return values;
    const auto i = static_cast<std::size_t>(c - t->columns.begin());
    for (const auto& row : t->rows)
        if (i < row.size() && row[i]) values.push_back(*row[i]);
    return values;
}

// One value a table must hold, written by hand from the known language of its text.
struct expected_text {
    const char* table;
    const char* column;
    const char* value;
};

void expect_texts(const std::vector<table_snapshot>& tables, const std::vector<expected_text>& expected) {
    for (const expected_text& e : expected) {
        const std::vector<std::string> values = column_values(tables, e.table, e.column);
        EXPECT_NE(std::find(values.begin(), values.end(), e.value), values.end())
            << e.table << "." << e.column << " lacks " << e.value << "; it holds "
            << (values.empty() ? std::string("nothing") : show_cell(values.front()));
    }
}

void copy_corpus_files(const fs::path& corpus, const std::vector<std::string>& files, const fs::path& to) {
    for (const std::string& f : files) fs::copy_file(corpus / f, to / fs::path(f).filename());
}

// Corpus tables whose values used to lose digits or bytes, and damaged tables that used to
// lose or invent records, converted both ways into one folder: what arrives is what the files
// hold, read independently of the program.
class corpus_values : public testing::Test {
protected:
    static fs::path corpus(const std::string& path) { return fs::path(TBM_CORPUS_DIR) / path; }
    // Copies a corpus table (and its memo file, if given) under a new stem.
    void take(const std::string& table, const std::string& stem, const std::string& memo = {}) {
        fs::copy_file(corpus(table), src.path() / (stem + ".dbf"));
        if (!memo.empty()) fs::copy_file(corpus(memo), src.path() / (stem + fs::path(memo).extension().string()));
    }
    const table_snapshot& table(const std::vector<table_snapshot>& tables, const std::string& name) {
        const auto it = std::find_if(tables.begin(), tables.end(), [&](const auto& t) { return t.name == name; });
        if (it == tables.end()) throw std::runtime_error("no table " + name);
        return *it;
    }
    static std::size_t column(const table_snapshot& t, const std::string& name) {
        const auto it = std::find(t.columns.begin(), t.columns.end(), name);
        if (it == t.columns.end()) throw std::runtime_error("no column " + name);
        return std::size_t(it - t.columns.begin());
    }
    tbm_test::temp_folder src;
};

// The bytes of the memo a record's ten-digit field points at, read by the format's rules:
// dBase IV counts its 8-byte block header in the little-endian length, FoxPro stores the
// length big-endian.
std::string stored_memo(const fs::path& table, const fs::path& memo, std::uint32_t record, const std::string& field) {
    std::ifstream t(table, std::ios::binary);
    const std::string dbf((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
    std::ifstream m(memo, std::ios::binary);
    const std::string fpt((std::istreambuf_iterator<char>(m)), std::istreambuf_iterator<char>());
    const auto u8 = [](const std::string& s, std::size_t at) { return std::uint32_t(std::uint8_t(s.at(at))); };
    const std::uint32_t header_length = u8(dbf, 8) | u8(dbf, 9) << 8;
    const std::uint32_t record_length = u8(dbf, 10) | u8(dbf, 11) << 8;
    std::uint32_t offset = 1;
    for (std::size_t d = 32; dbf.at(d) != '\x0D'; d += 32) {
        if (dbf.substr(d, field.size() + 1) == field + std::string(1, '\0')) {
            const std::string digits = dbf.substr(header_length + record * record_length + offset, 10);
            const bool foxpro = u8(dbf, 0) == 0xF5;
            const std::uint32_t block_size = foxpro ? u8(fpt, 6) << 8 | u8(fpt, 7) : u8(fpt, 20) | u8(fpt, 21) << 8;
            const std::size_t at = std::stoul(digits) * block_size;
            const std::uint32_t length = foxpro ? u8(fpt, at + 4) << 24 | u8(fpt, at + 5) << 16 | u8(fpt, at + 6) << 8 |
                                                      u8(fpt, at + 7)
                                                : (u8(fpt, at + 4) | u8(fpt, at + 5) << 8 | u8(fpt, at + 6) << 16 |
                                                   u8(fpt, at + 7) << 24) - 8;
            return fpt.substr(at + 8, length);
        }
        offset += u8(dbf, d + 16);
    }
    throw std::runtime_error("no field " + field);
}

TEST_F(corpus_values, pictures_in_memos_arrive_byte_for_byte_and_text_memos_stay_text) {
    if (!fs::exists(corpus("php-xbase"))) GTEST_SKIP() << "the shared corpus is not present at " TBM_CORPUS_DIR;
    TBM_REQUIRE_TEST_SERVER(srv);
    take("php-xbase/dBase/dBaseIV.dbf", "dbase4", "php-xbase/dBase/dBaseIV.dbt");
    take("php-xbase/foxpro/Foxpro2.dbf", "foxpro2", "php-xbase/foxpro/Foxpro2.fpt");
    const auto tables = convert_both_ways(srv, "memo pictures", src.path(), {});
    for (const auto& [name, memo] : {std::pair<std::string, std::string>{"dbase4", "dbase4.dbt"}, {"foxpro2", "foxpro2.fpt"}}) {
        SCOPED_TRACE(name);
        const table_snapshot& t = table(tables, name);
        EXPECT_NE(t.create_text.find("`IMAGE` longblob"), std::string::npos) << t.create_text;
        EXPECT_NE(t.create_text.find("`BIO` longtext"), std::string::npos) << t.create_text;
        // Rows are sorted by their first cell; find each record's row by its first value.
        std::set<std::size_t> pictures;
        for (std::uint32_t record = 0; record < t.rows.size(); ++record) {
            const std::string bytes = stored_memo(src.path() / (name + ".dbf"), src.path() / memo, record, "IMAGE");
            for (std::size_t i = 0; i < t.rows.size(); ++i) {
                const cell& image = t.rows[i][column(t, "IMAGE")];
                if (image && image->size() == bytes.size() &&
                    std::hash<std::string>{}(*image) == std::hash<std::string>{}(bytes) && *image == bytes)
                    pictures.insert(i);
            }
            EXPECT_GT(bytes.size(), 27000u) << "record " << record;
        }
        EXPECT_EQ(pictures.size(), t.rows.size()) << "every picture arrives whole, in a row of its own";
    }
}

TEST_F(corpus_values, dbase7_tables_arrive_with_their_types) {
    if (!fs::exists(corpus("php-xbase"))) GTEST_SKIP() << "the shared corpus is not present at " TBM_CORPUS_DIR;
    TBM_REQUIRE_TEST_SERVER(srv);
    take("php-xbase/dBase/dBaseVII.dbf", "dbase7", "php-xbase/dBase/dBaseVII.dbt");
    take("php-xbase/dBase/dBaseVII_ts.dbf", "stamps");
    take("ndbfreaderex/Seged7.dbf", "doubles");
    take("javadbf/inventory.dbf", "inventory", "javadbf/inventory.dbt");
    const auto tables = convert_both_ways(srv, "dbase7", src.path(), {});

    const table_snapshot& t = table(tables, "dbase7");
    for (const char* type : {"`DATETIME` datetime", "`AUTO_INC` int", "`INTEGER` int", "`BLOB` longblob"})
        EXPECT_NE(t.create_text.find(type), std::string::npos) << t.create_text;
    const auto row_of = [&](const table_snapshot& s, const std::string& col, const std::string& value) {
        for (const auto& row : s.rows)
            if (row[column(s, col)] == cell(value)) return row;
        throw std::runtime_error("no row with " + col + " = " + value);
    };
    const auto star_lord = row_of(t, "NAME", "Star-Lord");
    EXPECT_EQ(star_lord[column(t, "DATETIME")], cell("2020-02-20 20:20:20"));
    EXPECT_EQ(star_lord[column(t, "AUTO_INC")], cell("2"));
    EXPECT_EQ(star_lord[column(t, "INTEGER")], cell("3"));
    EXPECT_EQ(star_lord[column(t, "BLOB")], cell("zxc"));

    const table_snapshot& stamps = table(tables, "stamps");
    EXPECT_EQ(stamps.rows.size(), 15u);
    EXPECT_EQ(stamps.rows.front()[0], cell("1601-01-01 00:00:00"));
    EXPECT_EQ(stamps.rows.back()[0], cell("2000-01-10 00:00:00"));

    const table_snapshot& doubles = table(tables, "doubles");
    const auto one = row_of(doubles, "INFO", "1");
    EXPECT_EQ(one[column(doubles, "POSNUM")], cell("1"));
    EXPECT_EQ(one[column(doubles, "NEGNUM")], cell("-1"));

    // Long names with blanks; a binary memo of the dBase 7 memo file arrives whole.
    const table_snapshot& inventory = table(tables, "inventory");
    EXPECT_EQ(inventory.rows.size(), 12u);
    const auto dartboard = row_of(inventory, "Description", "Dartboard");
    EXPECT_EQ(dartboard[column(inventory, "Item ID")], cell("1"));
    EXPECT_EQ(dartboard[column(inventory, "Qty")], cell("53"));
    ASSERT_TRUE(dartboard[column(inventory, "Picture")].has_value());
    EXPECT_EQ(dartboard[column(inventory, "Picture")]->size(), 14037u);
}

TEST_F(corpus_values, numbers_keep_every_digit_and_damaged_tables_every_record) {
    if (!fs::exists(corpus("dans-dbf-lib"))) GTEST_SKIP() << "the shared corpus is not present at " TBM_CORPUS_DIR;
    TBM_REQUIRE_TEST_SERVER(srv);
    take("dans-dbf-lib/dbase4/types/FLOAT.DBF", "floats");
    take("dbase-rs/contain_none_float.dbf", "none_float");
    take("go-dbf/lessThanActualRecords.dbf", "more_records");
    take("javadbf/bug-33-corrupted-file-sync-mode/myfileafter-corrupted.dbf", "short_header");
    take("dbase-rs/stations_with_deleted.dbf", "stations");
    take("dans-dbf-lib/dbase3plus/fileExceptions/PNTRERR.DBF", "bad_pointer", "dans-dbf-lib/dbase3plus/fileExceptions/PNTRERR.DBT");
    take("dans-dbf-lib/dbase3plus/fileExceptions/MEMEMPTY.DBF", "empty_memo", "dans-dbf-lib/dbase3plus/fileExceptions/MEMEMPTY.DBT");
    take("javadbf/bug93_null_field/testfile.dbf", "null_bits");
    const auto tables = convert_both_ways(srv, "lossless", src.path(), {});

    // The server compares decimals exactly: the stored texts, digit for digit.
    const std::string db = database_name("lossless", "check");
    client_rows(srv, "DROP DATABASE IF EXISTS `" + db + "`");
    const run_result r = run_tbmconv({"--src=" + src.path().string(), "--dest=" + db, "--mysqlh=" + srv.host,
                                      "--port=" + std::to_string(srv.port), "--mysqlu=" + srv.user,
                                      "--mysqlp=" + srv.password});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(client_rows(srv, "SELECT `FLOAT2` = 1234567890123450000, `FLOAT4` = 4.44444444, `FLOAT3` = 1.11111111111111 "
                               "FROM `" + db + "`.floats WHERE `FLOAT1` = 1"),
              (std::vector<std::vector<std::string>>{{"1", "1", "1"}}));
    // No number in the field: NULL, not 0.
    EXPECT_EQ(client_rows(srv, "SELECT value_f = 12.345, value_f_non IS NULL, value_n = 4, value_n_non IS NULL FROM `" +
                               db + "`.none_float"),
              (std::vector<std::vector<std::string>>{{"1", "1", "1", "1"}}));
    client_rows(srv, "DROP DATABASE `" + db + "`");

    const auto count = [&](const std::string& name) { return table(tables, name).rows.size(); };
    EXPECT_EQ(count("more_records"), 3u);
    EXPECT_EQ(count("short_header"), 1u);
    EXPECT_EQ(count("stations"), 6u);
    EXPECT_EQ(count("bad_pointer"), 4u);
    EXPECT_EQ(count("empty_memo"), 4u);
    // The null bits apply to their fields and make no column of their own.
    const table_snapshot& nulls = table(tables, "null_bits");
    EXPECT_EQ(std::count(nulls.columns.begin(), nulls.columns.end(), "_NullFlags"), 0);
    std::size_t null_flags = 0;
    for (const auto& row : nulls.rows) null_flags += !row[column(nulls, "D_FLAG")].has_value();
    EXPECT_EQ(null_flags, 11u);
    // The Visual FoxPro record behind the short header, not an all-zero one, and read from its
    // deletion flag on: one byte later every field would take its neighbour's digits.
    const table_snapshot& fox = table(tables, "short_header");
    EXPECT_EQ(fox.rows[0][column(fox, "STG_POINT")], cell("702"));
    EXPECT_EQ(fox.rows[0][column(fox, "INV_NO")], cell("57272"));
    EXPECT_EQ(fox.rows[0][column(fox, "INV_DATE")], cell("2017-05-02"));
    // Each station in its own fields, not shifted into its neighbour's.
    const table_snapshot& stations = table(tables, "stations");
    bool van_dorn = false;
    for (const auto& row : stations.rows) {
        const cell& colour = row[column(stations, "marker-col")];
        ASSERT_TRUE(colour.has_value());
        EXPECT_EQ(colour->front(), '#') << *colour;
        if (row[0] == cell("Van Dorn Street")) van_dorn = *colour == "#0000ff";
    }
    EXPECT_TRUE(van_dorn) << "the first station keeps its own colour";
    // The record whose memo cannot be read keeps its other field; its memo is NULL.
    const table_snapshot& bad = table(tables, "bad_pointer");
    std::size_t null_memos = 0;
    for (const auto& row : bad.rows) null_memos += !row[column(bad, "MEMO")].has_value();
    EXPECT_EQ(null_memos, 2u);  // the bad pointer, and the record without memo
    EXPECT_NE(r.out.find("bad_pointer, record #1: Field MEMO: Failed to read MEMO field"), std::string::npos)
        << r.out;
}

}  // namespace

// Tables that name their code page, by a .cpg file beside them or by the language driver of
// their header, arrive as Unicode text both ways.
TEST(same_data_code_pages, corpus_tables_in_their_own_code_page_arrive_as_unicode) {
    const fs::path corpus = tbm_test::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not present at " TBM_CORPUS_DIR;
    TBM_REQUIRE_TEST_SERVER(srv);
    const tbm_test::temp_folder src;
    std::vector<std::string> files = {"infused-dbf/cp1251.dbf"};
    for (const char* name : {"big5", "euckr", "koi8r", "latin2", "shiftjis", "win1251", "win874"}) {
        files.push_back(std::string("mapshaper/dbf/cpg/") + name + ".dbf");
        files.push_back(std::string("mapshaper/dbf/cpg/") + name + ".cpg");
    }
    copy_corpus_files(corpus, files, src.path());
    const auto tables = convert_both_ways(srv, "code pages", src.path(), {});
    expect_texts(tables, {
                             {"cp1251", "NAME", "амбулаторно-поликлиническое"},
                             {"cp1251", "NAME", "больничное"},
                             {"big5", "NAME", "國語"},
                             {"euckr", "NAME", "한국말"},
                             {"koi8r", "NAME", "русский"},
                             {"latin2", "NAME", "čeština"},
                             {"shiftjis", "NAME", "カタカナひらがな"},
                             {"win1251", "NAME", "РУССКИЙ"},
                             {"win874", "NAME", "ภาษาไทย"},
                         });
}

// Tables whose code page is written nowhere take the one the user names, for text and names.
TEST(same_data_code_pages, the_option_names_the_code_page_of_tables_that_do_not) {
    const fs::path corpus = tbm_test::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not present at " TBM_CORPUS_DIR;
    TBM_REQUIRE_TEST_SERVER(srv);
    struct option_case {
        const char* file;
        const char* option;
        std::vector<expected_text> expected;
    };
    const option_case cases[] = {
        {"dbase-net/CP866/SPXXXX0159.dbf", "--cp=866", {{"spxxxx0159", "FAM", "ПОРОШЕНКО"}, {"spxxxx0159", "NAME", "ПЕТР"}}},
        {"ndbfreader/CzechEncoding.dbf", "--cp=ANSI 1250", {{"czechencoding", "KRAJDS", "Jihočeský kraj"}}},
        // UTF-8 text and UTF-8 field names under a language driver that names nothing.
        {"infused-dbf/dbase_03_cyrillic.dbf", "--cp=utf8", {{"dbase_03_cyrillic", "ШАР", "Номер"}}},
    };
    for (const option_case& c : cases) {
        SCOPED_TRACE(c.file);
        const tbm_test::temp_folder src;
        copy_corpus_files(corpus, {c.file}, src.path());
        const auto tables = convert_both_ways(srv, std::string("option ") + c.file, src.path(), {c.option});
        expect_texts(tables, c.expected);
    }
}

// Small tables for what the corpus does not show: a table of each kind of code page, a field
// name in a DOS code page, and text that is not valid in its code page.
TEST(same_data_code_pages, built_tables_of_each_family_and_invalid_text) {
    TBM_REQUIRE_TEST_SERVER(srv);
    const tbm_test::temp_folder src;
    const auto write_with_language_driver = [&](const tbm_test::dbf_builder& table, std::uint8_t id,
                                                const char* name) {
        tbm_test::byte_image image = table.image();
        image.put_u8(29, id);
        image.write(src.path() / name);
    };
    // Code page 866 by its language driver; the field name ИМЯ is in 866 too.
    write_with_language_driver(
        tbm_test::dbf_builder().field("ID", 'N', 2).field("\x88\x8C\x9F", 'C', 12).record({" 1", "\x8F\xE0\xA8\xA2\xA5\xE2"}),
        0x65, "dos.dbf");
    // Code page 936 (GBK) by its language driver.
    write_with_language_driver(tbm_test::dbf_builder().field("ID", 'N', 2).field("TXT", 'C', 8).record({" 1", "\xC4\xE3\xBA\xC3"}),
                               0x4D, "gbk.dbf");
    // No code page anywhere: 1252, as every byte meant before.
    tbm_test::dbf_builder().field("ID", 'N', 2).field("TXT", 'C', 8).record({" 1", "caf\xE9 \x80"}).write(src.path() / "west.dbf");
    // UTF-8 by a .cpg file; the second record holds a byte that starts no UTF-8 character.
    tbm_test::dbf_builder()
        .field("ID", 'N', 2)
        .field("TXT", 'C', 10)
        .record({" 1", "Z\xC3\xBCrich"})
        .record({" 2", "a\xFF" "b"})
        .write(src.path() / "web.dbf");
    tbm_test::write_file(src.path() / "web.cpg", "UTF-8\n");

    std::string console;
    const auto tables = convert_both_ways(srv, "built code pages", src.path(), {}, &console);
    expect_texts(tables, {
                             {"dos", "ИМЯ", "Привет"},
                             {"gbk", "TXT", "你好"},
                             {"west", "TXT", "café €"},
                             {"web", "TXT", "Zürich"},
                             // The record is kept, with U+FFFD for the byte that could not be read.
                             {"web", "TXT", "a\uFFFDb"},
                         });
    // Reported once, naming the table, the record and the field.
    const std::string report = "web, record #2: Field TXT holds text that is not valid in code page UTF-8";
    const auto first = console.find(report);
    EXPECT_NE(first, std::string::npos) << console;
    EXPECT_EQ(console.find(report, first + 1), std::string::npos) << console;
    EXPECT_EQ(console.find("record #1:"), std::string::npos) << console;
}

TEST_P(same_data, direct_conversion_and_loaded_dump_hold_the_same_tables_and_rows) {
    const folder_case& c = GetParam();
    if (c.label.empty()) GTEST_SKIP() << "the shared corpus is not present at " TBM_CORPUS_DIR;
    TBM_REQUIRE_TEST_SERVER(srv);
    if (c.logical_as_bit) {
        convert_both_ways(srv, c.label + " --log2int", c.folder, {"--log2int"});
        return;
    }
    const auto myisam = convert_both_ways(srv, c.label, c.folder, {});
    SCOPED_TRACE("--engine=InnoDB");
    const auto innodb = convert_both_ways(srv, c.label + " innodb", c.folder, {"--engine=InnoDB"});
    EXPECT_EQ(describe_differences(rows_only(myisam, "MyISAM"), rows_only(innodb, "InnoDB"), "MyISAM", "InnoDB"), "");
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
        // Stored as UTF-8: the table names no code page, so its bytes are 1252 (é, €).
        EXPECT_EQ(marks->rows[0][1], std::string("a'b\\c\x1A\xC3\xA9\xE2\x82\xAC`\"d"));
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
