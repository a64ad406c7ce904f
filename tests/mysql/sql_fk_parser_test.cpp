/*
 * Tests sql_fk_parser, which takes a table name and a table comment, splits the comment at each
 * ";" into parts and reads every part after the first as a foreign key of the form "(`cols`) REFER
 * `db/parent`(`cols`) options". do_parse appends one relationship per matching part to the list it
 * is given and names it from the parent and child tables. Parts that do not match, and keys
 * already in the list, are skipped with a trace line. The static get_columns, which reads the
 * backquoted column lists, is also checked on its own.
 */
#include "mysql/sql_fk_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "udb/udb_test_trace.h"

namespace {

using names = std::vector<std::string>;

TEST(sql_fk_parser, reads_columns_parent_and_options_of_every_part_after_the_first) {
    const sql_fk_parser parser("orders",
                               "InnoDB free: 9216 kB;"
                               " (`cust_id` `shop_id`) REFER `sales/customer`(`id` `shop`) ON DELETE CASCADE;"
                               "(`item`) REFER `sales/items`(`code`)");
    // Two semicolons give three parts, and the blank after the second ";" stays at the front of
    // the second part.
    ASSERT_EQ(parser.parts().size(), 3u);
    udb_relationships list;
    parser.do_parse(list);
    // The second part begins with a blank (the server's own separator is "; "), so only a part
    // written without it matches in full; see the invalid cases below.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].table, "orders");
    // The database prefix "sales/" is cut from the parent name, leaving only the table.
    EXPECT_EQ(list[0].referenced_table, "items");
    EXPECT_EQ(list[0].fk_fields, names{"item"});
    EXPECT_EQ(list[0].pk_fields, names{"code"});
    // Nothing follows the parent's closing parenthesis, so the options are empty rather than
    // missing.
    EXPECT_EQ(list[0].options, "");
    // Built as "FK_" + parent "items" + "_" + child "orders".
    EXPECT_EQ(list[0].name, "FK_items_orders");
    // The relationship keeps its part of the comment word for word.
    EXPECT_EQ(list[0].text, "(`item`) REFER `sales/items`(`code`)");
}

TEST(sql_fk_parser, the_example_key_keeps_its_options_with_the_leading_blank) {
    const sql_fk_parser parser(
        "orders", "InnoDB free: 0 kB;(`cust_id` `shop_id`) REFER `sales/customer`(`id` `shop`) ON DELETE CASCADE");
    udb_relationships list;
    parser.do_parse(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].referenced_table, "customer");
    EXPECT_EQ(list[0].fk_fields, (names{"cust_id", "shop_id"}));
    EXPECT_EQ(list[0].pk_fields, (names{"id", "shop"}));
    // Options are everything after the parent list's ")", taken as is, so the blank before ON
    // stays.
    EXPECT_EQ(list[0].options, " ON DELETE CASCADE");
}

TEST(sql_fk_parser, invalid_parts_are_skipped_with_their_trace_line) {
    struct invalid_case {
        const char* comment;
        const char* trace;
    };
    // Trace "(1)" is for a part the pattern rejects: a leading blank, a lowercase refer, or an
    // unquoted parent. Trace "(2)" is for a parent name without exactly one "/" between database
    // and table.
    const invalid_case cases[] = {
        {"InnoDB free: 0 kB; (`a`) REFER `db/p`(`id`)", "Invalid FK information (1)"},
        {"x;(`a`) refer `db/p`(`id`)", "Invalid FK information (1)"},
        {"x;(`a`) REFER db/p(`id`)", "Invalid FK information (1)"},
        {"x;(`a`) REFER `p`(`id`)", "Invalid FK information (2)"},
        {"x;(`a`) REFER `db/x/p`(`id`)", "Invalid FK information (2)"},
    };
    for (const invalid_case& c : cases) {
        // A fresh capture for each case, so one case's trace line cannot make the next case pass.
        const udb_test::trace_capture trace;
        udb_relationships list;
        sql_fk_parser(std::string("t"), c.comment).do_parse(list);
        EXPECT_TRUE(list.empty()) << c.comment;
        EXPECT_TRUE(trace.contains(c.trace)) << c.comment;
    }
}

TEST(sql_fk_parser, the_first_part_alone_or_a_comment_without_parts_gives_nothing) {
    // An empty comment, a key with no ";" before it (so it is the unread first part), and the
    // header alone.
    for (const char* comment : {"", "(`a`) REFER `db/p`(`id`)", "InnoDB free: 0 kB"}) {
        udb_relationships list;
        sql_fk_parser("t", comment).do_parse(list);
        EXPECT_TRUE(list.empty()) << comment;
    }
}

TEST(sql_fk_parser, a_key_already_in_the_list_is_dropped_once_per_copy) {
    const udb_test::trace_capture trace;
    // After the header come two identical keys on column a, then a key on column b.
    const sql_fk_parser parser("c", "x;(`a`) REFER `db/p`(`id`);(`a`) REFER `db/p`(`id`);(`b`) REFER `db/p`(`id`)");
    udb_relationships list;
    parser.do_parse(list);
    // The second copy of the a key is dropped, and the b key is kept.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "FK_p_c");
    // A second key between the same tables gets the next free name.
    EXPECT_EQ(list[1].name, "FK_p_c_");
    int duplicates = 0;
    // Each exact match adds one, because the bool converts to 0 or 1.
    for (const std::string& line : trace.lines()) duplicates += line == "Duplicate relationship";
    EXPECT_EQ(duplicates, 1);
    // Parsing the same comment again into the same list adds nothing.
    parser.do_parse(list);
    // Every part now matches an entry already in the list.
    EXPECT_EQ(list.size(), 2u);
}

TEST(sql_fk_parser, get_columns_reads_only_backquoted_names) {
    struct columns_case {
        const char* text;
        names expected;
    };
    const columns_case cases[] = {
        {"`a` `b`", {"a", "b"}},
        {"`a`,`b`", {"a", "b"}},
        {"`a` , `b c`", {"a", "b c"}},
        {"x `a` y", {"a"}},
        // An unclosed quote loses its name.
        {"`a` `b", {"a"}},
        {"", {}},
        {"``", {""}},
    };
    for (const columns_case& c : cases) {
        // The vector starts with "kept" to show that get_columns appends to it and never clears
        // it.
        names got{"kept"};
        // The result is true in every case, even for empty text or an unclosed quote.
        EXPECT_TRUE(sql_fk_parser::get_columns(c.text, got));
        names expected{"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(got, expected) << c.text;
    }
}

TEST(sql_fk_parser, greedy_groups_take_the_last_parenthesis_before_the_options) {
    // Column names may hold parentheses; the pattern is greedy, so the parent list ends at the
    // last ")" and what follows is the options.
    const sql_fk_parser parser("c", "x;(`a(1)`) REFER `db/p`(`id(2)`) ON UPDATE SET NULL");
    udb_relationships list;
    parser.do_parse(list);
    ASSERT_EQ(list.size(), 1u);
    // Parentheses inside backquotes stay part of the column name.
    EXPECT_EQ(list[0].fk_fields, names{"a(1)"});
    EXPECT_EQ(list[0].pk_fields, names{"id(2)"});
    EXPECT_EQ(list[0].options, " ON UPDATE SET NULL");
}

}  // namespace
