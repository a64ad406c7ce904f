// Keys from the tables' own index files and long names from a database container, as a dump
// shows them: the corpus container's tables with their tags as keys, tags that cannot become
// keys told once per table, and a damaged index file costing no record.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_reading.h"
#include "support/cdx_builder.h"
#include "support/dbf_builder.h"
#include "support/test_folder.h"
#include "tbmconv_runner.h"

namespace fs = std::filesystem;
using namespace tbm_agent_test;

namespace {

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A dump for today's servers (names quoted).
run_result dump(const fs::path& source, const std::string& dump_path) {
    return run_tbmconv({"--dump", "--src=" + source.string(), "--dest=" + dump_path, "--mysqlv=10.11.0"});
}

// A Visual FoxPro table flagged as having an index file: CODE C(4), NAME C(10), QTY N(5).
void write_indexed_table(const fs::path& path, const std::vector<std::vector<std::string>>& records) {
    tbm_test::dbf_builder b;
    b.version(0x30).table_flags(0x01).header_padding(263).field("CODE", 'C', 4).field("NAME", 'C', 10).field(
        "QTY", 'N', 5);
    for (const auto& r : records) b.record(r);
    b.write(path);
}

}  // namespace

TEST(tbmconv_keys, corpus_container_tables_keep_their_keys_and_long_names) {
    const fs::path corpus = tbm_test::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "corpus folder absent: database container";
    const tbm_test::temp_folder dest;
    const std::string dump_path = dest.file("out.sql");
    const run_result r = dump(corpus / "infused-dbf/foxprodb", dump_path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(holds(r.out, "index")) << r.out;
    const dump_contents d = read_dump(dump_path);

    // The keys as the tag headers hold them: candidate tags unique, the container's primary
    // tag the primary key, the others plain; expressions naming long field names resolved.
    struct expected_table {
        const char* name;
        std::vector<std::string> parts;
    };
    const expected_table cases[] = {
        {"contacts",
         {"`company_name` VARCHAR(50)", "`contacts_interests` VARCHAR(254)", "UNIQUE `CONTACT_ID` (`contact_id`)",
          "INDEX `TYPE_ID` (`contact_type_id`)"}},
        {"calls", {"`call_id` INT", "UNIQUE `CALL_ID` (`call_id`)", "INDEX `CONTACT_ID` (`contact_id`)"}},
        {"types", {"`contact_type_id` INT NOT NULL", "`contact_type` VARCHAR(50)", "PRIMARY KEY (`contact_type_id`)"}},
        {"setup", {"`key_name` VARCHAR(50) NOT NULL", "PRIMARY KEY (`key_name`)"}},
    };
    for (const expected_table& c : cases) {
        const dump_table* t = d.find(c.name);
        ASSERT_NE(t, nullptr) << c.name;
        for (const std::string& part : c.parts) EXPECT_TRUE(holds(t->create_text, part)) << part << "\n" << t->create_text;
    }
    EXPECT_FALSE(holds(d.find("contacts")->create_text, "COMPANY_NA"));
    EXPECT_EQ(d.find("contacts")->inserts, 5u);
    EXPECT_EQ(d.find("calls")->inserts, 16u);

}

// Tags that cannot be keys are named once per table with their expressions; a damaged index
// file is told once and every record still arrives.
TEST(tbmconv_keys, skipped_tags_and_damaged_index_files_are_told_once) {
    const tbm_test::temp_folder source;
    const std::vector<std::vector<std::string>> records = {{"A1", "apple", "    1"}, {"B2", "pear", "    2"}};
    write_indexed_table(source.path() / "a_tags.dbf", records);
    tbm_test::cdx_image({{"CODE", "code", "", 0x64},
                         {"BYQTY", "STR(qty,5)+name", ""},
                         {"PART", "LEFT(name,3)", ""},
                         {"LIVE", "code", "!DELETED()", 0x6c}})
        .write(source.path() / "a_tags.cdx");
    write_indexed_table(source.path() / "b_damaged.dbf", records);
    tbm_test::cdx_image({{"CODE", "code", ""}}).resize(700).write(source.path() / "b_damaged.cdx");

    const tbm_test::temp_folder dest;
    const std::string dump_path = dest.file("out.sql");
    const run_result r = dump(source.path(), dump_path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string skipped =
        "Index tags not converted to keys: PART (LEFT(name,3)): no plain fields; LIVE (code FOR !DELETED()): a FOR "
        "filter";
    EXPECT_TRUE(holds(r.out, skipped)) << r.out;
    EXPECT_EQ(r.out.find(skipped), r.out.rfind(skipped)) << r.out;
    const std::string damaged = "The index file " + (source.path() / "b_damaged.cdx").string() + " cannot be read";
    EXPECT_TRUE(holds(r.out, damaged)) << r.out;
    EXPECT_EQ(r.out.find(damaged), r.out.rfind(damaged)) << r.out;

    const dump_contents d = read_dump(dump_path);
    const dump_table* tags = d.find("a_tags");
    ASSERT_NE(tags, nullptr);
    EXPECT_TRUE(holds(tags->create_text, "UNIQUE `CODE` (`CODE`)")) << tags->create_text;
    EXPECT_TRUE(holds(tags->create_text, "INDEX `BYQTY` (`QTY`, `NAME`)")) << tags->create_text;
    EXPECT_FALSE(holds(tags->create_text, "PART")) << tags->create_text;
    EXPECT_FALSE(holds(tags->create_text, "LIVE")) << tags->create_text;
    EXPECT_EQ(tags->inserts, 2u);
    ASSERT_NE(d.find("b_damaged"), nullptr);
    EXPECT_FALSE(holds(d.find("b_damaged")->create_text, "INDEX")) << d.find("b_damaged")->create_text;
    EXPECT_EQ(d.find("b_damaged")->inserts, 2u);
}

// Long names pass the same rules as every name: decoded from the tables' code page, cut to
// what the server takes, made unique; keys follow the columns to their new names.
TEST(tbmconv_keys, long_names_go_through_the_name_rules) {
    const tbm_test::temp_folder source;
    const std::string long_field(70, 'x');
    const std::string umlaut_field = "gr\xF6\xDF" "e";  // "größe" in code page 1252
    tbm_test::write_container(source.path(), "shop",
                              {{"a_first.dbf", "Orders", {"order_code", long_field, umlaut_field}, "code"},
                               {"b_second.dbf", "orders", {"order_code", "name", "qty"}, ""}});
    for (const char* table : {"a_first", "b_second"}) {
        tbm_test::dbf_builder b;
        b.version(0x30).table_flags(0x01).header_padding(263).field("ORDER_CODE", 'C', 4).field("XXXXXXXXXX", 'C', 10)
            .field("GR\xD6\xDF" "E", 'N', 5);
        b.record({"A1", "apple", "    1"}).record({"B2", "pear", "    2"});
        tbm_test::byte_image img = b.image();
        img.put_u8(29, 0x03);  // code page 1252
        tbm_test::set_backlink(img, 3, "SHOP.DBC");
        img.write(source.path() / (std::string(table) + ".dbf"));
        tbm_test::cdx_image({{"CODE", "order_code", "", 0x64}, {"BY\xC4", "STR(" + umlaut_field + ",5)", ""}})
            .write(source.path() / (std::string(table) + ".cdx"));
    }
    const tbm_test::temp_folder dest;
    const std::string dump_path = dest.file("out.sql");
    const run_result r = dump(source.path(), dump_path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const dump_contents d = read_dump(dump_path);
    ASSERT_EQ(d.tables.size(), 2u) << d.text;
    const dump_table& first = d.tables[0];
    const dump_table& second = d.tables[1];
    EXPECT_EQ(first.name, "Orders");
    EXPECT_NE(second.name, "Orders");
    EXPECT_FALSE(second.name.empty());
    EXPECT_TRUE(holds(first.create_text, "`order_code` VARCHAR(4) NOT NULL")) << first.create_text;
    // The 70 characters are cut to what an identifier may hold.
    std::smatch cut;
    ASSERT_TRUE(std::regex_search(first.create_text, cut, std::regex("`(x+)` VARCHAR\\(10\\)"))) << first.create_text;
    EXPECT_GE(cut[1].length(), 60);
    EXPECT_LE(cut[1].length(), 64);
    EXPECT_TRUE(holds(first.create_text, "`gr\xC3\xB6\xC3\x9F" "e` INT")) << first.create_text;
    EXPECT_TRUE(holds(first.create_text, "PRIMARY KEY (`order_code`)")) << first.create_text;
    // The tag name "BYÄ" in code page 1252, decoded like the column names.
    EXPECT_TRUE(holds(first.create_text, "INDEX `BY\xC3\x84` (`gr\xC3\xB6\xC3\x9F" "e`)")) << first.create_text;
    EXPECT_TRUE(holds(second.create_text, "UNIQUE `CODE` (`order_code`)")) << second.create_text;
    EXPECT_TRUE(holds(second.create_text, "`qty` INT")) << second.create_text;
    EXPECT_EQ(first.inserts, 2u);
    EXPECT_EQ(second.inserts, 2u);
}
