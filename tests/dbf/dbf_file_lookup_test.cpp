// The folder listing that companion files are looked up in: it answers as a fresh read of the
// folder would, it is consulted instead of the folder once taken, and a table opened through
// the folder database finds its companions through it.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/dbf_database.h"
#include "dbf/dbf_file_lookup.h"
#include "dbf/dbf_memo.h"
#include "support/dbf_builder.h"
#include "support/test_folder.h"

using namespace tbm_test;
namespace fs = std::filesystem;

TEST(dbf_folder_listing, answers_every_lookup_as_a_read_of_the_folder_does) {
    struct lookup_case {
        const char* name;
        std::vector<std::string> files;  // the folder's files
        std::string table;               // the table file whose companion is looked for
        std::string extension;
        std::string expected;            // the companion's file name, "" for none
    };
    const lookup_case cases[] = {
        {"another spelling", {"ORDERS.DBF", "Orders.Fpt"}, "ORDERS.DBF", "fpt", "Orders.Fpt"},
        {"the first in byte order", {"a.dbf", "A.Fpt", "a.FPt"}, "a.dbf", "fpt", "A.Fpt"},
        {"none", {"ORDERS.DBF", "orders.txt"}, "ORDERS.DBF", "fpt", ""},
        // On a case-keeping file system A.DBT is the memo of A.DBF, not of a.dbf.
        {"another table's memo", {"a.dbf", "A.DBF", "A.DBT"}, "a.dbf", "dbt", ""},
        {"a table's own odd spelling", {"a.dbf", "A.DBF", "a.Dbt"}, "a.dbf", "dbt", "a.Dbt"},
        {"a folder is no file", {"items.dbf", "Items.Cdx/"}, "items.dbf", "cdx", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder folder;
        for (const std::string& file : c.files) {
            if (file.back() == '/') fs::create_directory(folder.path() / file.substr(0, file.size() - 1));
            else write_file(folder.path() / file, std::string("x"));
        }
        const dbf_folder_listing listing(folder.path().string());
        EXPECT_TRUE(listing.is_complete());
        const std::string table = folder.file(c.table);
        const std::string expected = c.expected.empty() ? std::string() : folder.file(c.expected);
        EXPECT_EQ(dbf_find_companion(table, c.extension, &listing), expected);
        EXPECT_EQ(dbf_find_companion(table, c.extension), expected) << "without a listing";
    }
}

TEST(dbf_folder_listing, once_taken_it_is_consulted_instead_of_the_folder) {
    temp_folder folder;
    write_file(folder.path() / "ORDERS.DBF", std::string("x"));
    write_file(folder.path() / "items.dbf", std::string("x"));
    const std::string orders = folder.file("ORDERS.DBF");
    dbf_folder_listing listing(folder.path().string());
    EXPECT_EQ(listing.names(), (std::vector<std::string>{"items.dbf", "ORDERS.DBF"}));

    // A file of an odd spelling that arrives later is not listed, and so not found through
    // the listing; a read of the folder finds it.
    write_file(folder.path() / "Orders.Cpg", std::string("1252"));
    EXPECT_EQ(dbf_find_companion(orders, "cpg", &listing), "");
    EXPECT_EQ(dbf_find_companion(orders, "cpg"), folder.file("Orders.Cpg"));
    listing.add("Orders.Cpg");
    EXPECT_EQ(dbf_find_companion(orders, "cpg", &listing), folder.file("Orders.Cpg"));
    EXPECT_EQ(listing.same_names("orders.CPG"), std::vector<std::string>{"Orders.Cpg"});
    listing.remove("Orders.Cpg");
    EXPECT_TRUE(listing.same_names("orders.cpg").empty());

    // The usual spellings are tried on the file system first, listed or not.
    write_file(folder.path() / "ORDERS.FPT", std::string("x"));
    EXPECT_EQ(dbf_find_companion(orders, "fpt", &listing), folder.file("ORDERS.FPT"));

    // A listing of another folder is no answer for this one.
    temp_folder other;
    const dbf_folder_listing other_listing(other.path().string());
    EXPECT_FALSE(other_listing.is_of(folder.path().string()));
    EXPECT_TRUE(listing.is_of(folder.path().string() + "/"));
    EXPECT_EQ(dbf_find_companion(orders, "cpg", &other_listing), folder.file("Orders.Cpg"));
    EXPECT_EQ(dbf_find_file_nocase(folder.path().string(), "orders.cpg", &other_listing), folder.file("Orders.Cpg"));
    EXPECT_EQ(dbf_find_file_nocase(folder.path().string(), "orders.cpg", &listing), "");

    const dbf_folder_listing missing((folder.path() / "missing").string());
    EXPECT_FALSE(missing.is_complete());
    EXPECT_TRUE(missing.names().empty());
}

TEST(dbf_folder_listing, the_folder_database_opens_tables_through_its_one_listing) {
    temp_folder folder;
    dbf_builder().version(0x83).field("NOTE", 'M', 10).record({"         1"}).write(folder.path() / "Notes.DBF");
    dbt3_memo_builder().memo(1, "listed").write(folder.path() / "NOTES.Dbt");
    dbf_database db(folder.path().string(), udb_open_read);

    auto table = db.get_table("notes", udb_open_read);
    const auto& notes = static_cast<dbf_recordset&>(*table);
    ASSERT_NE(notes.folder_listing(), nullptr);
    EXPECT_TRUE(notes.folder_listing()->is_of(folder.path().string()));
    ASSERT_NE(notes.memo_file(), nullptr);
    EXPECT_EQ(notes.memo_file()->file_name(), folder.file("NOTES.Dbt"));
    udb_record* record = table->get_item();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ((*record)[0].get_string(), "listed");
}

TEST(dbf_read_open_error, tells_why_a_file_does_not_open_for_reading) {
    temp_folder folder;
    write_file(folder.path() / "table.dbf", std::string("x"));
    EXPECT_EQ(dbf_read_open_error(folder.file("table.dbf")), 0);
    EXPECT_EQ(dbf_read_open_error(folder.file("missing.dbf")), ENOENT);
    EXPECT_EQ(dbf_read_open_error(folder.path().string()), EISDIR);
    EXPECT_EQ(dbf_read_open_error(""), ENOENT);
    EXPECT_EQ(dbf_system_reason(EACCES), "Permission denied");
}
