#include "mysql/sql_engine.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "mysql/sql_exception.h"
#include "mysql/sql_validator.h"
#include "sql_test_engine.h"
#include "support/test_server.h"
#include "udb/udb_test_trace.h"

namespace {

using sql_test::engine_test;

struct version_case {
    const char* text;
    std::optional<std::uint32_t> expected;
};

TEST(sql_parse_server_version, reads_three_numbers_and_ignores_the_suffix) {
    const version_case cases[] = {
        {"10.11.19-MariaDB-0+deb12u1", (10u << 16) | (11u << 8) | 19u},
        {"8.0.36", (8u << 16) | 36u},
        {"4.0.18-nt", (4u << 16) | 18u},
        {"3.23.58-max-nt", 3u * 65536 + 23u * 256 + 58u},
        {"3.23.43", 202539u},
        {"4.1.0-alpha", 262400u},
        {"5.0", std::nullopt},
        {"", std::nullopt},
        {"a.b.c", std::nullopt},
        {"10.11.", std::nullopt},
        {"5..1", std::nullopt},
        // A part above 255 would spill into its neighbour in the packed number.
        {"1.256.0", std::nullopt},
    };
    for (const version_case& c : cases)
        EXPECT_EQ(sql_parse_server_version(c.text), c.expected) << c.text;
}

TEST(sql_engine_versions, thresholds_pack_as_the_server_versions_they_name) {
    EXPECT_EQ(sql_ver_nullable_index_fields, 202498u);
    EXPECT_EQ(sql_ver_quoted_names, 0x31706u);
    EXPECT_EQ(sql_ver_innodb_direct, 202531u);
    EXPECT_EQ(sql_ver_innodb_at_connect, 0x3172Cu);
    EXPECT_EQ(sql_ver_unsupported_auth, 262400u);
    EXPECT_EQ(sql_ver_engine_clause, 0x40100u);
}

TEST_F(engine_test, starts_unconnected_at_version_zero_and_is_a_single_instance) {
    EXPECT_EQ(engine().server_version(), 0u);
    EXPECT_FALSE(engine().is_connected());
    EXPECT_FALSE(engine().tables_locked);
    EXPECT_EQ(engine().innodb_allowed, 0);
    EXPECT_EQ(&sql_engine::instance(), &engine());
    EXPECT_THROW(sql_engine second, tk_mail_assertion);
    engine_.reset();
    EXPECT_EQ(sql_engine::raw_instance(), nullptr);
}

TEST_F(engine_test, factories_choose_old_rules_below_3_23_6) {
    const udb_schema schema;
    const udb_indexes indexes;
    for (std::uint32_t version : {sql_test::no_version, sql_test::v3_23_5}) {
        use_version(version);
        EXPECT_NE(dynamic_cast<sql_old_tn_validator*>(engine().create_tn_validator({}, {}).get()), nullptr);
        EXPECT_NE(dynamic_cast<sql_old_fn_validator*>(engine().create_fn_validator(schema).get()), nullptr);
        EXPECT_NE(dynamic_cast<sql_old_in_validator*>(engine().create_in_validator(indexes).get()), nullptr);
        EXPECT_NE(dynamic_cast<sql_old_dn_validator*>(engine().create_dn_validator().get()), nullptr);
    }
    for (std::uint32_t version : {sql_test::v3_23_6, sql_test::v10_11_0}) {
        use_version(version);
        EXPECT_NE(dynamic_cast<sql_new_tn_validator*>(engine().create_tn_validator({}, {}).get()), nullptr);
        EXPECT_NE(dynamic_cast<sql_new_fn_validator*>(engine().create_fn_validator(schema).get()), nullptr);
        EXPECT_NE(dynamic_cast<sql_new_in_validator*>(engine().create_in_validator(indexes).get()), nullptr);
        const std::unique_ptr<udb_validator> dn = engine().create_dn_validator();
        EXPECT_NE(dynamic_cast<sql_new_validator*>(dn.get()), nullptr);
        EXPECT_EQ(dn->invalid_chars(), sql_invalid_chars_a);
    }
}

TEST_F(engine_test, quote_name_follows_the_version) {
    use_version(sql_test::v3_23_5);
    EXPECT_EQ(engine().quote_name("order"), "order");
    use_version(sql_test::v3_23_6);
    EXPECT_EQ(engine().quote_name("order"), "`order`");
    EXPECT_EQ(engine().quote_name("a`b"), "`a``b`");
    std::string out = "DROP TABLE ";
    engine().append_quoted_name(out, "t");
    EXPECT_EQ(out, "DROP TABLE `t`");
}

TEST(sql_exception, numbers_are_the_base_ored_with_the_mysql_number) {
    const sql_exception duplicate(1062, "Duplicate entry '1' for key 1");
    EXPECT_EQ(duplicate.error_number, 4195366);
    EXPECT_EQ(duplicate.level, tk_level_continuable);
    EXPECT_EQ(duplicate.message, "Duplicate entry '1' for key 1");
    // Only the low 16 bits of the client's number count.
    EXPECT_EQ(sql_exception(0x10000 + 1045, "x").error_number, sql_error_number_base + 1045);

    const sql_auth_not_supported_exception auth;
    EXPECT_EQ(auth.message,
              "The program does not support authentication protocol requested by server. See 'Troubleshooting' "
              "article of the product documentation.");
    EXPECT_EQ(auth.level, tk_level_fatal);
    EXPECT_EQ(auth.error_number, 0);
}

// A connection that is gone fails every later statement the same way: its errors end the run
// (level 1) instead of being reported once per remaining record; other errors stay continuable.
TEST(sql_exception, a_lost_connection_is_level_1) {
    const struct {
        unsigned int number;
        std::int32_t level;
    } cases[] = {
        {2006, tk_level_fatal},        // the server has gone away
        {2013, tk_level_fatal},        // lost connection during a query
        {2055, tk_level_fatal},        // lost connection, with the system's error
        {2003, tk_level_continuable},  // no server: nothing was under way
        {1062, tk_level_continuable},  // one record refused
        {0x10000 + 2013, tk_level_continuable},  // only the client's own number counts
    };
    for (const auto& c : cases) EXPECT_EQ(sql_exception(c.number, "x").level, c.level) << c.number;
}

// A table or database dropped by someone else: nothing more can be written into it.
TEST(sql_exception, a_vanished_table_or_database_is_told_apart) {
    const struct {
        unsigned int number;
        bool gone;
    } cases[] = {
        {1146, true},    // the table does not exist
        {1049, true},    // the database does not exist
        {1046, true},    // no database selected
        {1142, false},   // a right is missing: the table is there
        {1062, false},   // one record refused
        {2013, false},   // the connection, not the table, is gone
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sql_is_destination_gone(c.number), c.gone) << c.number;
        EXPECT_EQ(sql_exception(c.number, "x").mysql_number(), c.number);
    }
}

// The databases the server keeps for itself, in any letter case, and nothing that merely
// resembles them.
TEST(sql_system_database, the_four_server_databases_in_any_case) {
    const struct {
        const char* name;
        bool system;
    } cases[] = {
        {"mysql", true},
        {"MySQL", true},
        {"information_schema", true},
        {"INFORMATION_SCHEMA", true},
        {"performance_schema", true},
        {"Performance_Schema", true},
        {"sys", true},
        {"SYS", true},
        {"mysql2", false},
        {"my_sql", false},
        {"sys ", false},
        {"system", false},
        {"", false},
        {"shop", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sql_is_system_database(c.name), c.system) << c.name;
        if (c.system) {
            try {
                sql_refuse_system_database(c.name);
                ADD_FAILURE() << c.name << " was not refused";
            } catch (const tk_exception& error) {
                EXPECT_EQ(error.level, tk_level_fatal);
                EXPECT_EQ(error.message, std::string("The database ") + c.name +
                                             " belongs to the server itself and cannot be a destination; choose "
                                             "another name.");
            }
        } else {
            EXPECT_NO_THROW(sql_refuse_system_database(c.name)) << c.name;
        }
    }
}

// The lock is per database, whatever the letter case, and its name stays within what a server
// takes however long the database name is.
TEST(sql_destination_lock_name, one_name_per_database_within_the_server_limit) {
    EXPECT_EQ(sql_destination_lock_name("Shop"), "tablomat.shop");
    EXPECT_EQ(sql_destination_lock_name("shop"), sql_destination_lock_name("SHOP"));
    EXPECT_NE(sql_destination_lock_name("shop"), sql_destination_lock_name("shop2"));
    const std::string long_a(64, 'a');
    std::string long_b = long_a;
    long_b.back() = 'b';
    EXPECT_LE(sql_destination_lock_name(long_a).size(), sql_max_lock_name);
    EXPECT_EQ(sql_destination_lock_name(long_a).rfind("tablomat.", 0), 0u);
    EXPECT_NE(sql_destination_lock_name(long_a), sql_destination_lock_name(long_b));
    EXPECT_EQ(sql_destination_lock_name(long_a), sql_destination_lock_name(std::string(64, 'A')));
}

TEST_F(engine_test, failed_connection_raises_the_client_error_and_never_traces_the_password) {
    const udb_test::trace_capture trace;
    const unsigned int port = tbm_test::closed_port();
    try {
        engine().connect("127.0.0.1", "tester", "s3cret-pw", port);
        FAIL() << "connected to a closed port";
    } catch (const sql_exception& e) {
        // Refused connections are 2002 with this client library, 2003 with older ones.
        const std::int32_t client_number = e.error_number - sql_error_number_base;
        EXPECT_TRUE(client_number == 2002 || client_number == 2003) << e.error_number;
        EXPECT_EQ(e.level, tk_level_continuable);
        EXPECT_NE(e.message.find("127.0.0.1"), std::string::npos) << e.message;
    }
    EXPECT_FALSE(engine().is_connected());
    EXPECT_EQ(engine().server_version(), 0u);
    EXPECT_FALSE(engine().is_db_exist("shop"));

    EXPECT_THROW(engine().connect("127.0.0.1", "tester", "", port), sql_exception);
    EXPECT_TRUE(trace.contains("sql_engine::connect(127.0.0.1,tester,********)"));
    EXPECT_TRUE(trace.contains("sql_engine::connect(127.0.0.1,tester,)"));
    for (const std::string& line : trace.lines())
        EXPECT_EQ(line.find("s3cret-pw"), std::string::npos) << line;
}

}  // namespace
