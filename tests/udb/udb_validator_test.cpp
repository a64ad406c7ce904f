#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/tk_exception.h"
#include "udb/udb_name.h"
#include "udb/udb_validator.h"
#include "udb_test_trace.h"

namespace {

TEST(udb_names_equal, folds_ascii_letters_only) {
    struct name_case {
        std::string a, b;
        bool equal;
    };
    const name_case cases[] = {
        {"Price", "PRICE", true},   {"order_id", "ORDER_ID", true}, {"", "", true},
        {"abc", "abd", false},      {"abc", "abcd", false},        {"ab", "", false},
        {"[x]", "{x}", false},      {"@a", "`a", false},           {"a^", "a~", false},
        // Bytes of 128 and above are kept as they are: no code page is assumed.
        {"\xC9t\xE9", "\xC9T\xE9", true}, {"\xC9", "\xE9", false},
        // Names are byte strings: a zero byte is an ordinary byte.
        {std::string("a\0b", 3), std::string("A\0B", 3), true}, {std::string("a\0b", 3), "a", false},
    };
    for (const name_case& c : cases) {
        EXPECT_EQ(udb_names_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(udb_names_compare(c.a, c.b) == 0, c.equal) << c.a << " / " << c.b;
    }
    EXPECT_LT(udb_names_compare("Apple", "banana"), 0);
    EXPECT_GT(udb_names_compare("b", "A"), 0);
    EXPECT_LT(udb_names_compare("ab", "ABC"), 0);
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(udb_validator, length_limit_of_64) {
    udb_validator v(64);
    EXPECT_TRUE(v.is_acceptable(repeat('n', 64)));
    udb_test::trace_capture trace;
    EXPECT_FALSE(v.is_acceptable(repeat('n', 65)));
    EXPECT_TRUE(trace.contains("The name is too long"));
    // Only too long: its first 63 characters, no suffix, because they are free.
    EXPECT_EQ(v.get_safe_name(repeat('n', 65)), repeat('n', 63));
    EXPECT_EQ(v.get_safe_name(repeat('n', 200)), repeat('n', 63));
    // No limit at all.
    EXPECT_TRUE(udb_validator(0).is_acceptable(repeat('n', 5000)));
}

TEST(udb_validator, suffix_makes_room_within_the_limit) {
    udb_validator v(64);
    v.add_taken_name(repeat('n', 63));
    const std::string safe = v.get_safe_name(repeat('n', 65));
    EXPECT_EQ(safe, repeat('n', 58) + "00000");
    EXPECT_EQ(safe.size(), 63u);
    // A stem that already fits keeps its length and takes the suffix behind it.
    v.add_taken_name("short");
    EXPECT_EQ(v.get_safe_name("short"), "short00000");
}

TEST(udb_validator, duplicates_of_generated_names_get_the_next_counter) {
    udb_validator v(64);
    v.add_generated_name("Amount");
    EXPECT_TRUE(v.is_acceptable("amount"));  // generated names do not make a name unacceptable...
    EXPECT_TRUE(v.is_duplicated("AMOUNT"));  // ...they make it a duplicate
    EXPECT_EQ(v.get_safe_name("amount"), "amount00000");
    v.add_generated_name("AMOUNT00000");
    EXPECT_EQ(v.get_safe_name("amount"), "amount00001");
    // Taken names play no part in the duplicate check.
    v.add_taken_name("total");
    EXPECT_FALSE(v.is_duplicated("total"));
}

TEST(udb_validator, thousands_of_one_name_get_consecutive_counters_in_any_order_of_asking) {
    // A header of thousands of empty or equal names: each gets the next free counter, names
    // added out of order and in another letter case are skipped, and a name asked for but
    // not recorded is offered again.
    udb_validator v(64);
    v.add_generated_name("F");
    v.add_generated_name("f00002");
    std::vector<std::string> got;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = v.get_safe_name(i % 2 ? "f" : "F");
        got.push_back(name);
        v.add_generated_name(name);
    }
    EXPECT_EQ(got[0], "F00000");
    EXPECT_EQ(got[1], "f00001");
    EXPECT_EQ(got[2], "F00003");  // f00002 was there already
    EXPECT_EQ(got[2999], "f03000");
    EXPECT_EQ(v.get_safe_name("f"), "f03001");
    EXPECT_EQ(v.get_safe_name("f"), "f03001");
    v.add_taken_name("F03001");
    EXPECT_EQ(v.get_safe_name("f"), "f03002");
    EXPECT_FALSE(v.is_acceptable("f03001"));
}

TEST(udb_validator, invalid_characters_are_replaced_in_place) {
    struct char_case {
        std::string invalid;
        std::string name;
        std::string safe;
    };
    const char_case cases[] = {
        {" +", "a + b", "a___b"},
        {" ", "a + b", "a_+_b"},
        {"-.", "x.y-z", "x_y_z"},
        {"", "a + b", "a + b"},
    };
    for (const char_case& c : cases) {
        udb_validator v(64);
        for (char ch : c.invalid)
            v.add_invalid_char(ch);
        EXPECT_EQ(v.is_acceptable(c.name), c.name == c.safe) << c.name;
        EXPECT_EQ(v.get_safe_name(c.name), c.safe) << "invalid \"" << c.invalid << "\"";
    }
}

TEST(udb_validator, taken_names_ignore_case) {
    udb_validator v(64);
    v.add_taken_name("ORDER");
    for (const char* name : {"order", "Order", "ORDER"})
        EXPECT_FALSE(v.is_acceptable(name)) << name;
    EXPECT_TRUE(v.is_acceptable("orders"));
    EXPECT_EQ(v.get_safe_name("order"), "order00000");
    // The safe name is not recorded: asking again gives the same answer.
    EXPECT_EQ(v.get_safe_name("order"), "order00000");
}

TEST(udb_validator, trace_names_each_generated_name_compared) {
    udb_validator v(64);
    v.add_generated_name("a");
    v.add_generated_name("b");
    udb_test::trace_capture trace;
    EXPECT_FALSE(v.is_duplicated("c"));
    EXPECT_EQ(trace.lines(),
              (std::vector<std::string>{"udb_validator::is_duplicated(c)", "Processing a", "Processing b"}));
}

// A target's validator: its own rule (no leading digit) must govern the safe names the base makes.
class no_digit_validator : public udb_validator {
public:
    no_digit_validator() : udb_validator(10) { add_invalid_char(' '); }
    bool is_acceptable(const std::string& name) override {
        if (!name.empty() && name[0] >= '0' && name[0] <= '9')
            return false;
        return udb_validator::is_acceptable(name);
    }
};

TEST(udb_validator, safe_names_obey_the_derived_rules) {
    no_digit_validator v;
    udb_validator& base = v;
    EXPECT_FALSE(base.is_acceptable("1st"));
    // Every candidate starts with the digit, so all 100000 are refused: an internal error, not a hang.
    EXPECT_THROW(base.get_safe_name("1st"), tk_mail_assertion);
    EXPECT_EQ(base.get_safe_name("my name"), "my_name");
    v.add_generated_name("my_name");
    EXPECT_EQ(base.get_safe_name("my name"), "my_n00000");  // cut to 10 - 6, suffix after
}

TEST(t_names_map, first_pair_stays_and_lookup_follows_key_order) {
    t_names_map map;
    map.add("Price", "Price_");
    map.add("Price", "other");  // the first pair stays
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.get_mapped_name("Price", true), "Price_");
    EXPECT_EQ(map.get_mapped_name("PRICE", false), "Price_");
    EXPECT_EQ(map.get_mapped_name("PRICE", true), "PRICE");  // exact when case-sensitive
    EXPECT_EQ(map.get_mapped_name("Qty", false), "Qty");     // no pair: unchanged

    // Two source names that differ only in case: the first in key order wins a case-blind lookup.
    map.add("order", "order_2");
    map.add("ORDER", "order_1");
    EXPECT_EQ(map.get_mapped_name("Order", false), "order_1");
    EXPECT_EQ(map.get_mapped_name("order", true), "order_2");

    udb_test::trace_capture trace;
    map.get_mapped_name("price", false);
    EXPECT_TRUE(trace.contains("Got mapped name: Price_"));
}

TEST(udb_names_map, field_maps_are_stored_by_exact_table_name) {
    udb_names_map names;
    t_names_map fields;
    fields.add("1st price", "A1st_price");
    names.add_fn_map("Orders", fields);
    fields.add("later", "changed");  // a copy was stored
    t_names_map other;
    other.add("1st price", "ignored");
    names.add_fn_map("Orders", other);  // the existing entry stays

    EXPECT_EQ(names.get_fn_mapped_name("Orders", "1st price", true), "A1st_price");
    EXPECT_EQ(names.get_fn_mapped_name("Orders", "1ST PRICE", false), "A1st_price");
    EXPECT_EQ(names.get_fn_mapped_name("Orders", "later", false), "later");
    // A key's columns map one by one, in order.
    EXPECT_EQ(names.get_fn_mapped_names("Orders", {"later", "1ST PRICE"}, false),
              (std::vector<std::string>{"later", "A1st_price"}));
    // The table is found by its exact name only.
    EXPECT_EQ(names.get_fn_mapped_name("orders", "1st price", false), "1st price");
    // The table map stays empty: table names map to themselves.
    EXPECT_EQ(names.get_tn_mapped_name("Orders", false), "Orders");
    names.table_map().add("orders", "orders_");
    EXPECT_EQ(names.get_tn_mapped_name("ORDERS", false), "orders_");
    EXPECT_EQ(names.get_tn_mapped_name("ORDERS", true), "ORDERS");
}

}  // namespace
