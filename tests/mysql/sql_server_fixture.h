#pragma once
// A connected engine and a fresh database of the test's own name on the throwaway server of
// scripts/test-server.sh; the test is skipped, by name, when no such server runs. The database
// is dropped again when the test ends.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "mysql/sql_database.h"
#include "mysql/sql_engine.h"
#include "mysql/sql_recordset.h"
#include "support/test_server.h"

namespace sql_test {

class server_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Connects the engine with the test server's settings.
    void connect();
    // Creates the test's database (dropping a leftover first) and keeps it open in `db`.
    sql_database& create_database(std::int32_t open_mode = udb_open_created);
    // Runs a statement on the open database; a failure fails the test.
    void exec(const std::string& sql);
    // The first value of the first row of a SELECT, as text ("" for none).
    std::string scalar(const std::string& sql);

    std::optional<tbm_test::server_settings> server;
    std::unique_ptr<sql_engine> engine;
    std::unique_ptr<sql_database> db;
    std::string db_name;
};

}  // namespace sql_test
