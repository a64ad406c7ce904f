/*
 * Exercises sql_engine against a running server provided by the server_test fixture, whose
 * connect(), create_database() and scalar() helpers open a session, create the database named
 * db_name and read back one value. Each test compares the engine's own state with what the server
 * reports about the session. Error cases catch sql_exception and check two things: that its number
 * is sql_error_number_base ORed with the client or server number, and that tk_error_converter
 * turns it into the expected user text. Captured traces are scanned so that no password appears in
 * them.
 */
#include "mysql/sql_engine.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "mysql/sql_exception.h"
#include "sql_server_fixture.h"
#include "support/scoped_env.h"
#include "support/test_folder.h"
#include "toolkit/tk_error_converter.h"
#include "udb/udb_test_trace.h"

using tbm_test::scoped_env;

namespace {

using sql_test::server_test;

TEST_F(server_test, connecting_reads_todays_version_and_sets_the_session_the_statements_need) {
    connect();
    sql_database& database = create_database();
    EXPECT_TRUE(engine->is_connected());
    // The engine's version must match the server's own VERSION() text, parsed by the same
    // function.
    EXPECT_EQ(engine->server_version(), sql_parse_server_version(scalar("SELECT VERSION()")));
    EXPECT_GE(engine->server_version(), sql_ver_engine_clause);
    EXPECT_EQ(engine->innodb_allowed, 1);
    // An empty sql_mode is what lets the "" literals below go into the INT and DATE columns.
    EXPECT_EQ(scalar("SELECT @@session.sql_mode"), "");
    EXPECT_EQ(scalar("SELECT @@session.character_set_client"), "utf8mb4");
    EXPECT_EQ(scalar("SELECT @@session.character_set_results"), "utf8mb4");

    // The literals of the old servers pass: "" into numbers and dates; text is UTF-8, and a
    // character beyond the BMP arrives whole.
    database.query("CREATE TABLE t (n INT NOT NULL, d DATE, s VARCHAR(5)) CHARSET=utf8mb4");
    // Built as std::string so the raw bytes are sent as they are: é followed by a four-byte
    // character.
    database.query(std::string("INSERT INTO t VALUES(\"\", \"\", '\xC3\xA9\xF0\x9F\x98\x80')"));
    // CONCAT shows the "" in n as 0 and in d as the zero date; HEX shows all six bytes arrived
    // unchanged.
    EXPECT_EQ(scalar("SELECT CONCAT(n, '|', d, '|', HEX(CONVERT(s USING utf8mb4))) FROM t"),
              "0|0000-00-00|C3A9F09F9880");

    // Raw text: the session reads latin1, so the byte 0xE9 is é.
    engine->set_raw_text(true);
    // set_raw_text(true) changes the current session at once, not only the next connection.
    EXPECT_EQ(scalar("SELECT @@session.character_set_client"), "latin1");
    // A lone 0xE9 byte is not valid UTF-8, so the row stores é only because the session reads
    // latin1; n = 1 keeps this row apart from the first one.
    database.query(std::string("INSERT INTO t VALUES(1, NULL, '\xE9')"));
    EXPECT_EQ(scalar("SELECT HEX(CONVERT(s USING utf8mb4)) FROM t WHERE n = 1"), "C3A9");
}

TEST_F(server_test, a_second_connect_closes_the_first_and_opens_a_new_session) {
    connect();
    create_database();
    // The connection id tells the two sessions apart.
    const std::string first = scalar("SELECT CONNECTION_ID()");
    db.reset();
    // The capture starts here, so only the second connect's trace is searched for the disconnect
    // message.
    const udb_test::trace_capture trace;
    connect();
    EXPECT_TRUE(trace.contains("Connection was established already - disconnecting..."));
    EXPECT_TRUE(engine->is_connected());
    sql_database& database = create_database();
    EXPECT_NE(scalar("SELECT CONNECTION_ID()"), first);
    // The new session is set up like the first.
    EXPECT_EQ(scalar("SELECT @@session.sql_mode"), "");
    // The new session reopens the same database name.
    EXPECT_EQ(database.get_name(), db_name);
}

// The errors a user meets at connection, each with the text the error handler shows for it.
TEST_F(server_test, connection_errors_carry_the_client_number_and_select_the_user_text) {
    // user_text_start is the prefix the converted message must begin with, for the cause named in
    // what.
    struct error_case {
        const char* what;
        std::string host;
        std::string password;
        unsigned int port;
        int mysql_number;
        const char* user_text_start;
    };
    // A host under the .invalid domain never resolves, so the host lookup fails.
    const error_case cases[] = {
        {"wrong password", server->host, server->password + "x", server->port, 1045, "Access denied. Verify"},
        // Port 1 (tcpmux) has no listener on a test machine.
        {"no server on the port", "127.0.0.1", server->password, 1, 2002, "Can't connect to the MySQL server."},
        {"unknown host", "no-such-host.invalid", server->password, server->port, 2005,
         "Can't connect to the MySQL server."},
    };
    const tk_error_converter messages(mysql_error_messages_count, mysql_error_messages);
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so the password scan covers only that case's trace lines.
        const udb_test::trace_capture trace;
        try {
            engine->connect(c.host, server->user, c.password, c.port);
            ADD_FAILURE() << "connected";
        } catch (const sql_exception& e) {
            // For example, the wrong-password case expects sql_error_number_base | 1045.
            EXPECT_EQ(e.error_number, sql_error_number_base | c.mysql_number) << e.message;
            EXPECT_EQ(e.level, tk_level_continuable);
            EXPECT_FALSE(e.message.empty());
            // rfind with position 0 is a starts-with test: it returns 0 only when the text begins
            // with the prefix.
            EXPECT_EQ(messages.convert(e.error_number).rfind(c.user_text_start, 0), 0u) << e.error_number;
        }
        EXPECT_FALSE(engine->is_connected());
        // The wrong password is server->password plus "x", so this scan also catches the attempted
        // password if it was traced.
        for (const std::string& line : trace.lines())
            EXPECT_EQ(line.find(server->password), std::string::npos) << line;
    }
}

TEST_F(server_test, without_a_password_the_client_library_finds_it_and_an_empty_one_stays_empty) {
    // A home folder made for the test, so the user's real option file is never read.
    const tbm_test::temp_folder home;
    // The engine's option group, in the user's option file of a home folder made for the test.
    {
        std::ofstream file(home.path() / ".my.cnf");
        // The password goes only under sql_default_group, not [client], so a successful login
        // shows that the library reads the engine's group.
        file << "[client]\n\n[" << sql_default_group << "]\npassword=" << server->password << "\n";
    }
    // Owner-only rights, because the client library ignores an option file that others can write.
    std::filesystem::permissions(home.path() / ".my.cnf", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
    // A path that does not exist, so HOME leads to no option file.
    const std::string no_home = (home.path() / "none").string();
    {
        const scoped_env pwd("MYSQL_PWD", server->password);
        const scoped_env h("HOME", no_home);
        // std::nullopt passes no password, so the client library has to find one; here only
        // MYSQL_PWD can supply it.
        engine->connect(server->host, server->user, std::nullopt, server->port);
        EXPECT_TRUE(engine->is_connected());
        // An empty password is sent as empty: the environment does not fill it in.
        try {
            // std::string() is an empty password, and it must be refused with MYSQL_PWD still set.
            engine->connect(server->host, server->user, std::string(), server->port);
            ADD_FAILURE() << "an empty password was replaced";
        } catch (const sql_exception& e) {
            EXPECT_EQ(e.error_number, sql_error_number_base | 1045);
        }
    }
    {
        const scoped_env pwd("MYSQL_PWD", std::nullopt);
        const scoped_env h("HOME", home.path().string());
        // With MYSQL_PWD unset, only the option file in the made home folder can supply the
        // password.
        engine->connect(server->host, server->user, std::nullopt, server->port);
        EXPECT_TRUE(engine->is_connected());
    }
    {
        const scoped_env pwd("MYSQL_PWD", std::nullopt);
        const scoped_env h("HOME", no_home);
        // With neither source there is no password, and the login fails.
        EXPECT_THROW(engine->connect(server->host, server->user, std::nullopt, server->port), sql_exception);
    }
}

TEST_F(server_test, databases_are_created_tested_and_dropped_by_name) {
    connect();
    EXPECT_FALSE(engine->is_db_exist(db_name));
    const udb_test::trace_capture trace;
    std::unique_ptr<udb_database> created = engine->create_db(db_name);
    EXPECT_TRUE(trace.contains("sql_engine::create_db (" + db_name + ")"));
    // A database made by create_db comes back in udb_open_created mode.
    EXPECT_EQ(created->get_open_mode(), udb_open_created);
    created.reset();
    EXPECT_TRUE(engine->is_db_exist(db_name));
    try {
        engine->create_db(db_name);
        ADD_FAILURE() << "created twice";
    } catch (const sql_exception& e) {
        EXPECT_EQ(e.error_number, sql_error_number_base | 1007);
    }
    // A successful drop returns true; a second drop throws instead of returning false.
    EXPECT_TRUE(engine->db_delete(db_name));
    EXPECT_FALSE(engine->is_db_exist(db_name));
    EXPECT_THROW(engine->db_delete(db_name), sql_exception);
    // Opening a missing database throws even in udb_open_overwrite mode.
    EXPECT_THROW(engine->open_db(db_name, udb_open_overwrite), sql_exception);

    // A name with a zero byte must not select or drop the database named by its first part.
    const std::string cut = db_name + std::string("\0x", 2);
    // The database named by the part before the zero byte exists, so a name cut at the zero would
    // find it.
    engine->create_db(db_name).reset();
    EXPECT_FALSE(engine->is_db_exist(cut));
    EXPECT_THROW(engine->open_db(cut, udb_open_overwrite), sql_exception);
    EXPECT_THROW(engine->db_delete(cut), sql_exception);
    EXPECT_TRUE(engine->is_db_exist(db_name));
}

TEST_F(server_test, a_user_without_rights_gets_1044_and_sees_no_database) {
    connect();
    create_database();
    const std::string user = "tbm_limited";
    // Dropping first means a user left over from an earlier run does not make CREATE USER fail.
    db->query("DROP USER IF EXISTS '" + user + "'@'%'");
    db->query("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'limited-pw'");
    db.reset();
    engine->connect(server->host, user, std::string("limited-pw"), server->port);
    EXPECT_FALSE(engine->is_db_exist(db_name));
    try {
        // The _x suffix keeps the name different from the existing database, so the refusal comes
        // from missing rights and not from a duplicate.
        engine->create_db(db_name + "_x");
        ADD_FAILURE() << "created without rights";
    } catch (const sql_exception& e) {
        EXPECT_EQ(e.error_number, sql_error_number_base | 1044) << e.message;
        const tk_error_converter messages(mysql_error_messages_count, mysql_error_messages);
        EXPECT_EQ(messages.convert(e.error_number).rfind("Access denied. Ask your system administrator", 0), 0u);
    }
    // The fixture's own login is restored so the limited user can be dropped.
    connect();
    create_database().query("DROP USER '" + user + "'@'%'");
}

}  // namespace
