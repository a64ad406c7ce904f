// A folder of odd and sparse tables, converted straight onto the server and into a dump that
// the standard client loads: every table the run announces arrives, the one after the odd
// ones included, with the values the reader gives.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dump_reading.h"
#include "odd_source_folder.h"
#include "server_snapshot.h"
#include "support/test_folder.h"
#include "support/test_server.h"
#include "tbmconv_runner.h"

using namespace tbm_agent_test;

namespace {

void recreate_database(const tbm_test::server_settings& srv, const std::string& name) {
    client_rows(srv, "DROP DATABASE IF EXISTS `" + name + "`");
    client_rows(srv, "CREATE DATABASE `" + name + "`");
}

// The tables of `database` and the values of the two that matter most here.
void expect_converted(const tbm_test::server_settings& srv, const std::string& database) {
    std::vector<std::string> tables;
    for (const auto& row : client_rows(srv, "SHOW TABLES FROM `" + database + "`")) tables.push_back(row.at(0));
    EXPECT_EQ(tables, odd_folder_converted_tables());
    const auto numbers = client_rows(srv, "SELECT BIG, ODD, WIDE FROM `" + database + "`.f_numbers");
    EXPECT_EQ(numbers, (std::vector<std::vector<std::string>>{
                           {odd_folder_beyond_bigint, "15.00000", odd_folder_wide_decimal()}}));
    EXPECT_EQ(client_rows(srv, "SELECT NAME FROM `" + database + "`.z_after"),
              (std::vector<std::vector<std::string>>{{"last"}}));
    EXPECT_EQ(client_rows(srv, "SELECT COUNT(*) FROM `" + database + "`.c_zero"),
              (std::vector<std::vector<std::string>>{{"1"}}));
}

}  // namespace

TEST(odd_source_server, the_dump_loads_whole_and_the_direct_run_gives_the_same_tables) {
    TBM_REQUIRE_TEST_SERVER(srv);
    const tbm_test::temp_folder source;
    write_odd_source_folder(source.path());

    const std::string dump_db = "odd_source_dump";
    recreate_database(srv, dump_db);
    const tbm_test::temp_folder dest;
    const std::string dump_path = dest.file("odd.sql");
    const run_result dump = run_tbmconv({"--dump", "--src=" + source.path().string(), "--dest=" + dump_path,
                                         "--mysqlv=" + server_version_text(srv)});
    ASSERT_FALSE(dump.timed_out);
    EXPECT_EQ(dump.status, 0) << dump.out << dump.err;
    // The standard client stops at the first statement the server refuses.
    const client_result load = run_client(srv, {dump_db}, dump_path);
    EXPECT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(load.err, "");
    expect_converted(srv, dump_db);

    const std::string direct_db = "odd_source_direct";
    recreate_database(srv, direct_db);
    const run_result direct = run_tbmconv({"--src=" + source.path().string(), "--dest=" + direct_db,
                                           "--mysqlh=" + srv.host, "--port=" + std::to_string(srv.port),
                                           "--mysqlu=" + srv.user, "--mysqlp=" + srv.password});
    ASSERT_FALSE(direct.timed_out);
    EXPECT_EQ(direct.status, 0) << direct.out << direct.err;
    EXPECT_EQ(tbm_agent_test::without_summary(direct.out), tbm_agent_test::without_summary(dump.out));
    expect_converted(srv, direct_db);

    if (!testing::Test::HasFailure()) {
        client_rows(srv, "DROP DATABASE `" + dump_db + "`");
        client_rows(srv, "DROP DATABASE `" + direct_db + "`");
    }
}
