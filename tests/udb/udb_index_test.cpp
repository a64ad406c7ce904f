/*
 * Tests index and relationship lists. An index matches a field list that is a leading part of its
 * own fields, compared without case. Index lookup and name acceptance ignore case, while
 * is_idx_field compares exactly and can keep to primary keys. Relationships are equal when both
 * tables match exactly and each field list is a permutation of the other, names aside. The
 * foreign-key name generator extends a taken name piece by piece. Some checks read the trace
 * through trace_capture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/tk_exception.h"
#include "udb/udb_index.h"
#include "udb_test_trace.h"

namespace {

using names = std::vector<std::string>;

// One query of consists_of_fields: the fields asked about and the expected answer.
struct leading_case {
    names asked;
    bool expected;
};

// The cases show case-blind comparison ("A" and "C" match), a required order, no fields beyond the
// index's three, and an empty list counting as a leading part.
TEST(udb_index, consists_of_fields_means_a_leading_part_in_order) {
    const udb_index index("ix", false, false, {"a", "b", "c"});
    const std::vector<leading_case> cases = {
        {{"a"}, true},       {{"A", "b"}, true},        {{"a", "b", "c"}, true}, {{}, true},
        {{"b"}, false},      {{"a", "c"}, false},       {{"a", "b", "c", "d"}, false},
        {{"b", "a"}, false}, {{"a", "b", "C"}, true},
    };
    for (const leading_case& c : cases) {
        std::string shown;
        for (const std::string& n : c.asked)
            shown += n + " ";
        EXPECT_EQ(index.consists_of_fields(c.asked), c.expected) << "(" << shown << ")";
    }
}

// Only PRIMARY has the third constructor argument set, and the primary_only cases below rely on
// that to single it out.
udb_indexes sample_indexes() {
    udb_indexes list;
    list.add(udb_index("PRIMARY", true, true, {"id"}));
    list.add(udb_index("ByName", true, false, {"last", "first"}));
    list.add(udb_index("ix_price", false, false, {"price"}));
    return list;
}

TEST(udb_indexes, keeps_copies_in_order_and_finds_names_without_case) {
    udb_indexes list = sample_indexes();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].name, "ByName");
    // get_index returns a reference to the stored element, found without regard to case.
    EXPECT_EQ(&list.get_index("byname"), &list[1]);
    EXPECT_EQ(&list.get_index("IX_PRICE"), &list[2]);
    // A reader that finds a second column of a key appends it through get_index.
    list.get_index("ix_price").fields.push_back("qty");
    EXPECT_EQ(list[2].fields, (names{"price", "qty"}));

    // A name is acceptable only if no index already has it in any case.
    EXPECT_FALSE(list.is_acceptable_name("byNAME"));
    EXPECT_FALSE(list.is_acceptable_name("primary"));
    EXPECT_TRUE(list.is_acceptable_name("ByName2"));
    EXPECT_THROW(list.get_index("missing"), tk_mail_assertion);
}

// "first" is the second field of ByName, not a leading one. ("id", "last") is longer than
// PRIMARY's single field. An empty list of indexes has no match.
TEST(udb_indexes, has_index_on_fields_looks_for_a_leading_key) {
    const udb_indexes list = sample_indexes();
    EXPECT_TRUE(list.has_index_on_fields({"LAST"}));
    EXPECT_TRUE(list.has_index_on_fields({"last", "first"}));
    EXPECT_FALSE(list.has_index_on_fields({"first"}));
    EXPECT_FALSE(list.has_index_on_fields({"id", "last"}));
    EXPECT_FALSE(udb_indexes().has_index_on_fields({"id"}));
}

// Field names must match exactly ("ID" and "Price" miss). With primary_only set, only fields of
// PRIMARY count, so "first" and "price" are rejected.
TEST(udb_indexes, is_idx_field_compares_exactly_and_can_keep_to_primary_keys) {
    const udb_indexes list = sample_indexes();
    struct idx_case {
        const char* field;
        bool primary_only;
        bool expected;
    };
    const idx_case cases[] = {
        {"id", true, true},    {"id", false, true},       {"ID", false, false},
        {"first", false, true}, {"first", true, false},   {"price", true, false},
        {"Price", false, false}, {"missing", false, false},
    };
    for (const idx_case& c : cases)
        EXPECT_EQ(list.is_idx_field(c.field, c.primary_only), c.expected)
            << c.field << " primary_only=" << c.primary_only;

    // Each call traces its field name and then whether the field belongs to an index.
    udb_test::trace_capture trace;
    list.is_idx_field("id", false);
    list.is_idx_field("nope", false);
    EXPECT_EQ(trace.lines(), (names{"udb_indexes::is_idx_field(id)", "index field",
                                    "udb_indexes::is_idx_field(nope)", "non-index field"}));
}

// Builds a relationship from its parts; the name defaults to empty.
udb_relationship rel(const std::string& table, const std::string& referenced, names fk, names pk,
                     const std::string& name = "") {
    udb_relationship r;
    r.name = name;
    r.table = table;
    r.referenced_table = referenced;
    r.fk_fields = std::move(fk);
    r.pk_fields = std::move(pk);
    return r;
}

// Rows vary one part at a time against base. {"x", "x"} has the right length but is not a
// permutation of {"x", "y"}, so the comparison is of contents, not of size alone.
TEST(udb_relationship, equality_ignores_order_and_name_but_not_tables_or_case) {
    const udb_relationship base = rel("items", "orders", {"x", "y"}, {"a", "b"}, "FK_1");
    struct eq_case {
        udb_relationship other;
        bool expected;
        const char* what;
    };
    const eq_case cases[] = {
        {rel("items", "orders", {"y", "x"}, {"b", "a"}, "other"), true, "order and name do not count"},
        {rel("items", "orders", {"x", "y"}, {"a", "b"}), true, "same"},
        {rel("Items", "orders", {"x", "y"}, {"a", "b"}), false, "table compared exactly"},
        {rel("items", "Orders", {"x", "y"}, {"a", "b"}), false, "referenced table compared exactly"},
        {rel("items", "orders", {"x", "Y"}, {"a", "b"}), false, "fields compared exactly"},
        {rel("items", "orders", {"x"}, {"a", "b"}), false, "fewer foreign-key fields"},
        {rel("items", "orders", {"x", "y", "z"}, {"a", "b"}), false, "more foreign-key fields"},
        {rel("items", "orders", {"x", "y"}, {"a", "c"}), false, "other primary-key field"},
        {rel("items", "orders", {"x", "x"}, {"a", "b"}), false, "not a permutation"},
    };
    for (const eq_case& c : cases)
        EXPECT_EQ(base == c.other, c.expected) << c.what;
}

TEST(udb_relationship, traces_which_field_list_differs) {
    const udb_relationship base = rel("c", "p", {"x"}, {"a"});
    udb_test::trace_capture trace;
    // The first call differs only in the foreign-key list and the second only in the primary-key
    // list, so each trace line can be attributed to its case.
    EXPECT_FALSE(base == rel("c", "p", {"z"}, {"a"}));
    EXPECT_FALSE(base == rel("c", "p", {"x"}, {"z"}));
    EXPECT_TRUE(trace.contains("fk_flds are not equal"));
    EXPECT_TRUE(trace.contains("pk_flds are not equal"));
}

// find matches by equality, so the name is ignored but field case counts. Name acceptance, by
// contrast, ignores case.
TEST(udb_relationships, find_and_names_ignore_case_for_names_only) {
    udb_relationships list;
    list.add(rel("items", "orders", {"order_id"}, {"id"}, "FK_orders_items"));
    EXPECT_TRUE(list.find(rel("items", "orders", {"order_id"}, {"id"}, "whatever")));
    EXPECT_FALSE(list.find(rel("items", "orders", {"ORDER_ID"}, {"id"})));
    EXPECT_FALSE(list.is_acceptable_name("fk_ORDERS_items"));
    EXPECT_TRUE(list.is_acceptable_name("FK_orders_items_"));
}

TEST(udb_relationships, gen_relship_name_grows_by_one_piece_per_attempt) {
    const udb_relationship r = rel("orders", "items", {"x"}, {"y"});
    udb_relationships list;
    // The first candidate is "FK_", then the referenced table, "_", then the table. Here that
    // gives "FK_items_orders".
    EXPECT_EQ(list.gen_relship_name(r), "FK_items_orders");

    // Each taken candidate pushes the name one piece further along "_", "1", "_", "2", "_", "3".
    const names expected = {"FK_items_orders",       "FK_items_orders_",      "FK_items_orders_1",
                            "FK_items_orders_1_",    "FK_items_orders_1_2",   "FK_items_orders_1_2_",
                            "FK_items_orders_1_2_3", "FK_items_orders_1_2_3_", "FK_items_orders_1_2_3_1"};
    // After taking every name up to expected[taken - 1], the generator must return
    // expected[taken]. The last row shows the digit piece going back to 1 after 3.
    for (std::size_t taken = 1; taken < expected.size(); ++taken) {
        // The table names t1, t2, … make each added relationship differ from r and from each
        // other; the name is what the test varies.
        list.add(rel("t" + std::to_string(taken), "p", {}, {}, expected[taken - 1]));
        EXPECT_EQ(list.gen_relship_name(r), expected[taken]) << taken << " taken";
    }
}

TEST(udb_relationships, gen_relship_name_skips_a_taken_name_in_any_case) {
    udb_relationships list;
    list.add(rel("x", "y", {}, {}, "fk_P_C"));
    udb_test::trace_capture trace;
    // "fk_P_C" blocks "FK_p_c" because names compare without case, so the first extension
    // "FK_p_c_" is returned and the rejection is traced.
    EXPECT_EQ(list.gen_relship_name(rel("c", "p", {}, {})), "FK_p_c_");
    EXPECT_TRUE(trace.contains("FK_p_c is not acceptable as a FK name"));
}

}  // namespace
