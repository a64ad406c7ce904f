// Keys and long names read beside a table: the tag headers of compound index files (the
// corpus files, read by hand from their bytes, and small files built here, damaged ones
// included), key expressions to key columns, and the long names of a database container.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dbf/dbf_container.h"
#include "dbf/dbf_database.h"
#include "dbf/dbf_exception.h"
#include "dbf/dbf_index_file.h"
#include "support/cdx_builder.h"
#include "support/dbf_builder.h"
#include "support/test_folder.h"
#include "toolkit/tk_file.h"

using namespace tbm_test;
namespace fs = std::filesystem;

namespace {

// Writes the image to disk, then reads its tags back through a file opened for reading.
std::vector<dbf_index_tag> tags_of(const byte_image& img, const fs::path& where) {
    img.write(where);
    tk_stdio_file file(where.string(), tk_file_read);
    return dbf_read_cdx_tags(file);
}

// Renders each tag as NAME=key[ FOR filter] [options]; with the options as two hex digits, so a
// whole file compares as one string.
std::string describe(const std::vector<dbf_index_tag>& tags) {
    std::string text;
    for (const dbf_index_tag& t : tags) {
        char options[8];
        std::snprintf(options, sizeof options, "%02x", unsigned(t.options));
        text += t.name + "=" + t.key_expression + (t.for_expression.empty() ? "" : " FOR " + t.for_expression) +
                " [" + options + "];";
    }
    return text;
}

// Renders keys as KIND NAME(field,...); a primary index is labelled PRIMARY even when it is also
// unique.
std::string describe(const udb_indexes& indexes) {
    std::string text;
    for (const udb_index& i : indexes) {
        text += i.b_primary ? "PRIMARY " : i.b_unique ? "UNIQUE " : "INDEX ";
        text += i.name + "(";
        for (std::size_t f = 0; f < i.fields.size(); ++f) text += (f ? "," : "") + i.fields[f];
        text += ");";
    }
    return text;
}

// A schema of every kind a key expression may meet.
udb_schema key_schema() {
    // Builds a throwaway table only to read its schema; the folder goes away on return, but the
    // schema is returned by value.
    const temp_folder dir;
    // Text, text, number 8,2, date, memo and logical: the kinds the key cases below meet.
    dbf_builder()
        .field("NAME", 'C', 20)
        .field("CITY", 'C', 15)
        .field("AMOUNT", 'N', 8, 2)
        .field("BORN", 'D', 8)
        .field("NOTES", 'M', 10)
        .field("FLAG", 'L', 1)
        .write(dir.path() / "k.dbf");
    const dbf_recordset table(dir.file("k.dbf"), udb_open_read);
    return table.schema();
}

// One damaged file per case; the reader must raise dbf_exception for each.
struct damage {
    // Printed when a case fails to throw.
    const char* what;
    byte_image image;
};

// Every case is written to the same path in turn, replacing the one before, and read with the
// given reader.
void expect_all_damaged(const std::vector<damage>& cases, const fs::path& where,
                        std::vector<dbf_index_tag> (*reader)(tk_file&)) {
    for (const damage& c : cases) {
        c.image.write(where);
        tk_stdio_file file(where.string(), tk_file_read);
        EXPECT_THROW(reader(file), dbf_exception) << c.what;
    }
}

}  // namespace

// The corpus files, tag by tag as their headers hold them (read from the bytes with a hex
// viewer): candidate tags carry 0x04, the FOR tag 0x08, all are compact (0x20) compound (0x40).
TEST(dbf_read_cdx_tags, corpus_files) {
    // Without the corpus folder the test is skipped, not failed.
    const fs::path corpus = corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "corpus folder absent: index files";
    // The issue115 entry expects DENUMIRE before COD, so tags come in the order their headers lie
    // in the file, not in the directory's order.
    const std::map<std::string, std::string> cases = {
        {"infused-dbf/foxprodb/calls.CDX", "CALL_ID=call_id [64];CONTACT_ID=contact_id [60];"},
        {"infused-dbf/foxprodb/contacts.CDX", "CONTACT_ID=contact_id [64];TYPE_ID=contact_type_id [60];"},
        {"infused-dbf/foxprodb/setup.CDX", "KEY_NAME=key_name [64];"},
        {"infused-dbf/foxprodb/types.CDX", "TYPE_ID=contact_type_id [64];"},
        // Created in this order: the directory lists COD first, its header lies after DENUMIRE's.
        {"php-xbase/foxpro/issue115.cdx", "DENUMIRE=denumire [60];COD=cod FOR .NOT.DELETED() [6c];"},
    };
    // Each file is read in place from the corpus.
    for (const auto& [file, expected] : cases) {
        tk_stdio_file f((corpus / file).string(), tk_file_read);
        EXPECT_EQ(describe(dbf_read_cdx_tags(f)), expected) << file;
    }
}

// ORD is a prefix of ORDER_NO and ORDER_DATE, so names that share leading bytes must still come
// back in full.
TEST(dbf_read_cdx_tags, built_file_gives_tags_in_creation_order_with_shared_name_bytes) {
    const temp_folder dir;
    // ORDER_DATE passes no options yet reads back as 60.
    const auto tags = tags_of(cdx_image({{"ORDER_NO", "order_no", "", 0x64},
                                          {"ORDER_DATE", "DTOS(order_date)", ""},
                                          {"CUST", "UPPER(cust)+STR(amount,10,2)", "active", 0x68},
                                          {"ORD", "ord", "", 0x61}}),
                              dir.path() / "t.cdx");
    EXPECT_EQ(describe(tags),
              "ORDER_NO=order_no [64];ORDER_DATE=DTOS(order_date) [60];CUST=UPPER(cust)+STR(amount,10,2) FOR active "
              "[68];ORD=ord [61];");
}

// Each damage is reported as such, never read past, never followed in circles.
TEST(dbf_read_cdx_tags, damaged_files_raise_dbf_exception) {
    const temp_folder dir;
    // A sound two-tag file; each case copies it and damages one thing.
    const byte_image good = cdx_image({{"A", "a", ""}, {"B", "b", ""}});
    // Besides cuts, the cases cover a root past the end, a cleared compact bit, key length 0, a
    // leaf whose right link is itself, 200 entries, a 9-byte entry size and an interior node whose
    // child points back at it.
    const std::vector<damage> cases = {
        {"cut inside the directory header", byte_image(good).resize(600)},
        {"cut inside a tag header", byte_image(good).resize(cdx_dir_leaf_at + 512 + 700)},
        {"root outside the file", byte_image(good).put(dbf_cdx_hdr_root, le32(0x100000))},
        {"not compact", byte_image(good).put_u8(dbf_cdx_hdr_options, 0x40)},
        {"key length 0", byte_image(good).put(dbf_cdx_hdr_key_length, le16(0))},
        {"leaf points right at itself", byte_image(good).put(cdx_dir_leaf_at + dbf_cdx_node_right, le32(cdx_dir_leaf_at))},
        {"too many leaf entries", byte_image(good).put(cdx_dir_leaf_at + dbf_cdx_node_key_count, le16(200))},
        {"entry size 9", byte_image(good).put_u8(cdx_dir_leaf_at + dbf_cdx_leaf_entry_size, 9)},
        {"interior node with a child loop",
         byte_image(good).put(cdx_dir_leaf_at, le16(1)).put(cdx_dir_leaf_at + 12 + cdx_dir_key_length + 4, be32(cdx_dir_leaf_at))},
        {"empty file", byte_image()},
    };
    // Each of these must raise dbf_exception rather than return tags.
    expect_all_damaged(cases, dir.path() / "d.cdx", dbf_read_cdx_tags);
}

// Tags come in table order, and their option bytes 0x01 and 0x08 pass through as stored.
TEST(dbf_read_mdx_tags, built_file_gives_tags_in_table_order) {
    const temp_folder dir;
    mdx_image({{"LASTNAME", "UPPER(LASTNAME)+FIRSTNAME", ""},
               {"CUSTNO", "CUSTNO", "", 0x01},
               {"OPEN", "DUE", "STATUS = \"O\"", 0x08}})
        .write(dir.path() / "t.mdx");
    tk_stdio_file file(dir.file("t.mdx"), tk_file_read);
    EXPECT_EQ(describe(dbf_read_mdx_tags(file)),
              "LASTNAME=UPPER(LASTNAME)+FIRSTNAME [00];CUSTNO=CUSTNO [01];OPEN=DUE FOR STATUS = \"O\" [08];");
}

// A cleared production byte, 48 tags in use, 8-byte entries and tag headers at page 0 or past the
// end are each refused, as are both cuts.
TEST(dbf_read_mdx_tags, damaged_files_raise_dbf_exception) {
    const temp_folder dir;
    const byte_image good = mdx_image({{"A", "A", ""}, {"B", "B", ""}});
    const std::vector<damage> cases = {
        {"cut inside the header", byte_image(good).resize(300)},
        {"cut inside the tag table", byte_image(good).resize(dbf_mdx_tag_table + 40)},
        {"not a production index", byte_image(good).put_u8(dbf_mdx_production, 0)},
        {"48 tags in use", byte_image(good).put(dbf_mdx_tags_in_use, le16(48))},
        {"tag entries of 8 bytes", byte_image(good).put_u8(dbf_mdx_tag_entry_length, 8)},
        {"tag header past the end", byte_image(good).put(dbf_mdx_tag_table + 32, le32(900))},
        {"tag header at page 0", byte_image(good).put(dbf_mdx_tag_table, le32(0))},
    };
    expect_all_damaged(cases, dir.path() / "d.mdx", dbf_read_mdx_tags);
}

// Long names line up with the schema by position: customer_name is NAME, birthday is BORN.
TEST(dbf_key_fields, plain_forms_become_columns_and_the_rest_nothing) {
    const udb_schema schema = key_schema();
    const std::vector<std::string> long_names = {"customer_name", "city", "amount", "birthday", "notes", "flag"};
    // Fields map through UPPER, DTOS and STR of matching kinds, + between text fields, and k. or
    // k-> prefixes; mixed kinds, memos, LEFT, SUBSTR, unknown names and malformed text give an
    // empty list.
    const std::map<std::string, std::vector<std::string>> cases = {
        {"name", {"NAME"}},
        {"  NAME ", {"NAME"}},
        {"amount", {"AMOUNT"}},
        {"born", {"BORN"}},
        {"flag", {"FLAG"}},
        {"UPPER(name)", {"NAME"}},
        {"upper( city )", {"CITY"}},
        {"name+city", {"NAME", "CITY"}},
        {"UPPER(city)+DTOS(born)+STR(amount,8,2)", {"CITY", "BORN", "AMOUNT"}},
        {"STR(amount)", {"AMOUNT"}},
        {"k.name", {"NAME"}},
        {"k->city+name", {"CITY", "NAME"}},
        {"customer_name+birthday", {}},  // a date is no text to concatenate
        {"customer_name", {"NAME"}},     // the long name from the container
        {"UPPER(customer_name)+city", {"NAME", "CITY"}},
        // Not expressible: each stays out.
        {"", {}},
        {"notes", {}},
        {"name+amount", {}},
        {"UPPER(amount)", {}},
        {"DTOS(name)", {}},
        {"STR(born)", {}},
        {"LEFT(name,3)", {}},
        {"SUBSTR(name,1,5)", {}},
        {"nosuch", {}},
        {"name-city", {}},
        {"UPPER(name", {}},
        {"STR(amount,x)", {}},
        {"name)", {}},
    };
    // The map iterates in key order, so the order the cases are written in does not matter.
    for (const auto& [expression, expected] : cases)
        EXPECT_EQ(dbf_key_fields(expression, schema, long_names), expected) << expression;
}

TEST(dbf_keys_from_tags, kinds_of_tags_and_what_is_left_out) {
    const udb_schema schema = key_schema();
    dbf_long_names names;
    // Matches ID_TAG despite the difference in case.
    names.primary_tag = "id_tag";
    const std::vector<dbf_index_tag> tags = {
        {"ID_TAG", "name", "", 0x64, false},   // candidate and the container's primary key
        {"CITY", "city", "", 0x64, false},     // candidate
        {"OLDUNIQ", "city+name", "", 0x61, false},  // xBase unique: repeated keys are only left out
        {"BYDATE", "DTOS(born)", "", 0x60, true},   // descending makes no difference to a key
        {"LIVE", "name", "!DELETED()", 0x68, false},
        {"FLAGONLY", "name", "", 0x68, false},     // FOR bit without text: still filtered
        {"PART", "LEFT(name,3)", "", 0x60, false},
    };
    const dbf_tag_keys keys = dbf_keys_from_tags(tags, schema, names);
    // 0x64 candidates become UNIQUE, or PRIMARY when named by the container; 0x61 and 0x60 become
    // plain INDEX; descending changes nothing.
    EXPECT_EQ(describe(keys.indexes),
              "PRIMARY ID_TAG(NAME);UNIQUE CITY(CITY);INDEX OLDUNIQ(CITY,NAME);INDEX BYDATE(BORN);");
    // Skipped tags are told as NAME (key[ FOR filter]): reason; a set 0x08 bit is enough to skip a
    // tag even when its filter text is empty.
    EXPECT_EQ(keys.skipped, (std::vector<std::string>{"LIVE (name FOR !DELETED()): a FOR filter",
                                                      "FLAGONLY (name): a FOR filter",
                                                      "PART (LEFT(name,3)): no plain fields"}));
    // Without the container a candidate tag is a unique key, never the primary one.
    EXPECT_EQ(describe(dbf_keys_from_tags({tags[0]}, schema, {}).indexes), "UNIQUE ID_TAG(NAME);");
}

// Through the folder: a table flagged as having an index file gets its keys; a missing or
// damaged one costs no record and is told once; keys not wanted are not even read.
TEST(dbf_database_keys, index_file_beside_the_table) {
    const temp_folder dir;
    // Version 0x30 with room for the backlink and the given flag byte; 0x01 flags an index file
    // beside the table.
    const auto write_table = [&](const std::string& name, std::uint8_t flags) {
        dbf_builder()
            .version(0x30)
            .table_flags(flags)
            .header_padding(dbf_vfp_backlink_size)
            .field("CODE", 'C', 4)
            .field("NAME", 'C', 10)
            .record({"A1", "apple"})
            .record({"B2", "pear"})
            .write(dir.path() / (name + ".dbf"));
    };
    // CODE is a candidate, BYNAME a plain index through UPPER, and SUB uses SUBSTR, which yields
    // no key.
    const std::vector<tag_spec> tags = {{"CODE", "code", "", 0x64}, {"BYNAME", "UPPER(name)", "", 0x60},
                                        {"SUB", "SUBSTR(name,2)", "", 0x60}};
    write_table("good", 0x01);
    // Uppercase GOOD.CDX is still found for good.dbf.
    cdx_image(tags).write(dir.path() / "GOOD.CDX");
    write_table("missing", 0x01);
    write_table("damaged", 0x01);
    // Cut to 1500 bytes so that reading it fails.
    cdx_image(tags).resize(1500).write(dir.path() / "damaged.cdx");
    // A dBase table with memo file and MDX: the MDX's 0x01 tag comes out as a plain INDEX, and its
    // FOR tag is skipped.
    dbf_builder()
        .version(0x8B)
        .table_flags(0x01)
        .field("CODE", 'C', 4)
        .field("NAME", 'C', 10)
        .record({"A1", "apple"})
        .record({"B2", "pear"})
        .write(dir.path() / "dbase.dbf");
    dbt4_memo_builder().write(dir.path() / "dbase.dbt");
    mdx_image({{"CODE", "CODE", "", 0x01}, {"NAMES", "UPPER(NAME)", "CODE > \"A\"", 0x08}})
        .write(dir.path() / "DBASE.MDX");
    // unflagged has a sound CDX beside it, but with flag 0 no keys come from it and nothing is
    // reported.
    write_table("unflagged", 0x00);
    cdx_image(tags).write(dir.path() / "unflagged.cdx");

    struct case_ {
        const char* table;
        bool b_read_keys;
        const char* keys;
        std::vector<std::string> warning_starts;
    };
    const case_ cases[] = {
        {"good", true, "UNIQUE CODE(CODE);INDEX BYNAME(NAME);",
         {"Index tags not converted to keys: SUB (SUBSTR(name,2)): no plain fields"}},
        {"good", false, "", {}},
        {"dbase", true, "INDEX CODE(CODE);",
         {"Index tags not converted to keys: NAMES (UPPER(NAME) FOR CODE > \"A\"): a FOR filter"}},
        {"missing", true, "", {"The table's index file is missing; the table is converted without its keys"}},
        {"damaged", true, "", {"The index file " + dir.file("damaged.cdx") + " cannot be read (The index file is damaged"}},
        {"damaged", false, "", {}},
        {"unflagged", true, "", {}},
    };
    // A fresh database for each case, so warnings and key settings do not carry over.
    for (const case_& c : cases) {
        dbf_database db(dir.path().string(), udb_open_read);
        std::vector<std::string> warnings;
        db.set_open_warning([&](const std::string&, const tk_exception& e) { warnings.push_back(e.message); });
        db.set_read_keys(c.b_read_keys);
        auto table = db.get_table(c.table, udb_open_read);
        EXPECT_EQ(describe(table->indexes()), c.keys) << c.table;
        ASSERT_EQ(warnings.size(), c.warning_starts.size()) << c.table;
        for (std::size_t i = 0; i < warnings.size(); ++i)
            EXPECT_EQ(warnings[i].rfind(c.warning_starts[i], 0), 0u) << c.table << ": " << warnings[i];
        // Whatever happened to the keys, both records still read.
        EXPECT_EQ(table->get_record_count(), 2u) << c.table;
        EXPECT_NE(table->get_item(), nullptr) << c.table;
    }
}

// The corpus database container: long names by position, the primary tag, and key
// expressions that name fields by their long names.
TEST(dbf_database_keys, corpus_container_long_names_and_keys) {
    const fs::path corpus = corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "corpus folder absent: database container";
    dbf_database db((corpus / "infused-dbf/foxprodb").string(), udb_open_read);
    std::vector<std::string> warnings;
    db.set_open_warning([&](const std::string&, const tk_exception& e) { warnings.push_back(e.message); });

    auto contacts = db.get_table("contacts", udb_open_read);
    // long_names belongs to dbf_recordset, hence the cast.
    const auto& contacts_names = dynamic_cast<const dbf_recordset&>(*contacts).long_names();
    EXPECT_EQ(contacts_names.table, "contacts");
    // 29 long names by position, while the schema keeps 10-character short names such as
    // COMPANY_NA for company_name.
    ASSERT_EQ(contacts_names.fields.size(), 29u);
    EXPECT_EQ(contacts_names.fields[10], "company_name");
    EXPECT_EQ(contacts->schema()[10].name, "COMPANY_NA");
    EXPECT_EQ(contacts_names.fields[20], "contact_type_id");
    EXPECT_EQ(contacts_names.fields[28], "contacts_interests");
    EXPECT_EQ(contacts_names.primary_tag, "");
    // The container names no primary tag, so the candidate CONTACT_ID stays UNIQUE; TYPE_ID's key
    // contact_type_id maps through the long name to CONTACT_TY.
    EXPECT_EQ(describe(contacts->indexes()), "UNIQUE CONTACT_ID(CONTACT_ID);INDEX TYPE_ID(CONTACT_TY);");

    auto types = db.get_table("types", udb_open_read);
    const auto& types_names = dynamic_cast<const dbf_recordset&>(*types).long_names();
    EXPECT_EQ(types_names.fields, (std::vector<std::string>{"contact_type_id", "contact_type"}));
    // The lowercase primary tag type_id makes TYPE_ID the PRIMARY key.
    EXPECT_EQ(types_names.primary_tag, "type_id");
    EXPECT_EQ(describe(types->indexes()), "PRIMARY TYPE_ID(CONTACT_TY);");

    auto setup = db.get_table("setup", udb_open_read);
    EXPECT_EQ(describe(setup->indexes()), "PRIMARY KEY_NAME(KEY_NAME);");
    // None of these opens reported anything.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

// A container that is not there, is no container or lacks its memo file leaves the short names;
// the last two are told.
TEST(dbf_database_keys, unreadable_container_keeps_short_names) {
    const temp_folder dir;
    // Writes member.dbf with one field and puts the backlink right after its single descriptor and
    // terminator.
    const auto write_member = [&](const std::string& backlink) {
        dbf_builder b;
        b.version(0x30).header_padding(dbf_vfp_backlink_size).field("CODE", 'C', 4).record({"A1"});
        byte_image img = b.image();
        img.put(dbf_header_size + dbf_descriptor_size + 1, backlink);
        img.write(dir.path() / "member.dbf");
    };
    // A plain table with a .dbc extension, lacking the container's OBJECTID column.
    dbf_builder().field("OTHER", 'C', 4).record({"x"}).write(dir.path() / "notdbc.dbc");
    write_container(dir.path(), "nomemo", {{"member.dbf", "long_member", {"long_code"}, ""}});
    // Removing the .dct leaves nomemo.dbc without its memo file.
    fs::remove(dir.path() / "nomemo.dct");
    struct case_ {
        const char* backlink;
        const char* warning;  // "" for none
    };
    // No backlink and a missing container pass silently; the path to NOTDBC.DBC through another
    // folder still reaches notdbc.dbc here, as its warning shows.
    const case_ cases[] = {
        {"", ""},
        {"gone.dbc", ""},
        {"..\\elsewhere\\NOTDBC.DBC", "lacks the column OBJECTID"},
        {"nomemo.dbc", "The database container's memo file is missing"},
    };
    // member.dbf is rewritten each round with that case's backlink.
    for (const case_& c : cases) {
        write_member(c.backlink);
        dbf_database db(dir.path().string(), udb_open_read);
        std::vector<std::string> warnings;
        db.set_open_warning([&](const std::string&, const tk_exception& e) { warnings.push_back(e.message); });
        auto table = db.get_table("member", udb_open_read);
        // In every case the long names stay empty.
        EXPECT_TRUE(dynamic_cast<const dbf_recordset&>(*table).long_names().table.empty()) << c.backlink;
        // One warning for each of the last two cases, none for the first two.
        EXPECT_EQ(warnings.size(), *c.warning == '\0' ? 0u : 1u) << c.backlink;
        if (!warnings.empty()) {
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        }
    }
}
