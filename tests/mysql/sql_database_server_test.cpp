#include "mysql/sql_database.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mysql/sql_exception.h"
#include "mysql/sql_recordset.h"
#include "sql_server_fixture.h"
#include "udb/udb_test_trace.h"

namespace {

using sql_test::server_test;

// A source column as the DBF reader would describe it.
t_ftd column(const char* name, ole_vartype kind, std::uint32_t size, std::int32_t flags = 0) {
    return t_ftd(size, name, kind, false, false, ole_variant(), flags);
}

// A record with the given names and values, as a source recordset hands it over.
std::unique_ptr<udb_record> record_of(const std::vector<std::pair<std::string, ole_variant>>& values) {
    auto record = std::make_unique<udb_record>();
    for (const auto& [name, value] : values) record->add_field(std::make_unique<udb_field>(name, 0, value));
    return record;
}

TEST_F(server_test, a_new_database_lists_no_tables_and_an_existing_one_lists_its_tables) {
    sql_database& database = create_database();
    EXPECT_TRUE(database.table_names().empty());
    exec("CREATE TABLE b (x INT)");
    exec("CREATE TABLE a (x INT)");
    db.reset();
    const std::unique_ptr<udb_database> reopened = engine->open_db(db_name, udb_open_overwrite);
    std::vector<std::string> names = reopened->table_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(reopened->get_open_mode(), udb_open_overwrite);
}

TEST_F(server_test, create_table_sends_the_direct_form_and_returns_the_table_read_back) {
    sql_database& database = create_database();
    udb_schema schema;
    schema.add_field(column("ID", VT_I4, 10));
    t_ftd name = column("NAME", VT_BSTR, 40);
    name.default_value = ole_variant("none");
    schema.add_field(name);
    schema.add_field(column("BORN", VT_DATE, 8, 2));
    schema.add_field(column("PRICE", VT_DECIMAL, 12, 10 * 256 + 2));
    schema.add_field(column("NOTE", VT_BSTR, 0));
    udb_indexes indexes;
    indexes.add(udb_index("PK", true, true, {"ID"}));

    // As the conversion driver leaves it once the destination is open.
    engine->innodb_allowed = 0;
    const udb_test::trace_capture trace;
    const std::unique_ptr<udb_recordset> table = database.create_table("people", schema, indexes);
    EXPECT_TRUE(trace.contains(
        "Run SQL query: CREATE TABLE `people` (`ID` INT NOT NULL, `NAME` VARCHAR(40) DEFAULT 'none', `BORN` DATE, "
        "`PRICE` DECIMAL(10,2), `NOTE` LONGTEXT, PRIMARY KEY (`ID`)) ENGINE=MyISAM DEFAULT CHARSET=utf8mb4\n"));
    EXPECT_TRUE(database.is_table_exist("people"));
    EXPECT_EQ(scalar("SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA='" + db_name +
                     "' AND TABLE_NAME='people'"),
              "MyISAM");
    // With InnoDB allowed, today's server is asked for it.
    engine->innodb_allowed = 1;
    database.create_table("people2", schema, indexes).reset();
    EXPECT_EQ(scalar("SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA='" + db_name +
                     "' AND TABLE_NAME='people2'"),
              "InnoDB");

    const udb_schema& back = table->schema();
    ASSERT_EQ(back.size(), 5u);
    EXPECT_EQ(back[0].name, "ID");
    EXPECT_EQ(back[0].vartype, VT_I4);
    EXPECT_TRUE(back[0].b_not_null);
    EXPECT_EQ(back[1].vartype, VT_BSTR);
    EXPECT_EQ(back[1].size, 40u);
    EXPECT_EQ(back[1].default_value.to_string(), "none");
    EXPECT_EQ(back[2].vartype, VT_DATE);
    EXPECT_EQ(back[2].flags, 2);
    EXPECT_EQ(back[3].vartype, VT_DECIMAL);
    EXPECT_EQ(back[3].flags, 2 + 256 * 10);
    EXPECT_EQ(back[4].vartype, VT_BSTR);
    // The table read back conforms to the source it was made from: merging into it works.
    EXPECT_TRUE(schema.conform_to(back));
    ASSERT_EQ(table->indexes().size(), 1u);
    EXPECT_TRUE(table->indexes()[0].b_primary);
}

// Columns, kinds, sizes, flags and defaults of tables the server made from other statements.
TEST_F(server_test, reading_back_gets_kinds_sizes_flags_and_defaults) {
    create_database();
    exec("CREATE TABLE t ("
         " d1 DECIMAL(10,2), d0 DECIMAL(10,0), tx TEXT, bl BLOB, dz DATE NOT NULL DEFAULT '0000-00-00',"
         " dd DATE DEFAULT '2020-02-03', u INT UNSIGNED DEFAULT 5, v VARCHAR(20) DEFAULT 'abc',"
         " n INT NOT NULL, ai BIGINT UNSIGNED NOT NULL AUTO_INCREMENT, dt DATETIME, tm TIME, bi BIGINT,"
         " lg BIT, ch CHAR(19), KEY (ai)) ENGINE=MyISAM");
    db.reset();
    db.reset(dynamic_cast<sql_database*>(engine->open_db(db_name, udb_open_append).release()));
    const std::unique_ptr<udb_recordset> table = db->get_table("t", 0);
    const udb_schema& s = table->schema();
    ASSERT_EQ(s.size(), 15u);
    struct expected_column {
        const char* name;
        ole_vartype kind;
        std::int32_t flags;
        bool b_not_null;
        const char* default_text;  // to_string of the default; "" for none
        ole_vartype default_kind;
    };
    const expected_column expected[] = {
        {"d1", VT_DECIMAL, 2 + 256 * 10, false, "", VT_EMPTY},
        {"d0", VT_DECIMAL, 256 * 10, false, "", VT_EMPTY},
        {"tx", VT_BSTR, 0, false, "", VT_EMPTY},
        {"bl", VT_BLOB, 0, false, "", VT_EMPTY},
        // A NOT NULL date whose default is the zero date comes back nullable, without default.
        {"dz", VT_DATE, 2, false, "", VT_EMPTY},
        {"dd", VT_DATE, 2, false, "2020-02-03", VT_BSTR},
        {"u", VT_UI4, 0, false, "5", VT_UI4},
        {"v", VT_BSTR, 0, false, "abc", VT_BSTR},
        // NOT NULL without a default: the empty text read as an integer is no value.
        {"n", VT_I4, 0, true, "", VT_EMPTY},
        {"ai", VT_UI8, 2, true, "", VT_EMPTY},
        {"dt", VT_DATE, 1, false, "", VT_EMPTY},
        {"tm", VT_DATE, 3, false, "", VT_EMPTY},
        {"bi", VT_I8, 1, false, "", VT_EMPTY},
        // Today's BIT is the bit-field type; a one-bit column reads back as the old servers'
        // BIT, a one-byte integer.
        {"lg", VT_I1, 0, false, "", VT_EMPTY},
        {"ch", VT_BSTR, 0, false, "", VT_EMPTY},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const expected_column& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(s[i].name, e.name);
        EXPECT_EQ(s[i].vartype, e.kind);
        EXPECT_EQ(s[i].flags, e.flags);
        EXPECT_EQ(s[i].b_not_null, e.b_not_null);
        EXPECT_EQ(s[i].default_value.to_string(), e.default_text);
        EXPECT_EQ(s[i].default_value.get_vt(), e.default_kind);
    }
    EXPECT_EQ(s[2].size, 65535u);
    EXPECT_EQ(s[7].size, 20u);
    EXPECT_EQ(s[14].size, 19u);
    EXPECT_TRUE(s[9].b_auto_increment);
    EXPECT_FALSE(s[8].b_auto_increment);
}

TEST_F(server_test, indexes_come_back_with_their_fields_in_key_order) {
    create_database();
    exec("CREATE TABLE t (a INT NOT NULL, b INT NOT NULL, c INT, d INT,"
         " PRIMARY KEY (b, a), UNIQUE KEY uc (c), KEY idx_dc (d, c))");
    db.reset(dynamic_cast<sql_database*>(engine->open_db(db_name, udb_open_append).release()));
    const std::unique_ptr<udb_recordset> table = db->get_table("T", 0);  // any letter case finds it
    const udb_indexes& indexes = table->indexes();
    ASSERT_EQ(indexes.size(), 3u);
    EXPECT_EQ(indexes[0].name, "PRIMARY");
    EXPECT_TRUE(indexes[0].b_primary);
    EXPECT_TRUE(indexes[0].b_unique);
    EXPECT_EQ(indexes[0].fields, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(indexes[1].name, "uc");
    EXPECT_TRUE(indexes[1].b_unique);
    EXPECT_FALSE(indexes[1].b_primary);
    EXPECT_EQ(indexes[2].fields, (std::vector<std::string>{"d", "c"}));
    EXPECT_FALSE(indexes[2].b_unique);
}

// Plain keys wait for the rows: added by one ALTER TABLE in InnoDB, switched off and on in
// MyISAM; a table reopened after a lost connection adds only the keys still missing; and a
// refusal raises the server's number with its text.
TEST_F(server_test, plain_keys_are_built_when_the_table_is_complete) {
    sql_database& database = create_database();
    engine->innodb_allowed = 0;
    udb_schema schema;
    schema.add_field(column("ID", VT_I4, 10));
    schema.add_field(column("CODE", VT_BSTR, 8));
    schema.add_field(column("NAME", VT_BSTR, 20));
    udb_indexes indexes;
    indexes.add(udb_index("byname", false, false, {"NAME"}));
    indexes.add(udb_index("code", true, false, {"CODE"}));
    indexes.add(udb_index("both", false, false, {"CODE", "NAME"}));
    const auto keys_of = [&](const std::string& table) {
        const std::string sql = "SELECT GROUP_CONCAT(DISTINCT INDEX_NAME, ':', COMMENT ORDER BY INDEX_NAME) "
                                "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA='" + db_name +
                                "' AND TABLE_NAME='" + table + "'";
        return scalar(sql);
    };
    const auto fill = [](udb_recordset& table) {
        for (int i = 1; i <= 3; ++i)
            table.append_record(*record_of({{"ID", ole_variant(std::int32_t{i})},
                                            {"CODE", ole_variant("c" + std::to_string(i))},
                                            {"NAME", ole_variant("n" + std::to_string(i))}}));
    };

    engine->use_table_engine("InnoDB");
    {
        const std::unique_ptr<udb_recordset> table = database.create_table("inno", schema, indexes);
        EXPECT_EQ(keys_of("inno"), "code:");
        fill(*table);
        table->complete_table();
        EXPECT_EQ(keys_of("inno"), "both:,byname:,code:");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM inno"), "3");
        table->complete_table();  // once only: a second call sends nothing the server refuses
    }
    engine->use_table_engine("MyISAM");
    {
        const std::unique_ptr<udb_recordset> table = database.create_table("mine", schema, indexes);
        EXPECT_EQ(keys_of("mine"), "both:disabled,byname:disabled,code:");
        fill(*table);
        table->complete_table();
        EXPECT_EQ(keys_of("mine"), "both:,byname:,code:");
    }
    engine->use_table_engine("InnoDB");
    {
        // Lost before the keys, or after the ALTER TABLE was carried out: the table opened again
        // adds what it lacks, and nothing it has.
        const std::unique_ptr<udb_recordset> lost = database.create_table("again", schema, indexes);
        exec("ALTER TABLE again ADD INDEX `byname` (`NAME`)");
        const std::unique_ptr<udb_recordset> reopened = database.reopen_created_table("again", schema, indexes);
        EXPECT_EQ(static_cast<sql_recordset&>(*reopened).after_rows(), "ALTER TABLE `again` ADD INDEX `both` (`CODE`, `NAME`)");
        reopened->complete_table();
        EXPECT_EQ(keys_of("again"), "both:,byname:,code:");
        EXPECT_EQ(static_cast<sql_recordset&>(*database.reopen_created_table("again", schema, indexes)).after_rows(), "");
    }
    {
        const std::unique_ptr<udb_recordset> table = database.create_table("refused", schema, indexes);
        static_cast<sql_recordset&>(*table).set_after_rows("ALTER TABLE `refused` ADD INDEX `k` (`nope`)");
        try {
            table->complete_table();
            ADD_FAILURE() << "no error";
        } catch (const sql_exception& error) {
            EXPECT_EQ(error.mysql_number(), 1072u);
            EXPECT_NE(error.message.find("Key column 'nope' doesn't exist in table"), std::string::npos) << error.message;
        }
    }
}

// Walks a table of `rows` rows and returns the values of column n in the order read.
std::vector<std::int32_t> walk(udb_recordset& table, std::vector<std::size_t>* window_positions = nullptr) {
    std::vector<std::int32_t> seen;
    for (table.move_first(); !table.is_eof(); table.move_next()) {
        const udb_record* record = table.get_item();
        if (record == nullptr) {
            ADD_FAILURE() << "no record at row " << seen.size();
            break;
        }
        seen.push_back((*record)[0].to_long());
        if (window_positions != nullptr)
            window_positions->push_back(static_cast<sql_recordset&>(table).window_position());
    }
    return seen;
}

TEST_F(server_test, rows_are_walked_through_windows_of_256) {
    create_database();
    exec("CREATE TABLE t300 (n INT)");
    exec("CREATE TABLE t256 (n INT)");
    for (int i = 0; i < 300; ++i) {
        const std::string value = "(" + std::to_string(i) + ")";
        exec("INSERT INTO t300 VALUES" + value);
        if (i < 256)
            exec("INSERT INTO t256 VALUES" + value);
    }
    db.reset(dynamic_cast<sql_database*>(engine->open_db(db_name, udb_open_append).release()));
    for (const auto& [name, rows] : {std::pair<const char*, int>{"t300", 300}, {"t256", 256}}) {
        SCOPED_TRACE(name);
        const std::unique_ptr<udb_recordset> table = db->get_table(name, 0);
        EXPECT_EQ(table->get_record_count(), static_cast<std::uint32_t>(rows));
        std::vector<std::size_t> positions;
        const std::vector<std::int32_t> seen = walk(*table, &positions);
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; ++i) EXPECT_EQ(seen[i], i);
        EXPECT_EQ(positions[255], 255u);
        EXPECT_TRUE(table->is_eof());
        // Past the last row the window holds nothing.
        EXPECT_EQ(table->get_item(), nullptr);
    }
    // Row 256 is the first of the second window, at window position 0; stepping back from the
    // end stays inside that window.
    const std::unique_ptr<udb_recordset> table = db->get_table("t300", 0);
    std::vector<std::size_t> positions;
    walk(*table, &positions);
    ASSERT_EQ(positions.size(), 300u);
    EXPECT_EQ(positions[256], 0u);
    table->move_prev();
    EXPECT_FALSE(table->is_eof());
    ASSERT_NE(table->get_item(), nullptr);
    EXPECT_EQ((*table->get_item())[0].to_long(), 299);
    // move_first starts over with a fresh first window.
    table->move_first();
    ASSERT_NE(table->get_item(), nullptr);
    EXPECT_EQ((*table->get_item())[0].to_long(), 0);
}

TEST_F(server_test, append_matches_values_by_position_or_by_name) {
    create_database();
    exec("CREATE TABLE t (a INT, b VARCHAR(10) NOT NULL DEFAULT 'dflt')");
    db.reset(dynamic_cast<sql_database*>(engine->open_db(db_name, udb_open_append).release()));
    const std::unique_ptr<udb_recordset> table = db->get_table("t", 0);
    const udb_test::trace_capture trace;

    table->append_record(*record_of({{"x", ole_variant(1)}, {"y", ole_variant("p")}}));
    EXPECT_TRUE(trace.contains("Run SQL query: INSERT INTO `t` VALUES(1, 'p')\n"));
    // More values than columns: the columns are named, the extra value is not sent.
    table->append_record(*record_of({{"A", ole_variant(2)}, {"B", ole_variant("q")}, {"c", ole_variant(9)}}));
    EXPECT_TRUE(trace.contains("Run SQL query: INSERT INTO `t`(`a`, `b`) VALUES( 2, 'q')\n"));
    // Fields in another order than the columns still land in their own columns.
    table->append_record(*record_of({{"b", ole_variant("r")}, {"a", ole_variant(3)}, {"c", ole_variant(9)}}));
    // Fewer values: the columns not named take their defaults.
    table->append_record(*record_of({{"a", ole_variant(4)}}));
    EXPECT_TRUE(trace.contains("Run SQL query: INSERT INTO `t`(`a`) VALUES( 4)\n"));
    EXPECT_EQ(table->get_record_count(), 4u);

    for (const auto& bad : {std::vector<std::pair<std::string, ole_variant>>{{"zz", ole_variant(5)}},
                            {{"a", ole_variant(5)}, {"zz", ole_variant("s")}, {"c", ole_variant(1)}}}) {
        try {
            table->append_record(*record_of(bad));
            ADD_FAILURE() << "a record that does not fit was sent";
        } catch (const tk_exception& e) {
            EXPECT_EQ(e.level, tk_level_continuable);
            EXPECT_EQ(e.message,
                      "The structure of data source does not conform to the destination table. For more "
                      "information see Troubleshooting article of the product documentation.");
        }
    }
    EXPECT_EQ(table->get_record_count(), 4u);
    EXPECT_EQ(scalar("SELECT GROUP_CONCAT(a, ':', b ORDER BY a SEPARATOR ',') FROM t"), "1:p,2:q,3:r,4:dflt");
}

TEST_F(server_test, a_duplicate_key_fails_its_record_with_1062_and_the_table_goes_on) {
    create_database();
    exec("CREATE TABLE t (a INT, UNIQUE KEY ua (a))");
    db.reset(dynamic_cast<sql_database*>(engine->open_db(db_name, udb_open_append).release()));
    const std::unique_ptr<udb_recordset> table = db->get_table("t", 0);
    table->append_record(*record_of({{"a", ole_variant(1)}}));
    try {
        table->append_record(*record_of({{"a", ole_variant(1)}}));
        ADD_FAILURE() << "duplicate accepted";
    } catch (const sql_exception& e) {
        EXPECT_EQ(e.error_number, 4195366);
        EXPECT_EQ(e.level, tk_level_continuable);
        EXPECT_NE(e.message.find("Duplicate entry"), std::string::npos) << e.message;
    }
    table->append_record(*record_of({{"a", ole_variant(2)}}));
    EXPECT_EQ(table->get_record_count(), 2u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM t"), "2");
}

TEST_F(server_test, mode_rules_of_create_table_and_delete_tab) {
    create_database();
    exec("CREATE TABLE t (a INT)");
    exec("INSERT INTO t VALUES (7)");
    udb_schema schema;
    schema.add_field(column("a", VT_I4, 4));
    schema.add_field(column("extra", VT_I4, 4));
    const udb_indexes none;

    // Append: the existing table is returned as it is; nothing is created or changed.
    db.reset(dynamic_cast<sql_database*>(engine->open_db(db_name, udb_open_append).release()));
    {
        const udb_test::trace_capture trace;
        const std::unique_ptr<udb_recordset> table = db->create_table("t", schema, none);
        EXPECT_EQ(table->schema().size(), 1u);
        EXPECT_EQ(table->get_record_count(), 1u);
        for (const std::string& line : trace.lines()) EXPECT_EQ(line.find("CREATE TABLE"), std::string::npos);
    }
    // Any other mode: an existing table is the caller's fault.
    db.reset(dynamic_cast<sql_database*>(engine->open_db(db_name, udb_open_overwrite).release()));
    EXPECT_THROW(db->create_table("t", schema, none), tk_mail_assertion);
    EXPECT_THROW(db->delete_tab("missing"), tk_mail_assertion);
    EXPECT_THROW(db->get_table("missing", 0), tk_mail_assertion);
    EXPECT_TRUE(db->delete_tab("T"));
    EXPECT_FALSE(db->is_table_exist("t"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='" + db_name + "'"), "0");
    // A database opened read-only may not be changed.
    db.reset(dynamic_cast<sql_database*>(engine->open_db(db_name, udb_open_read).release()));
    EXPECT_THROW(db->create_table("n", schema, none), tk_mail_assertion);
}

TEST_F(server_test, query_raises_for_a_failed_statement_and_returns_rows_only_when_there_are_some) {
    sql_database& database = create_database();
    EXPECT_EQ(database.query_rows("CREATE TABLE t (a INT)"), nullptr);
    try {
        database.query_rows("SELEC nothing");
        ADD_FAILURE() << "a bad statement passed";
    } catch (const sql_exception& e) {
        EXPECT_EQ(e.error_number, sql_error_number_base | 1064);
    }
    EXPECT_THROW(database.query("DROP TABLE missing"), sql_exception);
    const std::unique_ptr<sql_tmp_recordset> rows = database.query_rows("SELECT 1, 'x' UNION SELECT 2, NULL");
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->row_count(), 2u);
    EXPECT_EQ(rows->row(0)[1].name, "x");
    EXPECT_EQ(rows->row(1)[1].get_vt(), VT_NULL);
    EXPECT_THROW(rows->append_record(rows->row(0)), tk_mail_assertion);
}

TEST_F(server_test, a_utf8_text_key_gets_a_prefix_and_a_raw_one_too_long_fails_with_1071) {
    sql_database& database = create_database();
    // Within this program's own limit of 500 characters, but four bytes a character on the
    // server: 2000 bytes, over the 1000 a MyISAM key may have.
    exec("ALTER DATABASE `" + db_name + "` CHARACTER SET utf8mb4");
    udb_schema schema;
    schema.add_field(column("a", VT_BSTR, 250));
    schema.add_field(column("b", VT_BSTR, 250));
    udb_indexes indexes;
    // A primary key: a long unique key the server would quietly make a hash index.
    indexes.add(udb_index("k", true, true, {"a", "b"}));
    engine->innodb_allowed = 0;

    // Decoded text: the key indexes prefixes that fit.
    database.create_table("prefixed", schema, indexes);
    ASSERT_TRUE(database.is_table_exist("prefixed"));
    const std::string where = " WHERE TABLE_SCHEMA='" + db_name + "' AND TABLE_NAME='prefixed'";
    EXPECT_EQ(scalar("SELECT GROUP_CONCAT(CONCAT(COLUMN_NAME, '(', SUB_PART, ')') ORDER BY SEQ_IN_INDEX) "
                     "FROM information_schema.STATISTICS" + where),
              "a(124),b(124)");
    EXPECT_EQ(scalar("SELECT CCSA.CHARACTER_SET_NAME FROM information_schema.TABLES T JOIN "
                     "information_schema.COLLATION_CHARACTER_SET_APPLICABILITY CCSA "
                     "ON CCSA.COLLATION_NAME = T.TABLE_COLLATION" + std::string(" WHERE T.TABLE_SCHEMA='") +
                     db_name + "' AND T.TABLE_NAME='prefixed'"),
              "utf8mb4");

    // Raw text leaves the key whole, as before: the server refuses it.
    engine->set_raw_text(true);
    try {
        database.create_table("toolong", schema, indexes);
        ADD_FAILURE() << "the server took a key over 1000 bytes";
    } catch (const sql_exception& e) {
        EXPECT_EQ(e.error_number, sql_error_number_base | 1071);
    }
    EXPECT_FALSE(database.is_table_exist("toolong"));
}

}  // namespace
