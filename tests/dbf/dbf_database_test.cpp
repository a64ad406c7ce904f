// The folder of DBF tables as a database: the table list, case-blind lookup of tables and memo
// files on a case-sensitive file system, deletion, internal errors, the field-name validator,
// and the write side by a round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dbf/dbf_database.h"
#include "dbf/dbf_exception.h"
#include "dbf/dbf_validator.h"
#include "support/dbf_builder.h"
#include "support/test_folder.h"
#include "toolkit/tk_exception.h"
#include "values/ole_variant.h"

using namespace tbm_test;
namespace fs = std::filesystem;

namespace {

// Comparing as sets keeps the listing checks independent of the order table_names returns.
std::set<std::string> as_set(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

// A one-field table whose single C(5) record says which file it is.
void write_marked_table(const fs::path& path, const std::string& mark, std::uint32_t records = 1) {
    dbf_builder b;
    b.field("MARK", 'C', 5);
    for (std::uint32_t i = 0; i < records; ++i) b.record({mark});
    b.write(path);
}

// Returns placeholder text instead of dereferencing a null or empty record, so a broken table
// shows up as a string mismatch rather than a crash.
std::string first_value(udb_database& db, const std::string& table) {
    auto rs = db.get_table(table, udb_open_read);
    udb_record* rec = rs->get_item();
    if (rec == nullptr || rec->empty()) return "<no record>";
    return (*rec)[0].is_empty() ? "<empty>" : std::string((*rec)[0].get_string());
}

// type says which handler caught the exception, and level stays -1 unless an exception set it.
struct raised {
    std::string type;  // "internal", "dbf" or "toolkit"
    std::string message;
    int level = -1;
};

// Catch clauses are tried in order, so tk_exception comes last and only receives what the first
// two did not match. No exception gives nullopt, and any other exception type propagates out of
// the helper.
std::optional<raised> raised_by(const std::function<void()>& action) {
    try {
        action();
    } catch (const tk_mail_assertion& e) {
        return raised{"internal", e.what(), e.level};
    } catch (const dbf_exception& e) {
        return raised{"dbf", e.what(), e.level};
    } catch (const tk_exception& e) {
        return raised{"toolkit", e.what(), e.level};
    }
    return std::nullopt;
}

// Builds a field descriptor with the given name, type, size and flags, an empty default value, and
// both boolean arguments false.
t_ftd column(const std::string& name, ole_vartype vt, std::uint32_t size = 0, std::int32_t flags = 0) {
    return t_ftd(size, name, vt, false, false, ole_variant(), flags);
}

}  // namespace

TEST(dbf_database, lists_every_file_ending_in_dbf_in_any_case_and_nothing_else) {
    temp_folder folder;
    write_marked_table(folder.path() / "Orders.DBF", "o");
    write_marked_table(folder.path() / "items.dbf", "i");
    write_marked_table(folder.path() / "UPPER.Dbf", "u");
    write_file(folder.path() / "notes.txt", std::string("not a table"));
    write_file(folder.path() / "orders.dbf.bak", std::string("not a table"));
    fs::create_directory(folder.path() / "archive.dbf");  // a folder named like a table
    write_marked_table(folder.path() / ".DBF", "dot");    // no name left without the extension

    dbf_database db(folder.path().string(), udb_open_read);
    EXPECT_EQ(as_set(db.table_names()), (std::set<std::string>{"orders", "items", "upper", ".DBF"}));
    EXPECT_EQ(first_value(db, ".DBF"), "dot");
    // The lookup ignores case: "ORDERS" finds the listed "orders".
    EXPECT_TRUE(db.is_table_exist("ORDERS"));
    EXPECT_FALSE(db.is_table_exist("archive"));
    EXPECT_EQ(db.get_folder(), folder.path().string());
}

TEST(dbf_database, an_empty_folder_has_no_tables) {
    temp_folder folder;
    dbf_database db(folder.path().string(), udb_open_read);
    EXPECT_TRUE(db.table_names().empty());
}

// The result is the folder, a "/", and a file name. A listed or existing file keeps its real
// spelling, however the name was asked for. Otherwise the name is lower-cased and ".dbf" is
// appended only when it does not already end in it, so "Y.DBF" gives "y.dbf" and "New" gives
// "new.dbf".
TEST(dbf_database, full_table_name_keeps_the_folder_and_the_real_file_name) {
    temp_folder folder;
    const fs::path data = folder.path() / "Data" / "Shop";
    fs::create_directories(data);
    write_marked_table(data / "ORDERS.DBF", "o");
    const std::string dir = data.string() + "/";
    dbf_database db(data.string(), udb_open_read);

    const std::pair<std::string, std::string> cases[] = {
        {"orders", "ORDERS.DBF"},      // a listed table keeps its file's spelling
        {"Orders", "ORDERS.DBF"},
        {"orders.DBF", "ORDERS.DBF"},  // not listed under that name, but the file is there
        {"New", "new.dbf"},            // no such file: the lower-cased name
        {"x.dbf", "x.dbf"},            // no second extension
        {"Y.DBF", "y.dbf"},
    };
    for (const auto& [name, file] : cases) EXPECT_EQ(db.get_full_table_name(name), dir + file) << name;
}

// Each case pairs a version byte with a memo file whose name differs in case from the table's. The
// memo field holds the block number that its memo builder wrote to. It is written as right-aligned
// text in ten bytes, as four little-endian bytes for the length-4 field, or through
// smt_block_field. The table is opened under a name in yet another case, and the memo must still
// be found and read.
TEST(dbf_database, get_table_opens_the_real_file_and_finds_its_memo_in_any_case) {
    struct table_case {
        const char* table_file;
        std::uint8_t version;
        std::uint8_t table_flags;
        char field_length;
        std::string field;
        const char* memo_file;
        std::function<std::string()> memo;
        const char* name;
        std::string expected;
    };
    const table_case cases[] = {
        {"ORDERS.DBF", 0x83, 0, 10, "         1", "orders.dbt", [] { return dbt3_memo_builder().memo(1, "dBase III").bytes(); },
         "orders", "dBase III"},
        {"Items.dbf", 0x8B, 0, 10, "         2", "ITEMS.DBT",
         [] { return dbt4_memo_builder(64).memo(2, "dBase IV").bytes(); }, "ITEMS", "dBase IV"},
        {"fox.DBF", 0xF5, 0, 10, "         8", "Fox.Fpt", [] { return fpt_memo_builder(64).memo(8, "FoxPro").bytes(); },
         "fox", "FoxPro"},
        {"VISUAL.dbf", 0x30, 0x02, 4, le32(9), "visual.FPT",
         [] { return fpt_memo_builder(64).memo(9, "Visual FoxPro").bytes(); }, "Visual", "Visual FoxPro"},
        {"SMT.DBF", 0xE5, 0, 10, smt_block_field(20), "smt.smt", [] { return smt_memo_builder(32).memo(20, "SMT").bytes(); },
         "smt", "SMT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table_file);
        temp_folder folder;
        dbf_builder b;
        b.version(c.version).table_flags(c.table_flags).field("NOTE", 'M', static_cast<std::uint8_t>(c.field_length));
        b.record({c.field});
        b.write(folder.path() / c.table_file);
        write_file(folder.path() / c.memo_file, c.memo());

        dbf_database db(folder.path().string(), udb_open_read);
        auto rs = db.get_table(c.name, udb_open_read);
        // path() reports the file as spelled on disk, not as asked for.
        EXPECT_EQ(static_cast<dbf_recordset&>(*rs).path(), folder.file(c.table_file));
        udb_record* rec = rs->get_item();
        ASSERT_NE(rec, nullptr);
        ASSERT_EQ((*rec)[0].get_vt(), VT_BSTR);
        EXPECT_EQ((*rec)[0].get_string(), c.expected);
    }
}

// On a case-sensitive file system, orders.dbf and ORDERS.DBF are two tables and keep their own
// records. Which listed name maps to which file is not assumed, so the marks are compared as a
// set.
TEST(dbf_database, tables_differing_only_in_case_stay_apart) {
    temp_folder folder;
    write_marked_table(folder.path() / "orders.dbf", "lower", 1);
    write_marked_table(folder.path() / "ORDERS.DBF", "upper", 2);
    dbf_database db(folder.path().string(), udb_open_read);
    ASSERT_EQ(db.table_names().size(), 2u);
    std::set<std::string> marks;
    for (const std::string& table : db.table_names()) marks.insert(first_value(db, table));
    EXPECT_EQ(marks, (std::set<std::string>{"lower", "upper"}));

    // The table to drop is chosen by its position in the list. The test then checks that the other
    // table's contents survive the deletion unchanged.
    const std::string dropped = db.table_names()[1];
    const std::string kept = db.table_names()[0];
    const std::string kept_mark = first_value(db, kept);
    EXPECT_TRUE(db.delete_tab(dropped));
    EXPECT_EQ(db.table_names(), std::vector<std::string>{kept});
    EXPECT_EQ(first_value(db, kept), kept_mark);
}

// Every misuse raises tk_mail_assertion at level 2. This covers a folder that cannot serve as a
// database, a second live instance, a table name that is absent or leads out of the folder through
// "..", create_table on a read-only database, and query.
TEST(dbf_database, misuse_is_an_internal_error) {
    temp_folder folder;
    write_marked_table(folder.path() / "orders.dbf", "o");
    write_file(folder.path() / "plain.txt", std::string("x"));
    const std::string dir = folder.path().string();
    udb_schema schema;
    schema.add_field(column("A", VT_I4));

    const std::pair<const char*, std::function<void()>> without_database[] = {
        {"missing folder", [&] { dbf_database db(dir + "/missing", udb_open_read); }},
        {"a file as folder", [&] { dbf_database db(dir + "/plain.txt", udb_open_read); }},
        {"empty folder path", [&] { dbf_database db("", udb_open_read); }},
    };
    for (const auto& [what, action] : without_database) {
        SCOPED_TRACE(what);
        const auto got = raised_by(action);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->type, "internal");
        EXPECT_EQ(got->level, 2);
    }

    dbf_database db(dir, udb_open_read);
    const std::pair<const char*, std::function<void()>> with_database[] = {
        {"second instance", [&] { dbf_database second(dir, udb_open_read); }},
        {"get_table of an absent table", [&] { db.get_table("absent", udb_open_read); }},
        {"get_table leaving the folder", [&] { db.get_table("../orders", udb_open_read); }},
        {"get_table of a parent", [&] { db.get_table("..", udb_open_read); }},
        {"delete_tab of an absent table", [&] { db.delete_tab("absent"); }},
        {"create_table on a read-only database", [&] { db.create_table("new", schema, udb_indexes()); }},
        {"query", [&] { db.query("SELECT 1"); }},
    };
    for (const auto& [what, action] : with_database) {
        SCOPED_TRACE(what);
        const auto got = raised_by(action);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->type, "internal");
        EXPECT_EQ(got->level, 2);
    }
    // instance() still returns the first database, so the failed second constructor did not
    // replace it.
    EXPECT_EQ(&dbf_database::instance(), &db);  // the failed second one left the first in place
    EXPECT_EQ(first_value(db, "orders"), "o");
}

// In created mode, creating a table whose file already exists is an internal error. In append
// mode, the same call opens the existing ORDERS.DBF with its one record and does not add a second
// listing.
TEST(dbf_database, creating_an_existing_table_opens_it_only_when_appending) {
    temp_folder folder;
    write_marked_table(folder.path() / "ORDERS.DBF", "o");
    udb_schema schema;
    schema.add_field(column("MARK", VT_BSTR, 4));
    {
        dbf_database db(folder.path().string(), udb_open_created);
        const auto got = raised_by([&] { db.create_table("orders", schema, udb_indexes()); });
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->type, "internal");
    }
    dbf_database db(folder.path().string(), udb_open_append);
    auto rs = db.create_table("orders", schema, udb_indexes());
    EXPECT_EQ(static_cast<dbf_recordset&>(*rs).path(), folder.file("ORDERS.DBF"));
    EXPECT_EQ(rs->get_record_count(), 1u);
    EXPECT_EQ(db.table_names().size(), 1u);
}

// Each damaged table raises dbf_exception at level 0 with its own message, and the other tables
// still open afterwards. short.dbf is 31 bytes, less than the 32-byte header of a DBF file.
TEST(dbf_database, damaged_tables_fail_with_their_message_and_leave_the_database_usable) {
    temp_folder folder;
    write_marked_table(folder.path() / "good.dbf", "g");
    dbf_builder fox;
    fox.version(0xF5).field("NOTE", 'M', 10).record({"         8"});
    fox.write(folder.path() / "FOX.DBF");
    std::string fox_memo = fpt_memo_builder(64).bytes();
    fox_memo[6] = fox_memo[7] = '\0';  // block size 0
    write_file(folder.path() / "fox.fpt", fox_memo);
    write_file(folder.path() / "short.dbf", std::string(31, '\x03'));
    dbf_builder pointer;
    // The record points to memo block 99, while the memo file holds only block 1.
    pointer.version(0x83).field("NOTE", 'M', 10).record({"        99"});
    pointer.write(folder.path() / "pointer.dbf");
    write_file(folder.path() / "POINTER.DBT", dbt3_memo_builder().memo(1, "x").bytes());

    dbf_database db(folder.path().string(), udb_open_read);
    const std::tuple<const char*, std::string, int> cases[] = {
        {"fox", "Memo file is corrupted", 0},
        {"short", "File does not comply with DBF format", 0},
    };
    for (const auto& [table, message, level] : cases) {
        SCOPED_TRACE(table);
        const auto got = raised_by([&] { db.get_table(table, udb_open_read); });
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->type, "dbf");
        EXPECT_EQ(got->message, message);
        EXPECT_EQ(got->level, level);
    }
    // A memo block past the end of its file costs that value only, not the record or the table.
    auto rs = db.get_table("pointer", udb_open_read);
    udb_record* r = nullptr;
    // get_item must not throw here. The bad memo value comes back as VT_EMPTY while the record
    // itself is returned.
    EXPECT_FALSE(raised_by([&] { r = rs->get_item(); }).has_value());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ((*r)[0].get_vt(), VT_EMPTY);
    EXPECT_EQ(first_value(db, "good"), "g");
}

// A missing memo file is passed to the open-warning callback with the table's path instead of
// being thrown. The memo field then reads empty, and the other fields are unaffected.
TEST(dbf_database, a_missing_memo_file_is_reported_and_the_table_opens_without_it) {
    temp_folder folder;
    dbf_builder b;
    b.version(0x83).field("NOTE", 'M', 10).field("NAME", 'C', 4).record({"         1", "abc"});
    b.write(folder.path() / "nomemo.dbf");
    dbf_database db(folder.path().string(), udb_open_read);
    std::vector<std::string> warnings;
    // The callback is set before get_table so that it receives what the open reports.
    db.set_open_warning([&](const std::string& path, const tk_exception& e) { warnings.push_back(path + ": " + e.what()); });
    auto rs = db.get_table("nomemo", udb_open_read);
    EXPECT_EQ(warnings, std::vector<std::string>{folder.file("nomemo.dbf") + ": Memo file not found"});
    udb_record* rec = rs->get_item();
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE((*rec)[0].is_empty());
    EXPECT_EQ((*rec)[1].get_string(), "abc");
}

// Deleting a table also removes its .dbt, .fpt and .smt files, whatever the case of their names,
// while files with other extensions such as orders.txt stay. Both calls return true.
TEST(dbf_database, delete_tab_removes_the_table_and_its_memo_files) {
    temp_folder folder;
    write_marked_table(folder.path() / "ORDERS.DBF", "o");
    write_file(folder.path() / "orders.dbt", std::string("m"));
    write_file(folder.path() / "Orders.Fpt", std::string("m"));
    write_file(folder.path() / "ORDERS.SMT", std::string("m"));
    write_file(folder.path() / "orders.txt", std::string("kept"));
    write_marked_table(folder.path() / "items.dbf", "i");

    dbf_database db(folder.path().string(), udb_open_read);
    EXPECT_TRUE(db.delete_tab("orders"));
    for (const char* gone : {"ORDERS.DBF", "orders.dbt", "Orders.Fpt", "ORDERS.SMT"})
        EXPECT_FALSE(fs::exists(folder.path() / gone)) << gone;
    EXPECT_TRUE(fs::exists(folder.path() / "orders.txt"));
    EXPECT_EQ(db.table_names(), std::vector<std::string>{"items"});

    EXPECT_TRUE(db.delete_tab("ITEMS"));  // no memo files: just the table
    EXPECT_FALSE(fs::exists(folder.path() / "items.dbf"));
    EXPECT_TRUE(db.table_names().empty());
}

// Field names take at most ten characters. They start with a letter or underscore and otherwise
// use letters, digits, "_" or "-". A blank, "$" or a byte above ASCII is refused. dbf_validator(n)
// limits length to n, and 0 means no limit.
TEST(dbf_validator, field_names_acceptable_to_a_dbf_file) {
    udb_schema none;
    dbf_fn_validator v(none);
    const std::pair<std::string, bool> cases[] = {
        {"NAME", true},         {"a-b_C9", true},      {"TEN_CHARS_", true}, {"ELEVEN_CHAR", false},
        {"", false},            {"1ST", false},        {"A B", false},       {"PRICE$", false},
        {"_LEAD", true},        {"caf\xE9", false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(v.is_acceptable(name), ok) << name;

    dbf_validator unlimited(0);
    EXPECT_TRUE(unlimited.is_acceptable(std::string(300, 'x')));
    EXPECT_TRUE(unlimited.is_acceptable("1ST"));  // only field names refuse a leading digit
    dbf_validator short_names(8);
    EXPECT_FALSE(short_names.is_acceptable("NINE_CHAR"));
}

// "1st price" gets an "A" in front and its blank becomes "_", giving exactly ten characters.
// "ORDER_DATE_X" cuts to ORDER_DATE, which is taken, so the stem is cut to seven characters and
// gets a three-digit counter. ORDER_D000 is taken too, which gives ORDER_D001. The byte 0xE9 and
// the blank each become "_" before the cut to ten.
TEST(dbf_validator, safe_field_names) {
    udb_schema fields;
    for (const char* name : {"1st price", "ORDER_DATE_X", "ORDER_DATE", "ORDER_D000"}) fields.add_field(column(name, VT_I4));
    dbf_fn_validator v(fields);
    const std::pair<std::string, std::string> cases[] = {
        {"1st price", "A1st_price"},   // letter in front, cut to 10, blank replaced
        {"ORDER_DATE_X", "ORDER_D001"},  // ORDER_DATE and ORDER_D000 are fields of the table
        {"caf\xE9 au lait", "caf__au_la"},
        {"", "A"},
        {"x", "x000"},                 // acceptable, but taken (registered below)
    };
    // The registration must come before the loop, so that "x" already counts as taken and gets
    // "000".
    v.add_generated_name("x");
    for (const auto& [name, safe] : cases) EXPECT_EQ(v.get_safe_name(name), safe) << name;

    // With no existing names, the cut to ten characters is enough and no counter is added.
    dbf_fn_validator fresh(udb_schema{});
    EXPECT_EQ(fresh.get_safe_name("ORDER_DATE_X"), "ORDER_DATE");

    // A thousand candidates taken: the stem is exhausted.
    dbf_fn_validator full(udb_schema{});
    full.add_generated_name("STEM");
    char name[16];
    for (int n = 0; n < 1000; ++n) {
        std::snprintf(name, sizeof name, "STEM%03d", n);
        full.add_generated_name(name);
    }
    try {
        full.get_safe_name("STEM");
        ADD_FAILURE() << "an exhausted stem must raise";
    } catch (const tk_mail_assertion& e) {
        EXPECT_EQ(e.level, 2);
    }
}

// Character fields get one byte more than their size: 1 gives C(2) and 255 gives C(256). Sizes 0
// and 256 become ten-byte M fields. The date flags pick D for 2, T for 1 or 3, and C(19) for 0.
// The decimal flags are written as precision times 256 plus scale, so 12*256+2 gives N(14,2).
// VT_I8 and VT_BLOB go to memo.
TEST(dbf_database, reverse_type_map) {
    struct map_case {
        t_ftd field;
        char type;
        std::uint16_t length;
        std::uint8_t decimals;
    };
    const map_case cases[] = {
        {column("a", VT_I1), 'N', 4, 0},
        {column("a", VT_I2), 'N', 6, 0},
        {column("a", VT_UI1), 'N', 6, 0},
        {column("a", VT_I4), 'N', 11, 0},
        {column("a", VT_UI2), 'N', 11, 0},
        {column("a", VT_INT), 'N', 11, 0},
        {column("a", VT_R4), 'N', 19, 5},
        {column("a", VT_CY), 'N', 19, 5},
        {column("a", VT_UI4), 'N', 19, 5},
        {column("a", VT_R8), 'B', 8, 0},
        {column("a", VT_DATE, 8, 2), 'D', 8, 0},
        {column("a", VT_DATE, 8, 1), 'T', 8, 0},
        {column("a", VT_DATE, 8, 3), 'T', 8, 0},
        {column("a", VT_DATE, 8, 0), 'C', 19, 0},
        {column("a", VT_BSTR, 1), 'C', 2, 0},
        {column("a", VT_BSTR, 255), 'C', 256, 0},
        {column("a", VT_BSTR, 0), 'M', 10, 0},
        {column("a", VT_BSTR, 256), 'M', 10, 0},
        {column("a", VT_BOOL), 'L', 1, 0},
        {column("a", VT_DECIMAL, 12, 12 * 256 + 2), 'N', 14, 2},
        {column("a", VT_I8), 'M', 10, 0},
        {column("a", VT_BLOB), 'M', 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "vartype " << c.field.vartype << " size " << c.field.size << " flags "
                                        << c.field.flags);
        const dbf_field_def def = dbf_field_def_of(c.field);
        EXPECT_EQ(def.type, c.type);
        EXPECT_EQ(def.length, c.length);
        EXPECT_EQ(def.decimals, c.decimals);
    }
}

// Creates a table, appends two rows, and checks the raw header bytes. It then reopens the table
// read-only and compares every value, including renamed and duplicate fields, the memos, and a
// 255-character text.
TEST(dbf_database, round_trip_create_append_and_read_back) {
    temp_folder folder;
    const fs::path dir = folder.path() / "Export";  // the folder keeps its capital
    fs::create_directory(dir);

    udb_schema schema;
    schema.add_field(column("NAME", VT_BSTR, 20));
    schema.add_field(column("QTY", VT_I4));
    schema.add_field(column("PRICE", VT_DECIMAL, 8, 8 * 256 + 2));
    schema.add_field(column("DAY", VT_DATE, 8, 2));
    schema.add_field(column("OK", VT_BOOL, 1, 1));
    schema.add_field(column("RATIO", VT_R8, 8));
    schema.add_field(column("NOTES", VT_BSTR, 0));
    schema.add_field(column("1st price", VT_I2));
    schema.add_field(column("NOTES", VT_BSTR, 300));  // a duplicate name, and a memo too
    schema.add_field(column("LONGTEXT", VT_BSTR, 255));  // 256 bytes: the high byte in the decimals

    ole_systemtime day{};
    day.year = 2005;
    day.month = 6;
    day.day = 15;
    const std::string long_note = std::string(700, 'n') + "end";
    struct row {
        std::string name;
        int qty;
        const char* price;
        bool ok;
        double ratio;
        std::string notes;
        short first;
        std::string second_notes;
        std::string long_text;
    };
    const row rows[] = {
        {"Widget", 42, "123.45", true, 1.5, "short note", 7, long_note, std::string(250, 'w') + "12345"},
        {"Gadget", -3, "-0.50", false, -2.25, "", -1, "second", "g"},
    };
    {
        // Created mode allows create_table. The database is closed at the end of the block before
        // the files are read back.
        dbf_database db(dir.string(), udb_open_created);
        auto rs = db.create_table("Orders", schema, udb_indexes());
        for (const row& r : rows) {
            udb_record rec(schema);
            rec[0].set_value(ole_variant(r.name));
            rec[1].set_value(ole_variant(r.qty));
            rec[2].set_value(ole_variant::make_from_string(r.price, VT_DECIMAL));
            rec[3].set_value(ole_variant(day));
            rec[4].set_value(ole_variant(r.ok));
            rec[5].set_value(ole_variant(r.ratio));
            // An empty note is left unset, so the memo field reads back as empty.
            if (!r.notes.empty()) rec[6].set_value(ole_variant(r.notes));
            rec[7].set_value(ole_variant(r.first));
            rec[8].set_value(ole_variant(r.second_notes));
            rec[9].set_value(ole_variant(r.long_text));
            rs->append_record(rec);
        }
        EXPECT_EQ(db.table_names(), std::vector<std::string>{"orders"});
        // The name map records the mapping the validator made for the renamed field under the
        // table's original name "Orders".
        EXPECT_EQ(db.names_map().get_fn_mapped_name("Orders", "1st price", false), "A1st_price");
    }

    // The files as other programs will see them.
    const auto table = read_file(dir / "orders.dbf");
    ASSERT_GE(table.size(), 32u);
    // This is the same version byte as the .dbt case in the get_table test, and orders.dbt is
    // written beside the table.
    EXPECT_EQ(table[0], 0x83);
    // Header length, little-endian: 32 bytes of header, plus 10 descriptors of 32 bytes, plus 1
    // terminator byte, gives 353.
    EXPECT_EQ(table[8] | table[9] << 8, 32 * 10 + 33);
    // The terminator sits right after the tenth descriptor, at 32 + 10 * 32 = 352.
    EXPECT_EQ(table[32 * 11], 0x0D);
    // LONGTEXT is the tenth field, so its descriptor starts at 32 + 9 * 32 = 320.
    const std::size_t long_text_descriptor = 32 * 10;
    EXPECT_EQ(table[long_text_descriptor + 16], 0);  // length 256: low byte
    EXPECT_EQ(table[long_text_descriptor + 17], 1);  // and high byte
    EXPECT_TRUE(fs::exists(dir / "orders.dbt"));

    dbf_database db(dir.string(), udb_open_read);
    // The table was created as "Orders" and stored as orders.dbf, and it opens here by an
    // upper-case name.
    auto rs = db.get_table("ORDERS", udb_open_read);
    ASSERT_EQ(rs->get_record_count(), 2u);
    std::vector<std::string> names;
    for (const t_ftd* f : rs->schema()) names.push_back(f->name);
    EXPECT_EQ(names, (std::vector<std::string>{"NAME", "QTY", "PRICE", "DAY", "OK", "RATIO", "NOTES", "A1st_price",
                                               "NOTES000", "LONGTEXT"}));
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(rs->is_eof());
        udb_record* rec = rs->get_item();
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ((*rec)[0].to_string(), r.name);
        EXPECT_EQ((*rec)[1].to_string(), std::to_string(r.qty));
        EXPECT_EQ((*rec)[2].to_string(), ole_variant::make_from_string(r.price, VT_DECIMAL).to_string());
        // Flags 2 make the field a D field, so only the date survives and it prints without a
        // time.
        EXPECT_EQ((*rec)[3].to_string(), "2005-06-15");
        EXPECT_EQ((*rec)[4].to_bool(), r.ok);
        // RATIO is stored as an eight-byte B field, so the double is compared exactly.
        EXPECT_EQ((*rec)[5].to_double(), r.ratio);
        if (r.notes.empty())
            EXPECT_TRUE((*rec)[6].is_empty());
        else
            EXPECT_EQ((*rec)[6].get_string(), r.notes);
        EXPECT_EQ((*rec)[7].to_string(), std::to_string(r.first));
        EXPECT_EQ((*rec)[8].get_string(), r.second_notes);
        // 250 'w's plus "12345" fill the 255-character field exactly, which checks that no
        // trailing characters are lost.
        EXPECT_EQ((*rec)[9].get_string(), r.long_text);
        rs->move_next();
    }
    // After both rows have been read, is_eof must be true.
    EXPECT_TRUE(rs->is_eof());
}
