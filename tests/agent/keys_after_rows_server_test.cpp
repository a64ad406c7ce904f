// Plain keys built after the rows, straight onto a server and in a dump for today's servers:
// the tables end with the keys one CREATE TABLE holding all of them gives, in the same order,
// and a UNIQUE key still refuses the records that repeat it, each reported for itself.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_reading.h"
#include "server_snapshot.h"
#include "support/cdx_builder.h"
#include "support/dbf_builder.h"
#include "support/test_folder.h"
#include "support/test_server.h"
#include "tbmconv_runner.h"

namespace fs = std::filesystem;
using namespace tbm_agent_test;

namespace {

std::string database_name(const std::string& tag) { return "tbmk_" + tag + "_" + std::to_string(::getpid()); }

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

run_result convert(const tbm_test::server_settings& server, const fs::path& source, const std::string& database,
                   const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--src=" + source.string(),         "--dest=" + database,
                                     "--mysqlh=" + server.host,          "--port=" + std::to_string(server.port),
                                     "--mysqlu=" + server.user,          "--mysqlp=" + server.password};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tbmconv(args);
}

// A Visual FoxPro table with a compound index: CODE C(4) under a candidate tag (UNIQUE), NAME
// C(10) and QTY N(5) under plain tags, listed so that a plain tag comes before the unique one.
void write_keyed_table(const fs::path& folder, const std::string& stem,
                       const std::vector<std::vector<std::string>>& records) {
    tbm_test::dbf_builder b;
    b.version(0x30).table_flags(0x01).header_padding(263).field("CODE", 'C', 4).field("NAME", 'C', 10).field(
        "QTY", 'N', 5);
    for (const auto& r : records) b.record(r);
    b.write(folder / (stem + ".dbf"));
    tbm_test::cdx_image({{"NAME", "UPPER(name)", ""}, {"CODE", "code", "", 0x64}, {"QTY", "qty", ""}})
        .write(folder / (stem + ".cdx"));
}

std::string code_of(std::uint32_t i) { return std::to_string(i); }

// The dump with every key back in its CREATE TABLE: what one statement per table makes, as the
// reference the tables built in two steps must equal.
std::string keys_in_create_table(const dump_contents& dump) {
    std::map<std::string, std::vector<std::string>> added;  // quoted table name -> clauses
    const std::string alter = "ALTER TABLE ";
    const std::string add = " ADD ";
    for (const std::string& line : dump.lines) {
        if (line.rfind(alter, 0) != 0) continue;
        const std::size_t at = line.find(add);
        if (at == std::string::npos) continue;
        std::string rest = line.substr(at + add.size());
        if (!rest.empty() && rest.back() == ';') rest.pop_back();
        std::vector<std::string>& clauses = added[line.substr(alter.size(), at - alter.size())];
        for (std::size_t from = 0;;) {
            const std::size_t next = rest.find(", ADD ", from);
            clauses.push_back(rest.substr(from, next - from));
            if (next == std::string::npos) break;
            from = next + 6;
        }
    }
    std::string out;
    std::string table;  // the CREATE TABLE being copied
    for (const std::string& line : dump.lines) {
        if (line.rfind(alter, 0) == 0) continue;  // the keys added, switched off or on
        if (line.rfind("CREATE TABLE ", 0) == 0) table = line.substr(13, line.size() - 13 - 2);
        if (!table.empty() && line.rfind(")", 0) == 0) {
            for (const std::string& clause : added[table]) {
                out.insert(out.size() - 1, ",");
                out += "  " + clause + "\n";
            }
            table.clear();
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace

// Corpus folders with index files and a built table whose plain key comes before its unique one,
// in each engine that builds keys its own way: the direct tables, the dump as loaded, and the
// reference made of one CREATE TABLE per table hold the same definitions and rows.
TEST(keys_after_rows, tables_end_with_the_keys_of_one_create_table) {
    TBM_REQUIRE_TEST_SERVER(server);
    const fs::path corpus = tbm_test::corpus_dir();
    const tbm_test::temp_folder built;
    write_keyed_table(built.path(), "keyed", {{"A1", "apple", "   10"}, {"B2", "pear", "   20"}, {"C3", "plum", "   30"}});
    struct folder_case {
        std::string label;
        fs::path folder;
    };
    std::vector<folder_case> folders = {{"built", built.path()}};
    if (!corpus.empty()) {
        folders.push_back({"foxprodb", corpus / "infused-dbf/foxprodb"});
        folders.push_back({"xbase", corpus / "php-xbase/foxpro"});
    }
    const tbm_test::temp_folder home;  // the dump options' defaults, whatever the user keeps
    run_options dump_options;
    dump_options.environment["XDG_CONFIG_HOME"] = home.path().string();

    for (const std::string engine : {"MyISAM", "InnoDB", "Aria"}) {
        for (const folder_case& f : folders) {
            SCOPED_TRACE(f.label + " " + engine);
            const database_guard direct(server, database_name("direct"));
            const database_guard loaded(server, database_name("loaded"));
            const database_guard reference(server, database_name("reference"));
            const run_result r = convert(server, f.folder, direct.name(), {"--engine=" + engine});
            EXPECT_EQ(r.status, 0) << r.out << r.err;

            const tbm_test::temp_folder out;
            const std::string dump_path = out.file("keys.sql");
            const run_result d = run_tbmconv({"--dump", "--src=" + f.folder.string(), "--dest=" + dump_path,
                                              "--mysqlv=" + server_version_text(server), "--engine=" + engine},
                                             dump_options);
            ASSERT_EQ(d.status, 0) << d.out << d.err;
            const dump_contents dump = read_dump(dump_path);
            tbm_test::write_file(out.file("reference.sql"), keys_in_create_table(dump));
            for (const auto& [name, file] : {std::pair{loaded.name(), dump_path}, {reference.name(), out.file("reference.sql")}}) {
                client_rows(server, "CREATE DATABASE `" + name + "`");
                const client_result load = run_client(server, {name}, file);
                ASSERT_EQ(load.status, 0) << load.err;
            }
            const auto direct_tables = read_database(server, direct.name());
            EXPECT_EQ(direct_tables.size(), table_lines(r.out).size()) << r.out;
            EXPECT_EQ(describe_differences(read_database(server, reference.name()), direct_tables, "one statement",
                                           "keys after the rows"),
                      "");
            EXPECT_EQ(describe_differences(read_database(server, loaded.name()), direct_tables, "dump", "direct"), "");

            if (f.label != "built") continue;
            // The key lines in the order the one statement gives them.
            const std::string text = client_rows(server, "SHOW CREATE TABLE `" + direct.name() + "`.keyed").at(0).at(1);
            const std::size_t unique = text.find("UNIQUE KEY `CODE` (`CODE`)");
            const std::size_t name = text.find("KEY `NAME` (`NAME`)");
            const std::size_t qty = text.find("KEY `QTY` (`QTY`)");
            EXPECT_TRUE(unique != std::string::npos && name != std::string::npos && qty != std::string::npos &&
                        unique < name && name < qty)
                << text;
            // And the dump builds them after the rows: the unique key at once, the plain ones
            // switched off for the rows (MyISAM, Aria) or added after them (other engines).
            const dump_table* keyed = dump.find("keyed");
            ASSERT_NE(keyed, nullptr);
            EXPECT_TRUE(holds(keyed->create_text, "UNIQUE `CODE` (`CODE`)")) << keyed->create_text;
            const std::size_t first_insert = dump.text.find("INSERT INTO `keyed`");
            const std::size_t last_insert = dump.text.rfind("INSERT INTO `keyed`");
            ASSERT_NE(first_insert, std::string::npos);
            if (engine == "InnoDB") {
                EXPECT_FALSE(holds(keyed->create_text, "INDEX")) << keyed->create_text;
                EXPECT_GT(dump.text.find("ALTER TABLE `keyed` ADD INDEX `NAME` (`NAME`), ADD INDEX `QTY` (`QTY`);"),
                          last_insert);
            } else {
                EXPECT_TRUE(holds(keyed->create_text, "INDEX `NAME` (`NAME`)")) << keyed->create_text;
                EXPECT_LT(dump.text.find("ALTER TABLE `keyed` DISABLE KEYS;"), first_insert);
                EXPECT_GT(dump.text.find("ALTER TABLE `keyed` ENABLE KEYS;"), last_insert);
            }
        }
    }
}

// A record repeating a UNIQUE key at records 3, 500 and the last, inside statements of many
// rows, while the plain keys wait for the rows: each is refused and reported for itself, every
// other record arrives, and the table ends with all its keys.
TEST(keys_after_rows, duplicates_of_a_unique_key_are_reported_per_record) {
    TBM_REQUIRE_TEST_SERVER(server);
    constexpr std::uint32_t total = 1203;
    const std::set<std::uint32_t> repeats = {3, 500, total};
    const tbm_test::temp_folder source;
    std::vector<std::vector<std::string>> records;
    for (std::uint32_t i = 1; i <= total; ++i) {
        // A repeat takes the code of the record before it.
        const std::string code = code_of(repeats.count(i) != 0 ? i - 1 : i);
        records.push_back({code, "name " + std::to_string(i % 97), std::to_string(i % 1000)});
    }
    write_keyed_table(source.path(), "big", records);

    for (const std::string engine : {"MyISAM", "InnoDB", "Aria"}) {
        SCOPED_TRACE(engine);
        const database_guard db(server, database_name("dup_" + engine));
        const run_result r = convert(server, source.path(), db.name(), {"--engine=" + engine});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(reported_records(r.out)["big"], repeats) << r.out;
        for (const std::uint32_t number : repeats)
            EXPECT_TRUE(holds(r.out, "Error:\nbig, record #" + std::to_string(number) + ": " + friendly(1062))) << r.out;
        EXPECT_EQ(client_rows(server, "SELECT COUNT(*), COUNT(DISTINCT CODE) FROM `" + db.name() + "`.big"),
                  (std::vector<std::vector<std::string>>{{std::to_string(total - 3), std::to_string(total - 3)}}));
        // The record that came first keeps its code.
        EXPECT_EQ(client_rows(server, "SELECT NAME FROM `" + db.name() + "`.big WHERE CODE = '" + code_of(499) + "'"),
                  (std::vector<std::vector<std::string>>{{"name " + std::to_string(499 % 97)}}));
        const auto keys = client_rows(server, "SELECT INDEX_NAME, NON_UNIQUE, COMMENT FROM information_schema.STATISTICS "
                                              "WHERE TABLE_SCHEMA = '" + db.name() + "' ORDER BY INDEX_NAME");
        EXPECT_EQ(keys, (std::vector<std::vector<std::string>>{{"CODE", "0", ""}, {"NAME", "1", ""}, {"QTY", "1", ""}}));
    }
}
