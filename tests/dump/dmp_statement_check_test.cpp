// The statement checker the dump writer's fuzz target relies on: it must pass what the writer
// writes, in every form, and it must catch each way a dump can stop being the statements the
// writer meant. A checker that passed everything would make the fuzz target worthless.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmp_test_fixture.h"
#include "fuzz/dump_lexer.h"

namespace {

using namespace dmp_test;

// The writer's own output passes: names and values holding quotes, backquotes, backslashes,
// comment markers, line breaks and zero bytes, in each form and with either line break.
TEST_F(dump_test, the_statement_checker_passes_what_the_writer_writes) {
    // The third column's name holds a quote and both comment markers, and its NOT NULL default
    // holds a quote. Names as well as values go through quoting.
    udb_schema schema;
    schema.add_field(column("ID", VT_I4, 4, true, ole_variant(0)));
    schema.add_field(column("NAME", VT_BSTR, 40));
    schema.add_field(column("it's -- #x", VT_BSTR, 10, true, ole_variant("d'ef")));
    schema.add_field(column("DATA", VT_BLOB, 8));
    udb_indexes indexes;
    indexes.add(udb_index("ID", true, true, {"ID"}));
    // The zero byte needs the explicit length 9, since a `const char*` would end at it; the empty
    // string comes last.
    const std::vector<std::string> texts = {"it's", "back\\slash\\", "a`b", "-- no comment", "# nor this",
                                            "/* nor */", "two\nlines\r\n", std::string("zero\0byte", 9), ""};
    ole_variant binary;
    // The length 4 is given explicitly, and the bytes include a quote, a backslash and a
    // backquote.
    binary.attach_binary("\x01'\\`", 4);
    // Three forms times two line breaks give six dumps. `all_options` adds the head comments and
    // the database and table statements, so those lines are checked too.
    for (const std::uint32_t form : {old_version, v3_23_44, v10_11_0}) {
        for (const std::int32_t line_br : {0, 1}) {
            SCOPED_TRACE(std::to_string(form) + (line_br == 0 ? " crlf" : " lf"));
            use_version(form);
            const std::string file = path("checked.sql");
            {
                const std::unique_ptr<udb_database> db = engine_->create_dump(file, all_options(line_br));
                const std::unique_ptr<udb_recordset> rs = db->create_table("people", schema, indexes);
                int id = 0;
                // IDs run 1 to 9. The third column is left absent, so its quoted default is
                // written through the NOT NULL path.
                for (const auto& text : texts)
                    rs->append_record(row(rs->schema(), {ole_variant(++id), ole_variant(text), ole_variant(), binary}));
            }
            const std::string dump = text_of(file);
            const tbm_dump_lexer::verdict v = tbm_dump_lexer::check_dump(dump);
            // On a failure, the problem, its offset and the whole dump are printed.
            EXPECT_TRUE(v.ok) << v.problem << " at " << v.offset << ":\n" << dump;
        }
    }
}

// Each fault a dump can have, in the smallest text that shows it, is caught with its reason.
TEST(dump_statement_check, catches_each_way_a_dump_can_break) {
    // Cases append to this head, so the INSERT value counts are checked against its two columns.
    const std::string head = "# a comment\nCREATE TABLE `t` (\n  `a` INT,\n  `b` VARCHAR(4),\n  PRIMARY KEY (`a`)\n) "
                             "ENGINE=MyISAM;\n";
    struct case_row {
        const char* what;
        std::string text;
        const char* problem;  // empty: the text is whole
    };
    // Each problem text is compared exactly, so the checker's messages are part of what is tested.
    const std::vector<case_row> cases = {
        {"whole statements", head + "INSERT INTO `t` VALUES(1, 'x\\'y');\nINSERT INTO t VALUES(-2.5e+3, NULL);\n", ""},
        {"a column named like a later keyword, old form",
         "CREATE TABLE t (\n  FULLTEXT TEXT,\n  INDEX i (FULLTEXT)\n) TYPE=MyISAM;\nINSERT INTO t VALUES('a');\n", ""},
        {"a table without columns", "CREATE TABLE `e` (\n\n) ENGINE=MyISAM;\nINSERT INTO `e` VALUES();\n", ""},
        {"a value list ending in a comma", head + "INSERT INTO `t` VALUES(1, 'a',);\n",
         "an INSERT whose value list ends in a comma"},
        {"a doubled quote and backquote stay inside", head + "INSERT INTO `t``x` VALUES(1, 'it''s');\n", ""},
        {"a literal closed early by its data", head + "INSERT INTO `t` VALUES(1, 'it's');\n",
         "a literal that is never closed"},
        {"an escaped backslash before the closing quote", head + "INSERT INTO `t` VALUES(1, 'a\\\\'),(2, '\\\\');\n", ""},
        {"an escaped quote does not close", head + "INSERT INTO `t` VALUES(1, 'a\\');\n",
         "a literal that is never closed"},
        {"a doubled backquote names the same table in both statements",
         "CREATE TABLE `t``x` (\n  `a` INT\n) ENGINE=MyISAM;\nINSERT INTO `t``x` VALUES(1, 2);\n",
         "an INSERT with 2 values for 1 columns"},
        {"a value that escaped its literal", head + "INSERT INTO `t` VALUES(1, 'a', 'b');\n",
         "an INSERT with 3 values for 2 columns"},
        {"a bare value that is no number", head + "INSERT INTO `t` VALUES(1, x);\n",
         "an INSERT value that is neither a literal nor a number"},
        {"a statement running into the next", head + "INSERT INTO `t` VALUES(1, 'a'); DROP TABLE `t`;\n",
         "text after a statement on its line"},
        {"a statement without its end", head + "INSERT INTO `t` VALUES(1, 'a')\n",
         "a statement without its \";\" at the end of the dump"},
        {"a comment marker inside a statement", head + "INSERT INTO `t` VALUES(1, -- 'a'\n'b');\n",
         "a comment marker inside a statement"},
        {"a hash inside a statement", head + "INSERT INTO `t` VALUES(1, #'a'\n'b');\n",
         "a comment marker inside a statement"},
        {"a block comment inside a statement", head + "INSERT INTO `t` VALUES(1, /*'a'*/ 'b');\n",
         "a comment marker inside a statement"},
        {"a comment that lost its line start", head + "INSERT INTO `t` VALUES(1, 'a');\n  # x\n",
         "blank before a statement"},
        {"a name that is never closed", head + "INSERT INTO `t VALUES(1, 'a');\n",
         "a quoted name that is never closed"},
        {"a bare name with other characters", head + "DROP TABLE IF EXISTS a-b;\n",
         "a statement of an unexpected shape"},
        {"a statement the writer never writes", head + "DELETE FROM `t`;\n",
         "a statement the dump writer does not write"},
        {"text after the table type", "CREATE TABLE `t` (\n  `a` INT\n) ENGINE=MyISAM DEFAULT;\n",
         "a CREATE TABLE with unexpected text after its columns"},
    };
    // Both fields are checked: `ok` must be true exactly when no problem is expected, and the
    // problem text must match. A whole text must therefore also report an empty problem.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tbm_dump_lexer::verdict v = tbm_dump_lexer::check_dump(c.text);
        EXPECT_EQ(v.ok, std::string(c.problem).empty()) << v.problem;
        EXPECT_EQ(v.problem, c.problem);
    }
}

}  // namespace
