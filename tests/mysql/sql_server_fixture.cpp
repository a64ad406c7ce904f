/*
 * Gives each server test a fresh engine and a database named after the test, and removes both
 * afterwards. SetUp must run before any helper, and it skips the test when no server is set up.
 * create_database connects if needed and replaces any database of the same name. exec and scalar
 * run statements through that database.
 */
#include "sql_server_fixture.h"

#include "mysql/sql_exception.h"

namespace sql_test {

void server_test::SetUp() {
    server = tbm_test::test_server();
    if (!server)
        GTEST_SKIP() << "no test server (source scripts/test-server.sh start)";
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    db_name = std::string("tbm_") + info->name();
    // MySQL limits database names to 64 characters, so a long test name is cut to its first 60
    // characters after "tbm_".
    if (db_name.size() > 64)
        db_name.resize(64);
    engine = std::make_unique<sql_engine>();
}

void server_test::TearDown() {
    db.reset();
    if (engine != nullptr && engine->is_connected()) {
        try {
            if (engine->is_db_exist(db_name))
                engine->db_delete(db_name);
        } catch (const tk_exception&) {
            // A test that cut the connection leaves its database for the server's removal.
        }
    }
    engine.reset();
}

void server_test::connect() { engine->connect(server->host, server->user, server->password, server->port); }

sql_database& server_test::create_database(std::int32_t open_mode) {
    if (!engine->is_connected())
        connect();
    if (engine->is_db_exist(db_name))
        engine->db_delete(db_name);
    std::unique_ptr<udb_database> created = engine->create_db(db_name);
    // With udb_open_created the object returned by create_db is kept; any other mode reopens the
    // database in that mode.
    if (open_mode != udb_open_created) {
        created.reset();
        created = engine->open_db(db_name, open_mode);
    }
    db.reset(dynamic_cast<sql_database*>(created.release()));
    return *db;
}

void server_test::exec(const std::string& sql) {
    try {
        db->query(sql);
    } catch (const tk_exception& e) {
        // Records the failure and lets the test continue.
        ADD_FAILURE() << sql << ": " << e.message;
    }
}

std::string server_test::scalar(const std::string& sql) {
    const std::unique_ptr<sql_tmp_recordset> rows = db->query_rows(sql);
    // Empty string when there is no result, no row, or an empty first row.
    if (rows == nullptr || rows->row_count() == 0 || rows->row(0).empty())
        return {};
    return rows->row(0)[0].to_string();
}

}  // namespace sql_test
