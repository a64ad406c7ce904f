/*
 * Tests of the MySQL name validators, which decide whether a table, field, index or database name
 * is acceptable and what repaired name to offer otherwise. The old rules refuse reserved words and
 * any character outside letters, digits, $ and _. The new rules refuse only their sets of invalid
 * characters and outer blanks. Reserved or colliding names are repaired with a five-digit counter
 * that skips names already taken. The last test uses the engine fixture to show that
 * check_mysql_db_name picks old or new rules, and message, by the server version set on the
 * engine.
 */
#include "mysql/sql_validator.h"

#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "sql_test_engine.h"
#include "udb/udb_test_trace.h"

namespace {

using sql_test::engine_test;

struct name_case {
    const char* name;
    bool acceptable;
    const char* safe_name;  // what get_safe_name makes of it on a fresh validator
};

// Checks both answers for every name, and quotes the name in the failure message so that blanks
// and empty names stay visible.
void check_cases(udb_validator& validator, const std::vector<name_case>& cases) {
    for (const name_case& c : cases) {
        EXPECT_EQ(validator.is_acceptable(c.name), c.acceptable) << '"' << c.name << '"';
        EXPECT_EQ(validator.get_safe_name(c.name), c.safe_name) << '"' << c.name << '"';
    }
}

// Repairs: a reserved word in any case gets 00000 appended, a name of digits only has its first
// digit replaced ("2004" becomes "_004"), each refused character or upper-half byte becomes '_',
// and the empty name becomes "_".
TEST(sql_old_validator, accepts_bare_identifiers_only) {
    sql_old_tn_validator validator({}, {});
    check_cases(validator, {
                               {"shop", true, "shop"},
                               {"$cost_2", true, "$cost_2"},
                               {"1shop", true, "1shop"},  // a table may start with a digit
                               {"order", false, "order00000"},
                               {"ORDER", false, "ORDER00000"},
                               {"Order", false, "Order00000"},
                               {"2004", false, "_004"},
                               {"my-table", false, "my_table"},
                               {"my table", false, "my_table"},
                               {"caf\xE9", false, "caf_"},
                               {"", false, "_"},
                           });
}

// The capture collects the trace written while it exists, so both refusals must happen inside this
// scope.
TEST(sql_old_validator, traces_why_a_name_is_refused) {
    const udb_test::trace_capture trace;
    sql_old_validator validator;
    EXPECT_FALSE(validator.is_acceptable("my-table"));
    EXPECT_FALSE(validator.is_acceptable("2004"));
    EXPECT_TRUE(trace.contains("Name contains invalid symbol: '-'"));
    EXPECT_TRUE(trace.contains("Name consists of digits only"));
}

// The words are checked in their listed form on the table validator and in upper case on a field
// validator alive at the same time, so neither validator may disturb the other's reserved-word
// check.
TEST(sql_old_validator, knows_the_reserved_words_of_old_servers) {
    EXPECT_EQ(sql_old_reserved_words().size(), 167u);
    sql_old_validator validator;
    // Refused in any letter case, by a second validator alive at the same time as well.
    const udb_schema schema;
    sql_old_fn_validator fields(schema);
    for (std::string_view word : sql_old_reserved_words()) {
        std::string upper(word);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_FALSE(validator.is_acceptable(std::string(word))) << word;
        EXPECT_FALSE(fields.is_acceptable(upper)) << upper;
    }
    EXPECT_TRUE(validator.is_acceptable("orders"));
}

// Database names may not start with a digit: the first character is replaced, so "1shop" becomes
// "_shop".
TEST(sql_old_dn_validator, refuses_a_leading_digit_and_repairs_it) {
    sql_old_dn_validator validator;
    check_cases(validator, {
                               {"shop", true, "shop"},
                               {"1shop", false, "_shop"},
                               {"123", false, "_23"},
                               {"my shop", false, "my_shop"},
                               {"select", false, "select00000"},
                           });
}

// Under the new rules reserved words, digits, blanks and hyphens inside a name are fine. Leading
// and trailing blanks are trimmed in the repair, and the empty name becomes the bare counter
// "00000".
TEST(sql_new_validator, table_names_refuse_set_a_and_outer_blanks) {
    sql_new_tn_validator validator({}, {});
    check_cases(validator, {
                               {"order", true, "order"},
                               {"my-table", true, "my-table"},
                               {"my table", true, "my table"},
                               {"2004", true, "2004"},
                               {"my.table", false, "my_table"},
                               {"a/b:c", false, "a_b_c"},
                               {"price ", false, "price"},
                               {" price", false, "price"},
                               {"", false, "00000"},
                           });
}

// Fields accept '.' and '/', which table names refuse, but ';', the backquote and the single quote
// are replaced by '_'. Index names use the same set.
TEST(sql_new_validator, field_and_index_names_refuse_only_set_b) {
    const udb_schema schema;
    sql_new_fn_validator fields(schema);
    check_cases(fields, {
                            {"a.b", true, "a.b"},
                            {"a/b", true, "a/b"},
                            {"a;b", false, "a_b"},
                            {"a`b", false, "a_b"},
                            {"it's", false, "it_s"},
                        });
    const udb_indexes indexes;
    sql_new_in_validator index_names(indexes);
    EXPECT_EQ(index_names.invalid_chars(), sql_invalid_chars_b);
}

// Under both rule sets a 70-character name is refused and cut to its first 63 characters, while a
// 64-character name is accepted.
TEST(sql_validators, long_names_are_cut_to_63_characters_under_both_rules) {
    const std::string name70(70, 'a');
    const std::string name64(64, 'b');
    sql_old_tn_validator old_rules({}, {});
    sql_new_tn_validator new_rules({}, {});
    for (udb_validator* validator : {static_cast<udb_validator*>(&old_rules), static_cast<udb_validator*>(&new_rules)}) {
        EXPECT_FALSE(validator->is_acceptable(name70));
        EXPECT_EQ(validator->get_safe_name(name70), name70.substr(0, 63));
        EXPECT_TRUE(validator->is_acceptable(name64));
    }
}

// Names from the second constructor list are accepted as they are, yet a repaired name avoids them
// regardless of letter case ("PEOPLE" becomes "PEOPLE00000"). When order00000 or select00000
// already exists, the counter moves on to 00001.
TEST(sql_validators, generated_names_avoid_the_names_given_at_construction) {
    // Existing tables of the destination: a name equal to one gets the counter.
    sql_new_tn_validator tables({"first"}, {"people"});
    EXPECT_TRUE(tables.is_acceptable("people"));
    EXPECT_EQ(tables.get_safe_name("PEOPLE"), "PEOPLE00000");
    EXPECT_EQ(tables.get_safe_name("first"), "first00000");

    // Old field names: the table's own fields are avoided by a generated name.
    udb_schema schema;
    schema.add_field(t_ftd(4, "order00000", VT_I4, false, false, ole_variant(), 0));
    sql_old_fn_validator fields(schema);
    EXPECT_EQ(fields.get_safe_name("order"), "order00001");

    udb_indexes indexes;
    indexes.add(udb_index("select00000", false, false, {"a"}));
    sql_old_in_validator index_names(indexes);
    EXPECT_EQ(index_names.get_safe_name("select"), "select00001");
}

// Version 3.23.5 and an unset version (0) both apply the old rules, and 4.0.20 applies the new
// ones. A refusal throws a tk_exception at fatal level carrying the message of that generation.
TEST_F(engine_test, check_mysql_db_name_raises_the_message_of_the_server_generation) {
    struct db_case {
        std::uint32_t version;
        const char* name;
        const char* message;  // null: accepted
    };
    const db_case cases[] = {
        {sql_test::v3_23_5, "shop", nullptr},
        {sql_test::v3_23_5, "123", sql_bad_db_name_old_message},
        {sql_test::no_version, "1shop", sql_bad_db_name_old_message},
        {sql_test::no_version, "order", sql_bad_db_name_old_message},
        {sql_test::v4_0_20, "my shop", nullptr},
        {sql_test::v4_0_20, "123", nullptr},
        {sql_test::v4_0_20, "a;b", sql_bad_db_name_new_message},
        {sql_test::v4_0_20, "a.b", sql_bad_db_name_new_message},
    };
    for (const db_case& c : cases) {
        use_version(c.version);
        if (c.message == nullptr) {
            EXPECT_NO_THROW(check_mysql_db_name(c.name)) << c.name;
            continue;
        }
        try {
            check_mysql_db_name(c.name);
            ADD_FAILURE() << c.name << " accepted";
        } catch (const tk_exception& e) {
            EXPECT_EQ(e.message, c.message) << c.name;
            EXPECT_EQ(e.level, tk_level_fatal);
        }
    }
    // The new message breaks its line with CR LF at offset 60, while the old one uses a bare LF.
    EXPECT_EQ(std::string(sql_bad_db_name_new_message).find("\r\n(A-Z"), 60u);
    EXPECT_NE(std::string(sql_bad_db_name_old_message).find("numbers\nor start"), std::string::npos);
}

}  // namespace
