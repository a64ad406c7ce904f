/*
 * Tests the builders of MySQL CREATE TABLE text. sql_schema_initializer turns a source schema into
 * column clauses, a source-to-destination name map and the chosen auto-increment column.
 * sql_indexes_initializer then takes that destination schema, map and column and adds key clauses,
 * so the two must run in that order. The engine_test fixture sets the server version, table engine
 * and raw-text mode for each case. Expected text follows the server generation: backquoting, TYPE=
 * or ENGINE=, the character set, NOT NULL on indexed columns, index count and size limits, and key
 * prefixes. The smaller statement helpers (table type, identifier check, key limits, ALTER TABLE
 * forms) are checked against exact strings.
 */
#include "mysql/sql_init.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sql_test_engine.h"
#include "toolkit/tk_exception.h"
#include "udb/udb_custom_conversion.h"

namespace {

using sql_test::engine_test;

// A column as the DBF reader describes it: nullable, no default, not auto-increment.
t_ftd field(const std::string& name, ole_vartype kind, std::uint32_t size = 4, std::int32_t flags = 0) {
    // The two false arguments are "not null" and "auto-increment"; the tests below pass true in
    // those places for C NOT NULL and for AUTO_INCREMENT columns.
    return t_ftd(size, name, kind, false, false, ole_variant(), flags);
}

// Builds both kinds of clauses the way a table writer does: columns first, then indexes.
struct table_text {
    std::vector<std::string> clauses;
    std::string auto_column;
    t_names_map field_map;
    udb_indexes dest_indexes;
};

// The key builder is fed the column builder's destination schema, name map and auto column, and
// writes into the same vector, so column clauses always come before key clauses.
table_text build(const udb_schema& schema, const udb_indexes& indexes) {
    table_text text;
    sql_schema_initializer columns("t", schema, indexes, text.auto_column);
    columns.get_init_chunks(text.clauses);
    text.field_map = columns.names_map();
    sql_indexes_initializer index_clauses(columns.dest_schema(), indexes, text.auto_column, columns.names_map());
    index_clauses.get_init_chunks(text.clauses);
    text.dest_indexes = index_clauses.dest_indexes();
    return text;
}

// The example table: a primary key ID, a text NAME defaulting to "none", a date BORN.
struct people : engine_test {
    people() {
        schema.add_field(field("ID", VT_I4));
        schema.add_field(t_ftd(40, "NAME", VT_BSTR, false, false, ole_variant("none"), 0));
        schema.add_field(field("BORN", VT_DATE, 8, 2));
        // The arguments are name, unique, primary and fields: (true, true) gives PRIMARY KEY and
        // (true, false) gives UNIQUE.
        indexes.add(udb_index("PK", true, true, {"ID"}));
    }
    udb_schema schema;
    udb_indexes indexes;
};

TEST_F(people, clauses_of_a_new_server) {
    use_version(sql_test::v3_23_44);
    const table_text text = build(schema, indexes);
    // ID was made nullable by field() but comes out NOT NULL because it is in the primary key;
    // NAME keeps its default.
    EXPECT_EQ(text.clauses, (std::vector<std::string>{"`ID` INT NOT NULL", "`NAME` VARCHAR(40) DEFAULT 'none'",
                                                      "`BORN` DATE", "PRIMARY KEY (`ID`)"}));
    // The clauses are joined with ", ", and the non-dump table type at 3.23.44 is TYPE=MyISAM.
    EXPECT_EQ(sql_create_table_statement(engine().quote_name("people"), text.clauses, sql_table_type(false)),
              "CREATE TABLE `people` (`ID` INT NOT NULL, `NAME` VARCHAR(40) DEFAULT 'none', `BORN` DATE, "
              "PRIMARY KEY (`ID`)) TYPE=MyISAM");
}

TEST_F(people, dump_form_in_old_new_and_current_generations) {
    struct form_case {
        std::uint32_t version;
        bool b_raw_text;
        const char* eol;
        std::string text;
    };
    // no_version leaves names unquoted. 5.0.0 adds utf8 and 10.11.0 adds utf8mb4. The eol string
    // ends every line, and the dump is appended to what the string already holds.
    const form_case cases[] = {
        {sql_test::v3_23_44, false, "\r\n",
         "CREATE TABLE `people` (\r\n"
         "  `ID` INT NOT NULL,\r\n"
         "  `NAME` VARCHAR(40) DEFAULT 'none',\r\n"
         "  `BORN` DATE,\r\n"
         "  PRIMARY KEY (`ID`)\r\n"
         ") TYPE=MyISAM;\r\n"},
        {sql_test::no_version, false, "\n",
         "CREATE TABLE people (\n"
         "  ID INT NOT NULL,\n"
         "  NAME VARCHAR(40) DEFAULT 'none',\n"
         "  BORN DATE,\n"
         "  PRIMARY KEY (ID)\n"
         ") TYPE=MyISAM;\n"},
        {sql_test::v10_11_0, false, "\n",
         "CREATE TABLE `people` (\n"
         "  `ID` INT NOT NULL,\n"
         "  `NAME` VARCHAR(40) DEFAULT 'none',\n"
         "  `BORN` DATE,\n"
         "  PRIMARY KEY (`ID`)\n"
         ") ENGINE=MyISAM DEFAULT CHARSET=utf8mb4;\n"},
        {sql_make_version(5, 0, 0), false, "\n",
         "CREATE TABLE `people` (\n"
         "  `ID` INT NOT NULL,\n"
         "  `NAME` VARCHAR(40) DEFAULT 'none',\n"
         "  `BORN` DATE,\n"
         "  PRIMARY KEY (`ID`)\n"
         ") ENGINE=MyISAM DEFAULT CHARSET=utf8;\n"},
        // Raw text keeps the table in the server's default character set, as before.
        {sql_test::v10_11_0, true, "\n",
         "CREATE TABLE `people` (\n"
         "  `ID` INT NOT NULL,\n"
         "  `NAME` VARCHAR(40) DEFAULT 'none',\n"
         "  `BORN` DATE,\n"
         "  PRIMARY KEY (`ID`)\n"
         ") ENGINE=MyISAM;\n"},
    };
    for (const form_case& c : cases) {
        use_version(c.version);
        engine().set_raw_text(c.b_raw_text);
        const table_text text = build(schema, indexes);
        std::string out = "-- before\n";
        sql_append_create_table_dump(out, engine().quote_name("people"), text.clauses, sql_table_type(true), c.eol);
        EXPECT_EQ(out, "-- before\n" + c.text) << c.version;
    }
}

TEST_F(engine_test, table_type_names_the_chosen_engine_with_the_word_of_the_server_generation) {
    struct type_case {
        std::uint32_t version;
        const char* table_engine;
        bool b_innodb_flag;
        bool b_dump;
        const char* type;
    };
    // The word changes between 4.0.99 (TYPE=) and 4.1.0 (ENGINE=), and the engine name follows
    // table_engine.
    const type_case cases[] = {
        // The old forms keep TYPE=, whatever the engine.
        {0, "MyISAM", false, true, " TYPE=MyISAM"},
        {0, "InnoDB", false, true, " TYPE=InnoDB"},
        {sql_make_version(4, 0, 99), "Aria", false, false, " TYPE=Aria"},
        {sql_make_version(4, 1, 0), "InnoDB", false, true, " ENGINE=InnoDB"},
        {sql_test::v10_11_0, "MyISAM", false, false, " ENGINE=MyISAM"},
        {sql_test::v10_11_0, "Aria", false, true, " ENGINE=Aria"},
        // The engine's own InnoDB flag wins where the server can take InnoDB: above 3.23.34
        // for a server, from 3.23.6 in a dump.
        {0, "MyISAM", true, true, " TYPE=MyISAM"},
        {sql_test::v3_23_5, "MyISAM", true, true, " TYPE=MyISAM"},
        {sql_test::v3_23_6, "MyISAM", true, true, " TYPE=InnoDB"},
        {sql_test::v3_23_6, "MyISAM", true, false, " TYPE=MyISAM"},
        {sql_make_version(3, 23, 34), "MyISAM", true, false, " TYPE=MyISAM"},
        {sql_make_version(3, 23, 35), "Aria", true, false, " TYPE=InnoDB"},
    };
    for (const type_case& c : cases) {
        use_version(c.version);
        // Raw text keeps DEFAULT CHARSET out of every expected string here.
        engine().set_raw_text(true);
        engine().table_engine = c.table_engine;
        engine().innodb_allowed = c.b_innodb_flag ? 1 : 0;
        EXPECT_EQ(sql_table_type(c.b_dump), c.type) << std::hex << c.version << ' ' << c.table_engine;
    }
}

TEST_F(engine_test, table_type_names_the_character_set_and_refuses_a_name_that_is_not_plain) {
    use_version(sql_test::v10_11_0);
    engine().table_engine = "InnoDB";
    EXPECT_EQ(sql_table_type(true), " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
    // This overload takes the version, engine and character set directly; an empty character set
    // leaves out the whole DEFAULT CHARSET part.
    EXPECT_EQ(sql_table_type(sql_test::v10_11_0, "MyISAM", ""), " ENGINE=MyISAM");
    // Whoever set it, a name that would be statement text never reaches a CREATE TABLE.
    engine().table_engine = "InnoDB; DROP DATABASE x";
    // The check on the engine name throws tk_mail_assertion instead of returning text.
    EXPECT_THROW(sql_table_type(false), tk_mail_assertion);
}

TEST(sql_is_plain_identifier, takes_letters_digits_and_underscores_only) {
    for (const char* name : {"MyISAM", "InnoDB", "Aria", "MRG_MyISAM", "x1", "_", "ROCKSDB"})
        EXPECT_TRUE(sql_is_plain_identifier(name)) << name;
    // One character longer than sql_max_engine_name is refused, even though every character is a
    // letter.
    const std::string too_long(sql_max_engine_name + 1, 'a');
    // Refused here: an empty name, digits only, a blank, backquotes, ";", a quote, a non-ASCII
    // letter, "-", an embedded NUL (built with length 3 so it is kept), and an overlong name.
    for (const std::string& name : {std::string(), std::string("123"), std::string("Inno DB"), std::string("`x`"),
                                   std::string("x;y"), std::string("x'"), std::string("Ari\xC3\xA4"), std::string("a-b"),
                                   std::string("a\0b", 3), too_long})
        EXPECT_FALSE(sql_is_plain_identifier(name)) << name;
}

TEST(sql_engine_key_limits, follow_the_engine_and_for_innodb_the_server_version) {
    struct limit_case {
        const char* table_engine;
        std::uint32_t version;
        std::uint32_t key_bytes;
        std::uint32_t part_bytes;
    };
    // Whole-key limits are MyISAM 1000, Aria 2300 and InnoDB 3072 bytes. Engine names match in any
    // case. InnoDB's per-column part is 767 bytes below 5.7.7 and, in the 10.x line, below 10.2.2.
    const limit_case cases[] = {
        {"MyISAM", sql_test::v10_11_0, 1000, 1000},
        {"myisam", sql_make_version(5, 0, 0), 1000, 1000},
        {"Aria", sql_test::v10_11_0, 2300, 2300},
        {"InnoDB", sql_test::v10_11_0, 3072, 3072},
        {"innodb", sql_make_version(5, 7, 7), 3072, 3072},
        {"InnoDB", sql_make_version(8, 0, 30), 3072, 3072},
        {"InnoDB", sql_make_version(5, 7, 6), 3072, 767},
        {"InnoDB", sql_make_version(5, 5, 3), 3072, 767},
        {"InnoDB", sql_make_version(10, 1, 48), 3072, 767},
        {"InnoDB", sql_make_version(10, 2, 2), 3072, 3072},
        // An engine this program does not know is held to MyISAM's limit.
        {"MEMORY", sql_test::v10_11_0, 1000, 1000},
    };
    for (const limit_case& c : cases) {
        const sql_key_limits limits = sql_engine_key_limits(c.table_engine, c.version);
        EXPECT_EQ(limits.key_bytes, c.key_bytes) << c.table_engine << ' ' << std::hex << c.version;
        EXPECT_EQ(limits.part_bytes, c.part_bytes) << c.table_engine << ' ' << std::hex << c.version;
    }
}

// A is in the primary key and C is declared not null, so both are NOT NULL at every version. B is
// only in a plain index, so it is NOT NULL at 3.23.1 but nullable from 3.23.2.
TEST_F(engine_test, indexed_columns_are_not_null_below_3_23_2_and_primary_ones_always) {
    udb_schema schema;
    schema.add_field(field("A", VT_I4));
    schema.add_field(field("B", VT_I4));
    schema.add_field(t_ftd(4, "C", VT_I4, true, false, ole_variant(), 0));
    udb_indexes indexes;
    indexes.add(udb_index("IB", false, false, {"B"}));
    indexes.add(udb_index("PA", true, true, {"A"}));
    use_version(sql_test::v3_23_1);
    std::vector<std::string> clauses = build(schema, indexes).clauses;
    // The first three clauses are the columns; anything after them is a key.
    EXPECT_EQ(std::vector<std::string>(clauses.begin(), clauses.begin() + 3),
              (std::vector<std::string>{"A INT NOT NULL", "B INT NOT NULL", "C INT NOT NULL"}));
    use_version(sql_make_version(3, 23, 2));
    clauses = build(schema, indexes).clauses;
    EXPECT_EQ(std::vector<std::string>(clauses.begin(), clauses.begin() + 3),
              (std::vector<std::string>{"A INT NOT NULL", "B INT", "C INT NOT NULL"}));
}

TEST_F(engine_test, long_text_and_blob_columns_get_no_default) {
    use_version(sql_test::v3_23_6);
    udb_schema schema;
    // 300 characters gives TEXT, size 0 gives LONGTEXT and a 10-byte blob gives TINYBLOB. Each of
    // these loses its default, and only the 40-character VARCHAR keeps one.
    schema.add_field(t_ftd(300, "LONGTXT", VT_BSTR, false, false, ole_variant("x"), 0));
    schema.add_field(t_ftd(0, "MEMO", VT_BSTR, false, false, ole_variant("x"), 0));
    schema.add_field(t_ftd(40, "SHORT", VT_BSTR, false, false, ole_variant("x"), 0));
    schema.add_field(t_ftd(10, "PIC", VT_BLOB, false, false, ole_variant("12"), 0));
    EXPECT_EQ(build(schema, {}).clauses,
              (std::vector<std::string>{"`LONGTXT` TEXT", "`MEMO` LONGTEXT", "`SHORT` VARCHAR(40) DEFAULT 'x'",
                                        "`PIC` TINYBLOB"}));
}

TEST_F(engine_test, refused_column_names_get_safe_names_used_by_the_indexes_too) {
    // With no version, names go unquoted. The reserved "order" gets the suffix 00000, and "my-col"
    // has its "-" turned to "_".
    use_version(sql_test::no_version);
    udb_schema schema;
    schema.add_field(field("order", VT_I4));
    schema.add_field(field("my-col", VT_I4));
    udb_indexes indexes;
    indexes.add(udb_index("select", false, false, {"ORDER", "my-col"}));
    const table_text text = build(schema, indexes);
    // Below 3.23.2 index fields are NOT NULL, matched by their exact source spelling: the key
    // names ORDER, which is not the column order.
    EXPECT_EQ(text.clauses, (std::vector<std::string>{"order00000 INT", "my_col INT NOT NULL",
                                                      "INDEX select00000 (order00000, my_col)"}));
    // The map answers for the source spelling, and the index builder uses it for the key's own
    // name too.
    EXPECT_EQ(text.field_map.get_mapped_name("order", true), "order00000");
    EXPECT_EQ(text.field_map.get_mapped_name("my-col", true), "my_col");
    EXPECT_EQ(text.dest_indexes[0].name, "select00000");
}

TEST_F(engine_test, two_source_fields_never_share_a_destination_name) {
    use_version(sql_test::v3_23_6);
    udb_schema schema;
    schema.add_field(field("Name", VT_I4));
    schema.add_field(field("NAME", VT_I4));
    // Names that differ only in case still clash, so the second one takes the suffix.
    EXPECT_EQ(build(schema, {}).clauses, (std::vector<std::string>{"`Name` INT", "`NAME00000` INT"}));
}

TEST_F(engine_test, index_limits_follow_the_server_generation) {
    struct size_case {
        std::uint32_t version;
        std::uint32_t first, second;
        bool b_kept;
    };
    // Text widths in one key may add up to 500 at 3.23.6 (255+245 kept, 255+246 dropped) and to
    // 256 at 3.23.5 (128+128 kept). A dropped key leaves only the two column clauses.
    const size_case cases[] = {
        {sql_test::v3_23_6, 255, 245, true},
        {sql_test::v3_23_6, 255, 246, false},
        {sql_test::v3_23_5, 128, 128, true},
        {sql_test::v3_23_5, 128, 129, false},
    };
    for (const size_case& c : cases) {
        use_version(c.version);
        udb_schema schema;
        schema.add_field(field("a", VT_BSTR, c.first));
        schema.add_field(field("b", VT_BSTR, c.second));
        udb_indexes indexes;
        indexes.add(udb_index("ab", false, false, {"a", "b"}));
        EXPECT_EQ(build(schema, indexes).clauses.size(), c.b_kept ? 3u : 2u) << c.first << "+" << c.second;
    }

    use_version(sql_test::v3_23_6);
    udb_schema schema;
    schema.add_field(field("memo", VT_BSTR, 0));
    schema.add_field(field("pic", VT_BLOB, 10));
    schema.add_field(field("code", VT_BSTR, 10));
    udb_indexes indexes;
    // The LONGTEXT memo key and the key holding the blob are both dropped, leaving only the unique
    // key on code as the fourth clause.
    indexes.add(udb_index("m", false, false, {"memo"}));
    indexes.add(udb_index("p", false, false, {"code", "pic"}));
    indexes.add(udb_index("c", true, false, {"code"}));
    const std::vector<std::string> clauses = build(schema, indexes).clauses;
    ASSERT_EQ(clauses.size(), 4u);
    EXPECT_EQ(clauses[3], "UNIQUE `c` (`code`)");
}

TEST_F(engine_test, text_keys_get_a_prefix_where_utf8_would_pass_the_key_limit) {
    struct prefix_case {
        std::uint32_t version;
        const char* table_engine;
        bool b_raw_text;
        std::uint32_t first, second;
        ole_vartype second_kind;
        const char* clause;
    };
    const prefix_case cases[] = {
        // 4 bytes a character: 255 characters are 1020 bytes, more than MyISAM takes.
        {sql_test::v10_11_0, "MyISAM", false, 255, 0, VT_EMPTY, "UNIQUE `k` (`a`(249))"},
        {sql_test::v10_11_0, "MyISAM", false, 200, 0, VT_EMPTY, "UNIQUE `k` (`a`)"},
        // Two text columns share the room; the shorter one fits whole and leaves the rest.
        {sql_test::v10_11_0, "MyISAM", false, 255, 100, VT_BSTR, "UNIQUE `k` (`a`(148), `b`)"},
        // A number column takes its bytes first.
        {sql_test::v10_11_0, "MyISAM", false, 250, 10, VT_I8, "UNIQUE `k` (`a`(246), `b`)"},
        // 3 bytes a character before 5.5.3: 255 * 3 = 765 bytes fit.
        {sql_make_version(5, 0, 0), "MyISAM", false, 255, 0, VT_EMPTY, "UNIQUE `k` (`a`)"},
        {sql_make_version(5, 0, 0), "MyISAM", false, 255, 245, VT_BSTR, "UNIQUE `k` (`a`(165), `b`(165))"},
        // Raw text and old servers: one byte a character, no prefix ever.
        {sql_test::v10_11_0, "MyISAM", true, 255, 245, VT_BSTR, "UNIQUE `k` (`a`, `b`)"},
        {sql_test::v3_23_44, "MyISAM", false, 255, 245, VT_BSTR, "UNIQUE `k` (`a`, `b`)"},
        // InnoDB takes 3072 bytes: the largest key of 500 characters fits whole.
        {sql_test::v10_11_0, "InnoDB", false, 255, 245, VT_BSTR, "UNIQUE `k` (`a`, `b`)"},
        // ... but before the large prefixes one column's part was 767 bytes: 191 characters.
        {sql_make_version(5, 6, 10), "InnoDB", false, 255, 100, VT_BSTR, "UNIQUE `k` (`a`(191), `b`)"},
        {sql_make_version(10, 1, 0), "InnoDB", false, 255, 0, VT_EMPTY, "UNIQUE `k` (`a`(191))"},
        // utf8 there: 255 * 3 = 765 bytes fit a part.
        {sql_make_version(5, 5, 2), "InnoDB", false, 255, 0, VT_EMPTY, "UNIQUE `k` (`a`)"},
        // Aria takes 2300 bytes.
        {sql_test::v10_11_0, "Aria", false, 255, 245, VT_BSTR, "UNIQUE `k` (`a`, `b`)"},
        // An engine of which nothing is known gets MyISAM's limit.
        {sql_test::v10_11_0, "ROCKSDB", false, 255, 0, VT_EMPTY, "UNIQUE `k` (`a`(249))"},
    };
    for (const prefix_case& c : cases) {
        use_version(c.version);
        engine().table_engine = c.table_engine;
        engine().set_raw_text(c.b_raw_text);
        udb_schema schema;
        schema.add_field(field("a", VT_BSTR, c.first));
        std::vector<std::string> key = {"a"};
        if (c.second_kind != VT_EMPTY) {
            schema.add_field(field("b", c.second_kind, c.second));
            key.push_back("b");
        }
        udb_indexes indexes;
        indexes.add(udb_index("k", true, false, key));
        const std::vector<std::string> clauses = build(schema, indexes).clauses;
        // One clause per column plus exactly one key clause, so in every case the key is cut but
        // never dropped.
        ASSERT_EQ(clauses.size(), schema.size() + 1) << c.clause;
        EXPECT_EQ(clauses.back(), c.clause) << c.table_engine << ' ' << std::hex << c.version;
    }
}

TEST_F(engine_test, index_count_limit_skips_oversized_indexes_without_counting_them) {
    udb_schema schema;
    std::vector<std::string> seventeen;
    // There are 40 one-column indexes plus one 17-column index on f0..f16.
    for (int i = 0; i < 40; ++i) {
        schema.add_field(field("f" + std::to_string(i), VT_I4));
        if (i < 17)
            seventeen.push_back("f" + std::to_string(i));
    }
    udb_indexes indexes;
    indexes.add(udb_index("wide", false, false, seventeen));
    for (int i = 0; i < 40; ++i)
        indexes.add(udb_index("i" + std::to_string(i), false, false, {"f" + std::to_string(i)}));

    use_version(sql_test::v3_23_6);
    std::vector<std::string> clauses = build(schema, indexes).clauses;
    // At 3.23.6 the wide index is dropped and not counted, and the next 31 indexes, i0 to i30, are
    // kept.
    ASSERT_EQ(clauses.size(), 40u + 31u);
    EXPECT_EQ(clauses[40], "INDEX `i0` (`f0`)");
    EXPECT_EQ(clauses.back(), "INDEX `i30` (`f30`)");

    use_version(sql_test::v3_23_5);
    clauses = build(schema, indexes).clauses;
    // At 3.23.5 only i0 to i14 are kept, and the names are unquoted.
    ASSERT_EQ(clauses.size(), 40u + 15u);
    EXPECT_EQ(clauses.back(), "INDEX i14 (f14)");
}

TEST_F(engine_test, auto_increment_column_gets_an_index_when_none_covers_it) {
    use_version(sql_test::v3_23_6);
    struct auto_case {
        const char* what;
        std::vector<udb_index> indexes;
        std::vector<std::string> index_clauses;
    };
    const auto_case cases[] = {
        {"no index", {}, {"INDEX `ID` (`ID`)"}},
        {"first field of the primary key", {udb_index("PK", true, true, {"id", "NAME"})}, {"PRIMARY KEY (`id`, `NAME`)"}},
        // Covered by an index that is dropped for its size: no extra index either.
        {"dropped index", {udb_index("big", false, false, {"ID", "NAME", "NOTE"})}, {}},
        // The extra index never takes the name of an index already defined.
        {"name taken", {udb_index("ID", false, false, {"NAME"})}, {"INDEX `ID` (`NAME`)", "INDEX `ID00000` (`ID`)"}},
    };
    for (const auto_case& c : cases) {
        udb_schema schema;
        // ID is an integer auto-increment column; NAME and NOTE are 250 characters each, so the
        // three-field index passes the size limit.
        schema.add_field(t_ftd(4, "ID", VT_I4, false, true, ole_variant(), 0));
        schema.add_field(field("NAME", VT_BSTR, 250));
        schema.add_field(field("NOTE", VT_BSTR, 250));
        udb_indexes indexes;
        for (const udb_index& index : c.indexes)
            indexes.add(index);
        const table_text text = build(schema, indexes);
        EXPECT_EQ(text.auto_column, "ID") << c.what;
        ASSERT_GE(text.clauses.size(), 3u);
        // The auto column is NOT NULL AUTO_INCREMENT even though it was declared nullable.
        EXPECT_EQ(text.clauses[0], "`ID` INT NOT NULL AUTO_INCREMENT") << c.what;
        EXPECT_EQ(std::vector<std::string>(text.clauses.begin() + 3, text.clauses.end()), c.index_clauses) << c.what;
    }
}

// Which keys may wait for the rows: plain ones only, and only those after the last plain key the
// auto-increment column needs at CREATE TABLE, so the server lists the keys in the same order
// as from one statement (it puts primary and unique keys first whatever their place).
TEST_F(engine_test, plain_keys_after_the_last_one_that_must_stay_wait_for_the_rows) {
    use_version(sql_test::v10_11_0);
    struct split_case {
        const char* what;
        bool b_auto;  // ID is an auto-increment column
        std::vector<udb_index> indexes;
        std::vector<std::string> kept;
        std::vector<std::string> later;
    };
    const split_case cases[] = {
        {"primary, unique and plain keys",
         false,
         {udb_index("byname", false, false, {"NAME"}), udb_index("PK", true, true, {"ID"}),
          udb_index("code", true, false, {"CODE"}), udb_index("both", false, false, {"CODE", "NAME"})},
         {"PRIMARY KEY (`ID`)", "UNIQUE `code` (`CODE`)"},
         {"byname", "both"}},
        {"only unique keys", false, {udb_index("code", true, false, {"CODE"})}, {"UNIQUE `code` (`CODE`)"}, {}},
        {"a plain key of the auto column keeps those before it",
         true,
         {udb_index("byname", false, false, {"NAME"}), udb_index("byid", false, false, {"CODE", "ID"}),
          udb_index("code", false, false, {"CODE"})},
         {"INDEX `byname` (`NAME`)", "INDEX `byid` (`CODE`, `ID`)"},
         {"code"}},
        {"the auto column's own key comes last and keeps every plain key",
         true,
         {udb_index("byname", false, false, {"NAME"}), udb_index("code", true, false, {"CODE"})},
         {"INDEX `byname` (`NAME`)", "UNIQUE `code` (`CODE`)", "INDEX `ID` (`ID`)"},
         {}},
        {"the auto column in the primary key",
         true,
         {udb_index("PK", true, true, {"ID"}), udb_index("byname", false, false, {"NAME"})},
         {"PRIMARY KEY (`ID`)"},
         {"byname"}},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.what);
        udb_schema schema;
        schema.add_field(t_ftd(4, "ID", VT_I4, false, c.b_auto, ole_variant(), 0));
        schema.add_field(field("CODE", VT_BSTR, 8));
        schema.add_field(field("NAME", VT_BSTR, 30));
        udb_indexes indexes;
        for (const udb_index& index : c.indexes) indexes.add(index);

        std::string auto_column;
        sql_schema_initializer columns("t", schema, indexes, auto_column);
        std::vector<std::string> clauses;
        columns.get_init_chunks(clauses);
        sql_indexes_initializer keys(columns.dest_schema(), indexes, auto_column, columns.names_map());
        std::vector<sql_key_clause> later;
        // This overload puts only the kept keys in clauses and hands each deferred key to later as
        // a name and its clause.
        keys.get_init_chunks(clauses, later);
        ASSERT_EQ(clauses.size(), 3 + c.kept.size());
        EXPECT_EQ(std::vector<std::string>(clauses.begin() + 3, clauses.end()), c.kept);
        std::vector<std::string> later_names;
        for (const sql_key_clause& key : later) later_names.push_back(key.name);
        EXPECT_EQ(later_names, c.later);

        // Together they are the clauses of the one statement, less the order the server
        // imposes anyway.
        std::vector<std::string> together = clauses;
        for (const sql_key_clause& key : later) together.push_back(key.clause);
        const table_text whole = build(schema, indexes);
        // A permutation, not equality, because the server reorders keys in any case.
        EXPECT_TRUE(std::is_permutation(together.begin(), together.end(), whole.clauses.begin(), whole.clauses.end()));
    }
    EXPECT_EQ(sql_add_keys_statement("`t`", {{"a", "INDEX `a` (`A`)"}, {"b", "INDEX `b` (`B`, `C`)"}}),
              "ALTER TABLE `t` ADD INDEX `a` (`A`), ADD INDEX `b` (`B`, `C`)");
    // A backquote inside a key name is doubled when the name is quoted.
    EXPECT_EQ(sql_drop_keys_statement("`t`", {{"a", "INDEX `a` (`A`)"}, {"b`c", "INDEX `b``c` (`B`)"}}),
              "ALTER TABLE `t` DROP INDEX `a`, DROP INDEX `b``c`");
    EXPECT_EQ(sql_switch_keys_statement("`t`", false), "ALTER TABLE `t` DISABLE KEYS");
    EXPECT_EQ(sql_switch_keys_statement("`t`", true), "ALTER TABLE `t` ENABLE KEYS");
}

TEST_F(engine_test, auto_increment_rules) {
    use_version(sql_test::v3_23_6);
    udb_schema text_auto;
    text_auto.add_field(t_ftd(10, "CODE", VT_BSTR, false, true, ole_variant(), 0));
    // A text column marked auto-increment gets NOT NULL but no AUTO_INCREMENT, and no auto column
    // is reported.
    const table_text text = build(text_auto, {});
    EXPECT_EQ(text.clauses, (std::vector<std::string>{"`CODE` VARCHAR(10) NOT NULL"}));
    EXPECT_EQ(text.auto_column, "");

    udb_schema two;
    two.add_field(t_ftd(4, "A", VT_I4, false, true, ole_variant(), 0));
    two.add_field(t_ftd(4, "B", VT_I4, false, true, ole_variant(), 0));
    // Two integer auto-increment columns in one table throw tk_mail_assertion.
    EXPECT_THROW(build(two, {}), tk_mail_assertion);
}

// A rule that takes only VT_BOOL column definitions and gives them an ENUM type; it refuses every
// value passed to the value check.
class enum_bool_rule : public udb_custom_rule {
public:
    bool is_acceptable2(const ole_variant&) override { return false; }
    bool is_acceptable1(const t_ftd& ftd) override { return ftd.vartype == VT_BOOL; }
    std::string handle2(const ole_variant&) override { return {}; }
    std::string handle1(const t_ftd&) override { return "ENUM('T','F')"; }
};

TEST_F(engine_test, a_custom_rule_decides_the_column_type) {
    use_version(sql_test::v3_23_6);
    udb_schema schema;
    schema.add_field(field("OK", VT_BOOL, 1, 1));
    // Without the rule, a VT_BOOL column becomes BIT.
    EXPECT_EQ(build(schema, {}).clauses, (std::vector<std::string>{"`OK` BIT"}));
    udb_custom_conversion registry;
    registry.add_rule(std::make_unique<enum_bool_rule>());
    // The same schema built after the rule is added gives the rule's type instead.
    EXPECT_EQ(build(schema, {}).clauses, (std::vector<std::string>{"`OK` ENUM('T','F')"}));
}

TEST_F(engine_test, relationship_statements_quote_every_name) {
    use_version(sql_test::v3_23_44);
    // Both statements backquote the table, key, column and parent names.
    EXPECT_EQ(sql_add_index_statement("orders", {"cust_id", "shop"}), "ALTER TABLE `orders` ADD INDEX (`cust_id`, `shop`)");
    EXPECT_EQ(sql_add_constraint_statement("FK_c_o", "orders", {"cust_id"}, "customers", {"id"}),
              "ALTER TABLE `orders` ADD CONSTRAINT `FK_c_o` FOREIGN KEY(`cust_id`) REFERENCES `customers`(`id`)");
}

}  // namespace
