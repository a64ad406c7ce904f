/*
 * Tests the writer that turns tables into a SQL script file, driven through the fixture's engine:
 * create_dump opens the file, create_table returns a recordset whose append_record writes rows,
 * and destroying the database or calling close() finishes the file, including the last UNLOCK.
 * Most tests compare the whole file with expected text. Server version (use_version), dmp_settings
 * flags, the engine's table_engine and raw-text mode each change the quoting, session lines, table
 * options and lock statements. The fixture's path() is reused across cases, and each new dump
 * replaces the earlier file.
 */
#include "dump/dmp_database.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmp_test_fixture.h"
#include "toolkit/tk_exception.h"
#include "toolkit/tk_file.h"

namespace {

using namespace dmp_test;

// The table after people in the multi-table cases: one unindexed column, one row.
struct pets_table {
    // ID has no index here, so pets gets no PRIMARY KEY and its column is written as a plain
    // nullable `ID INT`.
    pets_table() { schema.add_field(column("ID", VT_I4, 4)); }
    udb_schema schema;
    udb_indexes indexes;
};

// Writes people (two rows) and pets (one row) into `file`, the dump released at the end.
void write_two_tables(sql_engine& engine, const std::string& file, const dmp_settings& settings) {
    // The database is destroyed when this function returns, which finishes the file before the
    // caller reads it.
    const std::unique_ptr<udb_database> db = engine.create_dump(file, settings);
    people_table people;
    {
        const std::unique_ptr<udb_recordset> rs = db->create_table("people", people.schema, people.indexes);
        rs->append_record(row(rs->schema(), {ole_variant(1), ole_variant("Ann")}));
        // A default ole_variant is written as NULL, as the expected texts show.
        rs->append_record(row(rs->schema(), {ole_variant(2), ole_variant()}));
    }
    pets_table pets;
    const std::unique_ptr<udb_recordset> rs = db->create_table("pets", pets.schema, pets.indexes);
    rs->append_record(row(rs->schema(), {ole_variant(7)}));
}

TEST_F(dump_test, worked_example_is_written_byte_for_byte) {
    // This version quotes names with backquotes, ends tables with TYPE= and writes one INSERT per
    // row.
    use_version(v3_23_44);
    const std::string file = path("shop.sql");
    {
        // all_options(0) picks the Windows line break style, so the expected text below is passed
        // through crlf().
        const std::unique_ptr<udb_database> db = engine_->create_dump(file, all_options(0));
        people_table people;
        const std::unique_ptr<udb_recordset> rs = db->create_table("people", people.schema, people.indexes);
        rs->append_record(row(rs->schema(), {ole_variant(1), ole_variant("Ann")}));
        rs->append_record(row(rs->schema(), {ole_variant(2), ole_variant()}));
    }  // the last UNLOCK comes from the destruction of the database
    expect_text(text_of(file), crlf(head_comments(file, "<DATE>") + R"(
DROP DATABASE IF EXISTS `shop`;
CREATE DATABASE `shop`;
USE `shop`;

#
# Table structure for table 'people'
#

DROP TABLE IF EXISTS `people`;
CREATE TABLE `people` (
  `ID` INT NOT NULL,
  `NAME` VARCHAR(40),
  PRIMARY KEY (`ID`)
) TYPE=MyISAM;

#
# Dumping data for table 'people'
#

LOCK TABLES `people` WRITE;
INSERT INTO `people` VALUES(1, 'Ann');
INSERT INTO `people` VALUES(2, NULL);
UNLOCK TABLES;
)"));
}

// Each case writes the same two tables under one server version and compares everything after the
// head comments.
TEST_F(dump_test, each_server_generation_has_its_form) {
    struct form_case {
        const char* name;
        std::uint32_t version;
        const char* expected;  // after the head comments
    };
    const form_case cases[] = {
        {"old: bare names, TYPE", old_version, R"(
DROP DATABASE IF EXISTS shop;
CREATE DATABASE shop;
USE shop;

#
# Table structure for table 'people'
#

DROP TABLE IF EXISTS people;
CREATE TABLE people (
  ID INT NOT NULL,
  NAME VARCHAR(40),
  PRIMARY KEY (ID)
) TYPE=MyISAM;

#
# Dumping data for table 'people'
#

LOCK TABLES people WRITE;
INSERT INTO people VALUES(1, 'Ann');
INSERT INTO people VALUES(2, NULL);
UNLOCK TABLES;

#
# Table structure for table 'pets'
#

DROP TABLE IF EXISTS pets;
CREATE TABLE pets (
  ID INT
) TYPE=MyISAM;

#
# Dumping data for table 'pets'
#

LOCK TABLES pets WRITE;
INSERT INTO pets VALUES(7);
UNLOCK TABLES;
)"},
        {"today: session statements, ENGINE", v10_11_0, R"(SET NAMES utf8mb4;
SET SESSION sql_mode='';

DROP DATABASE IF EXISTS `shop`;
CREATE DATABASE `shop`;
USE `shop`;

#
# Table structure for table 'people'
#

DROP TABLE IF EXISTS `people`;
CREATE TABLE `people` (
  `ID` INT NOT NULL,
  `NAME` VARCHAR(40),
  PRIMARY KEY (`ID`)
) ENGINE=MyISAM DEFAULT CHARSET=utf8mb4;

#
# Dumping data for table 'people'
#

LOCK TABLES `people` WRITE;
INSERT INTO `people` VALUES(1, 'Ann'),(2, NULL);
UNLOCK TABLES;

#
# Table structure for table 'pets'
#

DROP TABLE IF EXISTS `pets`;
CREATE TABLE `pets` (
  `ID` INT
) ENGINE=MyISAM DEFAULT CHARSET=utf8mb4;

#
# Dumping data for table 'pets'
#

LOCK TABLES `pets` WRITE;
INSERT INTO `pets` VALUES(7);
UNLOCK TABLES;
)"},
    };
    for (const form_case& c : cases) {
        SCOPED_TRACE(c.name);
        use_version(c.version);
        const std::string file = path("shop.sql");
        // all_options() with no argument gives single line feeds, because the expected text is
        // compared without crlf().
        write_two_tables(*engine_, file, all_options());
        expect_text(text_of(file), head_comments(file, "<DATE>") + c.expected);
    }
}

// Each case starts from all_options() and switches some flags off, so every line in its expected
// text comes from the flags left on.
TEST_F(dump_test, options_choose_the_statements_and_comments) {
    struct option_case {
        const char* name;
        void (*change)(dmp_settings&);
        const char* expected;  // "<HEAD>" stands for the five head comments
    };
    const option_case cases[] = {
        {"no comments: the file begins with the empty line before DROP DATABASE",
         [](dmp_settings& s) { s.dmp_ins_com = false; }, R"(
DROP DATABASE IF EXISTS `shop`;
CREATE DATABASE `shop`;
USE `shop`;
DROP TABLE IF EXISTS `people`;
CREATE TABLE `people` (
  `ID` INT NOT NULL,
  `NAME` VARCHAR(40),
  PRIMARY KEY (`ID`)
) TYPE=MyISAM;
LOCK TABLES `people` WRITE;
INSERT INTO `people` VALUES(1, 'Ann');
INSERT INTO `people` VALUES(2, NULL);
UNLOCK TABLES;
DROP TABLE IF EXISTS `pets`;
CREATE TABLE `pets` (
  `ID` INT
) TYPE=MyISAM;
LOCK TABLES `pets` WRITE;
INSERT INTO `pets` VALUES(7);
UNLOCK TABLES;
)"},
        {"no comments and no database statements: the first line is DROP TABLE",
         [](dmp_settings& s) {
             // Without comments and database statements, the empty line that comes before DROP
             // DATABASE is gone as well.
             s.dmp_ins_com = false;
             s.dmp_ins_db = false;
         },
         R"(DROP TABLE IF EXISTS `people`;
CREATE TABLE `people` (
  `ID` INT NOT NULL,
  `NAME` VARCHAR(40),
  PRIMARY KEY (`ID`)
) TYPE=MyISAM;
LOCK TABLES `people` WRITE;
INSERT INTO `people` VALUES(1, 'Ann');
INSERT INTO `people` VALUES(2, NULL);
UNLOCK TABLES;
DROP TABLE IF EXISTS `pets`;
CREATE TABLE `pets` (
  `ID` INT
) TYPE=MyISAM;
LOCK TABLES `pets` WRITE;
INSERT INTO `pets` VALUES(7);
UNLOCK TABLES;
)"},
        {"no CREATE TABLE: no database or table statements, yet data comments, locks and rows",
         [](dmp_settings& s) { s.dmp_ins_tab = false; }, R"(<HEAD>
#
# Dumping data for table 'people'
#

LOCK TABLES `people` WRITE;
INSERT INTO `people` VALUES(1, 'Ann');
INSERT INTO `people` VALUES(2, NULL);
UNLOCK TABLES;

#
# Dumping data for table 'pets'
#

LOCK TABLES `pets` WRITE;
INSERT INTO `pets` VALUES(7);
UNLOCK TABLES;
)"},
        {"no locks: no LOCK or UNLOCK anywhere", [](dmp_settings& s) {
             // Database statements are also switched off, so the text starts with the head
             // comments and then the first table's comment block.
             s.dmp_loc_wri = false;
             s.dmp_ins_db = false;
         },
         R"(<HEAD>
#
# Table structure for table 'people'
#

DROP TABLE IF EXISTS `people`;
CREATE TABLE `people` (
  `ID` INT NOT NULL,
  `NAME` VARCHAR(40),
  PRIMARY KEY (`ID`)
) TYPE=MyISAM;

#
# Dumping data for table 'people'
#

INSERT INTO `people` VALUES(1, 'Ann');
INSERT INTO `people` VALUES(2, NULL);

#
# Table structure for table 'pets'
#

DROP TABLE IF EXISTS `pets`;
CREATE TABLE `pets` (
  `ID` INT
) TYPE=MyISAM;

#
# Dumping data for table 'pets'
#

INSERT INTO `pets` VALUES(7);
)"},
        {"nothing but rows", [](dmp_settings& s) {
             s.dmp_loc_wri = false;
             s.dmp_ins_com = false;
             s.dmp_ins_tab = false;
         },
         R"(INSERT INTO `people` VALUES(1, 'Ann');
INSERT INTO `people` VALUES(2, NULL);
INSERT INTO `pets` VALUES(7);
)"},
    };
    use_version(v3_23_44);
    for (const option_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("shop.sql");
        dmp_settings settings = all_options();
        c.change(settings);
        write_two_tables(*engine_, file, settings);
        std::string expected = c.expected;
        // 6 is the length of "<HEAD>".
        if (const std::size_t at = expected.find("<HEAD>"); at != std::string::npos)
            expected.replace(at, 6, head_comments(file, "<DATE>"));
        expect_text(text_of(file), expected);
    }
}

TEST_F(dump_test, line_break_style_is_the_only_raw_line_break) {
    // Windows breaks everywhere, or single line feeds everywhere. A value's own CR and LF are
    // escaped, so the file's only raw line breaks are those of the chosen style.
    use_version(v10_11_0);
    // Style 0 must give CRLF everywhere, while 1 and 2 must give bare line feeds only, as the
    // checks below require.
    for (std::int32_t line_br : {0, 1, 2}) {
        SCOPED_TRACE(line_br);
        const std::string file = path("shop.sql");
        {
            const std::unique_ptr<udb_database> db = engine_->create_dump(file, all_options(line_br));
            people_table people;
            const std::unique_ptr<udb_recordset> rs = db->create_table("people", people.schema, people.indexes);
            // The explicit length 6 builds the value from exactly these characters: a, LF, b, CR,
            // LF, c.
            rs->append_record(row(rs->schema(), {ole_variant(1), ole_variant(std::string("a\nb\r\nc", 6))}));
        }
        const std::string text = text_of(file);
        std::size_t crlf_count = 0, lf_count = 0, cr_count = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') ++cr_count;
            if (text[i] != '\n') continue;
            ++lf_count;
            // An LF that follows a CR counts as one CRLF.
            if (i > 0 && text[i - 1] == '\r') ++crlf_count;
        }
        const std::string row_line = std::string("INSERT INTO `people` VALUES(1, 'a\\nb\\r\\nc');") +
                                     (line_br == 0 ? "\r\n" : "\n");
        EXPECT_NE(text.find(row_line), std::string::npos);
        // With style 0, every LF is part of a CRLF; with the other styles, none is.
        EXPECT_EQ(crlf_count, line_br == 0 ? lf_count : 0u);
        // Every CR belongs to a CRLF, so the value's own CR must have been written as the escape
        // \r.
        EXPECT_EQ(cr_count, crlf_count);
        EXPECT_GE(lf_count, 30u);  // the comments and statements of a whole dump
    }
}

TEST_F(dump_test, database_name_comes_from_the_file_name_and_is_safe_in_each_form) {
    struct name_case {
        std::uint32_t version;
        const char* file_name;
        const char* drop_line;
    };
    // On the old server a hyphen or semicolon or space becomes an underscore, a leading digit
    // becomes an underscore, and a reserved word gets 00000 appended, as in my-data, 1shop and
    // order; the newer forms only double a backquote.
    const name_case cases[] = {
        {v3_23_44, "my.data.sql", "DROP DATABASE IF EXISTS `my.data`;"},
        {v3_23_44, "it`s.sql", "DROP DATABASE IF EXISTS `it``s`;"},  // the backquote cannot end the name
        {v10_11_0, "order.sql", "DROP DATABASE IF EXISTS `order`;"},
        // Old servers read names bare: a name they would refuse becomes a safe one.
        {old_version, "shop.sql", "DROP DATABASE IF EXISTS shop;"},
        {old_version, "my-data.sql", "DROP DATABASE IF EXISTS my_data;"},
        {old_version, "x; DROP DATABASE mysql.sql", "DROP DATABASE IF EXISTS x__DROP_DATABASE_mysql;"},
        {old_version, "1shop.sql", "DROP DATABASE IF EXISTS _shop;"},
        {old_version, "order.sql", "DROP DATABASE IF EXISTS order00000;"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.file_name);
        use_version(c.version);
        dmp_settings settings = all_options();
        settings.dmp_ins_com = false;
        const std::string file = path(c.file_name);
        // Resetting at once closes the dump with no tables, so the file holds only the database
        // statements.
        engine_->create_dump(file, settings).reset();
        const std::string text = text_of(file);
        const std::string drop = c.drop_line;
        // 24 is the length of "DROP DATABASE IF EXISTS ", and subtracting 25 also drops the final
        // ";": "DROP DATABASE IF EXISTS shop;" gives "shop".
        const std::string name = drop.substr(24, drop.size() - 25);
        const std::string sessions = c.version >= v10_11_0 ? "SET NAMES utf8mb4;\nSET SESSION sql_mode='';\n" : "";
        // Comments are off, so the text starts with the empty line before DROP DATABASE; on
        // 10.11.0 the two session lines come first.
        EXPECT_EQ(text, sessions + "\n" + drop + "\nCREATE DATABASE " + name + ";\nUSE " + name + ";\n");
    }
}

// A dump in another engine: the engine in every CREATE TABLE, rows stored statement by
// statement (autocommit), and no transaction or lock of its own beyond what the settings ask.
TEST_F(dump_test, a_dump_in_another_engine_names_it_and_keeps_autocommit_on) {
    struct engine_case {
        const char* table_engine;
        std::uint32_t version;
        bool b_lock;
        const char* head;    // the lines before the first table
        const char* ending;  // how the CREATE TABLE of people ends
    };
    // The lowercase "innodb" still gets the strict-mode line, so the engine name is matched
    // without regard to case; 10.1.48 gets autocommit but no strict-mode line.
    const engine_case cases[] = {
        {"MyISAM", v10_11_0, true, "SET NAMES utf8mb4;\nSET SESSION sql_mode='';\n\n",
         ") ENGINE=MyISAM DEFAULT CHARSET=utf8mb4;\n"},
        // InnoDB's strict mode, on by default from MariaDB 10.2.2 and MySQL 5.7.7, would refuse
        // a table of many text fields that MyISAM takes.
        {"InnoDB", v10_11_0, false,
         "SET NAMES utf8mb4;\nSET SESSION sql_mode='';\nSET autocommit=1;\nSET SESSION innodb_strict_mode=0;\n\n",
         ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n"},
        {"innodb", v10_11_0, true,
         "SET NAMES utf8mb4;\nSET SESSION sql_mode='';\nSET autocommit=1;\nSET SESSION innodb_strict_mode=0;\n\n",
         ") ENGINE=innodb DEFAULT CHARSET=utf8mb4;\n"},
        {"InnoDB", sql_make_version(10, 1, 48), false, "SET NAMES utf8mb4;\nSET SESSION sql_mode='';\nSET autocommit=1;\n\n",
         ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n"},
        {"Aria", v10_11_0, false, "SET NAMES utf8mb4;\nSET SESSION sql_mode='';\nSET autocommit=1;\n\n",
         ") ENGINE=Aria DEFAULT CHARSET=utf8mb4;\n"},
        // The old forms know no session settings and keep TYPE=.
        {"InnoDB", v3_23_44, false, "\n", ") TYPE=InnoDB;\n"},
    };
    for (const engine_case& c : cases) {
        SCOPED_TRACE(std::string(c.table_engine) + (c.b_lock ? " with LOCK TABLES" : ""));
        use_version(c.version);
        // table_engine lives on the fixture's engine, so each case sets it again before writing.
        engine_->table_engine = c.table_engine;
        dmp_settings settings = all_options();
        settings.dmp_ins_com = false;
        settings.dmp_loc_wri = c.b_lock;
        const std::string file = path("shop.sql");
        write_two_tables(*engine_, file, settings);
        const std::string text = text_of(file);
        // rfind with position 0 checks that the text starts with the head.
        EXPECT_EQ(text.rfind(std::string(c.head) + "DROP DATABASE", 0), 0u) << text;
        // quote_name gives the ID in the quoting of the current version.
        EXPECT_NE(text.find("PRIMARY KEY (" + engine_->quote_name("ID") + ")\n" + c.ending), std::string::npos)
            << text;
        EXPECT_EQ(text.find("LOCK TABLES") != std::string::npos, c.b_lock) << text;
        // No case may add transaction statements, whatever the engine.
        EXPECT_EQ(text.find("TRANSACTION"), std::string::npos) << text;
        EXPECT_EQ(text.find("COMMIT"), std::string::npos) << text;
    }
}

TEST_F(dump_test, the_text_character_set_is_named_at_the_start_and_by_every_table) {
    struct charset_case {
        std::uint32_t version;
        bool b_raw_text;
        const char* names;   // the SET NAMES line; empty for none
        const char* ending;  // how the CREATE TABLE of people ends
    };
    // The cases show the thresholds: 4.0.27 has no SET NAMES and keeps TYPE=, from 4.1.0 the set
    // is utf8, from 5.5.3 it is utf8mb4, and raw text names latin1 and drops DEFAULT CHARSET.
    const charset_case cases[] = {
        {sql_make_version(4, 0, 27), false, "", ") TYPE=MyISAM;\n"},
        {sql_make_version(4, 1, 0), false, "SET NAMES utf8;\n", ") ENGINE=MyISAM DEFAULT CHARSET=utf8;\n"},
        {sql_make_version(5, 5, 2), false, "SET NAMES utf8;\n", ") ENGINE=MyISAM DEFAULT CHARSET=utf8;\n"},
        {sql_make_version(5, 5, 3), false, "SET NAMES utf8mb4;\n", ") ENGINE=MyISAM DEFAULT CHARSET=utf8mb4;\n"},
        {v10_11_0, true, "SET NAMES latin1;\n", ") ENGINE=MyISAM;\n"},
    };
    for (const charset_case& c : cases) {
        SCOPED_TRACE(c.version);
        use_version(c.version);
        engine_->set_raw_text(c.b_raw_text);
        dmp_settings settings = all_options();
        settings.dmp_ins_com = false;
        const std::string file = path("shop.sql");
        write_two_tables(*engine_, file, settings);
        const std::string text = text_of(file);
        EXPECT_EQ(text.rfind(c.names, 0), 0u) << text;
        // An empty names string means SET NAMES must appear nowhere in the file.
        EXPECT_EQ(text.find("SET NAMES") != std::string::npos, *c.names != '\0') << text;
        EXPECT_NE(text.find("PRIMARY KEY (" + engine_->quote_name("ID") + ")\n" + c.ending), std::string::npos)
            << text;
    }
}

TEST_F(dump_test, names_and_locks_between_statements) {
    // The old server reads names bare, so the reserved column name must be renamed in every
    // statement.
    use_version(old_version);
    dmp_settings settings = all_options();
    settings.dmp_ins_com = false;
    settings.dmp_ins_db = false;
    const std::string file = path("names.sql");
    {
        const std::unique_ptr<udb_database> db = engine_->create_dump(file, settings);
        udb_schema schema;
        schema.add_field(column("order", VT_I4, 4));  // a reserved word of the old servers
        schema.add_field(column("NAME", VT_BSTR, 10));
        udb_indexes indexes;
        indexes.add(udb_index("by_order", false, false, {"order"}));
        const std::unique_ptr<udb_recordset> rs = db->create_table("t", schema, indexes);
        // The recordset writes for the destination columns, and the database remembers the map.
        EXPECT_EQ(rs->schema()[0].name, "order00000");
        EXPECT_EQ(db->names_map().get_fn_mapped_name("t", "order", false), "order00000");
        // The table lookup ignores case: "T" finds the table created as "t".
        EXPECT_TRUE(db->is_table_exist("T"));
        rs->append_record(row(rs->schema(), {ole_variant(5), ole_variant("x")}));
        db->query("DELETE FROM t WHERE 1");  // closes the open lock first
        db->query("OPTIMIZE TABLE t");       // nothing left to close
        // A table written twice, and reading back, are faults of the caller.
        EXPECT_THROW(db->create_table("T", schema, indexes), tk_mail_assertion);
        EXPECT_THROW(db->get_table("t", udb_open_read), tk_mail_assertion);
    }
    // The index and the row use the renamed column, and the lock is closed before DELETE, so the
    // later statements stand outside it.
    EXPECT_EQ(text_of(file), R"(DROP TABLE IF EXISTS t;
CREATE TABLE t (
  order00000 INT NOT NULL,
  NAME VARCHAR(10),
  INDEX by_order (order00000)
) TYPE=MyISAM;
LOCK TABLES t WRITE;
INSERT INTO t VALUES(5, 'x');
UNLOCK TABLES;
DELETE FROM t WHERE 1;
OPTIMIZE TABLE t;
)");
}

// Only the data comment is written, so the table name appears in nothing but that comment line.
TEST_F(dump_test, a_line_break_in_a_table_name_cannot_end_a_comment) {
    use_version(v3_23_44);
    dmp_settings settings = all_options();
    settings.dmp_ins_db = false;
    settings.dmp_loc_wri = false;
    settings.dmp_ins_tab = false;
    const std::string file = path("evil.sql");
    {
        const std::unique_ptr<udb_database> db = engine_->create_dump(file, settings);
        udb_schema schema;
        schema.add_field(column("ID", VT_I4, 4));
        // The returned recordset is dropped at once, and no rows are written.
        db->create_table("a\nDROP DATABASE mysql;\r", schema, udb_indexes());
    }
    // The LF and the CR of the name are each written as '?', so the comment stays on one line.
    expect_text(text_of(file), head_comments(file, "<DATE>") + R"(
#
# Dumping data for table 'a?DROP DATABASE mysql;?'
#

)");
}

// Database, table and comment output are off, so besides the foreign keys only the lock pair of
// each table remains.
TEST_F(dump_test, foreign_keys_use_destination_names_and_skip_covered_indexes) {
    dmp_settings settings = all_options();
    settings.dmp_ins_com = false;
    settings.dmp_ins_db = false;
    settings.dmp_ins_tab = false;

    udb_schema customers;
    customers.add_field(column("ID", VT_I4, 4));
    udb_indexes customer_indexes;
    customer_indexes.add(udb_index("PK", true, true, {"ID"}));
    udb_schema orders;
    orders.add_field(column("ID", VT_I4, 4));
    orders.add_field(column("CUST", VT_I4, 4));
    orders.add_field(column("NOTE;X", VT_I4, 4));  // renamed: ";" is refused in field names
    udb_indexes order_indexes;
    // The index names "cust" in lowercase, yet it covers the CUST key, so this column matching
    // ignores case.
    order_indexes.add(udb_index("by_cust", false, false, {"cust", "ID"}));

    udb_relationships relationships;
    udb_relationship covered;  // the child's index starts with CUST: only the constraint
    covered.name = "FK_customers_orders";
    covered.table = "orders";
    covered.referenced_table = "customers";
    covered.fk_fields = {"CUST"};
    covered.pk_fields = {"ID"};
    relationships.add(covered);
    udb_relationship uncovered = covered;  // no index on NOTE;X: index statement first
    uncovered.name = "FK_2";
    uncovered.fk_fields = {"NOTE;X"};
    relationships.add(uncovered);

    struct fk_case {
        std::uint32_t version;
        const char* expected;
    };
    // NOTE;X is written as NOTE_X, and the column with no index gets an ADD INDEX before its
    // constraint, while CUST gets only the constraint.
    const fk_case cases[] = {
        {v3_23_44, R"(LOCK TABLES `customers` WRITE;
UNLOCK TABLES;
LOCK TABLES `orders` WRITE;
UNLOCK TABLES;

ALTER TABLE `orders` ADD CONSTRAINT `FK_customers_orders` FOREIGN KEY(`CUST`) REFERENCES `customers`(`ID`);
ALTER TABLE `orders` ADD INDEX (`NOTE_X`);
ALTER TABLE `orders` ADD CONSTRAINT `FK_2` FOREIGN KEY(`NOTE_X`) REFERENCES `customers`(`ID`);
)"},
        // Old servers have no foreign keys: nothing at all, the lock closed at the end.
        {old_version, R"(LOCK TABLES customers WRITE;
UNLOCK TABLES;
LOCK TABLES orders WRITE;
UNLOCK TABLES;
)"},
    };
    for (const fk_case& c : cases) {
        SCOPED_TRACE(c.version);
        use_version(c.version);
        const std::string file = path("fk.sql");
        {
            const std::unique_ptr<udb_database> db = engine_->create_dump(file, settings);
            db->create_table("customers", customers, customer_indexes);
            db->create_table("orders", orders, order_indexes);
            // Relationships come after both tables, so their columns already have destination
            // names.
            db->create_relationships(relationships);
        }
        EXPECT_EQ(text_of(file), c.expected);
    }
}

// Writes to /dev/full fail with ENOSPC, and output is buffered, so a failure shows only when the
// buffer is flushed.
TEST_F(dump_test, write_failures_surface_from_the_statement_or_the_close) {
    use_version(v3_23_44);
    dmp_settings settings = all_options();
    // The rows overflow the buffer: the failing append reports it.
    {
        const std::unique_ptr<udb_database> db = engine_->create_dump("/dev/full", settings);
        people_table people;
        const std::unique_ptr<udb_recordset> rs = db->create_table("people", people.schema, people.indexes);
        const udb_record record = row(rs->schema(), {ole_variant(1), ole_variant(std::string(40, 'n'))});
        try {
            // Each row is about 55 bytes, so 100000 rows come to about 5.5 MB and must flush the
            // buffer at some point, which makes an append throw.
            for (int i = 0; i < 100000; ++i) rs->append_record(record);
            ADD_FAILURE() << "100000 rows written into a full device";
        } catch (const tk_exception& e) {
            EXPECT_EQ(e.message, "Cannot write into file /dev/full: No space left on device.");
            EXPECT_EQ(e.level, tk_level_fatal);
        }
    }
    // A small dump still in the buffer: close() reports it.
    const std::unique_ptr<udb_database> db = engine_->create_dump("/dev/full", settings);
    // close() is reached through the concrete type; the dynamic_cast throws std::bad_cast if the
    // dump is something else.
    auto& dump = dynamic_cast<dmp_database&>(*db);
    try {
        dump.close();
        ADD_FAILURE() << "close of a full device succeeded";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.message, "Cannot write into file /dev/full: No space left on device.");
        EXPECT_EQ(e.level, tk_level_fatal);
    }
    // A file that cannot be created fails at creation.
    EXPECT_THROW(engine_->create_dump(path("missing/x.sql"), settings), tk_exception);
}

TEST_F(dump_test, close_ends_the_lock_and_is_final) {
    use_version(v3_23_44);
    dmp_settings settings = all_options();
    settings.dmp_ins_com = false;
    settings.dmp_ins_tab = false;
    const std::string file = path("c.sql");
    const std::unique_ptr<udb_database> db = engine_->create_dump(file, settings);
    people_table people;
    // The recordset is released at once, yet the table lock stays open until the dump is closed.
    db->create_table("people", people.schema, people.indexes).reset();
    EXPECT_TRUE(engine_->tables_locked);
    auto& dump = dynamic_cast<dmp_database&>(*db);
    dump.close();
    EXPECT_FALSE(engine_->tables_locked);
    // A second close writes nothing more, so the file holds exactly one UNLOCK.
    dump.close();
    EXPECT_EQ(text_of(file), "LOCK TABLES `people` WRITE;\nUNLOCK TABLES;\n");
}

}  // namespace
